#include "backup/archive.h"

#include "backup/backupnaming.h"
#include "core/credentials.h"
#include "core/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const QString setTagPrefix = QStringLiteral("set:");
const QString bytesTagPrefix = QStringLiteral("bytes:");
const QString toolTag = QStringLiteral("basekeep");

/// The password a file holds: its first line.
ArchivePassword fromFile(const QString& path, bool ownUserMayOwn, bool* missing) {
  const SecretText file = readSecretText(path, ownUserMayOwn, QStringLiteral("repository password file"));
  const QString shown = QDir::toNativeSeparators(path);
  ArchivePassword result;
  *missing = file.missing;
  if (file.missing || !file.refusal.isEmpty()) {
    result.refusal = file.refusal;
    return result;
  }
  QString text = file.text.left(file.text.indexOf('\n'));
  if (text.endsWith('\r')) text.chop(1);
  if (text.isEmpty())
    result.refusal = QStringLiteral("The repository password file %1 is refused: its first line is empty.").arg(shown);
  else
    result.password = text;
  return result;
}

/// restic's own words for why it failed: its "Fatal:" lines and what
/// follows them, else its last lines.
QString resticWords(const QByteArray& standardError) {
  QStringList lines;
  for (const QString& line : QString::fromUtf8(standardError).split('\n')) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) lines << trimmed;
  }
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (lines[i].startsWith(QStringLiteral("Fatal:"))) {
      QStringList fatal = lines.mid(i, 3);
      fatal[0] = fatal[0].mid(6).trimmed();
      return fatal.join(' ');
    }
  return lines.mid(0, 4).join(' ');
}

}  // namespace

ArchivePasswordSources ArchivePasswordSources::ofProcess() {
  ArchivePasswordSources sources;
  sources.environment = qEnvironmentVariable("BASEKEEP_ARCHIVE_PASSWORD");
  const QString handedOver = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
  if (!handedOver.isEmpty()) sources.serviceFile = handedOver + QStringLiteral("/archive-password");
  const QString credentials = ::environment().credentialsFile;
  if (!credentials.isEmpty()) sources.siteFile = QFileInfo(credentials).path() + QStringLiteral("/archive-password");
  return sources;
}

ArchivePassword archivePassword(const ArchivePasswordSources& sources) {
  ArchivePassword result;
  if (!sources.environment.isEmpty()) {
    // restic reads one line of its input as the password.
    if (sources.environment.contains('\n') || sources.environment.contains('\r'))
      result.refusal = QStringLiteral("BASEKEEP_ARCHIVE_PASSWORD holds a line break, which no password may.");
    else
      result.password = sources.environment;
    return result;
  }
  bool missing = true;
  if (!sources.serviceFile.isEmpty()) {
    result = fromFile(sources.serviceFile, true, &missing);
    if (!missing) return result;
  }
  if (!sources.siteFile.isEmpty()) {
    result = fromFile(sources.siteFile, false, &missing);
    if (!missing) return result;
  }
  result.refusal = QStringLiteral(
                       "No repository password: set BASEKEEP_ARCHIVE_PASSWORD, hand the service the credential "
                       "archive-password, or write it in %1 (root's, 0640 at most).")
                       .arg(QDir::toNativeSeparators(sources.siteFile));
  return result;
}

QString resticProgram() {
  const QString beside = QCoreApplication::applicationDirPath();
  const QString name = QStringLiteral("restic");
  if (!beside.isEmpty()) {
    const QString found = QStandardPaths::findExecutable(name, {beside});
    if (!found.isEmpty()) return found;
  }
  return QStandardPaths::findExecutable(name);
}

QString missingResticMessage() {
  return QStringLiteral(
             "restic, the program that keeps the archive, is not installed: it was looked for beside %1 and on the "
             "PATH. On Debian, install the package restic (apt install restic); on Windows, put restic.exe beside "
             "%1.")
      .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

QString shownRepository(const QString& repository) {
  QString shown = repository;
  static const QRegularExpression userinfo(QStringLiteral("://([^/@:]*):[^/@]*@"));
  shown.replace(userinfo, QStringLiteral("://\\1:***@"));
  return shown;
}

bool archivableStamp(const QString& stamp) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_.-]{1,64}")));
  return form.match(stamp).hasMatch();
}

