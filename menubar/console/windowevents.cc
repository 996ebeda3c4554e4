/*
 * Sorts the window's events by name into log lines, notifications, calls back into the window's
 * logic and queued script results. EvalResults is a bounded queue between the thread that delivers
 * a result and the one that takes it. Events may be handled on several threads at once, so the
 * queue has a mutex and the quit note an atomic flag.
 */
#include "console/windowevents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faces/windoweventnames.h"

namespace mv {

void EvalResults::put(std::string result) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return queue_.size() < kRoom; });
  queue_.push_back(std::move(result));
  // Putters and takers wait on the same condition variable, so all are woken; waking just one
  // could pick the wrong kind.
  changed_.notify_all();
}

std::optional<std::string> EvalResults::take(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!changed_.wait_for(lock, limit, [&] { return !queue_.empty(); })) return std::nullopt;
  std::string result = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return result;
}

std::string cutFragment(std::string_view detail) {
  size_t hash = detail.find('#');
  if (hash == std::string_view::npos) return std::string(detail);
  return std::string(detail.substr(0, hash)) + "#…";
}

void WindowEvents::windowEvent(const std::string& name, const std::string& detail) {
  // Notification texts are kept out of the log.
  if (name != windowevent::kNotify) log_.logf("window: %s %s", {name, cutFragment(detail)});
  if (name == windowevent::kEval) {
    evalResults_.put(detail);
  } else if (name == windowevent::kNotify) {
    // "Title\nOne\nTwo" gives the title "Title" and the message "One\nTwo"; without a line break
    // the whole detail is the title.
    size_t nl = detail.find('\n');
    actions_.notify(detail.substr(0, nl), nl == std::string::npos ? std::string() : detail.substr(nl + 1));
  } else if (name == windowevent::kReopen) {
    actions_.reopen();
  } else if (name == windowevent::kDeepLink) {
    actions_.openDeepLink(detail);
  } else if (name == windowevent::kQuitHid) {
    quitHid();
  } else if (name == windowevent::kDownloaded) {
    size_t slash = detail.rfind('/');
    std::string file = slash == std::string::npos ? detail : detail.substr(slash + 1);
    actions_.notify("Mirravel — downloaded", file + " is in your Downloads folder.");
  } else if (name == windowevent::kDownloadFailed) {
    actions_.notify("Mirravel — download failed", detail);
  } else if (name == windowevent::kSandboxOff) {
    // Sent once, when the window's engine starts: the person should know,
    // not only the log.
    actions_.notify("Mirravel — pages run without a sandbox",
                    "The console's pages are not sandboxed on this computer: " + detail);
  }
}

// The marker file keeps the note from returning in later runs, the flag within this one. If the
// marker cannot be made, the note shows once per run.
void WindowEvents::quitHid() {
  struct stat st {};
  if (::stat(quitMarker_.c_str(), &st) == 0) return;
  // Two events handled at once show one note.
  if (quitNoteShown_.exchange(true)) return;
  int fd = ::open(quitMarker_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, "1\n", 2);  // a failure to write is ignored
    ::close(fd);
  }
  actions_.notify(texts_.keepsRunningTitle, texts_.keepsRunningMessage);
}

}  // namespace mv
