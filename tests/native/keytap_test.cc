// The key source against a real X server: keys are typed through the XTEST
// extension, as a keyboard would, and a small client records what the
// focused application receives.
#include "native/keys/keytap.h"
// Before Xlib, whose macros (Status, None) would clash with our names.
#include "support/printers.h"
#include "voicekey/voicekeys.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/keys/xkeys.h"
#include "support/preconditions.h"
#include "support/processes.h"

#undef None

namespace mv::native {
namespace {

using namespace std::chrono_literals;
namespace voicekey = mv::voicekey;
using mv::startVoiceKeys;
using mv::withVoiceHold;

struct Seen {
  uint32_t code;
  KeyKind kind;
  uint64_t flags;
  bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "(" << s.code << "," << ::testing::PrintToString(s.kind) << ",0x" << std::hex << s.flags << std::dec << ")";
}

std::mutex seenMu;
std::vector<Seen> seen;

bool recordKey(uint32_t code, KeyKind kind, bool, uint64_t flags) {
  std::lock_guard<std::mutex> lock(seenMu);
  seen.push_back({code, kind, flags});
  return false;
}

std::vector<Seen> seenKeys() {
  std::lock_guard<std::mutex> lock(seenMu);
  return seen;
}

// A focused window that records the key events it receives: (X key code, pressed).
class FocusedClient {
 public:
  FocusedClient() : conn_(xcb_connect(nullptr, nullptr)) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // Without a window manager, focus is ours to set once the window shows.
    for (int i = 0; i < 100; ++i) {
      xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
      auto* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
      bool ours = focus && focus->focus == window_;
      std::free(focus);
      if (ours) break;
      std::this_thread::sleep_for(20ms);
    }
    thread_ = std::thread([this] {
      while (xcb_generic_event_t* e = xcb_wait_for_event(conn_)) {
        uint8_t type = e->response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          std::lock_guard<std::mutex> lock(mu_);
          events_.emplace_back(reinterpret_cast<xcb_key_press_event_t*>(e)->detail, type == XCB_KEY_PRESS);
        }
        std::free(e);
      }
    });
  }
  ~FocusedClient() {
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
    ::shutdown(xcb_get_file_descriptor(conn_), SHUT_RDWR);
    thread_.join();
    xcb_disconnect(conn_);
  }
  std::vector<std::pair<unsigned, bool>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t window_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<unsigned, bool>> events_;
};

// Presses and releases keys through the XTEST extension, as a keyboard
// would: each event exactly once, in order.
void type(const std::vector<std::pair<unsigned, bool>>& keys) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const auto& [keycode, press] : keys) {
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
}

constexpr unsigned kXControl = 37, kXSpace = 65;

// Asks for a grab and waits until the key source has applied it.
void grabAndWait(uint32_t code, uint64_t flags) {
  static std::pair<uint32_t, uint64_t> current{0xFFFFFFFF, 0};
  if (current == std::make_pair(code, flags)) return;
  uint64_t applied = keyGrabsApplied();
  mvKeysGrab(code, flags);
  ASSERT_TRUE(mvtest::eventually([&] { return keyGrabsApplied() > applied; }, 5s));
  current = {code, flags};
}

