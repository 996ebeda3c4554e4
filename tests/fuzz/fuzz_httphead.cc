// The loopback listener's request heads: whatever the bytes, a head that
// is read has a token for a method, a target without blanks or controls,
// and field values without line breaks or blanks at their ends; written out
// again, it reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/httphead.h"
#include "fuzz_check.h"

namespace {

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto head = mv::readHttpHead(input);
  if (!head) return 0;
  FUZZ_CHECK(!head->method.empty() && head->method.find_first_of(" \t\r\n:") == std::string::npos);
  FUZZ_CHECK(!head->target.empty());
  for (char c : head->target) FUZZ_CHECK(c > 0x20 && c < 0x7f);
  std::string again = head->method + " " + head->target + " HTTP/1.1";
  for (const auto& [name, value] : head->fields) {
    FUZZ_CHECK(!name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos);
    for (char c : value) FUZZ_CHECK(!control(c) && c != 0x7f);
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' &&
                                 value.back() != '\t'));
    FUZZ_CHECK(head->count(name) >= 1);
    again += "\r\n" + name + ": " + value;
  }
  auto reread = mv::readHttpHead(again);
  FUZZ_CHECK(reread && reread->method == head->method && reread->target == head->target &&
             reread->fields == head->fields);
  return 0;
}
