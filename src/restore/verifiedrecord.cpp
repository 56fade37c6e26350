/*
 * Keeps two append-only records in the backup folder, one line per set as "<stamp> <ISO time with
 * offset>", one record for verifies and one for archives. append checks the stamp and writes one
 * line through the platform's append call, turning a refusal or failure into a message that names
 * the file. read takes the record's tail through the platform's small-file reader and hands it to
 * parse, which keeps the newest time for each stamp. Writer and reader share only the file name
 * from fileName and the line form.
 */
#include "restore/verifiedrecord.h"

#include "core/environment.h"
#include "core/setnames.h"
#include "platform/platform.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

QString recordPath(const QString& backups, verifiedrecord::Kind kind) {
  return backups + separator() + verifiedrecord::fileName(kind);
}

QString recordName(verifiedrecord::Kind kind) {
  return kind == verifiedrecord::Kind::Archived ? QStringLiteral("record of archived sets")
                                                : QStringLiteral("record of verified sets");
}

}  // namespace

namespace verifiedrecord {

QString fileName(Kind kind) {
  return kind == Kind::Archived ? QStringLiteral(".basekeep-archived") : QStringLiteral(".basekeep-verified");
}

QString append(const QString& backups, const QString& stamp, const QDateTime& when, Kind kind) {
  const QString path = recordPath(backups, kind);
  const QString record = recordName(kind);
  // Only a stamp as backup runs name their sets: a set under another name
  // (one a co-user made, whose name may hold a line break) is never written
  // down.
  if (!isNormalStamp(stamp))
    return QStringLiteral("The set %1 is not written in the %2 %3: its name is not one a backup run gives.")
        .arg(QString(stamp).replace(QRegularExpression(QStringLiteral("[^ -~]")), QStringLiteral("?")).left(40), record,
             path);
  // The time is converted to its own fixed offset, so the ISO text carries that offset and a
  // reader gets back the same instant.
  const QByteArray line =
      (stamp + ' ' + when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate) + '\n').toUtf8();
  std::string why;
  switch (platform::appendToFile(nativePath(path), line.toStdString(), &why)) {
    case platform::Append::Done:
      return {};
    // Refused and Failed give different messages; Failed leaves the switch and reaches the last
    // return.
    case platform::Append::Refused:
      return QStringLiteral("The %1 %2 is not written: %3; it is left alone.").arg(record, path, platformText(why));
    case platform::Append::Failed:
      break;
  }
  return QStringLiteral("The %1 %2 cannot be written: %3.").arg(record, path, platformText(why));
}

QHash<QString, QDateTime> parse(const QByteArray& text, bool cut) {
  // Exactly what append writes: Qt's own ISO reader also takes forms such as
  // "+1:00" or "2026:12-12", and a line a co-user made up that way must not
  // count as a verify.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
      "([^ ]+) ([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:Z|([+-])([0-9]{2}):([0-9]{2}))")));
  QHash<QString, QDateTime> verified;
  QList<QByteArray> lines = text.split('\n');
  // A tail of a longer file may begin mid-line, so its first line is dropped whether or not it is
  // whole.
  if (cut && !lines.isEmpty()) lines.removeFirst();
  for (const QByteArray& bytes : lines) {
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(bytes));
    if (!match.hasMatch()) continue;
    // A group that did not match, such as the offset groups when the time ends in "Z", reads as 0,
    // so "Z" gives offset zero.
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(2), number(3), number(4));
    const QTime time(number(5), number(6), number(7));
    const int offsetMinutes = number(9) * 60 + number(10);
    // The offset is capped at 14 hours: "+14:30" gives 870 minutes, over 840, and the line is
    // skipped.
    if (!date.isValid() || !time.isValid() || number(10) > 59 || offsetMinutes > 14 * 60) continue;
    // "-05:30" gives -60 * 330 = -19800 seconds.
    const int offset = (match.capturedView(8) == QLatin1String("-") ? -60 : 60) * offsetMinutes;
    const QDateTime when(date, time, QTimeZone(offset));
    if (!when.isValid()) continue;
    const QString stamp = match.captured(1);
    if (!isNormalStamp(stamp)) continue;
    // A stamp on several lines keeps its latest instant; QDateTime compares instants across
    // offsets.
    if (!verified.contains(stamp) || verified[stamp] < when) verified.insert(stamp, when);
  }
  return verified;
}

Reading read(const QString& backups, Kind kind) {
  const QString path = recordPath(backups, kind);
  const platform::SmallFile file = platform::readSmallFile(nativePath(path), static_cast<std::size_t>(readLimit));
  Reading reading;
  // Only a refusal is reported; any other state is parsed from whatever text came back.
  if (file.state == platform::SmallFile::State::Refused) {
    reading.problem =
        QStringLiteral("The %1 %2 is not read: %3.").arg(recordName(kind), path, platformText(file.problem));
    return reading;
  }
  reading.verified = parse(QByteArray::fromStdString(file.text), file.cut);
  return reading;
}

}  // namespace verifiedrecord
