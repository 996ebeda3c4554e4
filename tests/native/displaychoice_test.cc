// Which display system the console's GDK opens: X11 (through XWayland) only
// on a Wayland desktop that lacks a layer shell, and a compositor that does
// not answer never holds the start up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "native/displaychoice.h"
#include "support/temp_dir.h"

namespace mv::native {
namespace {

using namespace std::chrono_literals;

// Of the six rows only the first expects true: no backend chosen, Wayland and X11 both present,
// and a layer shell known to be absent. The other rows each change one or two of those inputs and
// expect false.
TEST(DisplayChoice, X11OnlyWhereAWaylandDesktopLacksALayerShell) {
  struct Case {
    const char* name;
    bool backendChosen, wayland, x11;
    // Three states: nullopt means no answer came. Were it read as false, the fourth row would
    // match the first and choose X11.
    std::optional<bool> layerShell;
    bool x11Console;
  };
  const Case cases[] = {
      {.name = "GNOME: no layer shell, XWayland", .backendChosen = false, .wayland = true, .x11 = true,
       .layerShell = false, .x11Console = true},
      {.name = "sway or KDE: a layer shell", .backendChosen = false, .wayland = true, .x11 = true,
       .layerShell = true, .x11Console = false},
      {.name = "no layer shell and no XWayland", .backendChosen = false, .wayland = true, .x11 = false,
       .layerShell = false, .x11Console = false},
      {.name = "the compositor did not answer", .backendChosen = false, .wayland = true, .x11 = true,
       .layerShell = std::nullopt, .x11Console = false},
      {.name = "X11 session", .backendChosen = false, .wayland = false, .x11 = true, .layerShell = std::nullopt,
       .x11Console = false},
      {.name = "GDK_BACKEND set by the person", .backendChosen = true, .wayland = true, .x11 = true,
       .layerShell = false, .x11Console = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(consoleOnX11(c.backendChosen, c.wayland, c.x11, c.layerShell), c.x11Console);
  }
}

// Sets a variable for one scope, then restores its earlier state, so later tests in the process
// see the environment they started with.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, because the pointer from getenv may not survive the change.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the literals passed here do.
  const char* name_;
  // Empty when the variable was unset, which the destructor restores with unsetenv rather than an
  // empty value.
  std::optional<std::string> old_;
};

TEST(DisplayChoice, ACompositorThatNeverAnswersIsNotWaitedForPastTheDeadline) {
  mvtest::TempDir dir;
  std::string path = dir.path() + "/wayland-silent";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that the zeroed array still ends the copied path with a NUL.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never read

  ScopedEnv display("WAYLAND_DISPLAY", path);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(waylandHasGlobal(kLayerShellGlobal, 300ms), std::nullopt);
  // Ten times the 300 ms limit, which leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  ::close(listener);
  // No socket exists at this path, so connecting fails, with the same nullopt result. At the end
  // nowhere is destroyed first and puts back the silent path, then display restores the original
  // value.
  ScopedEnv nowhere("WAYLAND_DISPLAY", dir.path() + "/wayland-none");
  EXPECT_EQ(waylandHasGlobal(kLayerShellGlobal, 300ms), std::nullopt);
}

}  // namespace
}  // namespace mv::native
