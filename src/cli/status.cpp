/*
 * Turns a backup folder's listing, its record of verified sets and its record of archived sets
 * into a one-line monitoring status with an exit code. readFolderFacts lists the folder and reads
 * both records, throwing Error if either has a problem. It hands file sizes to folderFacts through
 * a callback, then merges in the archived stamps. judgeStatus compares those facts with thresholds
 * that parseStatusThresholds has already checked, and builds the line, perfdata and JSON.
 * unknownStatus builds the report for a run that gathered no facts.
 */
#include "cli/status.h"

#include "core/environment.h"
#include "core/errors.h"
#include "core/setnames.h"
#include "restore/verifiedrecord.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

constexpr qint64 secondsPerHour = 3600;

QString hoursText(double hours) { return QString::number(hours, 'g', 6) + QStringLiteral(" h"); }

// Rounds to the nearest second, so 1.5 h gives 5400 and 26 h gives 93600.
qint64 seconds(double hours) { return std::llround(hours * secondsPerHour); }

/// How old, in words: minutes below an hour, whole hours above.
QString ageText(qint64 age) {
  // Integer division floors the age: 3599 s reads "59 min old" and 7199 s reads "1 h old".
  if (age < secondsPerHour) return QStringLiteral("%1 min old").arg(age / 60);
  return QStringLiteral("%1 h old").arg(age / secondsPerHour);
}

QJsonValue setJson(const std::optional<ListedSet>& set) {
  if (!set) return QJsonValue::Null;
  // The date is the restore-style form of the stamp, and JSON null stands for no such set.
  return QJsonObject{{"date", StampToRestoreDate(set->stamp)}, {"stamp", set->stamp}};
}

