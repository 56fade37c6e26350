#include "backup/backupnaming.h"
#include "basekeepclirun.h"
#include "core/folderlock.h"
#include "platform/platform.h"
#include "restore/catalogue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "printers.h"

namespace {

// status and --metrics as a monitor and node exporter meet them: written by
// real runs of an operator of group firebird, read back by status.
class BasekeepCliStatus : public BasekeepCli {
 protected:
  /// A shell command as the operator, the co-user of group firebird.
  int asOperator(const QStringList& command) {
    if (operatorUser.isEmpty()) return fb::run(command.first(), command.mid(1));
    return fb::run("runuser", QStringList{"-u", operatorUser, "--"} + command);
  }

  /// A copy of the set of real under stamp in folder, made by the operator.
  void copySet(const ListedSet& real, const QString& folder, const QString& stamp) {
    for (const QString& file : {real.cbase, real.gbase})
      ASSERT_EQ(asOperator({"cp", bk + '/' + file, folder + '/' + file.left(6) + stamp + ".FBK"}), 0);
  }

  QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
};

qint64 setBytes(const QString& folder, const ListedSet& set) {
  return QFileInfo(folder + '/' + set.cbase).size() + QFileInfo(folder + '/' + set.gbase).size();
}

// Every outcome of status, with its thresholds, from sets that real verifies
// recorded (or failed to): the one line, the exit code a monitor reads.
TEST_F(BasekeepCliStatus, EachOutcomeFromTheRecordOfRealVerifies) {
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const ListedSet real = listedSets(files(bk)).first();
  const QString old = fb::operatorFolder(server, "old");
  const QString unverified = fb::operatorFolder(server, "unverified");
  const QString empty = fb::operatorFolder(server, "empty");
  const QString missing = server.path() + "/missing";
  const QString oldStamp = QDateTime::currentDateTime().addSecs(-30 * 3600).toString("ddMMyyyy_HHmmss");
  copySet(real, old, oldStamp);
  copySet(real, unverified, real.stamp);

  const CliResult oldVerified =
      cli({"--ini", ini, "verify", "--backup-path", old, "--date", StampToRestoreDate(oldStamp)});
  ASSERT_EQ(oldVerified.code, 0) << oldVerified.all();
  const CliResult verified = cli({"--ini", ini, "verify", "--latest"});
  ASSERT_EQ(verified.code, 0) << verified.all();
  // A verify that fails records nothing.
  const QString cut = unverified + '/' + real.gbase;
  {
    QFile file(cut);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
  }
  EXPECT_EQ(cli({"--ini", ini, "verify", "--backup-path", unverified, "--latest"}).code, 1);
  EXPECT_FALSE(QFileInfo::exists(unverified + "/.basekeep-verified"));

  // One line a verify: the stamp and the time of the verify.
  const QStringList record = readAll(bk + "/.basekeep-verified").split('\n');
  ASSERT_EQ(record.size(), 2) << record.join('|').toStdString();
  EXPECT_EQ(record[0].section(' ', 0, 0), real.stamp);
  const QDateTime when = QDateTime::fromString(record[0].section(' ', 1), Qt::ISODate);
  EXPECT_TRUE(when.isValid()) << record[0].toStdString();
  EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 600) << record[0].toStdString();
  EXPECT_EQ(record[1], "");
  EXPECT_EQ(fb::mode(bk + "/.basekeep-verified"), 0664);

