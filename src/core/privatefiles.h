#pragma once

#include <QFile>
#include <QString>

/// Makes folder, and the folders above it, and leaves folder itself open to
/// its owner alone (0700), as it does one that was there before. False when
/// the folder is not there afterwards.
bool makePrivateFolder(const QString& folder);

/// Opens file, creating it for its owner alone (0600) if new and taking the
/// rights of others away from one that was there before.
bool openPrivateFile(QFile& file, QIODevice::OpenMode mode);
