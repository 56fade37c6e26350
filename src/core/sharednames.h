#pragma once

#include "platform/platform.h"

#include <QString>

/// What is under a name instead of a plain file of one name ("missing", "a
/// symbolic link", …); null when a plain file of one name is.
QString notPlainFile(const platform::FileFacts& facts);

/// Why the name path, under which the tool keeps a file of its own in a
/// folder that others may write too, holds something the tool must leave
/// alone: anything but a regular file of one name (a link, a second name of
/// another file, a folder, a pipe). Empty when the name is free or holds
/// such a file.
QString strangeFileAt(const QString& path);

/// The path of name in folder, as messages show it.
QString pathIn(const platform::Folder& folder, const QString& name);

/// Why name in folder no longer holds the very file that was made as made:
/// it must be a regular file of one name on the same device and inode, with
/// the same owner. Empty when it still does. Only such a file is removed,
/// renamed or dropped on this run's behalf in a folder others may write.
/// byServer words the answer for a file the server made for the run.
QString notTheFileMade(const platform::Folder& folder, const QString& name, const platform::FileFacts& made,
                       bool byServer = false);

/// Why name in folder is not the new file the server made for this run
/// (made, as recorded when the server said it had made it); empty when it
/// is, or when nothing is there. A server that broke off before it said so
/// left no record: then a plain file of one name of the server's account,
/// under the name this run found free, counts.
QString notServersNewFile(const platform::Folder& folder, const QString& name, const platform::FileFacts& made);

/// Why name in folder may not be taken for a leftover of owner's (a file an
/// earlier run of this kind left): it must be a regular file of one name
/// that owner owns (any owner where the system keeps none). Empty when it is,
/// or when nothing is there.
QString notLeftoverOf(const platform::Folder& folder, const QString& name, const std::string& owner);

/// Why the folder, into which a run writes, may be swapped under it: the way
/// to it passes a folder or a link that someone other than root and this
/// process's user may change (the folder itself may be shared, its parents
/// not), so that the name could lead into somebody else's folder by the time
/// it is used. Empty when nobody else can redirect it (or where the system
/// keeps no such facts).
QString folderWayProblem(const QString& folder);
