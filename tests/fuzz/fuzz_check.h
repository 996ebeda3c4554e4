// A failed property ends the run with a message libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>

// Supplies the fuzz targets with a check that, unlike assert, stays in force under NDEBUG, and
// with the character set they hold places to.
#define FUZZ_CHECK(cond)                                                    \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// The slash counts here; a caller that must refuse it, as for request ids, excludes it itself.
inline bool safePlaceChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '/';
}
