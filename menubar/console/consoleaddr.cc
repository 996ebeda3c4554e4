/*
 * Picks the origin under which the console is opened. appURL asks the linked hub first, then tries
 * the environment variable, then the env files in order, and ends at the built-in origin. Each
 * candidate from these sources passes through validApp, so an empty, malformed or disallowed value
 * just moves the search on to the next one.
 */
#include "console/consoleaddr.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "base/uri.h"

namespace mv {

std::vector<std::string> defaultConsoleEnvFiles() {
  return {std::string(kInstallEnvDir) + "/user.env", std::string(kInstallEnvDir) + "/hub.env",
          "/usr/local/mirravel/app/channel.env"};
}

AppCheck validApp(std::string_view text) {
  std::string s = trimSpace(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto u = parseUri(s);
  if (!u || !u->hasAuthority || u->authority.empty() || u->hasUserinfo) return {};
  if (!(u->path.empty() || u->path == "/") || !u->query.empty() || !u->fragment.empty()) return {};
  bool loopback = u->hostName == "localhost" || u->hostName == "127.0.0.1";
  if (!(u->scheme == "https" || (u->scheme == "http" && loopback))) return {};
  return {u->scheme + "://" + u->authority, true};
}

std::string envValueIn(std::string_view content, std::string_view key) {
  std::string found;
  std::string prefix = std::string(key) + "=";
  while (true) {
    size_t nl = content.find('\n');
    std::string line = trimSpace(content.substr(0, nl));
    // The key must open the line, so a commented or "export" line is skipped.
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = trimSpace(std::string_view(line).substr(prefix.size()));
      size_t first = value.find_first_not_of('"');
      size_t last = value.find_last_not_of('"');
      // A later line replaces an earlier one even when its value is empty or only quotes.
      found = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return found;
}

std::string envValue(const std::string& path, std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) return {};
  return envValueIn(data.str(), key);
}

std::string ConsoleAddress::appURL() const {
  if (hub_.paired() && channel_.hubAlive()) {
    auto result = channel_.controlRequest("app.info", std::nullopt, Seconds(3));
    if (result) {
      // With exceptions switched off, bad JSON yields a discarded value that is_object refuses,
      // and the search falls through to the other sources.
      auto info = nlohmann::json::parse(result.value(), nullptr, false);
      if (info.is_object() && info.contains("appUrl") && info["appUrl"].is_string()) {
        AppCheck app = validApp(info["appUrl"].get<std::string>());
        if (app.ok) return app.origin;
      }
    }
  }
  // Every source is read before any is tested.
  std::vector<std::string> candidates;
  const char* env = std::getenv("MIRRAVEL_APP");
  // An unset variable becomes an empty candidate, since a string must not be built from a null
  // pointer.
  candidates.push_back(env ? env : "");
  for (const auto& file : envFiles_) candidates.push_back(envValue(file, "MIRRAVEL_APP"));
  for (const auto& candidate : candidates) {
    AppCheck app = validApp(candidate);
    if (app.ok) return app.origin;
  }
  return kConsoleOrigin;
}

}  // namespace mv
