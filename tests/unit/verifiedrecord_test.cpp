#include "restore/verifiedrecord.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include "../support/printers.h"

namespace {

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

}  // namespace
