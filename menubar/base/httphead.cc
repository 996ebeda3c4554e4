/*
 * Parses a request head by cutting it at each CR LF: the first line goes to readRequestLine, each
 * later one to readField, and the first refusal ends the parse with nothing. Fields are kept in
 * order with their repeats, so a caller that must not accept a repeated field asks count before it
 * takes value.
 */
#include "base/httphead.h"

#include <cstring>

namespace mv {

namespace {

bool tokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // strchr also finds the terminating NUL, so a zero byte has to be ruled out first or it would
  // pass as a token character.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

// Visible ASCII, blanks and tabs, and bytes above 0x7f (old encodings).
bool valueChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters by hand, so the locale has no say; other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits at the first two blanks. A further blank ends up in version and fails the comparison
// there, and two blanks in a row leave target empty. head is written only after each check has
// passed.
bool readRequestLine(std::string_view line, HttpHead& head) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!token(method) || target.empty()) return false;
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  head.method = method;
  head.target = target;
  return true;
}

// The name must touch the colon, since a blank is no token character. Only the first colon splits:
// "Host: a:80 " gives Host and a:80. An empty value is accepted.
bool readField(std::string_view line, HttpHead& head) {
  size_t colon = line.find(':');
  // A line starting with a blank continues the one before it: obsolete, refused.
  if (colon == std::string_view::npos || !token(line.substr(0, colon))) return false;
  std::string_view value = trimBlanks(line.substr(colon + 1));
  for (char c : value) {
    if (!valueChar(c)) return false;
  }
  head.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return true;
}

}  // namespace

size_t HttpHead::count(std::string_view name) const {
  size_t n = 0;
  for (const auto& [key, value] : fields) n += sameName(key, name) ? 1 : 0;
  return n;
}

// An absent field and an empty one look the same here; count tells them apart.
std::string HttpHead::value(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (sameName(key, name)) return value;
  }
  return "";
}

std::optional<HttpHead> readHttpHead(std::string_view head) {
  HttpHead out;
  bool requestLine = true;
  for (bool more = true; more;) {
    size_t end = head.find("\r\n");
    // On the last line end is npos, and substr then takes all that is left. An empty head still
    // gets one round and is refused as a request line.
    std::string_view line = head.substr(0, end);
    more = end != std::string_view::npos;
    if (more) head.remove_prefix(end + 2);
    // A lone CR or LF inside a line is a line break some readers see and others do not.
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    bool read = requestLine ? readRequestLine(line, out) : readField(line, out);
    if (!read) return std::nullopt;
    requestLine = false;
  }
  return out;
}

}  // namespace mv
