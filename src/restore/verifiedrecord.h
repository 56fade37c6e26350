#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

/// The backup folder's record of the sets that a verify has restored whole:
/// one line a verify, "<stamp> <time of the verify, ISO 8601>", appended by
/// each verify whose every database succeeded. It outlives the runs, so that
/// a monitor can tell how old the newest proven set is. The folder is shared
/// with the other operators, so the record is never opened through a link,
/// and what is read from it is taken as a hint, never as a command.
namespace verifiedrecord {

/// Which record: that of the verifies, or the one of the same form that
/// archive runs keep of the sets they stored.
enum class Kind { Verified, Archived };

/// The record's name in the backup folder.
QString fileName(Kind kind = Kind::Verified);

/// The most the reader takes of the record: its newest lines. Decades of
/// nightly verifies fit.
constexpr qsizetype readLimit = 1024 * 1024;

/// Appends the verify of stamp at when to the record in backups and flushes
/// it to the disk. Why it could not, naming the file; empty when it did.
QString append(const QString& backups, const QString& stamp, const QDateTime& when, Kind kind = Kind::Verified);

/// The stamps of a record's text with the time each was last verified.
/// Lines that are not of the record's form are skipped, as is a first line
/// that the reader may have cut (cut: the text is the end of a longer file).
QHash<QString, QDateTime> parse(const QByteArray& text, bool cut = false);

/// What the record in a backup folder says.
struct Reading {
  QHash<QString, QDateTime> verified;  ///< stamp -> time of its last verify
  QString problem;                     ///< why the record could not be read; empty when it was or is missing
};

/// Reads the record in backups: at most its last readLimit bytes, never
/// through a link, and only from a regular file of one name.
Reading read(const QString& backups, Kind kind = Kind::Verified);

}  // namespace verifiedrecord
