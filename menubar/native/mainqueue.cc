#include "native/mainqueue.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace mv::native {

namespace {

// Owned by the main thread's drain; filled from any thread.
std::mutex queueMu;
std::deque<std::function<void()>> queue;
bool drainScheduled = false;  // guarded by queueMu

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(queueMu);
      if (queue.empty()) {
        drainScheduled = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
  }
}

}  // namespace

void postToMain(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(queueMu);
  queue.push_back(std::move(work));
  if (!drainScheduled) {
    drainScheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

void runOnMainAndWait(const std::function<void()>& work) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  postToMain([&] {
    work();
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return done; });
}

bool onMainThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace mv::native
