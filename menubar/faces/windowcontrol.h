// Shows the console to the person at the computer.
#pragma once

namespace mv {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void showWindow(bool evenUnlinked) = 0;
};

}  // namespace mv
