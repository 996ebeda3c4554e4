// A headless Wayland session of its own for window tests: sway on the
// headless backend with software rendering and no X server. sway refuses
// to run as root, so under root it runs as the nobody user. Ended, and its
// folder emptied, with the object.
#pragma once

#include <memory>
#include <string>

#include "support/processes.h"

namespace mvtest {

class SwaySession {
 public:
  ~SwaySession();
  // Starts sway with its runtime folder under folder; false (with why())
  // when sway is missing or shows no display within 10 s.
  bool start(const std::string& folder);
  const std::string& why() const { return why_; }

  // What a client sets: XDG_RUNTIME_DIR, WAYLAND_DISPLAY (a name in it, as
  // the web engine's sandbox expects) and SWAYSOCK.
  const std::string& runtimeDir() const { return runtime_; }
  const std::string& display() const { return display_; }
  const std::string& ipcSocket() const { return ipc_; }

  // swaymsg's answer: "get_tree" gives every view with its app_id, shell
  // and visible; an empty text when swaymsg failed.
  std::string ask(const std::string& type) const;
  // The output as a PNG file (grim); false when that failed.
  bool picture(const std::string& path) const;

 private:
  std::string runtime_;
  std::string display_;
  std::string ipc_;
  std::string why_;
  std::unique_ptr<Process> sway_;
};

}  // namespace mvtest
