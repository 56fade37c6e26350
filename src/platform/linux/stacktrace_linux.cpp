#include "platform/platform.h"

#include <backward.hpp>

#include <sstream>

namespace platform {

// backward-cpp reads the debug information through libdw, so that frames
// name their source lines and show the code around them.
std::string stackTrace(std::size_t skip) {
  backward::StackTrace trace;
  trace.load_here(64);
  // The trace starts inside the unwinder, a frame or two deep depending on
  // what the compiler inlined. The caller's frame is the one that holds this
  // function's return address, less one as the unwinder keeps it so that it
  // points into the call itself.
  const auto* const back = static_cast<const char*>(__builtin_return_address(0)) - 1;
  std::size_t caller = 0;
  while (caller < trace.size() && trace[caller].addr != back) ++caller;
  if (caller == trace.size()) caller = 0;
  trace.skip_n_firsts(caller + skip);
  backward::Printer printer;
  printer.color_mode = backward::ColorMode::never;
  printer.address = true;
  std::ostringstream out;
  printer.print(trace, out);
  return out.str();
}

}  // namespace platform
