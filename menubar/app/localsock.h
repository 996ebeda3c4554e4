// The running instance's local control socket, "menubar.sock" in the run
// folder (the runtime folder where there is one, else supportDir):
// one command line in, one answer line out, one command per connection.
// A later launch asks the running one to show its window through it.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "base/folders.h"
#include "base/log.h"
#include "base/netio.h"
#include "console/windowevents.h"

namespace mv {

inline constexpr size_t kMaxLocalLine = 1 << 20;

// The running instance's local control socket and a later launch's client.
class LocalControl {
 public:
  virtual ~LocalControl() = default;
  virtual void serveLocal() = 0;
  virtual bool askRunning(const std::string& word) = 0;
};

// What the commands do; the window's bridge functions in the product.
struct LocalCommands {
  std::function<void(bool)> showWindow;
  std::function<void()> hide;
  std::function<bool()> visible;
  std::function<void(const std::string&)> eval;  // mvEvalInWindow
  std::function<void()> terminate;
  std::function<void(const std::string&)> deepLink;  // a link a later launch was given
  std::function<void(bool down)> voice;               // the hold-to-talk key pressed or released
};

struct LocalLimits {
  Seconds connection{60};  // for all reading and writing of one connection
  Seconds evalWait{30};
};

class LocalSocket final : public LocalControl {
 public:
  // sticky: the socket lives in the runtime folder, whose files without
  // the sticky bit the system may clean up while they are in use.
  LocalSocket(std::string sockPath, Logger& log, LocalCommands commands, EvalResults& evalResults,
              LocalLimits limits = {}, bool sticky = false);
  // Ends serveLocal and waits for it.
  ~LocalSocket() override;

  // Serves until the object goes. A socket file removed under it is made
  // again at its path, its folder with it.
  void serveLocal() override;
  bool askRunning(const std::string& word) override;

  // The answer to one request line (without its newline).
  std::string answer(const std::string& line, bool testSwitch);

 private:
  void handle(UniqueFd conn, bool testSwitch);
  void serve();
  Result<UniqueFd> listenAtPath();
  bool fileGone() const;

  std::string sockPath_;
  Logger& log_;
  LocalCommands commands_;
  EvalResults& evalResults_;
  LocalLimits limits_;
  bool sticky_;
  UniqueFd stopRead_, stopWrite_;
  dev_t dev_ = 0;  // the socket file listened at, the serving thread's own
  ino_t ino_ = 0;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool serving_ = false;  // guarded by mu_
};

std::string sockPath(const Folders& f);

// Listens at path; the socket file is 0600 from the moment anyone can
// reach it.
Result<UniqueFd> listenPrivate(const std::string& path);

// A later launch's question to the running instance at path: true when it answered.
bool askRunningAt(const std::string& path, const std::string& word);

// The running instance's answer to word, trimmed; "" when none came.
std::string answerAt(const std::string& path, const std::string& word);

}  // namespace mv
