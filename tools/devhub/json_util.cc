/*
 * Wraps the JSON library so that bad text or a wrong type shows up as a replaced character, a
 * discarded value or false instead of an exception.
 */
#include "json_util.h"

namespace devhub {

std::string dumpJson(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parseJson(const std::string& text) {
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool textMember(const json& object, const char* key, std::string& out) {
  // A discarded value from parseJson is not an object either, so it ends here and out keeps its
  // old content.
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool boolMember(const json& object, const char* key, bool& out) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace devhub
