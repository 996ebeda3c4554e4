// An X server of a panel test's own (Xvfb on a free display), read and
// driven from inside the test: pictures of the screen, pointer clicks and
// keys through XTest, and the pop-up windows on it (menus, tooltips).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/contrast.h"
#include "support/processes.h"

typedef struct _XDisplay Display;

namespace mvtest {

class XScreen {
 public:
  XScreen() = default;
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // Starts Xvfb (1280x800, 24 bits) on the first free display from :140;
  // false, with why(), when it cannot.
  bool start(const std::string& logFile);
  const std::string& display() const { return name_; }  // ":N"
  const std::string& why() const { return why_; }
  int width() const { return 1280; }
  int height() const { return 800; }

  std::optional<Picture> picture();
  // Pointer buttons: 1 left, 3 right.
  bool click(int x, int y, int button);
  bool movePointer(int x, int y);
  bool key(const char* keysym);

  // Mapped override-redirect windows: what menus and tooltips are drawn in.
  std::vector<Area> popups();

 private:
  std::unique_ptr<Process> server_;
  Display* x_ = nullptr;
  std::string name_, why_;
};

}  // namespace mvtest
