#include "platform/platform.h"

#include <windows.h>

#include <dbghelp.h>

#include <cxxabi.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t deepest = 64;

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(static_cast<std::size_t>(size - 1));
  return result;
}

std::string hex(DWORD64 value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// GCC's names reach dbghelp mangled, where it finds them at all.
std::string readable(const char* name) {
  int status = -1;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && plain != nullptr ? plain : name;
  std::free(plain);
  return result;
}

// One frame as the report lists it: the module and the offset into it,
// which locate the code whatever address the module was loaded at, and the
// function and source line where dbghelp knows them. A mingw build has no
// PDBs, so dbghelp names only functions of modules that carry symbols of a
// kind it reads, or that a module exports.
std::string describe(HANDLE process, std::size_t number, DWORD64 address) {
  std::string line = "#" + std::to_string(number);
  line.resize(std::max<std::size_t>(line.size() + 1, 6), ' ');
  HMODULE module = nullptr;
  wchar_t path[MAX_PATH + 1] = {};
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(address), &module) &&
      GetModuleFileNameW(module, path, MAX_PATH) != 0) {
    const auto base = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(module));
    line += "Object \"" + utf8(path) + "\", at " + hex(address) + " (+" + hex(address - base) + ")";
  } else {
    line += "Object \"\", at " + hex(address);
  }
  // A frame's address is where its call returns to, which may already lie
  // past the end of the calling function (a call to one that never returns);
  // the byte before it is part of the call. The frame that faulted holds the
  // faulting instruction itself, whose byte before lies in the same function
  // but for its very first instruction.
  const DWORD64 lookup = address - 1;
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  if (SymFromAddr(process, lookup, &displacement, symbol) && symbol->Name[0] != '\0')
    line += ", in " + readable(symbol->Name);
  IMAGEHLP_LINEW64 source{};
  source.SizeOfStruct = sizeof(source);
  DWORD column = 0;
  if (SymGetLineFromAddrW64(process, lookup, &column, &source) && source.FileName != nullptr)
    line += ", at \"" + utf8(source.FileName) + "\", line " + std::to_string(source.LineNumber);
  return line + '\n';
}

}  // namespace

std::string stackTrace(std::size_t skip) {
  std::string text = "Stack trace (most recent call last):\n";
  // dbghelp serves one caller at a time; a fault inside it, or in a second
  // thread at the same moment, gets the heading alone rather than a hang.
  static std::atomic<bool> busy{false};
  if (busy.exchange(true)) return text;
  const HANDLE process = GetCurrentProcess();
  SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES |
                SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  // The walk reads each module's unwind tables through dbghelp's view of the
  // process, and without one it fails at the first frame. The view is taken
  // anew for each trace, so that it holds the modules loaded since (the
  // client library, Qt's plugins), and let go after it.
  const bool ownView = SymInitializeW(process, nullptr, TRUE) != FALSE;
  if (!ownView) SymRefreshModuleList(process);

  CONTEXT context{};
  RtlCaptureContext(&context);
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Rip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Rsp;
  frame.AddrStack.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Rbp;
  frame.AddrFrame.Mode = AddrModeFlat;
  // The first frame is this function's own.
  std::vector<DWORD64> frames;
  std::size_t left = skip + 1;
  while (frames.size() < deepest &&
         StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, GetCurrentThread(), &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr) &&
         frame.AddrPC.Offset != 0) {
    if (left > 0)
      --left;
    else
      frames.push_back(frame.AddrPC.Offset);
    if (frame.AddrReturn.Offset == 0) break;
  }
  for (std::size_t i = frames.size(); i-- > 0;) text += describe(process, i, frames[i]);

  if (ownView) SymCleanup(process);
  busy = false;
  return text;
}

}  // namespace platform
