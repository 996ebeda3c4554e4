// A strict reader for absolute URIs (RFC 3986 generic syntax). Every
// component must use only the characters its grammar allows, so control
// characters, blanks and line breaks never get through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

struct Uri {
  std::string scheme;  // lower case
  bool hasAuthority = false;
  std::string authority;  // as written: [userinfo@]host[:port]
  bool hasUserinfo = false;
  std::string host;      // as written, brackets of an IP literal included
  std::string hostName;  // host without the brackets of an IP literal
  bool hasPort = false;
  std::string port;  // digits only, may be empty
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

std::optional<Uri> parseUri(std::string_view text);

// Decodes percent escapes (and "+" as a blank when asked); nullopt for a
// malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsBlank);

// The first value of key in a query, decoded form-style; nullopt when no
// well-formed pair names key.
std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key);

std::string toLower(std::string_view s);

}  // namespace mv
