/*
 * Finds where each top-level value of a JSON object begins and ends without re-encoding it.
 * rawMembers first has the library check the whole text; the skip functions then only look for
 * boundaries and depend on that check. The returned views point into text, so the caller must keep
 * it alive and unchanged while using the map.
 */
#include "base/rawjson.h"

#include <nlohmann/json.hpp>

namespace mv {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// End of the string that starts at s[i] == '"' (one past the closing quote).
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the value that starts at s[i]; the text is known to be valid JSON.
size_t skipValue(std::string_view s, size_t i) {
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds because valid text nests them properly. For {"a":[1]}
    // it goes 1, 2, 1, 0. Strings are skipped whole, so brackets inside them do not count.
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        i = skipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
  return i;
}

std::string decoderMessage(const nlohmann::json::exception& e) {
  // Drop the library's "[json.exception.parse_error.101] " prefix.
  std::string what = e.what();
  auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace

std::optional<std::string> jsonSyntaxError(std::string_view text) {
  try {
    [[maybe_unused]] auto parsed = nlohmann::json::parse(text.begin(), text.end());
    return std::nullopt;
  } catch (const nlohmann::json::exception& e) {
    return decoderMessage(e);
  }
}

Result<std::map<std::string, std::string_view>> rawMembers(std::string_view text) {
  if (auto err = jsonSyntaxError(text)) return Error{*err};
  size_t i = skipSpace(text, 0);
  // Valid JSON holds at least one value, so text[i] exists here.
  if (text[i] != '{') return Error{"the answer is not a JSON object"};
  std::map<std::string, std::string_view> members;
  i = skipSpace(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    size_t keyEnd = skipString(text, i);
    std::string key = nlohmann::json::parse(text.substr(i, keyEnd - i)).get<std::string>();
    i = skipSpace(text, skipSpace(text, keyEnd) + 1);  // past the colon
    size_t valueEnd = skipValue(text, i);
    members[key] = text.substr(i, valueEnd - i);
    i = skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = skipSpace(text, i + 1);
  }
  return members;
}

}  // namespace mv
