#pragma once

#include <QString>

/// Flushes a file's contents to the disk, so that it survives a power cut;
/// why it could not, naming the file, or empty.
QString flushFile(const QString& path);

/// Flushes a folder's names (files made, renamed or removed in it) to the
/// disk; why it could not, naming the folder, or empty.
QString flushFolder(const QString& folder);
