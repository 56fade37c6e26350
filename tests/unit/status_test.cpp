#include "cli/status.h"
#include "cli/metrics.h"
#include "platform/platform.h"
#include "restore/verifiedrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../support/printers.h"

namespace {

TEST(StatusThresholds, ParsedAsPositiveDecimalsWithWarnBelowCrit) {
  struct Case {
    std::optional<QString> warn, crit;
    double warnHours, critHours;  // 0: refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 26, 50},
      {"1.5", std::nullopt, 1.5, 50},
      {std::nullopt, "100", 26, 100},
      {"0.25", "0.5", 0.25, 0.5},
      {"50", std::nullopt, 0, 0},  // not below the default crit
      {"5", "5", 0, 0},
      {"6", "5", 0, 0},
      {"0", "5", 0, 0},
      {"-1", "5", 0, 0},
      {"1e3", std::nullopt, 0, 0},
      {"inf", std::nullopt, 0, 0},
      {"nan", std::nullopt, 0, 0},
      {" 3", std::nullopt, 0, 0},
      {"3\n", std::nullopt, 0, 0},
      {"3h", std::nullopt, 0, 0},
      {"1,5", std::nullopt, 0, 0},
      {".5", std::nullopt, 0, 0},
      {"", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.warn.value_or("-") + " / " + c.crit.value_or("-")).toStdString());
    QString error;
    const std::optional<StatusThresholds> parsed = parseStatusThresholds(c.warn, c.crit, error);
    if (c.warnHours == 0) {
      EXPECT_FALSE(parsed);
      EXPECT_FALSE(error.isEmpty());
      continue;
    }
    ASSERT_TRUE(parsed) << error.toStdString();
    EXPECT_EQ(parsed->warnHours, c.warnHours);
    EXPECT_EQ(parsed->critHours, c.critHours);
  }
}

QStringList setFiles(const QStringList& stamps) {
  QStringList names;
  for (const QString& stamp : stamps)
    names << "CBASE_" + stamp + ".FBK"
          << "GBASE_" + stamp + ".FBK";
  return names;
}

