// Sign-in codes from the clipboard: while the hub waits for a code that a
// person copies from a web page, a copied text of the right shape is handed
// to the hub.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "hub/control.h"

namespace mv {

inline constexpr size_t kMaxClipboardText = 4096;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's plain text, untrimmed, or empty when it cannot be read
  // within 2 s or holds more than 4096 bytes.
  virtual std::string clipboardText() = 0;
};

// Reads the clipboard through a tool's standard output, with those limits.
std::string readClipboardTool(const std::string& path, const std::vector<std::string>& args);

// /usr/bin/pbpaste.
class PasteboardClipboard final : public Clipboard {
 public:
  explicit PasteboardClipboard(std::string pbpaste = "/usr/bin/pbpaste") : pbpaste_(std::move(pbpaste)) {}
  std::string clipboardText() override { return readClipboardTool(pbpaste_, {}); }

 private:
  std::string pbpaste_;
};

// "wl-paste --no-newline" in a Wayland session, else "xclip -selection
// clipboard -o"; each found on PATH.
class DesktopClipboard final : public Clipboard {
 public:
  std::string clipboardText() override;
};

// Time as the watcher sees it, so that a test can run its cycles at once.
struct WatchClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
WatchClock realClock();

class SignInCodeWatcher {
 public:
  SignInCodeWatcher(const HubChannel& channel, Clipboard& clipboard, WatchClock clock)
      : channel_(channel), clipboard_(clipboard), clock_(std::move(clock)) {}

  // One cycle: ask the hub who waits; if anybody, watch the clipboard for 3 s.
  void cycle();
  [[noreturn]] void run();

 private:
  const HubChannel& channel_;
  Clipboard& clipboard_;
  WatchClock clock_;
  std::string lastHanded_;  // survives every cycle
};

}  // namespace mv
