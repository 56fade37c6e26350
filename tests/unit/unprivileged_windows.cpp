#include "unprivileged.h"

#include <gtest/gtest.h>

// A folder's read-only mark is ignored by Windows, and access lists are not
// what these cases close; they say what a folder closed by permission bits
// does, so they do not apply here.
int asUnprivileged(const std::function<int()>&) {
  [] { GTEST_SKIP() << "permission bits on folders do not bind on Windows"; }();
  return 0;
}
