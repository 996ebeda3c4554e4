// Log and message formatting with the verbs the product's texts use:
//   %s  a text unchanged          %d  a decimal integer
//   %v  a value in its plain form (an error as its message, a missing
//       error as "<nil>", a truth value as true or false)
//   %q  a text in double quotes with backslash escapes
//   %%  a percent sign
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors.h"

namespace mv {

class FormatArg {
 public:
  FormatArg(std::string_view s) : value_(s) {}
  FormatArg(const std::string& s) : value_(std::string_view(s)) {}
  FormatArg(const char* s) : value_(std::string_view(s ? s : "")) {}
  FormatArg(bool b) : value_(b) {}
  FormatArg(int i) : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(long i) : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(long long i) : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(unsigned i) : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(unsigned long i) : value_(static_cast<std::int64_t>(i)) {}
  FormatArg(const Error& e) : value_(std::string_view(e.text)) {}
  FormatArg(const MaybeError& e) : value_(e ? std::string_view(e->text) : std::string_view("<nil>")) {}

  // Appends the argument as the verb asks.
  void appendTo(std::string& out, char verb) const;

 private:
  std::variant<std::string_view, bool, std::int64_t> value_;
};

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

// A text in double quotes with backslash escapes; printable UTF-8 stays.
std::string quote(std::string_view s);

}  // namespace mv
