/*
 * Turns a mirravel link into a path inside the console. deepLinkPath checks length, scheme and
 * authority, takes the decoded "to" parameter and passes it to deepPlace, which maps an alias or
 * accepts a place whose first segment is listed. A path after "open" and a fragment are ignored.
 */
#include "console/deeplink.h"

#include <re2/re2.h>

#include <array>
#include <utility>

#include "base/process.h"
#include "base/uri.h"

namespace mv {

namespace {

const std::array<std::string_view, 15> places = {"chat",   "agents",   "messaging", "devices", "account",
                                                 "settings", "health", "guard",     "help",    "setup",
                                                 "projects", "company", "users",    "groups",  "admin"};

const std::array<std::pair<std::string_view, std::string_view>, 3> placeAliases = {{
    {"monitors", "health/monitoring/monitors"},
    {"health", "health"},
    {"home", ""},
}};

const RE2& placePattern() {
  // One to five segments, without dots or percent signs, so a place can hold neither ".." nor an
  // escape.
  static const RE2 re("[a-z][a-z0-9-]{0,30}(/[A-Za-z0-9_-]{1,64}){0,4}");
  return re;
}

}  // namespace

DeepPath deepPlace(std::string_view place) {
  for (const auto& [alias, target] : placeAliases) {
    if (place == alias) return {target.empty() ? "/" : "/#" + std::string(target), true};
  }
  // The pattern alone would admit 31 + 4 * 65 = 291 bytes, so the size limit is a check of its
  // own.
  if (place.size() > kMaxPlaceBytes || !RE2::FullMatch(place, placePattern())) return {};
  std::string_view first = place.substr(0, place.find('/'));
  for (std::string_view known : places) {
    if (first == known) return {"/#" + std::string(place), true};
  }
  return {};
}

DeepPath deepLinkPath(std::string_view link) {
  std::string trimmed = trimSpace(link);
  if (trimmed.size() > kMaxLinkBytes || !isSchemeLink(trimmed)) return {};
  auto u = parseUri(trimmed);
  if (!u || u->scheme != "mirravel" || !u->hasAuthority || toLower(u->authority) != "open") return {};
  // A missing "to" becomes empty text, which matches no alias and fails the pattern.
  std::string place = firstQueryValue(u->query, "to").value_or("");
  return deepPlace(place);
}

}  // namespace mv
