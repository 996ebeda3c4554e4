// Reading a JSON object's members into a record the way every decoder of
// hub answers and state files does: an absent or null member leaves the
// field as it is, a member of another type fails the whole decode.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

namespace mv {

template <class T>
bool readMember(const nlohmann::json& object, const char* key, T& into) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t>);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  into = it->template get<T>();
  return true;
}

}  // namespace mv
