// Input that looks almost right: a value with a newline or blanks around it
// on the command line, a settings value cut at its longest.
#include "cli/commandline.h"
#include "core/settings.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

std::optional<CliRequest> parse(const QStringList& arguments) {
  UsageError error;
  return parseCommandLine(QStringList{"basekeep-cli"} + arguments, error);
}

TEST(CommandLineValues, DateIsTheWholeValueAndNothingElse) {
  struct Case {
    const char* name;
    QString date;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"as list prints it", "2024.01.02 03:04:05", true},
      {"a newline after it", "2024.01.02 03:04:05\n", false},
      {"a newline before it", "\n2024.01.02 03:04:05", false},
      {"a carriage return and newline after it", "2024.01.02 03:04:05\r\n", false},
      {"a blank after it", "2024.01.02 03:04:05 ", false},
      {"a second line", "2024.01.02 03:04:05\n2024.01.02 03:04:06", false},
      {"digits of another script", QString::fromUtf8("٢٠٢٤.٠١.٠٢ ٠٣:٠٤:٠٥"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"verify", "restore"}) {
      const std::optional<CliRequest> request = parse({command, "--date", c.date});
      EXPECT_EQ(request.has_value(), c.accepted) << command;
      if (request) {
        EXPECT_EQ(request->date, c.date);
      }
    }
  }
}

TEST(CommandLineValues, KeepTakesDigitsOnly) {
  struct Case {
    const char* name;
    QString keep;
    int accepted;  // 0: a usage error
  };
  const std::vector<Case> cases = {
      {"a number", "3", 3},
      {"a leading zero", "03", 3},
      {"blanks and a newline around it", " 3\n", 0},
      {"a newline after it", "3\n", 0},
      {"a blank before it", " 3", 0},
      {"a tab after it", "3\t", 0},
      {"a sign", "+3", 0},
      {"negative", "-3", 0},
      {"zero", "0", 0},
      {"past an int", "99999999999", 0},
      {"digits of another script", QString::fromUtf8("٣"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsageError error;
    const std::optional<CliRequest> request = parseCommandLine({"basekeep-cli", "prune", "--keep", c.keep}, error);
    ASSERT_EQ(request.has_value(), c.accepted != 0) << error.message.toStdString();
    if (request) {
      EXPECT_EQ(request->keep, c.accepted);
    } else {
      EXPECT_TRUE(error.message.startsWith("--keep takes a whole number")) << error.message.toStdString();
    }
  }
}

// A value cut at its longest never ends in half of a surrogate pair: the
// letter that does not fit goes whole.
TEST(SettingsValueLength, CutNeverSplitsALetter) {
  const QByteArray emoji = "\xF0\x9F\x98\x80";  // one letter, two UTF-16 units
  const QString emojiText = QString::fromUtf8(emoji);
  ASSERT_EQ(emojiText.size(), 2);
  struct Case {
    const char* name;
    QByteArray value;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"2,046 letters and an emoji", QByteArray(2046, 'x') + emoji, QString(2046, 'x')},
      {"2,045 letters and an emoji", QByteArray(2045, 'x') + emoji, QString(2045, 'x') + emojiText},
      {"2,045 letters, an emoji and more", QByteArray(2045, 'x') + emoji + "yy", QString(2045, 'x') + emojiText},
      {"2,047 letters and an emoji", QByteArray(2047, 'x') + emoji, QString(2047, 'x')},
  };
  // Without a byte-order mark the file is in the local 8-bit encoding, which
  // holds letters beyond one UTF-16 unit only where it is UTF-8 itself.
  QList<QByteArray> marks = {QByteArray("\xEF\xBB\xBF")};
  if (platform::local8BitToUtf8(emoji.toStdString()) == emoji.toStdString()) marks.prepend(QByteArray());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const QByteArray& mark : marks) {
      const QString got = ini::readValue(mark + "[main]\nk=" + c.value + "\n", "main", "k");
      EXPECT_EQ(got, c.expected);
      EXPECT_LE(got.size(), ini::maxValueLength);
      ASSERT_FALSE(got.isEmpty());
      EXPECT_FALSE(got.back().isHighSurrogate());
    }
  }
}

}  // namespace
