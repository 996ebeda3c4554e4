// A panel host of a real desktop with the companion's status item in it:
// its own X server (or headless sway for waybar), its own session bus, the
// panel with only its tray at the right end of a bar along the top, the
// development hub and the companion. Everything ends with the object.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panels/x_screen.h"
#include "support/contrast.h"
#include "support/processes.h"
#include "support/sway_session.h"
#include "support/temp_dir.h"

namespace mvtest {

enum class Shade { Light, Dark };

// Whom the hub is connected as: a name long enough that the item's menu is
// told apart from a panel's own menus by its width alone.
inline constexpr char kPanelUser[] = "Panel Tester of the Mirravel suite, named at length";

struct HostCase {
  const char* name;  // for the test's name and its pictures
  const char* host;  // xfce4-panel, mate-panel, lxqt-panel, waybar
  Shade shade;
  // Xfce only: the panel's own solid light colour over a dark-mode panel.
  bool ownLightColour = false;
};

// Where an item lives, as the watcher lists it.
struct ItemAddress {
  std::string service, path;
};

// The item's tooltip: its title and its text.
struct ToolTip {
  std::string title, text;
};

class PanelSession {
 public:
  explicit PanelSession(const HostCase& c);
  ~PanelSession();

  // Each returns false with why() when it cannot.
  bool start();           // screen, bus, hub and host; a picture of the empty panel
  bool startHost();
  bool startCompanion();  // and waits for its item to register and be drawn
  const std::string& why() const { return why_; }
  bool missing() const { return missing_; }  // a part to run it is not installed

  // Ends the host: the panel and whatever serves its watcher.
  void killHost();
  bool hostWatching();  // the host's watcher is on the bus
  bool companionRunning();
  std::optional<int> waitCompanion(std::chrono::milliseconds limit);
  std::string companionLog() const;
  int hubCtl(const std::vector<std::string>& args);

  std::vector<std::string> registeredItems();
  std::optional<ItemAddress> item();  // the one registered item
  std::string statusLine(const ItemAddress& at);  // the first entry of its menu
  std::optional<ToolTip> toolTip(const ItemAddress& at);
  // The same of the registered item; empty while none is.
  std::string statusLine();
  std::optional<ToolTip> toolTip();

  // The icon as drawn on the panel (found by what the item changed on the
  // empty panel), and the panel behind it.
  const Area& icon() const { return icon_; }
  const Picture& emptyPanel() const { return emptyPanel_; }
  std::optional<Picture> picture();
  void keepPicture(const std::string& name, const Picture& p) const;

  bool click(int x, int y, int button);
  bool closeMenu();  // true once no menu shows
  // The menu drawn on the screen, if one is open: a pop-up tall enough for
  // the menu's entries (a tooltip is one line).
  std::optional<Area> menuShown();

  const HostCase& hostCase() const { return case_; }
  bool wayland() const;

 private:
  EnvChanges sessionEnv() const;
  void writeHostConfig();
  bool startBus();
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params);
  std::optional<pid_t> ownerPid(const std::string& name);
  bool findIcon();

  HostCase case_;
  TempDir root_;
  std::string home_, state_, runtime_, logs_;
  std::unique_ptr<XScreen> x_;
  std::unique_ptr<SwaySession> sway_;
  std::unique_ptr<Process> bus_, hub_, host_, companion_;
  std::string busAddress_;
  GDBusConnection* conn_ = nullptr;
  Picture emptyPanel_;
  Area icon_;
  std::string why_;
  bool missing_ = false;
};

// Under CI, where the test's pictures go (build/artifacts/panels).
std::string panelArtifacts();

}  // namespace mvtest
