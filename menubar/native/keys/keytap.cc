#include "native/keys/keytap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "native/mainqueue.h"
#include "native/keys/xkeys.h"

namespace mv::native {

NativeKeys x11Keys() {
  return {mvKeysTrusted,
          mvKeysStart,
          mvOpenAccessibilitySettings,
          mvStayAwake,
          [](uint32_t code, uint64_t flags, const char*) { mvKeysGrab(code, flags); },
          mvSetGoKey,
          false};
}

namespace {

constexpr uint32_t kRawKeyRepeat = 1u << 16;

std::atomic<MvGoKeyFn> goKey{nullptr};
std::atomic<bool> stayAwake{false};
std::atomic<uint64_t> grabsApplied{0};

struct Grab {
  uint32_t code = kNoKey;
  uint64_t flags = 0;
};

// The key source; made once by mvKeysStart and kept for the process.
class KeySource {
 public:
  static KeySource* start();  // nullptr when the display refuses

  bool dead() const { return dead_.load(); }

  void requestGrab(Grab grab) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      wanted_ = grab;
    }
    [[maybe_unused]] auto n = ::write(wake_[1], "g", 1);
  }

 private:
  KeySource(xcb_connection_t* conn, xcb_window_t root, uint8_t xinputOpcode)
      : conn_(conn), root_(root), xinputOpcode_(xinputOpcode) {}

  void loop();
  void handleRaw(const xcb_input_raw_key_press_event_t* raw, bool press);
  void applyGrab();
  void changeGrab(const Grab& grab, bool on);
  void readHeldModifiers();

  xcb_connection_t* conn_;
  xcb_window_t root_;
  uint8_t xinputOpcode_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> dead_{false};

  std::mutex mu_;
  Grab wanted_;  // guarded by mu_

  // The key source's thread only.
  Grab grabbed_;
  std::set<uint32_t> heldModifiers_;  // Mac codes of modifier keys that are down
  bool capsLocked_ = false;
};

KeySource* KeySource::start() {
  if (waylandSession()) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return nullptr;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_input_id);
  // From 2.1 on the server sends raw events to every client that asked for
  // them, also while another client holds the keyboard (an open menu, a
  // drag, a virtual machine's window); to a 2.0 client it sends none then,
  // and a release lost that way leaves the page listening.
  auto* version = ext && ext->present
                      ? xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr)
                      : nullptr;
  if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1)) {
    std::free(version);
    xcb_disconnect(conn);
    return nullptr;
  }
  std::free(version);

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  xcb_window_t root = screens.data->root;

  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } select = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_generic_error_t* error = xcb_request_check(conn, xcb_input_xi_select_events_checked(conn, root, 1, &select.head));
  if (error) {
    std::free(error);
    xcb_disconnect(conn);
    return nullptr;
  }

  auto* source = new KeySource(conn, root, ext->major_opcode);
  if (::pipe2(source->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(conn);
    delete source;
    return nullptr;
  }
  source->readHeldModifiers();
  std::thread([source] { source->loop(); }).detach();
  return source;
}

void KeySource::readHeldModifiers() {
  auto* keymap = xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr);
  if (!keymap) return;
  for (unsigned x = 8; x < 256; ++x) {
    if (!(keymap->keys[x / 8] & (1u << (x % 8)))) continue;
    int mac = macCodeOfX(x);
    if (mac >= 0 && flagOfMacModifier(static_cast<uint32_t>(mac)) && mac != 57) {
      heldModifiers_.insert(static_cast<uint32_t>(mac));
    }
  }
  std::free(keymap);
}

void KeySource::loop() {
  pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    char drained[16];
    while (::read(wake_[0], drained, sizeof drained) > 0) {
    }
    applyGrab();  // before reading events: its replies may queue some
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
      uint8_t type = event->response_type & 0x7F;
      if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
        if (raw->extension == xinputOpcode_ &&
            (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
          handleRaw(raw, ge->event_type == XCB_INPUT_RAW_KEY_PRESS);
        }
      } else if (type == XCB_KEY_PRESS) {
        // The grabbed combination went down: it is kept from the focused
        // application. The grab froze the keyboard; letting go of it at once
        // sends everything after the press (a modifier's release above all)
        // to the focused application again, in order.
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        xcb_ungrab_keyboard(conn_, press->time);
        xcb_flush(conn_);
      }
      std::free(event);
    }
    if (xcb_connection_has_error(conn_)) {  // the X server went away
      xcb_disconnect(conn_);
      dead_.store(true);
      return;
    }
    ::poll(fds, 2, -1);
  }
}

