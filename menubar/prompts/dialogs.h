// The faces of the dialogs and the opener: macOS's tools, and zenity,
// notify-send and xdg-open on Linux. Each call is a child process of its
// own; every text a caller gives travels as a separate argument and never
// becomes script or markup source.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "faces/dialogs.h"

namespace mv {

// A question that gives up on its own is ended by us this long after its
// give-up time, and counts as no answer: a dialog stopped or hung must not
// hold its request for ever. The tool counts its give-up from the moment
// its window is up, which can take a D-Bus time-out (25 s) on a session
// whose accessibility bus does not answer.
inline constexpr std::chrono::seconds kDialogMargin{30};

// macOS: /usr/bin/osascript with fixed script lines; the texts are the
// script's arguments.
std::vector<std::string> osascriptAskArgs(const std::string& title, const std::string& message,
                                          const std::string& yesLabel, const std::string& noLabel,
                                          bool noIsDefault, int giveUpSeconds);
std::vector<std::string> osascriptInformArgs(const std::string& title, const std::string& message);
std::vector<std::string> osascriptNotifyArgs(const std::string& title, const std::string& message);

class OsascriptDialogs final : public Dialogs {
 public:
  explicit OsascriptDialogs(std::string osascript = "/usr/bin/osascript",
                            std::chrono::seconds margin = kDialogMargin)
      : osascript_(std::move(osascript)), margin_(margin) {}
  bool ask(const std::string& title, const std::string& message, const std::string& yesLabel,
           const std::string& noLabel, bool noIsDefault, int giveUpSeconds) override;
  void inform(const std::string& title, const std::string& message) override;
  void notify(const std::string& title, const std::string& message) override;

 private:
  static constexpr size_t kMaxAnswer = 64 * 1024;  // a button's label, and room
  std::string osascript_;
  std::chrono::seconds margin_;
};

// Linux: zenity and notify-send, found on PATH at every call.
std::vector<std::string> zenityAskArgs(const std::string& title, const std::string& message,
                                       const std::string& yesLabel, const std::string& noLabel,
                                       bool noIsDefault, int giveUpSeconds);
std::vector<std::string> zenityInformArgs(const std::string& title, const std::string& message);

// zenity reads its arguments in the locale's character set. Under a locale
// that is not UTF-8 (no LANG at all, or "C", as some minimal sessions have)
// it refuses our UTF-8 texts and ends at once, which would read as the no
// button: a browser declined that nobody was asked about. For such a locale
// (given as LC_ALL, LC_CTYPE, LANG; null when unset) this is the LC_ALL
// value zenity gets instead; nullopt when the locale is UTF-8 already.
std::optional<std::string> zenityLocale(const char* lcAll, const char* lcCtype, const char* lang);
// nameEntry adds the desktop-entry hint beside the icon.
std::vector<std::string> notifySendArgs(const std::string& title, const std::string& message, bool nameEntry = true);

// Whether a notification may name its desktop entry in this session
// (XDG_CURRENT_DESKTOP's list). GNOME Shell ties a notification that names
// an application to its sender and drops it once the sender leaves the
// bus, which notify-send does at once; there the icon alone is sent.
bool notificationsNameEntry(const char* currentDesktops);

class ZenityDialogs final : public Dialogs {
 public:
  explicit ZenityDialogs(bool nameEntry = true, std::chrono::seconds margin = kDialogMargin)
      : nameEntry_(nameEntry), margin_(margin) {}
  bool ask(const std::string& title, const std::string& message, const std::string& yesLabel,
           const std::string& noLabel, bool noIsDefault, int giveUpSeconds) override;
  void inform(const std::string& title, const std::string& message) override;
  void notify(const std::string& title, const std::string& message) override;

 private:
  bool nameEntry_;
  std::chrono::seconds margin_;
};

// macOS: /usr/bin/open PATH.
class MacOpener final : public Opener {
 public:
  explicit MacOpener(std::string tool = "/usr/bin/open") : tool_(std::move(tool)) {}
  void open(const std::string& path) override;

 private:
  std::string tool_;
};

// Linux: xdg-open PATH, found on PATH.
class XdgOpener final : public Opener {
 public:
  void open(const std::string& path) override;
};

}  // namespace mv
