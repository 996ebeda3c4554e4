/*
 * Runs a private Xvfb and works it through a single Xlib connection: pictures are read from the
 * root window, input is sent through XTest, and pop-ups are found in the window tree. start() must
 * have succeeded first, since the other methods use x_ unchecked. Input methods return once the
 * server has taken the events, not once a client has reacted, so callers have to poll for the
 * effect.
 */
#include "panels/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace mvtest {

using namespace std::chrono_literals;

namespace {

// A window may go between listing it and asking about it (a menu that
// closes): such errors are answers, not reasons to end the test.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XScreen::~XScreen() {
  // Closed before the server ends: Xlib exits the whole process when it finds its connection
  // broken.
  if (x_) XCloseDisplay(x_);
  if (server_) {
    // SIGTERM lets Xvfb remove its lock and socket; SIGKILL follows after 5 s.
    server_->signal(SIGTERM);
    if (!server_->wait(5s)) server_->signal(SIGKILL);
  }
}

bool XScreen::start(const std::string& logFile) {
  if (!fileExists("/usr/bin/Xvfb")) {
    why_ = "/usr/bin/Xvfb is missing (scripts/install-deps.sh installs it)";
    return false;
  }
  // Another server may take a display between the look and the start:
  // Xvfb then ends at once, and the next display is tried.
  for (int n = 140; n < 240; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (fileExists(lock) || fileExists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
    name_ = ":" + std::to_string(n);
    server_ = std::make_unique<Process>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec \"$@\" 2>>\"$0\"", logFile, "/usr/bin/Xvfb", name_, "-screen", "0",
                                 "1280x800x24", "-nolisten", "tcp", "-noreset"},
        EnvChanges{});
    // Ends on either outcome: the server has exited, or the assignment inside has opened the
    // display.
    bool up = eventually([&] { return !server_->running() || (x_ = XOpenDisplay(name_.c_str())) != nullptr; }, 10s);
    if (up && x_) {
      // The handler is process-wide and replaces Xlib's default, which would exit on an error.
      XSetErrorHandler(&ignoreXErrors);
      int event = 0, error = 0, major = 0, minor = 0;
      if (!XTestQueryExtension(x_, &event, &error, &major, &minor)) {
        why_ = "the X server has no XTest";
        return false;
      }
      return true;
    }
    server_.reset();
  }
  why_ = "no X server started; see " + logFile;
  return false;
}

std::optional<Picture> XScreen::picture() {
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), 0, 0, width(), height(), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Picture p{width(), height(), {}};
  p.pixels.reserve(static_cast<std::size_t>(width()) * height());
  // The server's 24-bit screen comes as 32 bits a pixel, blue first.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000;
  for (int y = 0; y < height(); ++y) {
    // Rows are stepped by bytes_per_line, since they may be padded.
    const auto* row = reinterpret_cast<const unsigned char*>(image->data) + static_cast<std::size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < width(); ++x) {
      if (direct) {
        // For x=2 this reads bytes 10, 9 and 8 as red, green and blue.
        p.pixels.push_back({row[x * 4 + 2], row[x * 4 + 1], row[x * 4]});
        continue;
      }
      const unsigned long v = XGetPixel(image, x, y);
      p.pixels.push_back({std::uint8_t((v >> 16) & 0xff), std::uint8_t((v >> 8) & 0xff), std::uint8_t(v & 0xff)});
    }
  }
  XDestroyImage(image);
  return p;
}

bool XScreen::movePointer(int x, int y) {
  XTestFakeMotionEvent(x_, 0, x, y, CurrentTime);
  XSync(x_, False);
  return true;
}

bool XScreen::click(int x, int y, int button) {
  movePointer(x, y);
  // The pauses give the client time to notice the pointer before the press, and the press before
  // the release.
  std::this_thread::sleep_for(50ms);
  XTestFakeButtonEvent(x_, button, True, CurrentTime);
  XSync(x_, False);
  std::this_thread::sleep_for(30ms);
  XTestFakeButtonEvent(x_, button, False, CurrentTime);
  XSync(x_, False);
  return true;
}

bool XScreen::key(const char* keysym) {
  const KeyCode code = XKeysymToKeycode(x_, XStringToKeysym(keysym));
  // Keycode 0 means that no key on this keyboard gives the symbol.
  if (!code) return false;
  XTestFakeKeyEvent(x_, code, True, CurrentTime);
  XTestFakeKeyEvent(x_, code, False, CurrentTime);
  XSync(x_, False);
  return true;
}

std::vector<Area> XScreen::popups() {
  std::vector<Area> found;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    // Fails for a window that has closed since the listing.
    if (!XGetWindowAttributes(x_, children[i], &a)) continue;
    // Menus and tooltips set override_redirect to bypass window managers, which sets them apart
    // from the panel's own window.
    if (a.map_state != IsViewable || !a.override_redirect) continue;
    // Drops windows wholly off the screen: x=-100 with a width of 100 ends at 0 and is skipped.
    if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= width() || a.y >= height()) continue;
    found.push_back({a.x, a.y, a.width, a.height});
  }
  if (children) XFree(children);
  return found;
}

}  // namespace mvtest
