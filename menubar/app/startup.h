// Start-up: the single-instance lock and the first-run pairing watcher.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/folders.h"
#include "base/log.h"
#include "base/netio.h"
#include "core/app.h"
#include "faces/windowcontrol.h"

namespace mv {

std::string pairingMarker(const Folders& f);
std::string lockPath(const Folders& f);

// Makes the run folder again after it was removed. In the runtime folder
// only our own folder is made: a runtime folder that is gone means the
// session is, and it is not ours to make.
bool remakeRunFolder(const std::string& folder, bool inRuntime);

// What an attempt at the single-instance lock came to.
enum class LockTake {
  Held,         // this process holds it
  Taken,        // another process holds it
  Unavailable,  // the lock file cannot be opened or locked
};

// The single-instance lock, "menubar.lock" in the run folder, held for the
// life of the process. A lock file removed or replaced under the running
// instance no longer keeps a later launch out, so keep() looks again and
// takes the lock anew at its path.
class InstanceLock {
 public:
  InstanceLock(std::string path, bool inRuntime) : path_(std::move(path)), inRuntime_(inRuntime) {}

  LockTake take();

  enum class Keep {
    Kept,         // the path still names the file held
    Remade,       // it did not; the lock is held at the path again
    Taken,        // the path names a file another process holds
    Unavailable,  // no lock can be had at the path
  };
  Keep keep();

  bool held() const { return fd_.get() >= 0; }
  // Why the last attempt failed, for the log.
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }

 private:
  LockTake lockAtPath(UniqueFd& fd, struct stat& st);

  std::string path_;
  bool inRuntime_;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string why_;
};

// Looks after the lock for the life of the process: once a second, and a
// log line whenever what it finds changes.
[[noreturn]] void keepLock(InstanceLock& lock, Logger& log);

// One pass of the first-run pairing watcher.
void checkPairing(App& app, WindowControl& window);

}  // namespace mv
