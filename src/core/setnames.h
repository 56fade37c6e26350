#pragma once

#include <QDateTime>
#include <QString>

// A backup set's names, spelled here once: the two databases, the set's
// files "CBASE_" or "GBASE_" + stamp + ".FBK", the stamp, the restore date
// the catalogue shows for it, and the way back from each. BackupFileName,
// StampToRestoreDate and RestoreDateToStamp keep the names (in PascalCase)
// that the window's code has always called them by.
//
// Everything here is plain character work, without regular expressions:
// steps call it on their worker threads, where a regular expression leaves
// thread-local state that mingw-w64's runtime frees before Qt's destructor
// runs at thread exit.

/// Database file names the tool knows.
inline const QString cbaseName = QStringLiteral("CBASE.FDB");
inline const QString gbaseName = QStringLiteral("GBASE.FDB");

/// What the names of database's backup files start with: "CBASE_" or "GBASE_".
QString setFilePrefix(const QString& database);
/// What the names of backup files end with.
inline const QString setFileSuffix = QStringLiteral(".FBK");

/// folder + separator + "CBASE_" (or "GBASE_") + stamp + ".FBK".
QString BackupFileName(const QString& folder, const QString& database, const QString& stamp);

/// Display text of a stamp: YYYY.MM.DD hh:mm:ss, taken by position.
QString StampToRestoreDate(const QString& stamp);
/// The stamp of a restore date, taken by position.
QString RestoreDateToStamp(const QString& restoreDate);

/// The restore date's form as the tool names it to the operator.
inline const QString restoreDateForm = QStringLiteral("YYYY.MM.DD hh:mm:ss");
/// The restore date of a moment, in the catalogue's form.
QString restoreDateOf(const QDateTime& moment);
/// True when text has the restore date's form, digits and separators in
/// their places; the day and the time need not exist.
bool hasRestoreDateForm(const QString& text);
/// The local moment a restore date names; invalid unless date is one:
/// restoreDateForm exactly, of a day and a time that exist.
QDateTime momentOf(const QString& date);

/// The stamp in its normal form DDMMYYYY_hhmmss, as backup runs name their
/// sets wherever the regional one would not read back as its moment.
QString normalStamp(const QDateTime& moment);
/// True when stamp is in the normal form, digits and '_' in their places.
bool isNormalStamp(const QString& stamp);
