#pragma once

#include "platform/platform.h"

#include <QString>

/// Why the name path, under which the tool keeps a file of its own in a
/// folder that others may write too, holds something the tool must leave
/// alone: anything but a regular file of one name (a link, a second name of
/// another file, a folder, a pipe). Empty when the name is free or holds
/// such a file.
QString strangeFileAt(const QString& path);

/// True when path still names the very file that was made as made: a
/// regular file of one name on the same device and inode. Only such a file
/// is removed or renamed on this run's behalf in a folder others may write.
bool isTheFileMade(const QString& path, const platform::FileFacts& made);
