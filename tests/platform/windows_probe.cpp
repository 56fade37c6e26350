// A second program for the platform tests, which copy it into folders of
// their choice. Without an argument it prints its executable's path and its
// current directory, a line each in UTF-8. With the name of a fault it turns
// on the fault report, which prints "fault: " and the description, and then
// commits that fault.

#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void report(const char* description) { print(std::string("fault: ") + description + "\n"); }

volatile int* nowhere = nullptr;
volatile int zero = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print(platform::executablePath() + "\n" + platform::currentDirectory() + "\n");
    return 0;
  }
  platform::onFatalFault(report);
  const std::string fault = argv[1];
  if (fault == "access-violation") *nowhere = 1;
  if (fault == "division-by-zero") return argc / zero;
  if (fault == "illegal-instruction") __builtin_trap();
  if (fault == "abort") std::abort();
  if (fault == "uncaught-exception") throw std::runtime_error("nobody catches this");
  return 2;
}
