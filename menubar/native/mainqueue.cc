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

// Runs what was queued before this turn; work queued while it runs waits
// for the next turn of the loop, so "later" means after the loop has run.
gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(queueMu);
    batch.swap(queue);
  }
  for (auto& work : batch) work();
  std::lock_guard<std::mutex> lock(queueMu);
  if (!queue.empty()) return G_SOURCE_CONTINUE;
  drainScheduled = false;
  return G_SOURCE_REMOVE;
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
