#pragma once

#include "core/regional.h"

#include <QDateTime>
#include <QString>

// MakeBackupStamp, BackupFileName, StampToRestoreDate and RestoreDateToStamp
// keep the names (in PascalCase) that the window's code has always called them
// by; the rest of the layer is camelCase.

/// The stamp of a backup run started at the given moment. The regional stamp
/// stays only when its restore date is the moment itself and converts back to
/// it; otherwise the normal form DDMMYYYY_hhmmss.
QString MakeBackupStamp(const RegionalFormats& formats, const QDateTime& now);

/// Database file names the tool knows.
inline const QString cbaseName = QStringLiteral("CBASE.FDB");
inline const QString gbaseName = QStringLiteral("GBASE.FDB");

/// folder + separator + "CBASE_" (or "GBASE_") + stamp + ".FBK".
QString BackupFileName(const QString& folder, const QString& database, const QString& stamp);

/// Display text of a stamp: YYYY.MM.DD hh:mm:ss, taken by position.
QString StampToRestoreDate(const QString& stamp);

/// The stamp of a restore date, taken by position.
QString RestoreDateToStamp(const QString& restoreDate);