std::optional<std::vector<ArchivedSet>> parseArchivedSets(const QByteArray& json) {
  QJsonParseError parsed;
  const QJsonDocument document = QJsonDocument::fromJson(json.trimmed(), &parsed);
  if (parsed.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  std::vector<ArchivedSet> sets;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject snapshot = value.toObject();
    ArchivedSet set;
    bool ours = false;
    for (const QJsonValue& tag : snapshot.value(QStringLiteral("tags")).toArray()) {
      const QString text = tag.toString();
      if (text == toolTag) ours = true;
      if (text.startsWith(setTagPrefix)) set.stamp = text.mid(setTagPrefix.size());
      if (text.startsWith(bytesTagPrefix)) {
        bool number = false;
        const qint64 bytes = text.mid(bytesTagPrefix.size()).toLongLong(&number);
        if (number && bytes >= 0) set.bytes = bytes;
      }
    }
    if (!ours || set.stamp.isEmpty()) continue;
    set.snapshot = snapshot.value(QStringLiteral("id")).toString();
    set.time = QDateTime::fromString(snapshot.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    set.host = snapshot.value(QStringLiteral("hostname")).toString();
    for (const QJsonValue& path : snapshot.value(QStringLiteral("paths")).toArray()) set.paths << path.toString();
    if (set.snapshot.isEmpty()) continue;
    sets.push_back(set);
  }
  std::stable_sort(sets.begin(), sets.end(),
                   [](const ArchivedSet& a, const ArchivedSet& b) { return a.time < b.time; });
  return sets;
}

Restic::Restic(QString program, QString repository, QString password, int lockWaitSeconds)
    : program_(std::move(program)),
      repository_(std::move(repository)),
      password_(std::move(password)),
      lockWaitSeconds_(lockWaitSeconds) {}

ResticCall Restic::runOnce(const QStringList& arguments) const {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"RESTIC_PASSWORD", "RESTIC_PASSWORD_FILE", "RESTIC_PASSWORD_COMMAND", "RESTIC_REPOSITORY",
                           "RESTIC_REPOSITORY_FILE", "BASEKEEP_ARCHIVE_PASSWORD"})
    environment.remove(QString::fromLatin1(name));
  process.setProcessEnvironment(environment);
  // --quiet keeps restic's own notes (such as where it read the password
  // from) off the standard output that carries the JSON.
  process.start(program_, QStringList{QStringLiteral("--repo"), repository_, QStringLiteral("--json"),
                                      QStringLiteral("--quiet")} +
                              arguments);
  ResticCall call;
  if (!process.waitForStarted(-1)) {
    call.error = QStringLiteral("restic (%1) cannot be started: %2").arg(program_, process.errorString());
    return call;
  }
  // restic reads the password as the first line of its input when the input
  // is no terminal; nothing else goes in.
  process.write(password_.toUtf8() + '\n');
  process.closeWriteChannel();
  process.waitForFinished(-1);
  call.out = process.readAllStandardOutput();
  const QByteArray standardError = process.readAllStandardError();
  call.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  if (!call.ok) {
    call.locked = standardError.contains("already locked");
    call.error = resticWords(standardError);
    if (call.error.isEmpty())
      call.error = process.exitStatus() == QProcess::NormalExit
                       ? QStringLiteral("restic ended with exit code %1").arg(process.exitCode())
                       : QStringLiteral("restic ended abnormally");
  }
  return call;
}

