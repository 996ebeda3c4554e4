// The main thread's run loop, as the entry sees it.
#pragma once

#include <functional>

namespace mv {

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Keeps the calling thread until the loop stops. onReady runs on a thread
  // of its own once the loop runs; onExit when the application terminates.
  virtual void run(std::function<void()> onReady, std::function<void()> onExit) = 0;
};

}  // namespace mv