  const QString oldDate = StampToRestoreDate(oldStamp);
  const QString oldBytes = QString::number(setBytes(old, listedSets(files(old)).first()));
  struct Case {
    QStringList arguments;
    int code;
    QString line;  // what the line starts with; a QRegularExpression where it starts with ^
  };
  const std::vector<Case> cases = {
      {{"--ini", ini, "status"},
       0,
       "^BASEKEEP OK - newest verified set " + QRegularExpression::escape(StampToRestoreDate(real.stamp)) +
           ", \\d+ min old \\| age=\\d+s;93600;180000;0 sets=1 bytes=" + QString::number(setBytes(bk, real)) + "$"},
      {{"status", "--backup-path", old},
       1,
       "^BASEKEEP WARNING - newest verified set " + QRegularExpression::escape(oldDate) +
           ", 30 h old \\(warning at 26 h\\) \\| age=108\\d\\d\\ds;93600;180000;0 sets=1 bytes=" + oldBytes + "$"},
      {{"status", "--backup-path", old, "--warn-hours", "31", "--crit-hours", "40"},
       0,
       "BASEKEEP OK - newest verified set " + oldDate + ", 30 h old | age="},
      {{"status", "--backup-path", old, "--warn-hours", "10", "--crit-hours", "29.5"},
       2,
       "^BASEKEEP CRITICAL - newest verified set .*, 30 h old \\(critical at 29.5 h\\) \\| age=\\d+s;36000;106200;0 "},
      {{"status", "--backup-path", unverified},
       2,
       "BASEKEEP CRITICAL - none of the 1 complete sets in " + unverified + " is verified (newest " +
           StampToRestoreDate(real.stamp) + ") | sets=1 bytes="},
      {{"status", "--backup-path", empty},
       2,
       "BASEKEEP CRITICAL - no complete backup set in " + empty + " | sets=0 bytes=0"},
      {{"status", "--backup-path", missing}, 3, "BASEKEEP UNKNOWN - The backup folder " + missing + " does not exist."},
      {{"--ini", missing + "/backup.ini", "status"}, 3, "BASEKEEP UNKNOWN - The settings file " + missing},
      {{"status", "--backup-path", bk, "--warn-hours", "0"}, 3, "BASEKEEP UNKNOWN - --warn-hours takes a number"},
      {{"status", "--backup-path", bk, "--warn-hours", "60"}, 3, "BASEKEEP UNKNOWN - --warn-hours (60 h) must be less"},
      {{"status", "--backup-path", bk, "--crit-hours", "1e9"}, 3, "BASEKEEP UNKNOWN - --crit-hours takes a number"},
      {{"status", "--backup-path", bk, "--keep", "3"}, 3, "BASEKEEP UNKNOWN - status does not take --keep."},
      {{"status", "extra"}, 3, "BASEKEEP UNKNOWN - Unexpected argument 'extra'."},
      {{"--frobnicate", "status"}, 3, "BASEKEEP UNKNOWN - Unknown option 'frobnicate'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const CliResult result = cli(c.arguments);
    EXPECT_EQ(result.code, c.code) << result.all();
    // One line on stdout, as a monitor takes it.
    EXPECT_EQ(result.out.count('\n'), 1) << result.all();
    EXPECT_TRUE(result.out.endsWith('\n')) << result.all();
    const QString line = result.out.trimmed();
    if (c.line.startsWith('^'))
      EXPECT_TRUE(QRegularExpression(c.line).match(line).hasMatch()) << line.toStdString() << "\n"
                                                                     << c.line.toStdString();
    else
      EXPECT_TRUE(line.startsWith(c.line)) << line.toStdString() << "\n" << c.line.toStdString();
  }

  const CliResult asJson = cli({"--ini", ini, "--json", "status", "--backup-path", old});
  EXPECT_EQ(asJson.code, 1) << asJson.all();
  const QJsonObject object = json(asJson).object();
  EXPECT_EQ(object["state"].toString(), "WARNING");
  EXPECT_EQ(object["verified"].toObject()["stamp"].toString(), oldStamp);
  EXPECT_EQ(object["sets"].toInt(), 1);
  EXPECT_GE(object["ageSeconds"].toInteger(), 30 * 3600);
  EXPECT_EQ(object["warnSeconds"].toInteger(), 26 * 3600);

  // A prune holds the folder: status cannot read it and says so at once.
  const FolderLock prune(bk, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, 0);
  ASSERT_TRUE(prune.held());
  const CliResult busy = cli({"--ini", ini, "status"}, {"BASEKEEP_LOCK_WAIT=0"});
  EXPECT_EQ(busy.code, 3) << busy.all();
  EXPECT_TRUE(busy.out.startsWith("BASEKEEP UNKNOWN - Another run holds the backup folder " + bk)) << busy.all();
}

/// Why text is not a whole metrics file as basekeep-cli writes it; empty
/// when it is. Every sample's family has its HELP and TYPE lines before it,
/// no sample is there twice, and the file ends with its last line.
QString metricsProblem(const QString& text) {
  if (!text.endsWith('\n')) return QStringLiteral("it does not end with a newline");
  static const QRegularExpression help("^# HELP (basekeep_[a-z_]+) \\S.*$");
  static const QRegularExpression type("^# TYPE (basekeep_[a-z_]+) gauge$");
  static const QRegularExpression sample("^(basekeep_[a-z_]+)(\\{command=\"[a-z]+\"\\})? [0-9]+(\\.[0-9]+)?$");
  QSet<QString> described, typed, samples;
  const QStringList lines = text.chopped(1).split('\n');
  for (const QString& line : lines) {
    if (const auto m = help.match(line); m.hasMatch()) {
      described.insert(m.captured(1));
    } else if (const auto t = type.match(line); t.hasMatch()) {
      if (!described.contains(t.captured(1))) return "TYPE before HELP: " + line;
      typed.insert(t.captured(1));
    } else if (const auto s = sample.match(line); s.hasMatch()) {
      if (!typed.contains(s.captured(1))) return "a sample of no TYPE: " + line;
      const QString key = s.captured(1) + s.captured(2);
      if (samples.contains(key)) return "twice: " + line;
      samples.insert(key);
    } else {
      return "not a line of the format: " + line;
    }
  }
  return samples.isEmpty() ? QStringLiteral("no sample") : QString();
}

/// The value of one sample, or -1 when the file has none such.
double sampleValue(const QString& text, const QString& series) {
  for (const QString& line : text.split('\n'))
    if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
  return -1;
}

// The file node exporter reads: each command's series carried across runs,
// the folder's gauges, the format promtool takes, and never half a file
// while runs rewrite it.
TEST_F(BasekeepCliStatus, MetricsFileIsWholeAndKeepsEveryCommand) {
  const QString folder = fb::operatorFolder(server, "metrics");
  const QString file = folder + "/basekeep.prom";
  const QStringList metrics{"--metrics", file};
  ASSERT_EQ(cli(QStringList{"--ini", ini, "backup"} + metrics).code, 0);
  ASSERT_EQ(cli(QStringList{"--ini", ini, "verify", "--latest"} + metrics).code, 0);
  ASSERT_EQ(cli(QStringList{"--ini", ini, "list"} + metrics).code, 0);
  ASSERT_EQ(cli(QStringList{"--ini", ini, "prune", "--keep", "5"} + metrics).code, 0);
  ASSERT_EQ(cli(QStringList{"--ini", ini, "status"} + metrics).code, 0);
  const QString failedAt = QString::number(QDateTime::currentSecsSinceEpoch());
  ASSERT_EQ(
      cli(QStringList{"--ini", ini, "restore", "--latest", "--db-path", server.path() + "/missing"} + metrics).code, 1);

  const QString text = readAll(file);
  EXPECT_EQ(metricsProblem(text), "") << text.toStdString();
  const QString promtool = qEnvironmentVariable("BASEKEEP_CACHE", "/var/cache/basekeep") + "/promtool/usr/bin/promtool";
  if (QFileInfo(promtool).isExecutable()) {
    QProcess check;
    check.setStandardInputFile(file);
    check.start(promtool, {"check", "metrics"});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
  } else {
    std::cout << "promtool is not in " << promtool.toStdString() << "; the file was checked by the test's parser\n";
  }
  for (const char* command : {"backup", "verify", "list", "prune", "status"}) {
    SCOPED_TRACE(command);
    const QString label = QStringLiteral("{command=\"%1\"}").arg(command);
    EXPECT_GT(sampleValue(text, "basekeep_last_success_timestamp_seconds" + label), 1.7e9) << text.toStdString();
    EXPECT_GE(sampleValue(text, "basekeep_last_duration_seconds" + label), 0) << text.toStdString();
    EXPECT_EQ(sampleValue(text, "basekeep_last_failure_timestamp_seconds" + label), -1) << text.toStdString();
  }
  EXPECT_GE(sampleValue(text, "basekeep_last_failure_timestamp_seconds{command=\"restore\"}"), failedAt.toDouble());
  EXPECT_EQ(sampleValue(text, "basekeep_last_success_timestamp_seconds{command=\"restore\"}"), -1);
  const ListedSet set = listedSets(files(bk)).first();
  EXPECT_EQ(sampleValue(text, "basekeep_sets"), 1);
  EXPECT_EQ(sampleValue(text, "basekeep_newest_set_bytes"), setBytes(bk, set));
  const double age = sampleValue(text, "basekeep_newest_verified_set_age_seconds");
  EXPECT_GE(age, 0);
  EXPECT_LT(age, 3600);
  // Readable by the collector, and nothing else left beside it but the
  // lock that lets one run at a time rewrite it.
  EXPECT_EQ(fb::mode(file), 0644);
  EXPECT_EQ(files(folder), (QStringList{".basekeep.prom.lock", "basekeep.prom"}));

  // A reader beside runs that rewrite the file finds it whole every time.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  QString broken;
  std::thread reader([&] {
    while (!done) {
      QFile in(file);
      if (!in.open(QIODevice::ReadOnly)) {
        broken = QStringLiteral("the file was missing");
        return;
      }
      const QString seen = QString::fromUtf8(in.readAll());
      if (const QString problem = metricsProblem(seen); !problem.isEmpty()) {
        broken = problem + "\n" + seen;
        return;
      }
      ++reads;
    }
  });
  for (int round = 0; round < 6; ++round) {
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const char* command : {"list", "status", "list"})
      runs.push_back(start(QStringList{"--ini", ini, command} + metrics));
    for (const auto& run : runs) EXPECT_EQ(finish(*run).code, 0);
  }
  done = true;
  reader.join();
  EXPECT_EQ(broken, "");
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(files(folder), (QStringList{".basekeep.prom.lock", "basekeep.prom"}));

