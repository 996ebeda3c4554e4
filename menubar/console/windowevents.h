// Events from the window: a name and a detail text. Almost every one is
// logged (cut at the first "#", which may start one-time sign-in data);
// a few are acted on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "faces/facetexts.h"

namespace mv {

// Shows a desktop notification: title, then message.
using Notify = std::function<void(const std::string&, const std::string&)>;

// Script results on their way from the window to the local control socket.
class EvalResults {
 public:
  static constexpr size_t kRoom = 4;
  // Waits while four results wait to be taken.
  void put(std::string result);
  // The next result, or nullopt when none came within limit.
  std::optional<std::string> take(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // guarded by mu_
};

// A detail as the log shows it: cut before its first "#", which becomes "#…".
std::string cutFragment(std::string_view detail);

struct WindowEventActions {
  Notify notify;
  std::function<void()> reopen;                          // showWindow(false)
  std::function<void(const std::string&)> openDeepLink;  // a link of our scheme
};

class WindowEvents {
 public:
  WindowEvents(Logger& log, EvalResults& evalResults, const FaceTexts& texts, std::string quitMarker,
               WindowEventActions actions)
      : log_(log),
        evalResults_(evalResults),
        texts_(texts),
        quitMarker_(std::move(quitMarker)),
        actions_(std::move(actions)) {}

  void windowEvent(const std::string& name, const std::string& detail);

 private:
  void quitHid();

  Logger& log_;
  EvalResults& evalResults_;
  const FaceTexts& texts_;
  std::string quitMarker_;
  WindowEventActions actions_;
  std::atomic<bool> quitNoteShown_{false};
};

}  // namespace mv
