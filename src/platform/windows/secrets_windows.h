#pragma once

#include <windows.h>

#include <string>

namespace platform {

/// Why an object with this security descriptor may not hold the site's
/// credentials, or "" when it may: it must be owned by Administrators or
/// SYSTEM (or by ownUser, where given), and its access list may let nobody
/// else write, append, delete, change the list or take it over, nor, where
/// it holds the secrets themselves (not their folder), let every user read
/// them (a group of operators may). The reason
/// speaks of subject ("it", or "its folder C:\...") and names the account.
std::string secretsDescriptorProblem(PSECURITY_DESCRIPTOR descriptor, const std::string& subject = "it",
                                     PSID ownUser = nullptr, bool holdsSecrets = true);

}  // namespace platform
