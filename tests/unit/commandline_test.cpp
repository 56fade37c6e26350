// The command line of basekeep-cli: which lines it refuses, and how.
#include "cli/commandline.h"
#include "cli/basekeepcli.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

// A monitor reads 2 as CRITICAL, so every usage error of status is UNKNOWN
// (3), whatever option before the command takes a value; any other
// command's usage error is 2.
TEST(CommandLineUsage, StatusUsageErrorsAreUnknownOthersAreUsageErrors) {
  // Each row is a line that must be refused, with the exit code basekeepCli gives for it: 3 when
  // the line asks for status, 2 otherwise.
  struct Case {
    const char* name;
    QStringList arguments;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"an option of copy before status", {"--to", "/x", "status"}, 3},
      {"an option of copy, its value attached", {"--to=/x", "status"}, 3},
      {"an option of verify before status", {"--date", "2024.01.02 03:04:05", "status"}, 3},
      {"an option of prune after status", {"status", "--keep", "3"}, 3},
      {"a settings file, then an unknown option", {"--ini", "a.ini", "status", "--bogus"}, 3},
      {"a threshold that is no number", {"--metrics", "m.prom", "status", "--warn-hours", "x"}, 3},
      {"a word after status", {"status", "now"}, 3},
      {"status as the value of --to", {"--to", "status", "list"}, 2},
      {"an option list does not take", {"list", "--to", "/x"}, 2},
      {"no command", {"--json"}, 2},
      {"an unknown command", {"stats"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList line = QStringList{"basekeep-cli"} + c.arguments;
    UsageError error;
    // ASSERT stops the row if the line was accepted, since the exit code checks below would then
    // mean nothing.
    ASSERT_FALSE(parseCommandLine(line, error).has_value());
    // asksForStatus judges from the raw line alone. Where status is the value of --to it is no
    // command, so the answer is false and the code is 2.
    EXPECT_EQ(asksForStatus(line), c.exitCode == 3);
    EXPECT_EQ(basekeepCli(line), c.exitCode);
  }
}

// Parses with the program name put first, as in a full argument list, and drops the usage error.
std::optional<CliRequest> parse(const QStringList& arguments) {
  UsageError error;
  return parseCommandLine(QStringList{"basekeep-cli"} + arguments, error);
}

// A value with a newline or blanks around it is not the value.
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
    // verify and restore take --date by the same rule.
    for (const char* command : {"verify", "restore"}) {
      const std::optional<CliRequest> request = parse({command, "--date", c.date});
      EXPECT_EQ(request.has_value(), c.accepted) << command;
      if (request) {
        // An accepted date is kept exactly as given.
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
  // A leading zero still reads as 3. Zero, a sign, blanks, digits of another script and a value
  // past an int are refused, not trimmed or wrapped.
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
      // Every refusal of --keep opens with the same message, whatever was wrong with the value.
      EXPECT_TRUE(error.message.startsWith("--keep takes a whole number")) << error.message.toStdString();
    }
  }
}

}  // namespace
