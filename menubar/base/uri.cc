/*
 * Splits an absolute URI into its parts and refuses the whole text as soon as one part holds a
 * character its rule does not allow. parseUri takes the scheme, then the fragment, the query, the
 * authority and last the path, each cut leaving a shorter rest. The parts stay percent-encoded as
 * written; a caller decodes them afterwards with percentDecode or, for one query parameter, with
 * firstQueryValue. Both decoders also accept text that never went through parseUri, so they check
 * the escapes themselves.
 */
#include "base/uri.h"

#include <cctype>

namespace mv {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is allowed by extra or is unreserved, a sub-delimiter or
// part of a well-formed percent escape (when escapes are allowed).
bool allOf(std::string_view s, std::string_view extra, bool escapes = true) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    // i + 2 must still be a valid index, so "%4" at the end of the text is refused, while "%41" is
    // taken as one unit and i moves on to its last digit.
    if (escapes && c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// An empty host passes here, so a caller that needs one must test for it.
bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    // IPv6 or a future form: hex digits, ":" and "."; or "v" forms.
    return allOf(host.substr(1, host.size() - 2), ":", false);
  }
  // A percent escape in a host name could hide "@" or "/" from a later
  // reader, and no web engine prints one in an origin.
  return allOf(host, "", false);
}

// The caller must have checked isHex first, as other characters give a meaningless number. 'B'
// becomes 'b', one past 'a', and so gives 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<Uri> parseUri(std::string_view text) {
  Uri u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  u.scheme = toLower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!allOf(u.fragment, ":@/?")) return std::nullopt;
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.hasQuery = true;
    u.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (!allOf(u.query, ":@/?")) return std::nullopt;
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    u.hasAuthority = true;
    u.authority = authority;
    // Splitting at the last "@" leaves an earlier one in the user information, where the check
    // below refuses it: "a@b@h" fails.
    size_t at = authority.rfind('@');
    std::string_view hostPort = authority;
    if (at != std::string_view::npos) {
      u.hasUserinfo = true;
      if (!allOf(authority.substr(0, at), ":")) return std::nullopt;
      hostPort = authority.substr(at + 1);
    }
    // The port follows the last ":" that is not inside an IP literal.
    size_t close = hostPort.rfind(']');
    // In "[::1]:8080" the last colon lies after the bracket and starts the port; in "[::1]" it
    // lies before the bracket and belongs to the address.
    size_t portColon = hostPort.rfind(':');
    if (portColon != std::string_view::npos && (close == std::string_view::npos || portColon > close)) {
      u.hasPort = true;
      u.port = hostPort.substr(portColon + 1);
      hostPort = hostPort.substr(0, portColon);
      // Only the digits are checked, not the range, and "h:" is accepted with hasPort set and an
      // empty port.
      for (char c : u.port) {
        if (!isDigit(c)) return std::nullopt;
      }
    }
    if (!validHost(hostPort)) return std::nullopt;
    u.host = hostPort;
    u.hostName = u.host;
    if (!u.hostName.empty() && u.hostName.front() == '[') u.hostName = u.hostName.substr(1, u.hostName.size() - 2);
  }
  if (!allOf(rest, ":@/")) return std::nullopt;
  // Without an authority the path must not begin with "//".
  if (!u.hasAuthority && rest.substr(0, 2) == "//") return std::nullopt;
  u.path = rest;
  return u;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusAsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      // A decoded byte can have any value, a zero byte or a line break included, so the character
      // rules of parseUri no longer hold for the result.
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusAsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    // Pairs are split before decoding, so an escaped "&" or "=" stays part of its value:
    // "a=1%262&b=3" gives "1&2" for a.
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    // A pair with a malformed escape is passed over, as form decoders do.
    if (!name || !value) continue;
    // A name without "=" counts as present with an empty value; the first match wins and later
    // duplicates are not read.
    if (*name == key) return value;
  }
  return std::nullopt;
}

}  // namespace mv
