// Bad bytes from the hub's files are replaced and nothing else changes:
// the result is UTF-8 by the JSON library's own judgement, and the check
// agrees with that library on every input.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

bool libraryAccepts(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool valid = mv::isValidUtf8(input);
  FUZZ_CHECK(valid == libraryAccepts(input));
  const std::string mended = mv::replaceBadUtf8(input);
  FUZZ_CHECK(mv::isValidUtf8(mended));
  FUZZ_CHECK(libraryAccepts(mended));
  FUZZ_CHECK(valid == (mended == input));
  FUZZ_CHECK(mv::replaceBadUtf8(mended) == mended);
  // At most three bytes for each byte replaced.
  FUZZ_CHECK(mended.size() <= 3 * input.size());
  return 0;
}