TEST(KeySource, SeesEveryKeyAndKeepsTheGrabbedPressFromTheFocusedClient) {
  if (!std::getenv("DISPLAY")) SKIP_OR_FAIL_UNDER_CI("needs an X server");
  mvSetGoKey(recordKey);
  ASSERT_EQ(mvKeysStart(), KeySourceState::Run);
  EXPECT_EQ(mvKeysStart(), KeySourceState::Run);  // made once
  EXPECT_TRUE(mvKeysTrusted(false));

  struct Case {
    const char* what;
    bool grabbed;
    std::vector<std::pair<unsigned, bool>> clientSees;
  };
  const Case cases[] = {
      {.what = "nothing grabbed", .grabbed = false,
       .clientSees = {{kXControl, true}, {kXSpace, true}, {kXControl, false}, {kXSpace, false}}},
      // Control let go first: its release still reaches the client.
      {.what = "Ctrl+Space grabbed", .grabbed = true,
       .clientSees = {{kXControl, true}, {kXControl, false}, {kXSpace, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    grabAndWait(c.grabbed ? 49 : 0xFFFFFFFF, c.grabbed ? kFlagControl : 0);
    FocusedClient client;
    {
      std::lock_guard<std::mutex> lock(seenMu);
      seen.clear();
    }
    type({{kXControl, true}, {kXSpace, true}, {kXControl, false}, {kXSpace, false}});
    ASSERT_TRUE(mvtest::eventually([] { return seenKeys().size() >= 4; }, 5s));
    EXPECT_EQ(seenKeys(), (std::vector<Seen>{{59, KeyKind::Modifiers, kFlagControl},
                                              {49, KeyKind::Down, kFlagControl},
                                              {59, KeyKind::Modifiers, 0},
                                              {49, KeyKind::Up, 0}}));
    ASSERT_TRUE(mvtest::eventually([&] { return client.events().size() >= c.clientSees.size(); }, 5s));
    std::this_thread::sleep_for(200ms);  // nothing more may arrive
    EXPECT_EQ(client.events(), c.clientSees);
  }
  grabAndWait(0xFFFFFFFF, 0);
}

// A second X client that holds the whole keyboard, as an open menu, a drag
// or a virtual machine's window does: every key event goes to it alone.
class KeyboardHolder {
 public:
  KeyboardHolder() : display_(XOpenDisplay(nullptr)) {
    // The key source's own grab of the combination may still be let go.
    for (int i = 0; i < 100 && !holds_; ++i) {
      holds_ = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync,
                             CurrentTime) == GrabSuccess;
      if (!holds_) std::this_thread::sleep_for(20ms);
    }
    XSync(display_, False);
  }
  ~KeyboardHolder() {
    XUngrabKeyboard(display_, CurrentTime);
    XCloseDisplay(display_);
  }
  bool holds() const { return holds_; }

 private:
  Display* display_;
  bool holds_ = false;
};

// The whole path: X server, key source, the logic's callback and hold,
// and the page calls it leads to.
TEST(KeySource, HoldToTalkReachesThePageOnce) {
  if (!std::getenv("DISPLAY")) SKIP_OR_FAIL_UNDER_CI("needs an X server");
  static std::mutex scriptsMu;
  static std::vector<std::string> scripts;
  startVoiceKeys({[](const std::string& script) {
                    std::lock_guard<std::mutex> lock(scriptsMu);
                    scripts.push_back(script);
                  },
                  [] { return false; }, nullptr, nullptr});
  mvSetGoKey(mvGoKey);
  ASSERT_EQ(mvKeysStart(), KeySourceState::Run);
  withVoiceHold([](voicekey::Hold& h) { h.Set(voicekey::Key{"Space", true}, 49); });
  grabAndWait(49, kFlagControl);
  auto pageScripts = [] {
    std::lock_guard<std::mutex> lock(scriptsMu);
    return scripts;
  };

  struct Case {
    const char* what;
    bool keyboardHeldElsewhere;
    std::vector<std::pair<unsigned, bool>> clientSees;
  };
  const Case cases[] = {
      {.what = "the focused client has the keyboard", .keyboardHeldElsewhere = false,
       .clientSees = {{kXControl, true}, {kXControl, false}, {kXSpace, false}}},
      // Neither the press nor the release may be lost, or the page keeps listening.
      {.what = "another client holds the keyboard", .keyboardHeldElsewhere = true, .clientSees = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(scriptsMu);
      scripts.clear();
    }
    FocusedClient client;
    std::optional<KeyboardHolder> holder;
    if (c.keyboardHeldElsewhere) {
      ASSERT_TRUE(holder.emplace().holds());
    }
    // Held: the space repeats while Control stays down; then Control goes first.
    type({{kXControl, true}, {kXSpace, true}, {kXSpace, true}, {kXSpace, true}, {kXControl, false}, {kXSpace, false}});
    ASSERT_TRUE(mvtest::eventually([&] { return pageScripts().size() >= 2; }, 5s));
    ASSERT_TRUE(mvtest::eventually([&] { return client.events().size() >= c.clientSees.size(); }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pageScripts(), (std::vector<std::string>{"window.mvDesktopVoice && window.mvDesktopVoice.key('down')",
                                                       "window.mvDesktopVoice && window.mvDesktopVoice.key('up')"}));
    EXPECT_EQ(client.events(), c.clientSees);
  }
  grabAndWait(0xFFFFFFFF, 0);
  withVoiceHold([](voicekey::Hold& h) { h.Set(std::nullopt, 0); });
  mvSetGoKey(nullptr);
}

}  // namespace
}  // namespace mv::native

namespace mv::native {
namespace {

// The X server's keyboard only on an X11 session: under XWayland (DISPLAY
// beside WAYLAND_DISPLAY) it sees only some applications' keys, so the
// desktop's shortcuts portal is chosen there.
TEST(KeySource, IsTheXServersOnlyOnAnX11Session) {
  struct Case {
    const char* type;
    const char* wayland;
    const char* display;
    bool portal;
  };
  const Case cases[] = {
      {.type = "x11", .wayland = nullptr, .display = ":0", .portal = false},
      {.type = nullptr, .wayland = nullptr, .display = ":0", .portal = false},
      {.type = "wayland", .wayland = "wayland-0", .display = ":0", .portal = true},
      {.type = nullptr, .wayland = "wayland-0", .display = ":0", .portal = true},
      {.type = "wayland", .wayland = nullptr, .display = nullptr, .portal = true},
      {.type = "tty", .wayland = "wayland-1", .display = nullptr, .portal = true},
  };
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("XDG_SESSION_TYPE", c.type);
    put("WAYLAND_DISPLAY", c.wayland);
    put("DISPLAY", c.display);
    EXPECT_EQ(waylandSession(), c.portal) << (c.type ? c.type : "-") << " " << (c.wayland ? c.wayland : "-") << " "
                                          << (c.display ? c.display : "-");
  }
  for (const auto& [name, value] : saved) put(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace
}  // namespace mv::native
