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
    ASSERT_FALSE(parseCommandLine(line, error).has_value());
    EXPECT_EQ(asksForStatus(line), c.exitCode == 3);
    EXPECT_EQ(basekeepCli(line), c.exitCode);
  }
}

}  // namespace
