#include "cli/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

}  // namespace
