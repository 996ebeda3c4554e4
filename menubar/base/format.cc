/*
 * Builds message texts by walking a format string once and spending one argument on each verb.
 * format passes each argument to FormatArg::appendTo, where the stored type decides the text; the
 * verb matters only for a text under q, which goes through quote. Arguments hold views, so the
 * texts behind them must live until format returns.
 */
#include "base/format.h"

#include <cstdio>

namespace mv {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8Length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte such
  // as 0x80 fits no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    size_t n = utf8Length(s, i);
    // Only the offending byte is escaped and reading resumes at the next one, so 0xFF becomes \xff
    // and the text after it survives.
    if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F))) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

void FormatArg::appendTo(std::string& out, char verb) const {
  if (const auto* s = std::get_if<std::string_view>(&value_)) {
    out += verb == 'q' ? quote(*s) : std::string(*s);
  } else if (const auto* b = std::get_if<bool>(&value_)) {
    out += *b ? "true" : "false";
  } else {
    out += std::to_string(std::get<std::int64_t>(value_));
  }
}

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
    } else if (next == args.end()) {
      // A verb without an argument leaves a visible mark, "%!d(MISSING)" for %d; surplus arguments
      // are ignored.
      out += "%!";
      out += verb;
      out += "(MISSING)";
    } else {
      (next++)->appendTo(out, verb);
    }
  }
  return out;
}

}  // namespace mv
