#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace devhub {

using json = nlohmann::json;

// Compact JSON text. Invalid UTF-8 (garbage from a client) is replaced, never thrown.
std::string dumpJson(const json& value);

// Parses text; a discarded value (is_discarded()) when it is not JSON.
json parseJson(const std::string& text);

// Reads a text member of an object; false when absent or not a text.
bool textMember(const json& object, const char* key, std::string& out);

// Reads a true/false member of an object; false when absent or not a boolean.
bool boolMember(const json& object, const char* key, bool& out);

}  // namespace devhub
