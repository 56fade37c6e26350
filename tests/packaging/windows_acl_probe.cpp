// Says, for each path given, whether the local group Users, or a group every
// user belongs to, may change it, by reading its access list the way the
// system would for such a user: "users-may-change" or "users-may-not-change",
// then the list in the system's own notation. Run under wine by
// tests/packaging/windows_installer_test.sh on the installed files.
//   acl_probe PATH...
//   acl_probe --grant-users PATH    grants as the installer does

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The groups whose entries a plain operator's access goes through.
bool everyUserIn(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE type : {WinBuiltinUsersSid, WinWorldSid, WinAuthenticatedUserSid, WinInteractiveSid}) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    if (CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer)) return true;
  }
  return false;
}

constexpr DWORD changes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                          FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

// Gives Users the right to change the file as the installer does, so that a
// test can see whether the system at hand keeps such a grant at all.
bool grantUsers(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x1301bf;;;BU)", SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  const bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

int wmain(int argc, wchar_t** argv) {
  int status = 0;
  if (argc == 3 && std::wstring(argv[1]) == L"--grant-users") return grantUsers(argv[2]) ? 0 : 1;
  for (int i = 1; i < argc; ++i) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(argv[i], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
      std::printf("%s: unreadable\n", utf8(argv[i]).c_str());
      status = 1;
      continue;
    }
    // No list at all lets everyone do everything.
    bool mayChange = dacl == nullptr;
    for (DWORD n = 0; dacl != nullptr && n < dacl->AceCount; ++n) {
      void* entry = nullptr;
      if (!GetAce(dacl, n, &entry)) continue;
      const auto* header = static_cast<ACE_HEADER*>(entry);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if (everyUserIn(&allowed->SidStart) && (allowed->Mask & changes)) mayChange = true;
    }
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::printf("%s: %s %s\n", utf8(argv[i]).c_str(), mayChange ? "users-may-change" : "users-may-not-change",
                text ? utf8(text).c_str() : "?");
    LocalFree(text);
    LocalFree(descriptor);
  }
  return status;
}
