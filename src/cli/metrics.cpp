/*
 * Keeps a Prometheus text file with each command's last success, last failure and last duration
 * across runs. writeMetrics takes a lock file beside the metrics file, reads the earlier file and
 * parses it with parseMetrics, adds this run with addRun, renders everything with renderMetrics,
 * and replaces the file through a randomly named temporary. The writers clamp values to exactly
 * the forms the parser accepts, so each run's output reads back whole in the next run.
 */
#include "cli/metrics.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

const QString successName = QStringLiteral("basekeep_last_success_timestamp_seconds");
const QString failureName = QStringLiteral("basekeep_last_failure_timestamp_seconds");
const QString durationName = QStringLiteral("basekeep_last_duration_seconds");

// A family with no samples writes nothing at all, so a metric without values gets no HELP or TYPE
// lines either.
void family(QString& text, const QString& name, const QString& help, const QStringList& samples) {
  if (samples.isEmpty()) return;
  text += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(name, help);
  for (const QString& sample : samples) text += sample + '\n';
}

QString labelled(const QString& name, const QString& command, const QString& value) {
  return QStringLiteral("%1{command=\"%2\"} %3").arg(name, command, value);
}

// The values in the forms parseMetrics reads, held within them: the next run
// must read back every line this one writes.
QString timestampText(qint64 seconds) { return QString::number(std::clamp<qint64>(seconds, 0, 999'999'999'999'999)); }

// Zero, negative and NaN seconds all fail the test and become 0.000, and large ones stop at
// 999999999.999, the longest form the duration pattern accepts; for example, 1.23456 gives 1.235.
QString durationText(double seconds) {
  return QString::number(seconds > 0 ? std::min(seconds, 999'999'999.999) : 0.0, 'f', 3);
}

// Long enough for another run's write, which takes milliseconds; a monitor
// gives a check some seconds.
constexpr qint64 metricsLockWaitMs = 5000;

// Random, so that a co-user who may write the folder cannot put something
// under the name first; never *.prom, which the collector would read.
QString temporaryName(const QString& path) {
  // The file's own name gets a leading dot and a suffix of eight zero-padded hex digits; for
  // example, metrics.prom becomes .metrics.prom.<8 hex>.new in the same folder.
  const QFileInfo info(path);
  return info.absolutePath() + '/' + '.' + info.fileName() +
         QStringLiteral(".%1.new").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

}  // namespace

MetricsHistory parseMetrics(const QByteArray& text, bool cut) {
  // A line must match whole: one of the three names, then a command of one lower-case letter
  // followed by up to 31 lower-case letters or underscores, then a value of at most 19 digits and
  // dots, which is checked against its own form below.
  static const QRegularExpression sample(QRegularExpression::anchoredPattern(
      QStringLiteral("(basekeep_last_(?:success|failure)_timestamp_seconds|basekeep_last_duration_seconds)"
                     "\\{command=\"([a-z][a-z_]{0,31})\"\\} ([0-9.]{1,19})")));
  // Exactly the forms the writer gives, so that what is read is written
  // back the same and read again by the next run.
  static const QRegularExpression timestamp(QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]{0,14}")));
  // The duration form allows up to nine integer digits with exactly three decimals, as
  // durationText gives, and the timestamp form allows up to fifteen digits with no leading zero,
  // as timestampText's clamp gives.
  static const QRegularExpression duration(
      QRegularExpression::anchoredPattern(QStringLiteral("(?:0|[1-9][0-9]{0,8})\\.[0-9]{3}")));
  MetricsHistory history;
  QList<QByteArray> lines = text.split('\n');
  // A cut text begins mid-line, so its first piece is dropped even when it happens to match.
  if (cut && !lines.isEmpty()) lines.removeFirst();
  for (const QByteArray& line : lines) {
    // Latin-1 maps each byte to one character, so decoding cannot fail, and a byte outside ASCII
    // or a trailing carriage return simply fails the anchored match.
    const QRegularExpressionMatch match = sample.match(QString::fromLatin1(line));
    if (!match.hasMatch()) continue;
    const bool isDuration = match.captured(1) == durationName;
    const QString value = match.captured(3);
    if (!(isDuration ? duration : timestamp).match(value).hasMatch()) continue;
    const QString command = match.captured(2);
    // Once maxCommands distinct commands are held, lines for new commands are skipped, but later
    // lines of known commands still count; a repeated line overwrites the earlier value, so the
    // last one wins.
    if (history.count(command) == 0 && history.size() >= static_cast<std::size_t>(maxCommands)) continue;
    CommandSeries& series = history[command];
    if (isDuration)
      series.lastDuration = value.toDouble();
    else
      (match.captured(1) == successName ? series.lastSuccess : series.lastFailure) = value.toLongLong();
  }
  return history;
}

MetricsHistory addRun(MetricsHistory history, const QString& command, bool succeeded, const QDateTime& ended,
                      double seconds) {
  // A command beyond the cap is not added, and writeMetrics detects this by the command's absence
  // from the returned history.
  if (history.count(command) == 0 && history.size() >= static_cast<std::size_t>(maxCommands)) return history;
  // Only this outcome's timestamp changes while the other keeps its earlier value, so a command
  // can report both a last success and a last failure.
  CommandSeries& series = history[command];
  (succeeded ? series.lastSuccess : series.lastFailure) = ended.toSecsSinceEpoch();
  series.lastDuration = std::max(0.0, seconds);
  return history;
}

