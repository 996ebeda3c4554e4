// A value read from an env file is one line with no double quote at either
// end, taken from the file's own bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/consoleaddr.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string v = mv::envValueIn(input, "MIRRAVEL_APP");
  FUZZ_CHECK(v.find('\n') == std::string::npos);
  FUZZ_CHECK(v.size() <= input.size());
  if (v.empty()) return 0;
  FUZZ_CHECK(input.find(v) != std::string_view::npos);
  FUZZ_CHECK(v.front() != '"' && v.back() != '"');
  FUZZ_CHECK(input.find("MIRRAVEL_APP=") != std::string_view::npos);
  return 0;
}
