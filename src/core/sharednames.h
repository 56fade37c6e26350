#pragma once

#include <QString>

/// Why the name path, under which the tool keeps a file of its own in a
/// folder that others may write too, holds something the tool must leave
/// alone: anything but a regular file of one name (a link, a second name of
/// another file, a folder, a pipe). Empty when the name is free or holds
/// such a file.
QString strangeFileAt(const QString& path);
