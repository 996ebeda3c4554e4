#include "hub/hubstate.h"

#include "base/folders.h"
#include "base/format.h"
#include "base/jsonfields.h"
#include "base/process.h"
#include "base/utf8.h"

namespace mv {

namespace {

// The text ready for the JSON reader: bad bytes in a name are shown
// replaced, not a reason to throw the whole file away.
nlohmann::json parseMended(const std::string& text) {
  if (isValidUtf8(text)) return nlohmann::json::parse(text, nullptr, false);
  return nlohmann::json::parse(replaceBadUtf8(text), nullptr, false);
}

}  // namespace

std::string hubStateDir(const char* envValue, const std::string& userEnvFile, const std::string& homeDir) {
  if (envValue && *envValue) return envValue;
  if (FileRead file = readLimited(userEnvFile, kMaxStateFile); file.kind == FileRead::read) {
    std::string_view rest = file.text;
    constexpr std::string_view prefix = "MIRRAVEL_STATE=";
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string line = trimSpace(rest.substr(0, nl));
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
  FileRead file = readLimited(path, kMaxStateFile);
  if (file.kind != FileRead::read) return std::nullopt;
  auto value = parseMended(file.text);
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

std::optional<LinkState> decodeLink(const std::string& text) {
  auto state = parseMended(text);
  if (state.is_discarded()) return std::nullopt;
  auto device = decodeDevice(state);
  if (!device || device->id.empty() || device->token.empty()) return LinkState{false, std::nullopt};
  if (device->unknownSince.empty()) return LinkState{true, std::nullopt};
  return LinkState{false, parseRfc3339(device->unknownSince)};
}

// A file that decodes to members of the wrong type is a good reading of
// "not connected"; only one that is no JSON at all is doubtful.
std::optional<std::optional<ConnectionRecord>> decodeConnectionText(const std::string& text) {
  auto file = parseMended(text);
  if (file.is_discarded()) return std::nullopt;
  return decodeConnection(file);
}

}  // namespace

LinkState HubState::linkState() const {
  auto reading = state_.read(decodeLink, log_);
  LinkState link = reading.value;
  link.unknown = reading.unknown;
  return link;
}

Status HubState::describe() const {
  if (!service_.hubLoaded()) return {"The hub is stopped (Restart the hub to start it)", false};
  // A state file that cannot be decoded says nothing of the link: the rows
  // below say what the hub is doing.
  LinkState link = linkState();
  if (!link.linked && !link.unknown) return {"Not linked to an account yet", false};
  if (!channel_.hubAlive()) return {"The hub is starting…", false};
  auto connection = connection_.read(decodeConnectionText, log_).value;
  if (!connection || !connection->connected) return {"Connecting to Mirravel…", false};
  if (connection->name.empty()) return {"Connected", true};
  return {format("Connected as “%s”", {connection->name}), true};
}

}  // namespace mv
