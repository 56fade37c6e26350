#pragma once

#include <QFile>
#include <QString>

/// Makes folder, and the folders above it, and leaves folder itself open to
/// its owner alone (0700), as it does one that was there before. False when
/// the folder is not there afterwards, or is a link, or is not this user's.
bool makePrivateFolder(const QString& folder);

/// Opens file to write (at its end for Append, else emptied), creating it
/// for its owner alone (0600) if new and taking the rights of others away
/// from one that was there before. Never through a link, and only a plain
/// file of this user's in a folder of this user's that nobody else may write.
bool openPrivateFile(QFile& file, QIODevice::OpenMode mode);
