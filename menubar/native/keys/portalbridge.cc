#include "native/keys/portalbridge.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "native/keys/portalkeys.h"

namespace mv::native {

namespace {

std::atomic<MvGoKeyFn> goKeyOnLoad{nullptr};  // set when the module loads, before any key is bound

// Made on first use, so the portal is not started for a person who never
// chooses a key; lives as long as the process.
PortalKeys& portal() {
  static auto* keys = [] {
    auto* made = new PortalKeys("", PortalDeadlines{});
    made->setGoKey(goKeyOnLoad.load());
    return made;
  }();
  return *keys;
}

}  // namespace

std::vector<std::string> shortcutSettingsCommand(const std::string& currentDesktop) {
  std::stringstream desktops(currentDesktop);
  std::string desktop;
  while (std::getline(desktops, desktop, ':')) {
    if (desktop == "KDE") return {"systemsettings", "kcm_keys"};
    if (desktop == "GNOME") return {"gnome-control-center", "keyboard"};
  }
  return {};
}

bool portalKeysTrusted(bool) { return portal().state(std::chrono::milliseconds(0)) != PortalState::Declined; }

KeySourceState portalKeysStart() {
  // A portal that answers at once is known within the call; a dialog the
  // person is reading is reported as waiting.
  switch (portal().state(std::chrono::milliseconds(1000))) {
    case PortalState::Bound:
      return KeySourceState::Run;
    case PortalState::Declined:
      return KeySourceState::NotTrusted;
    case PortalState::Unavailable:
      return KeySourceState::Refused;
    case PortalState::Idle:
    case PortalState::Waiting:
      break;
  }
  return KeySourceState::Waiting;
}

void portalOpenSettings() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  std::vector<std::string> command = shortcutSettingsCommand(desktop ? desktop : "");
  if (command.empty()) return;
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

void portalKeysGrab(uint32_t code, uint64_t flags, const char* trigger) {
  portal().bind(code, flags, trigger ? trigger : "");
}

void portalSetGoKey(MvGoKeyFn callback) { goKeyOnLoad.store(callback); }

}  // namespace mv::native