QString renderMetrics(const MetricsHistory& history, const std::optional<FolderFacts>& folder) {
  QStringList successes, failures, durations;
  // std::map iterates in command order, and the three lists are gathered separately so that each
  // family's HELP and TYPE lines appear once, above all of its commands.
  for (const auto& [command, series] : history) {
    if (series.lastSuccess) successes.append(labelled(successName, command, timestampText(*series.lastSuccess)));
    if (series.lastFailure) failures.append(labelled(failureName, command, timestampText(*series.lastFailure)));
    if (series.lastDuration) durations.append(labelled(durationName, command, durationText(*series.lastDuration)));
  }
  QString text;
  family(text, successName, QStringLiteral("When the command last succeeded, in seconds since the epoch."), successes);
  family(text, failureName, QStringLiteral("When the command last failed, in seconds since the epoch."), failures);
  family(text, durationName, QStringLiteral("How long the command's last run took."), durations);
  // The folder gauges appear only when the folder's facts could be read, and each later gauge
  // appears only when its own fact is present.
  if (folder) {
    family(text, QStringLiteral("basekeep_sets"), QStringLiteral("The complete backup sets in the backup folder."),
           {QStringLiteral("basekeep_sets %1").arg(folder->sets)});
    if (folder->newest)
      family(text, QStringLiteral("basekeep_newest_set_bytes"),
             QStringLiteral("The size of the newest complete set's two files."),
             {QStringLiteral("basekeep_newest_set_bytes %1").arg(folder->newestBytes)});
    if (folder->verified)
      family(text, QStringLiteral("basekeep_newest_verified_set_age_seconds"),
             QStringLiteral("How old the newest set that a verify restored whole is, by the set's date."),
             {QStringLiteral("basekeep_newest_verified_set_age_seconds %1").arg(folder->verifiedAgeSeconds)});
    if (!folder->archivedStamp.isEmpty())
      family(text, QStringLiteral("basekeep_newest_archived_set_age_seconds"),
             QStringLiteral("How old the newest set that an archive run stored is, by the set's date."),
             {QStringLiteral("basekeep_newest_archived_set_age_seconds %1").arg(folder->archivedAgeSeconds)});
  }
  return text;
}

QString writeMetrics(const QString& path, const QString& command, bool succeeded, const QDateTime& ended,
                     double seconds, const std::optional<FolderFacts>& folder) {
  // One run at a time reads, merges and replaces the file: two runs that end
  // together (a monitor's status beside the night's backup) would otherwise
  // each write what the other had not seen, and one outcome would be lost.
  const QFileInfo info(path);
  // The lock sits beside the file as a hidden name, for example .metrics.prom.lock, so the
  // collector never reads it.
  const QString lockPath = info.absolutePath() + '/' + '.' + info.fileName() + QStringLiteral(".lock");
  platform::LockAttempt lock;
  QElapsedTimer waited;
  waited.start();
  // Tries every 20 ms and stops on any state other than Busy, or once the lock has stayed busy for
  // more than 5000 ms.
  for (;;) {
    lock = platform::tryLockFile(nativePath(lockPath), true);
    if (lock.state != platform::LockAttempt::State::Busy || waited.elapsed() > metricsLockWaitMs) break;
    QThread::msleep(20);
  }
  // A lock that is still busy or is refused ends the write without touching the metrics file, and
  // the message says which of the two happened.
  if (lock.state != platform::LockAttempt::State::Held)
    return QStringLiteral("The metrics file %1 is not written: %2.")
        .arg(path, lock.state == platform::LockAttempt::State::Busy
                       ? QStringLiteral("another run kept %1 for %2 s").arg(lockPath).arg(metricsLockWaitMs / 1000)
                       : QStringLiteral("%1 is refused: %2").arg(lockPath, platformText(lock.problem)));
  // Release frees the lock on every return below, the early error returns included.
  struct Release {
    std::intptr_t handle;
    ~Release() { platform::unlockFile(handle); }
  } const release{lock.handle};
  const platform::SmallFile earlier =
      platform::readSmallFile(nativePath(path), static_cast<std::size_t>(metricsReadLimit));
  // Any state other than Refused goes on with whatever text was read, and a cut read is passed to
  // the parser as cut.
  if (earlier.state == platform::SmallFile::State::Refused)
    return QStringLiteral("The metrics file %1 is not written: %2; it is left alone.")
        .arg(path, platformText(earlier.problem));
  // A file cut at the limit is not ours; what is read of it still counts
  // only where a whole line matches.
  const MetricsHistory history =
      addRun(parseMetrics(QByteArray::fromStdString(earlier.text), earlier.cut), command, succeeded, ended, seconds);
  const std::string contents = renderMetrics(history, folder).toUtf8().toStdString();
  std::string problem;
  // Up to eight random names are tried and any name that already exists is skipped; if all eight
  // exist, problem stays empty and the fallback message below applies.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString temporary = temporaryName(path);
    if (platform::fileFacts(nativePath(temporary)).kind != platform::FileKind::Missing) continue;
    problem = platform::replaceWhole(nativePath(temporary), nativePath(path), contents);
    // A failed replace is not retried under another name; its problem is reported at once.
    if (!problem.empty()) break;
    // The file has been written by this point, but a command that addRun's cap left out is still
    // reported.
    if (history.count(command) == 0)
      return QStringLiteral(
                 "The metrics file %1 keeps the series of %2 commands already; this run of %3 is not "
                 "added to it.")
          .arg(path, QString::number(maxCommands), command);
    return {};
  }
  if (problem.empty()) problem = "no free name for a new file was found beside it";
  return QStringLiteral("The metrics file %1 is not written: %2.").arg(path, platformText(problem));
}