// The age is the newest verified set's, by its date; a set dated ahead of
// the clock is never the newest, verified or not; the thresholds are in the
// perfdata in seconds.
TEST(Status, JudgedByTheNewestVerifiedSetOfThePast) {
  const QDateTime now = QDateTime::fromString("2026.12.12 12:00:00", "yyyy.MM.dd HH:mm:ss");
  const QDateTime verifiedAt = now.addSecs(-60);
  const QString today = "12122026_020000";      // 10 h old
  const QString yesterday = "11122026_020000";  // 34 h old
  const QString older = "09122026_020000";      // 82 h old
  const QString ahead = "01012099_000000";
  struct Case {
    const char* what;
    QStringList stamps;
    QStringList verified;
    int code;
    QString text;
  };
  const std::vector<Case> cases = {
      {"ok", {older, yesterday, today}, {today}, 0, "OK - newest verified set 2026.12.12 02:00:00, 10 h old |"},
      {"warning", {older, yesterday, today}, {older, yesterday}, 1, "WARNING - newest verified set 2026.12.11"},
      {"critical", {older, yesterday, today}, {older}, 2, "(critical at 50 h) | age=295200s;93600;180000;0 sets=3"},
      {"none verified",
       {older, today},
       {},
       2,
       "CRITICAL - none of the 2 complete sets in /bk is verified (newest "
       "2026.12.12 02:00:00) | sets=2 bytes=40"},
      {"no set", {}, {today}, 2, "CRITICAL - no complete backup set in /bk | sets=0 bytes=0"},
      {"ahead, verified", {yesterday, ahead}, {yesterday, ahead}, 1, "WARNING - newest verified set 2026.12.11"},
      {"only ahead", {ahead}, {ahead}, 2, "CRITICAL - none of the 1 complete sets in /bk is dated in the past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QHash<QString, QDateTime> verified;
    for (const QString& stamp : c.verified) verified.insert(stamp, verifiedAt);
    const FolderFacts facts = folderFacts(setFiles(c.stamps), verified, now, [](const QString&) { return 10; });
    const StatusReport report = judgeStatus(facts, StatusThresholds(), "/bk");
    EXPECT_EQ(report.code, c.code) << report.line.toStdString();
    EXPECT_TRUE(report.line.startsWith("BASEKEEP ")) << report.line.toStdString();
    EXPECT_TRUE(report.line.contains(c.text)) << report.line.toStdString();
    EXPECT_EQ(report.line.count('|'), 1);
    EXPECT_EQ(report.json["code"].toInt(), c.code);
  }
  const StatusReport unknown = unknownStatus("Cannot open the folder /bk:\nit does not exist.");
  EXPECT_EQ(unknown.code, 3);
  EXPECT_EQ(unknown.line, "BASEKEEP UNKNOWN - Cannot open the folder /bk: it does not exist.");
}

// A line counts only in the form a verify writes it; each of these is one
// line of a record.
TEST(VerifiedRecord, OnlyLinesOfTheWrittenFormCount) {
  struct Case {
    const char* line;
    const char* when;  // as Qt's ISO reader reads it; nullptr when the line does not count
  };
  const std::vector<Case> cases = {
      {"12122026_023011 2026-12-12T02:41:07+01:00", "2026-12-12T02:41:07+01:00"},
      {"12122026_023011 2026-12-12T02:41:07-09:30", "2026-12-12T02:41:07-09:30"},
      {"12122026_023011 2026-12-12T02:41:07Z", "2026-12-12T02:41:07Z"},
      {"12122026_023011 2028-02-29T23:59:59+14:00", "2028-02-29T23:59:59+14:00"},
      {"garbage", nullptr},
      {"", nullptr},
      {"12122026_023011", nullptr},
      {"12122026_023011 yesterday", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+01:00 extra", nullptr},
      {"12122026_023011  2026-12-12T02:41:07+01:00", nullptr},
      {"x12122026_023011 2026-12-12T02:41:07+01:00", nullptr},
      {"1212202_0230112 2026-12-12T02:41:07+01:00", nullptr},
      {"12122026_023011 2026-13-40T02:41:07+01:00", nullptr},
      {"12122026_023011 2026-02-29T02:41:07+01:00", nullptr},
      {"12122026_023011 2026-12-12T24:00:00+01:00", nullptr},
      {"12122026_023011 2026-12-12T23:59:60Z", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+1:00", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+01", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+0100", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+01:60", nullptr},
      {"12122026_023011 2026-12-12T02:41:07+15:00", nullptr},
      {"12122026_023011 2026-12-12T02:41:07z", nullptr},
      {"12122026_023011 2026-12-12T02:41:07", nullptr},
      {"12122026_023011 2026-12-12T02:41:07.123Z", nullptr},
      {"12122026_023011 2026-12-12 02:41:07Z", nullptr},
      {"12122026_023011 2026:12-12T02:41:07Z", nullptr},
      {"12122026_023011 2026-12-12T02-41:07Z", nullptr},
      {"12122026_023011 +2026-12-12T02:41:07Z", nullptr},
      {"12122026_023011 2026-12-12T02:41:07Z\r", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const QHash<QString, QDateTime> verified = verifiedrecord::parse(QByteArray(c.line) + '\n');
    if (c.when == nullptr) {
      EXPECT_TRUE(verified.isEmpty()) << verified.value("12122026_023011").toString(Qt::ISODate).toStdString();
      continue;
    }
    const QDateTime expected = QDateTime::fromString(c.when, Qt::ISODate);
    ASSERT_TRUE(expected.isValid());
    EXPECT_EQ(verified.value("12122026_023011"), expected);
    EXPECT_EQ(verified.value("12122026_023011").offsetFromUtc(), expected.offsetFromUtc());
  }
}

TEST(VerifiedRecord, NewestVerifyOfEachSetCounts) {
  const QByteArray text =
      "12122026_023011 2026-12-12T02:41:07+01:00\n"
      "12122026_023011 2026-12-12T01:00:00+01:00\n"  // an earlier verify of the same set
      "11122026_023011 2026-12-11T02:41:07Z\n"
      "garbage\n"
      "\x00\xff\n";
  const QHash<QString, QDateTime> verified = verifiedrecord::parse(text);
  EXPECT_EQ(verified.size(), 2);
  EXPECT_EQ(verified.value("12122026_023011"), QDateTime::fromString("2026-12-12T02:41:07+01:00", Qt::ISODate));
  EXPECT_TRUE(verified.contains("11122026_023011"));
  // The end of a longer file starts in the middle of a line.
  EXPECT_EQ(verifiedrecord::parse("2026_023011 2026-12-12T02:41:07Z\n", true).size(), 0);
  EXPECT_EQ(verifiedrecord::parse("12122026_023011 2026-12-12T02:41:07Z\n", false).size(), 1);
}

TEST(VerifiedRecord, AppendedLinesReadBack) {
  QTemporaryDir dir;
  const QDateTime when = QDateTime::currentDateTime();
  EXPECT_EQ(verifiedrecord::append(dir.path(), "12122026_023011", when), "");
  EXPECT_EQ(verifiedrecord::append(dir.path(), "13122026_023011", when), "");
  // A planted set's name never becomes a line of the record.
  EXPECT_FALSE(verifiedrecord::append(dir.path(), "x\n14122026_023011 2026-12-12T02:41:07Z", when).isEmpty());
  const verifiedrecord::Reading reading = verifiedrecord::read(dir.path());
  EXPECT_EQ(reading.problem, "");
  EXPECT_EQ(reading.verified.keys().size(), 2);
  EXPECT_EQ(reading.verified.value("13122026_023011").toSecsSinceEpoch(), when.toSecsSinceEpoch());
}

// A line counts only as the writer writes it: one of the three kept series,
// a command of lower-case letters and a number in the writer's own form.
TEST(Metrics, OnlyLinesOfTheWrittenFormCount) {
  enum class Series { None, Success, Failure, Duration };
  struct Case {
    const char* text;
    Series series;
    double value;
    bool cut;  // the text is the end of a longer file
  };
  const std::vector<Case> cases = {
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1797000000", Series::Success, 1797000000, false},
      {"basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1796000000", Series::Failure, 1796000000, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.500", Series::Duration, 12.5, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 0.000", Series::Duration, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 999999999.999", Series::Duration, 999999999.999, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 0", Series::Success, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 999999999999999", Series::Success,
       999999999999999.0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1000000000000000", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 999999999999999.6", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 01797000000", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} -5", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} NaN", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1e308", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.5", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 12.5000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 1000000000.000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} 00.000", Series::None, 0, false},
      {"basekeep_last_duration_seconds{command=\"backup\"} .500", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"Evil\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"a\",x=\"y\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"abcdefghijklmnopqrstuvwxyzabcdefg\"} 1", Series::None, 0,
       false},
      {" basekeep_last_success_timestamp_seconds{command=\"backup\"} 1", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1 ", Series::None, 0, false},
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1\r", Series::None, 0, false},
      {"# HELP basekeep_last_success_timestamp_seconds x", Series::None, 0, false},
      {"basekeep_sets 99", Series::None, 0, false},
      {"node_other_metric{command=\"backup\"} 1", Series::None, 0, false},
      // The reader's cut may fall where the rest of a line looks like a series.
      {"basekeep_last_success_timestamp_seconds{command=\"backup\"} 1", Series::None, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MetricsHistory history = parseMetrics(QByteArray(c.text) + '\n', c.cut);
    if (c.series == Series::None) {
      EXPECT_TRUE(history.empty());
      continue;
    }
    ASSERT_EQ(history.size(), 1u);
    const CommandSeries& series = history.at("backup");
    EXPECT_EQ(series.lastSuccess, c.series == Series::Success ? std::optional<qint64>(qint64(c.value)) : std::nullopt);
    EXPECT_EQ(series.lastFailure, c.series == Series::Failure ? std::optional<qint64>(qint64(c.value)) : std::nullopt);
    EXPECT_EQ(series.lastDuration, c.series == Series::Duration ? std::optional<double>(c.value) : std::nullopt);
  }
}

// This run's outcome adds to its command's series, and every line written
// is read back by the next run as it was, whatever the values.
TEST(Metrics, RunsMergeAndEveryLineWrittenIsReadBack) {
  MetricsHistory history = parseMetrics(
      "basekeep_last_success_timestamp_seconds{command=\"backup\"} 1797000000\n"
      "basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1796000000\n"
      "basekeep_last_duration_seconds{command=\"backup\"} 12.500\n"
      "basekeep_last_success_timestamp_seconds{command=\"copy\"} 1797000001\n");
  const QDateTime ended = QDateTime::fromSecsSinceEpoch(1798000000);
  history = addRun(history, "backup", false, ended, 3.25);
  history = addRun(history, "status", true, ended, 0.01);
  EXPECT_EQ(history["backup"].lastSuccess, 1797000000);
  EXPECT_EQ(history["backup"].lastFailure, 1798000000);
  EXPECT_EQ(history["backup"].lastDuration, 3.25);
  EXPECT_EQ(history["copy"].lastSuccess, 1797000001);
  EXPECT_EQ(history["status"].lastSuccess, 1798000000);
  EXPECT_FALSE(history["status"].lastFailure);

  FolderFacts folder;
  folder.sets = 3;
  const QString text = renderMetrics(history, folder);
  EXPECT_TRUE(
      text.contains("# TYPE basekeep_last_failure_timestamp_seconds gauge\n"
                    "basekeep_last_failure_timestamp_seconds{command=\"backup\"} 1798000000\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nbasekeep_sets 3\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("basekeep_newest_verified_set_age_seconds")) << text.toStdString();
  const MetricsHistory again = parseMetrics(text.toUtf8());
  ASSERT_EQ(again.size(), history.size());
  for (const auto& [command, series] : history) {
    EXPECT_EQ(again.at(command).lastSuccess, series.lastSuccess) << command.toStdString();
    EXPECT_EQ(again.at(command).lastFailure, series.lastFailure) << command.toStdString();
    EXPECT_EQ(again.at(command).lastDuration, series.lastDuration) << command.toStdString();
  }

  // Values beyond the forms the reader takes: a clock far ahead or behind,
  // a duration that rounds up to one more digit, or none at all.
  MetricsHistory extreme;
  extreme["ahead"] = {1'000'000'000'000'000, 999'999'999'999'999, 999999999999999.6};
  extreme["behind"] = {-5, std::numeric_limits<qint64>::min(), -1};
  extreme["round"] = {0, 1, 999999999.9996};
  extreme["nan"] = {std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()};
  extreme["inf"] = {std::nullopt, std::nullopt, std::numeric_limits<double>::infinity()};
  const QString written = renderMetrics(extreme, std::nullopt);
  const MetricsHistory read = parseMetrics(written.toUtf8());
  ASSERT_EQ(read.size(), extreme.size()) << written.toStdString();
  for (const auto& [command, series] : extreme) {
    EXPECT_EQ(read.at(command).lastSuccess.has_value(), series.lastSuccess.has_value()) << command.toStdString();
    EXPECT_EQ(read.at(command).lastFailure.has_value(), series.lastFailure.has_value()) << command.toStdString();
    EXPECT_TRUE(read.at(command).lastDuration.has_value()) << command.toStdString();
  }
  EXPECT_EQ(renderMetrics(read, std::nullopt), written);
}

// The file keeps the series of so many commands; a further command, read
// or written, never pushes one of them out.
TEST(Metrics, TheFileKeepsItsFirstCommands) {
  const auto name = [](int i) { return "c" + QString(QChar('a' + i % 26)) + QString(QChar('a' + i / 26)); };
  QByteArray many;
  for (int i = 0; i < 100; ++i)
    many += "basekeep_last_duration_seconds{command=\"" + name(i).toLatin1() + "\"} 1.000\n";
  const MetricsHistory full = parseMetrics(many);
  ASSERT_EQ(full.size(), static_cast<std::size_t>(maxCommands));
  for (int i = 0; i < maxCommands; ++i) EXPECT_EQ(full.count(name(i)), 1u) << name(i).toStdString();

  const QDateTime ended = QDateTime::fromSecsSinceEpoch(1798000000);
  const MetricsHistory added = addRun(full, "zzz", true, ended, 1);
  EXPECT_EQ(added.size(), full.size());
  EXPECT_EQ(added.count("zzz"), 0u);
  EXPECT_EQ(addRun(full, name(0), true, ended, 1).at(name(0)).lastSuccess, 1798000000);

  QTemporaryDir dir;
  const QString path = dir.path() + "/basekeep.prom";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(renderMetrics(full, std::nullopt).toUtf8());
  file.close();
  EXPECT_EQ(
      writeMetrics(path, "zzz", true, ended, 1, std::nullopt),
      "The metrics file " + path + " keeps the series of 32 commands already; this run of zzz is not added to it.");
  EXPECT_EQ(writeMetrics(path, name(0), true, ended, 1, std::nullopt), "");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const MetricsHistory kept = parseMetrics(file.readAll());
  EXPECT_EQ(kept.size(), full.size());
  EXPECT_EQ(kept.count("zzz"), 0u);
  EXPECT_EQ(kept.at(name(0)).lastSuccess, 1798000000);
}

// A file longer than the reader takes is read from its first whole line,
// though the rest of the line its end starts in looks like a series.
TEST(Metrics, AFileBeyondTheLimitIsReadFromAWholeLine) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/basekeep.prom";
  const QByteArray series = "basekeep_last_success_timestamp_seconds{command=\"evil\"} 5\n";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("planted " + series + QByteArray(metricsReadLimit - series.size() - 1, '#') + '\n');
  file.close();
  EXPECT_EQ(writeMetrics(path, "status", true, QDateTime::fromSecsSinceEpoch(1798000000), 1, std::nullopt), "");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray written = file.readAll();
  EXPECT_FALSE(written.contains("evil")) << written.toStdString();
  EXPECT_TRUE(written.contains("{command=\"status\"} 1798000000\n")) << written.toStdString();
}

#ifndef _WIN32
std::string native(const QString& path) { return path.toStdString(); }

// Under the record's name, or the new file's name of a whole replacement, a
// link, a pipe or a second name of another file is left as it is, and the
// file behind it unchanged.
TEST(SharedFiles, PlantedNamesAreLeftAlone) {
  QTemporaryDir dir;
  const QString victim = dir.path() + "/victim";
  const QByteArray original = "root's file\n";
  const auto plantVictim = [&] {
    QFile::remove(victim);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
    ASSERT_EQ(chmod(native(victim).c_str(), 0600), 0);
  };
  enum class Kind { Link, DanglingLink, Fifo, HardLink, Folder };
  const std::vector<std::pair<Kind, const char*>> kinds = {{Kind::Link, "link"},
                                                           {Kind::DanglingLink, "dangling link"},
                                                           {Kind::Fifo, "pipe"},
                                                           {Kind::HardLink, "hard link"},
                                                           {Kind::Folder, "folder"}};
  const auto plant = [&](Kind kind, const QString& name) {
    plantVictim();
    switch (kind) {
      case Kind::Link:
        ASSERT_EQ(symlink(native(victim).c_str(), native(name).c_str()), 0);
        break;
      case Kind::DanglingLink:
        ASSERT_EQ(symlink(native(dir.path() + "/nowhere").c_str(), native(name).c_str()), 0);
        break;
      case Kind::Fifo:
        ASSERT_EQ(mkfifo(native(name).c_str(), 0666), 0);
        break;
      case Kind::HardLink:
        ASSERT_EQ(link(native(victim).c_str(), native(name).c_str()), 0);
        break;
      case Kind::Folder:
        ASSERT_TRUE(QDir().mkdir(name));
        break;
    }
  };
  const auto kindOf = [](const QString& name) { return platform::fileFacts(native(name)).kind; };
  const auto victimIntact = [&] {
    QFile file(victim);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original);
    struct stat info {};
    ASSERT_EQ(stat(native(victim).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/nowhere"));
  };
  for (const auto& [kind, what] : kinds) {
    SCOPED_TRACE(what);
    const QString record = dir.path() + "/.basekeep-verified";
    plant(kind, record);
    const platform::FileKind planted = kindOf(record);
    std::string why;
    EXPECT_EQ(platform::appendToFile(native(record), "12122026_023011 2026-12-12T02:41:07Z\n", &why),
              platform::Append::Refused)
        << why;
    EXPECT_FALSE(verifiedrecord::read(dir.path()).problem.isEmpty());
    EXPECT_EQ(platform::readSmallFile(native(record), 1024).state, platform::SmallFile::State::Refused);
    EXPECT_EQ(kindOf(record), planted);
    victimIntact();

    const QString temporary = dir.path() + "/.basekeep.prom.planted.new";
    const QString target = dir.path() + "/basekeep.prom";
    QFile::remove(target);
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    plant(kind, temporary);
    EXPECT_FALSE(platform::replaceWhole(native(temporary), native(target), "new\n").empty());
    EXPECT_EQ(kindOf(temporary), kind == Kind::DanglingLink || kind == Kind::Link ? platform::FileKind::Link
                                 : kind == Kind::Fifo                             ? platform::FileKind::Other
                                 : kind == Kind::Folder                           ? platform::FileKind::Folder
                                                                                  : platform::FileKind::Regular);
    EXPECT_EQ(QFileInfo(target).size(), 0);
    victimIntact();

    // The metrics file itself: what is not our plain file is not replaced.
    QFile::remove(target);
    plant(kind, target);
    EXPECT_TRUE(
        writeMetrics(target, "status", true, QDateTime::currentDateTime(), 1, std::nullopt).contains("is not written"));
    victimIntact();

    // The lock that lets one run at a time rewrite it: a run that took what
    // is under its name for its lock would make the file behind it, or
    // open it and give it the lock's mode.
    const QString lock = dir.path() + "/.basekeep.prom.lock";
    QFile::remove(target);
    QFile::remove(lock);
    plant(kind, lock);
    const platform::FileKind plantedLock = kindOf(lock);
    EXPECT_TRUE(
        writeMetrics(target, "status", true, QDateTime::currentDateTime(), 1, std::nullopt).contains("is not written"));
    EXPECT_EQ(kindOf(lock), plantedLock);
    victimIntact();

    for (const QString& name : {record, temporary, target, lock, dir.path() + "/nowhere"}) {
      if (kindOf(name) == platform::FileKind::Folder)
        QDir(name).removeRecursively();
      else
        QFile::remove(name);
    }
  }
}

TEST(SharedFiles, RecordIsMadeForTheGroupAndMetricsForAll) {
  QTemporaryDir dir;
  const mode_t old = umask(0077);
  EXPECT_EQ(verifiedrecord::append(dir.path(), "12122026_023011", QDateTime::currentDateTime()), "");
  EXPECT_EQ(writeMetrics(dir.path() + "/basekeep.prom", "list", true, QDateTime::currentDateTime(), 1, std::nullopt),
            "");
  umask(old);
  struct stat info {};
  ASSERT_EQ(lstat(native(dir.path() + "/.basekeep-verified").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  ASSERT_EQ(lstat(native(dir.path() + "/basekeep.prom").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Nothing but the files, and the lock that lets one run at a time rewrite
  // the metrics file, is left in the folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{".basekeep-verified", ".basekeep.prom.lock", "basekeep.prom"}));
}
#endif

// Only the end of a long record is read, from the first whole line.
TEST(SharedFiles, LongFilesAreReadByTheirEnd) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/long";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(5000, 'x') + "\nend\n");
  file.close();
  const platform::SmallFile read = platform::readSmallFile(QDir::toNativeSeparators(path).toStdString(), 100);
  EXPECT_EQ(read.state, platform::SmallFile::State::Read);
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(read.text.size(), 100u);
  EXPECT_EQ(read.text.substr(95), "\nend\n");
  EXPECT_EQ(platform::readSmallFile(QDir::toNativeSeparators(dir.path() + "/none").toStdString(), 100).state,
            platform::SmallFile::State::Missing);
}

}  // namespace
