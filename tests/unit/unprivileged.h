#pragma once

#include <functional>

/// Runs body where permission bits bind: as user "nobody" in a child process
/// when the tests run as root, else right here. Returns body's result, or -1
/// when the child could not run it to its end. Where a folder's permission
/// bits do not bind at all (Windows, whose folders follow access lists
/// only), the calling test is skipped and 0 returned without running body.
int asUnprivileged(const std::function<int()>& body);
