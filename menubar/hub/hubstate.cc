/*
 * Reads the hub's state folder and turns it into a link state and a status line. A state file goes
 * through readFile, then decodedOnce, which skips decoding when the bytes match the last ones, and
 * then a decoder that gives nullopt for malformed content. describe() adds live checks of the
 * service and the socket to what the files say. One mutex guards both remembered values and is not
 * held while reading or decoding.
 */
#include "hub/hubstate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/folders.h"
#include "base/format.h"
#include "base/jsonfields.h"
#include "base/process.h"

namespace mv {

namespace {

// The state files are read several times a second by the pollers: plain
// reads, without a stream and its copies.
std::optional<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    // A 5000-byte file takes two reads, 4096 and 904 bytes, and the short one ends the loop. A
    // file of exactly 4096 bytes needs a second read, which returns 0.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    // A file gives less than asked only at its end: no second read to hear
    // that. Should a read ever stop short elsewhere, the text is a failed
    // decode for this call, as for a file caught half-written.
    if (n == static_cast<ssize_t>(sizeof buf)) continue;
    ::close(fd);
    if (n < 0) return std::nullopt;
    return data;
  }
}

}  // namespace

std::string hubStateDir(const char* envValue, const std::string& userEnvFile, const std::string& homeDir) {
  if (envValue && *envValue) return envValue;
  if (auto text = readFile(userEnvFile)) {
    std::string_view rest = *text;
    constexpr std::string_view prefix = "MIRRAVEL_STATE=";
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string line = trimSpace(rest.substr(0, nl));
      // The size must exceed the prefix's 15 characters, so a bare "MIRRAVEL_STATE=" is passed
      // over and the search goes on. Spaces around the line are already trimmed.
      if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0) {
        return line.substr(prefix.size());
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return joinPath(homeDir, ".mirravel");
}

std::optional<nlohmann::json> readJSON(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  // With exceptions turned off, a syntax error yields a discarded value. A file holding just null
  // is valid and comes back as a JSON null, not as nullopt.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// No device is not an error: a null state or a missing or null "device" gives an empty record.
// nullopt is kept for values of the wrong type.
std::optional<DeviceRecord> decodeDevice(const nlohmann::json& state) {
  DeviceRecord record;
  if (state.is_null()) return record;
  if (!state.is_object()) return std::nullopt;
  auto device = state.find("device");
  if (device == state.end() || device->is_null()) return record;
  if (!device->is_object()) return std::nullopt;
  if (!readMember(*device, "id", record.id) || !readMember(*device, "token", record.token) ||
      !readMember(*device, "unknownSince", record.unknownSince))
    return std::nullopt;
  return record;
}

std::optional<ConnectionRecord> decodeConnection(const nlohmann::json& connection) {
  ConnectionRecord record;
  if (connection.is_null()) return record;
  if (!connection.is_object()) return std::nullopt;
  if (!readMember(connection, "connected", record.connected) || !readMember(connection, "name", record.name))
    return std::nullopt;
  return record;
}

namespace {

// Linked needs an id, a token and an empty unknownSince. With unknownSince set, the computer
// counts as unlinked even though it still holds both, and since carries the parsed time; in the
// other unlinked cases since stays empty.
LinkState decodeLink(const std::string& text) {
  auto state = nlohmann::json::parse(text, nullptr, false);
  auto device = state.is_discarded() ? std::nullopt : decodeDevice(state);
  if (!device || device->id.empty() || device->token.empty()) return {false, std::nullopt};
  if (device->unknownSince.empty()) return {true, std::nullopt};
  return {false, parseRfc3339(device->unknownSince)};
}

std::optional<ConnectionRecord> decodeConnectionText(const std::string& text) {
  auto file = nlohmann::json::parse(text, nullptr, false);
  return file.is_discarded() ? std::nullopt : decodeConnection(file);
}

// The decoded value of text: the last one when the bytes are the same.
template <class T, class Decode>
T decodedOnce(std::mutex& mu, std::optional<std::pair<std::string, T>>& last, std::string text, Decode decode) {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (last && last->first == text) return last->second;
  }
  // Decoded outside the lock, so two callers may decode the same text at once; each returns its
  // own value and the later one is remembered. This needs decode to depend on the text alone.
  T value = decode(text);
  std::lock_guard<std::mutex> lock(mu);
  last.emplace(std::move(text), value);
  return value;
}

}  // namespace

LinkState HubState::linkState() const {
  auto text = readFile(stateDir_ + "/state.json");
  if (!text) return {false, std::nullopt};
  return decodedOnce(lastMu_, lastState_, std::move(*text), decodeLink);
}

// The checks run from the most basic cause to the last, and the first that fails gives the text.
// An unlinked computer is reported before hubAlive, which may take up to 2 s.
Status HubState::describe() const {
  if (!service_.hubLoaded()) return {"The hub is stopped (Restart the hub to start it)", false};
  if (!linkState().linked) return {"Not linked to an account yet", false};
  if (!channel_.hubAlive()) return {"The hub is starting…", false};
  auto text = readFile(stateDir_ + "/connection.json");
  auto connection =
      text ? decodedOnce(lastMu_, lastConnection_, std::move(*text), decodeConnectionText) : std::nullopt;
  // An unreadable or malformed connection file reads as still connecting, the same as "connected"
  // being false.
  if (!connection || !connection->connected) return {"Connecting to Mirravel…", false};
  if (connection->name.empty()) return {"Connected", true};
  return {format("Connected as “%s”", {connection->name}), true};
}

}  // namespace mv