ResticCall Restic::run(const QStringList& arguments) const {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    ResticCall call = runOnce(arguments);
    // A forget or prune holds the repository alone for a while; restic 0.14
    // does not wait for it itself.
    if (call.ok || !call.locked || waited.elapsed() >= qint64(lockWaitSeconds_) * 1000) return call;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

std::optional<std::vector<ArchivedSet>> Restic::sets(QString& error, const QString& stamp) const {
  QStringList tags = {toolTag};
  if (!stamp.isEmpty()) tags << setTagPrefix + stamp;
  const ResticCall call = run({QStringLiteral("snapshots"), QStringLiteral("--tag"), tags.join(',')});
  if (!call.ok) {
    error = QStringLiteral("The archive %1 cannot be read: %2").arg(shownRepository(repository_), call.error);
    return std::nullopt;
  }
  std::optional<std::vector<ArchivedSet>> sets = parseArchivedSets(call.out);
  if (!sets) error = QStringLiteral("restic's list of the archive %1 is not JSON").arg(shownRepository(repository_));
  return sets;
}

// restic writes one JSON document a line; the lines that are no JSON of the
// kind looked for are passed over.
StoredSnapshot parseStoredSnapshot(const QByteArray& json) {
  StoredSnapshot stored;
  for (const QByteArray& line : json.split('\n')) {
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    if (message.value(QStringLiteral("message_type")).toString() != QStringLiteral("summary")) continue;
    stored.snapshot = message.value(QStringLiteral("snapshot_id")).toString();
    stored.added = message.value(QStringLiteral("data_added")).toInteger(-1);
  }
  return stored;
}

qint64 parseRepositoryBytes(const QByteArray& json) {
  qint64 total = -1;
  for (const QByteArray& line : json.split('\n'))
    if (const QJsonObject figures = QJsonDocument::fromJson(line).object();
        figures.contains(QStringLiteral("total_size")))
      total = figures.value(QStringLiteral("total_size")).toInteger(-1);
  return total;
}

ForgetOutcome parseForgetOutcome(const QByteArray& json) {
  ForgetOutcome outcome;
  for (const QByteArray& line : json.split('\n')) {
    const QJsonDocument groups = QJsonDocument::fromJson(line);
    for (const QJsonValue& group : groups.array()) {
      const auto add = [&group](const char* key, std::vector<ArchivedSet>& into) {
        const QJsonArray snapshots = group.toObject().value(QString::fromLatin1(key)).toArray();
        if (const auto sets = parseArchivedSets(QJsonDocument(snapshots).toJson()))
          into.insert(into.end(), sets->begin(), sets->end());
      };
      add("keep", outcome.kept);
      add("remove", outcome.forgotten);
    }
  }
  return outcome;
}

QStringList archiveTags(const QString& stamp, qint64 bytes) {
  return {toolTag, setTagPrefix + stamp, bytesTagPrefix + QString::number(bytes)};
}

QStringList archiveArguments(const QString& stamp, const QDateTime& when, qint64 bytes, const QStringList& paths) {
  QStringList arguments{QStringLiteral("backup")};
  for (const QString& tag : archiveTags(stamp, bytes)) arguments << QStringLiteral("--tag") << tag;
  arguments << QStringLiteral("--time") << when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // Paths that begin with "/" or a drive are never read as options.
  arguments << QStringLiteral("--") << paths;
  return arguments;
}

QStringList forgetArguments(int daily, int weekly, int monthly) {
  QStringList arguments{QStringLiteral("forget"), QStringLiteral("--tag"), toolTag, QStringLiteral("--group-by"),
                        QStringLiteral("host")};
  if (daily > 0) arguments << QStringLiteral("--keep-daily") << QString::number(daily);
  if (weekly > 0) arguments << QStringLiteral("--keep-weekly") << QString::number(weekly);
  if (monthly > 0) arguments << QStringLiteral("--keep-monthly") << QString::number(monthly);
  arguments << QStringLiteral("--prune");
  return arguments;
}

QString restoredFolder(const QString& path) {
  QString folder = QFileInfo(QString(path).replace('\\', '/')).path();
  static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):"));
  folder.replace(drive, QStringLiteral("\\1"));
  while (folder.startsWith('/')) folder.remove(0, 1);
  return folder;
}
