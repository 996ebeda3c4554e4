// Short-lived tasks of a watcher (one per dialog), counted so that the
// watcher can tell when none is running.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace mv {

class TaskGroup {
 public:
  // Runs work on a thread of its own.
  void start(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++running_;
    }
    std::thread([this, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  }

  // Waits until no task runs.
  void waitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  ~TaskGroup() { waitIdle(); }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace mv
