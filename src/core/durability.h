#pragma once

#include <QString>

namespace platform {
class Folder;
}

/// Flushes a file's contents to the disk, so that it survives a power cut;
/// why it could not, naming the file, or empty.
QString flushFile(const QString& path);
QString flushFile(const platform::Folder& folder, const QString& name);

/// Flushes a folder's names (files made, renamed or removed in it) to the
/// disk; why it could not, naming the folder, or empty.
QString flushFolder(const QString& folder);
QString flushFolder(const platform::Folder& folder);
