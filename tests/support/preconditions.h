// A test that cannot run here: a skip on a developer's machine without the
// part it needs (a display, the development hub, a user manager, a portal),
// a failure under CI (env CI set), where a skip would let a whole suite
// pass without running.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace mvtest {

inline bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

}  // namespace mvtest

// Ends the test: skipped, or failed under CI, with the reason either way.
#define SKIP_OR_FAIL_UNDER_CI(reason)                                                  \
  do {                                                                                 \
    if (::mvtest::underCi()) GTEST_FAIL() << "missing under CI: " << (reason);         \
    GTEST_SKIP() << (reason);                                                          \
  } while (false)