void KeySource::handleRaw(const xcb_input_raw_key_press_event_t* raw, bool press) {
  int mac = macCodeOfX(raw->detail);
  if (mac < 0) return;  // a key the Mac keyboard lacks cannot be part of a combination
  auto code = static_cast<uint32_t>(mac);
  uint64_t modifierFlag = flagOfMacModifier(code);
  KeyKind kind = press ? KeyKind::Down : KeyKind::Up;
  if (modifierFlag == kFlagCapsLock) {
    if (press) capsLocked_ = !capsLocked_;
    kind = KeyKind::Modifiers;
  } else if (modifierFlag) {
    press ? (void)heldModifiers_.insert(code) : (void)heldModifiers_.erase(code);
    kind = KeyKind::Modifiers;
  }
  uint64_t flags = capsLocked_ ? kFlagCapsLock : 0;
  for (uint32_t held : heldModifiers_) flags |= flagOfMacModifier(held);
  if (MvGoKeyFn callback = goKey.load()) callback(code, kind, (raw->flags & kRawKeyRepeat) != 0, flags);
}

void KeySource::changeGrab(const Grab& grab, bool on) {
  if (grab.code == kNoKey) return;
  uint16_t mods = 0;
  if (grab.flags & kFlagShift) mods |= XCB_MOD_MASK_SHIFT;
  if (grab.flags & kFlagControl) mods |= XCB_MOD_MASK_CONTROL;
  if (grab.flags & kFlagOption) mods |= XCB_MOD_MASK_1;
  if (grab.flags & kFlagCommand) mods |= XCB_MOD_MASK_4;
  // The lock keys must not keep the combination from matching.
  const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (unsigned x : xCodesOfMac(grab.code)) {
    if (x == 0) continue;
    for (uint16_t lock : locks) {
      auto keycode = static_cast<xcb_keycode_t>(x);
      // Checked requests: a combination another client holds is refused
      // with an error value, never through a process-wide handler.
      xcb_void_cookie_t cookie =
          on ? xcb_grab_key_checked(conn_, 0, root_, mods | lock, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC)
             : xcb_ungrab_key_checked(conn_, keycode, root_, mods | lock);
      std::free(xcb_request_check(conn_, cookie));
    }
  }
}

void KeySource::applyGrab() {
  Grab wanted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    wanted = wanted_;
  }
  if (wanted.code == grabbed_.code && wanted.flags == grabbed_.flags) return;
  changeGrab(grabbed_, false);
  changeGrab(wanted, true);
  grabbed_ = wanted;
  grabsApplied.fetch_add(1);
}

std::mutex startMu;
KeySource* source = nullptr;  // guarded by startMu; a dead one is left behind, not freed
Grab pendingGrab;             // guarded by startMu: asked for before the source ran

}  // namespace

uint64_t keyGrabsApplied() { return grabsApplied.load(); }

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (type && std::strcmp(type, "wayland") == 0) || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace mv::native

using namespace mv::native;

extern "C" {

void mvSetGoKey(MvGoKeyFn callback) { goKey.store(callback); }

bool mvKeysTrusted(bool) { return true; }

mv::KeySourceState mvKeysStart(void) {
  using mv::KeySourceState;
  std::lock_guard<std::mutex> lock(startMu);
  if (source && !source->dead()) return KeySourceState::Run;
  if (!mvKeysTrusted(false)) return KeySourceState::NotTrusted;
  source = KeySource::start();
  if (!source) return KeySourceState::Refused;
  source->requestGrab(pendingGrab);
  return KeySourceState::Run;
}

// X11 gives every client the keyboard's events: there is no permission to
// ask for and no settings pane to open, and mvKeysStart never answers
// NotTrusted.
void mvOpenAccessibilitySettings(void) {}

void mvStayAwake(bool on) {
  // Every voice poll says; only a change is worth waking the main loop for.
  static std::atomic<bool> asked{false};
  if (asked.exchange(on) == on) return;
  postToMain([on] { stayAwake.store(on); });
}

bool mvStayingAwake(void) { return stayAwake.load(); }

void mvKeysGrab(uint32_t code, uint64_t flags) {
  std::lock_guard<std::mutex> lock(startMu);
  pendingGrab = {code, flags};
  if (source) source->requestGrab(pendingGrab);
}

}  // extern "C"
