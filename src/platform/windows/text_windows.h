#pragma once

#include <string>

namespace platform {

// Every path crosses the layer as UTF-8 and reaches the system's wide calls
// as UTF-16.
std::wstring wide(const std::string& text);
std::string utf8(const std::wstring& text);

}  // namespace platform