  // Runs that end together each add their outcome to a file the others
  // wrote: none is lost.
  const QString together = folder + "/together.prom";
  for (int round = 0; round < 10; ++round) {
    QFile::remove(together);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QStringList& command :
         {QStringList{"list"}, QStringList{"status"}, QStringList{"prune", "--keep", "5", "--dry-run"}})
      runs.push_back(start(QStringList{"--ini", ini} + command + QStringList{"--metrics", together}));
    for (const auto& run : runs) EXPECT_EQ(finish(*run).code, 0);
    const QString text = readAll(together);
    for (const char* command : {"list", "status", "prune"})
      EXPECT_GT(
          sampleValue(text, QStringLiteral("basekeep_last_success_timestamp_seconds{command=\"%1\"}").arg(command)),
          1.7e9)
          << "round " << round << ", " << command << ":\n"
          << text.toStdString();
  }
}

// A co-user of group firebird plants a link, a pipe or a second name of a
// file under the record's name; a verify run by root succeeds, says that the
// record is not written, and leaves the name and what it leads to alone;
// status reads nothing through it.
TEST_F(BasekeepCliStatus, PlantedNamesUnderTheRecordAreLeftAlone) {
  if (operatorUser.isEmpty()) GTEST_SKIP() << "needs root to act as a co-user of group firebird";
  ASSERT_EQ(cli({"--ini", ini, "backup"}).code, 0);
  const QString victim = server.path() + "/victim";
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("root's own file\n");
  }
  const QString own = bk + "/mine";
  ASSERT_EQ(asOperator({"sh", "-c", "echo the co-user file > '" + own + "'"}), 0);
  const QString record = bk + "/.basekeep-verified";
  struct Case {
    const char* what;
    QStringList plant;
    platform::FileKind kind;
  };
  const std::vector<Case> cases = {
      {"link", {"ln", "-s", victim, record}, platform::FileKind::Link},
      {"dangling link", {"ln", "-s", server.path() + "/nowhere", record}, platform::FileKind::Link},
      {"pipe", {"mkfifo", record}, platform::FileKind::Other},
      {"hard link", {"ln", own, record}, platform::FileKind::Regular},
  };
  const QString journal = rootJournal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(asOperator(c.plant), 0);
    const CliResult verified = asRoot({"--ini", ini, "verify", "--latest"});
    EXPECT_EQ(verified.code, 0) << verified.all();
    const QString warning = "The record of verified sets " + record + " is not written: ";
    EXPECT_TRUE(verified.err.contains(warning)) << verified.all();
    EXPECT_TRUE(readAll(journal).contains(warning));
    const CliResult status = asRoot({"--ini", ini, "status"});
    EXPECT_EQ(status.code, 3) << status.all();
    EXPECT_TRUE(status.out.startsWith("BASEKEEP UNKNOWN - The record of verified sets " + record + " is not read: "))
        << status.all();

    const platform::FileFacts facts = platform::fileFacts(record.toStdString());
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(readAll(victim), "root's own file\n");
    EXPECT_EQ(readAll(own), "the co-user file\n");
    EXPECT_EQ(platform::fileFacts(own.toStdString()).links, c.kind == platform::FileKind::Regular ? 2u : 1u);
    ASSERT_TRUE(QFile::remove(record));
  }
  EXPECT_EQ(asRoot({"--ini", ini, "verify", "--latest"}).code, 0);
  EXPECT_EQ(asRoot({"--ini", ini, "status"}).code, 0);
}

}  // namespace