// The default branch also catches statuscode::unknown, which has no case of its own.
const char* stateName(int code) {
  switch (code) {
    case statuscode::ok:
      return "OK";
    case statuscode::warning:
      return "WARNING";
    case statuscode::critical:
      return "CRITICAL";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

std::optional<StatusThresholds> parseStatusThresholds(const std::optional<QString>& warn,
                                                      const std::optional<QString>& crit, QString& error) {
  // Plain decimals only: toDouble() alone would also take "1e3", "inf" and
  // blanks around the number.
  static const QRegularExpression decimal(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,6}(\\.[0-9]{1,6})?")));
  // Starts from the defaults of 26 and 50, so one option alone is still checked against the
  // other's default: --warn-hours 60 alone fails against 50.
  StatusThresholds thresholds;
  const auto hours = [&error](const QString& name, const QString& text, double& into) {
    // The pattern lets "0" and "0.000" through, and the test for above zero then refuses them.
    if (!decimal.match(text).hasMatch() || text.toDouble() <= 0) {
      error = QStringLiteral("--%1 takes a number of hours above 0, such as 26 or 1.5, not '%2'.").arg(name, text);
      return false;
    }
    into = text.toDouble();
    return true;
  };
  // warn is checked first, so when both options are bad only warn's error is reported.
  if (warn && !hours(QStringLiteral("warn-hours"), *warn, thresholds.warnHours)) return std::nullopt;
  if (crit && !hours(QStringLiteral("crit-hours"), *crit, thresholds.critHours)) return std::nullopt;
  // Equal values are refused as well, since the warning state could then never show.
  if (thresholds.warnHours >= thresholds.critHours) {
    error = QStringLiteral("--warn-hours (%1) must be less than --crit-hours (%2).")
                .arg(hoursText(thresholds.warnHours), hoursText(thresholds.critHours));
    return std::nullopt;
  }
  return thresholds;
}

FolderFacts folderFacts(const QStringList& names, const QHash<QString, QDateTime>& verified, const QDateTime& now,
                        const std::function<qint64(const QString&)>& size) {
  FolderFacts facts;
  const QList<ListedSet> sets = setsByDate(names);
  facts.sets = static_cast<int>(sets.size());
  // Two sets may share a GBASE_ file; it takes its room once.
  QSet<QString> counted;
  // Sizes are summed over distinct file names, so a GBASE_ file shared by two sets adds its size
  // once.
  for (const ListedSet& set : sets)
    for (const QString& file : {set.cbase, set.gbase})
      if (!counted.contains(file)) {
        counted.insert(file);
        facts.bytes += size(file);
      }
  // A set dated ahead of the clock (a wrong clock, or a pair a co-user put
  // there) is never the newest, so it cannot hide that the real ones are old.
  for (auto set = sets.crbegin(); set != sets.crend(); ++set) {
    // The list is walked from its end, newest first. Sets with a date doubt are skipped, the first
    // remaining set becomes newest, and the loop stops at the first verified one. The verified set
    // is therefore newest or older than it.
    if (!dateDoubt(set->stamp, now).isNull()) continue;
    if (!facts.newest) {
      facts.newest = *set;
      facts.newestBytes = size(set->cbase) + size(set->gbase);
    }
    if (verified.contains(set->stamp)) {
      facts.verified = *set;
      facts.verifiedDate = momentOf(StampToRestoreDate(set->stamp));
      // Clamped at zero so a small clock skew never yields a negative age.
      facts.verifiedAgeSeconds = std::max<qint64>(0, facts.verifiedDate.secsTo(now));
      break;
    }
  }
  return facts;
}

void addArchivedFacts(FolderFacts& facts, const QList<QString>& archived, const QDateTime& now) {
  // Keeps the youngest stamp that has no date doubt, whatever order the record lists them in. The
  // first accepted stamp fills the empty field, and later ones replace it only when strictly
  // younger.
  for (const QString& stamp : archived) {
    if (!dateDoubt(stamp, now).isNull()) continue;
    const QDateTime date = momentOf(StampToRestoreDate(stamp));
    const qint64 age = std::max<qint64>(0, date.secsTo(now));
    if (facts.archivedStamp.isEmpty() || age < facts.archivedAgeSeconds) {
      facts.archivedStamp = stamp;
      facts.archivedAgeSeconds = age;
    }
  }
}

FolderFacts readFolderFacts(const QString& backups, const QDateTime& now) {
  const QStringList names = FolderListing::namesIn(backups);
  const verifiedrecord::Reading record = verifiedrecord::read(backups);
  // The verified record is read first, so a problem in it throws before the archived record is
  // read.
  if (!record.problem.isEmpty()) throw Error(record.problem);
  // A file that cannot be read adds 0 bytes, as QFileInfo::size gives 0 for it.
  FolderFacts facts = folderFacts(names, record.verified, now, [&backups](const QString& name) {
    return QFileInfo(backups + separator() + name).size();
  });
  const verifiedrecord::Reading archived = verifiedrecord::read(backups, verifiedrecord::Kind::Archived);
  if (!archived.problem.isEmpty()) throw Error(archived.problem);
  addArchivedFacts(facts, archived.verified.keys(), now);
  return facts;
}

StatusReport judgeStatus(const FolderFacts& facts, const StatusThresholds& thresholds, const QString& folder) {
  // Thresholds are compared in whole seconds, and the defaults give 93600 and 180000.
  const qint64 warn = seconds(thresholds.warnHours);
  const qint64 crit = seconds(thresholds.critHours);
  StatusReport report;
  QString message;
  QString perfdata = QStringLiteral("sets=%1 bytes=%2").arg(facts.sets).arg(facts.bytes);
  // Cases in order: no sets, then no verified set, then the verified set's age.
  if (facts.sets == 0) {
    report.code = statuscode::critical;
    message = QStringLiteral("no complete backup set in %1").arg(folder);
  } else if (!facts.verified) {
    report.code = statuscode::critical;
    message =
        facts.newest
            ? QStringLiteral("none of the %1 complete sets in %2 is verified (newest %3)")
                  .arg(facts.sets)
                  .arg(folder, StampToRestoreDate(facts.newest->stamp))
            : QStringLiteral("none of the %1 complete sets in %2 is dated in the past").arg(facts.sets).arg(folder);
  } else {
    const qint64 age = facts.verifiedAgeSeconds;
    // Both bounds are inclusive: with the defaults, an age of exactly 93600 s is WARNING and
    // 180000 s is CRITICAL.
    report.code = age >= crit ? statuscode::critical : age >= warn ? statuscode::warning : statuscode::ok;
    message = QStringLiteral("newest verified set %1, %2").arg(StampToRestoreDate(facts.verified->stamp), ageText(age));
    if (report.code == statuscode::warning)
      message += QStringLiteral(" (warning at %1)").arg(hoursText(thresholds.warnHours));
    if (report.code == statuscode::critical)
      message += QStringLiteral(" (critical at %1)").arg(hoursText(thresholds.critHours));
    // The age goes first as label=value;warn;crit;min, for example "age=3600s;93600;180000;0
    // sets=3 bytes=…".
    perfdata = QStringLiteral("age=%1s;%2;%3;0 ").arg(age).arg(warn).arg(crit) + perfdata;
  }
  // The archive is told, not judged: a site may keep none.
  if (!facts.archivedStamp.isEmpty()) {
    message += QStringLiteral("; newest archived set %1, %2")
                   .arg(StampToRestoreDate(facts.archivedStamp), ageText(facts.archivedAgeSeconds));
    perfdata += QStringLiteral(" archived_age=%1s").arg(facts.archivedAgeSeconds);
  }
  // The exit state, message and perfdata are split by " - " and " | ", so a message must not
  // contain '|'.
  report.line = QStringLiteral("BASEKEEP %1 - %2 | %3").arg(QLatin1String(stateName(report.code)), message, perfdata);
  report.json = QJsonObject{
      {"command", QStringLiteral("status")},
      {"ok", report.code == statuscode::ok},
      {"state", QLatin1String(stateName(report.code))},
      {"code", report.code},
      {"message", message},
      {"error", QString()},
      {"folder", folder},
      {"sets", facts.sets},
      {"bytes", facts.bytes},
      {"newest", setJson(facts.newest)},
      {"verified", setJson(facts.verified)},
      {"ageSeconds", facts.verified ? QJsonValue(facts.verifiedAgeSeconds) : QJsonValue::Null},
      {"archived", facts.archivedStamp.isEmpty()
                       ? QJsonValue::Null
                       : QJsonValue(QJsonObject{{"date", StampToRestoreDate(facts.archivedStamp)},
                                                {"stamp", facts.archivedStamp}})},
      {"archivedAgeSeconds", facts.archivedStamp.isEmpty() ? QJsonValue::Null : QJsonValue(facts.archivedAgeSeconds)},
      {"warnSeconds", warn},
      {"critSeconds", crit}};
  return report;
}

StatusReport unknownStatus(const QString& why) {
  QString flat = why;
  // Newlines are flattened so the status stays one line, while the JSON error keeps the text
  // unchanged.
  flat.replace('\n', ' ');
  StatusReport report;
  report.code = statuscode::unknown;
  report.line = QStringLiteral("BASEKEEP UNKNOWN - ") + flat;
  report.json = QJsonObject{{"command", QStringLiteral("status")},
                            {"ok", false},
                            {"state", QStringLiteral("UNKNOWN")},
                            {"code", report.code},
                            {"message", flat},
                            {"error", why}};
  return report;
}
