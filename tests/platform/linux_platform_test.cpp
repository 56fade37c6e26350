#include "platform/platform.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

void report(const char* description) { std::fprintf(stderr, "fault: %s\n", description); }

void faultWithReportOn(int signal) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  platform::onFatalFault(report);
  std::raise(signal);
}

TEST(FatalFault, IsReportedAndEndsTheProcessAsTheSignalWould) {
  const struct {
    int signal;
    const char* description;
  } faults[] = {
      {SIGSEGV, "Segmentation fault"}, {SIGABRT, "Aborted"},  {SIGFPE, "Floating point exception"},
      {SIGILL, "Illegal instruction"}, {SIGBUS, "Bus error"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& fault : faults) {
    EXPECT_EXIT(faultWithReportOn(fault.signal), testing::KilledBySignal(fault.signal),
                std::string("fault: ") + fault.description);
  }
}

}  // namespace
