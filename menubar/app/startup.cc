#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/pace.h"
#include "base/timefmt.h"

namespace mv {

std::string pairingMarker(const Folders& f) { return joinPath(f.support, "pairing-opened"); }

std::string lockPath(const Folders& f) { return joinPath(f.run, "menubar.lock"); }

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

bool remakeRunFolder(const std::string& folder, bool inRuntime) {
  struct stat st {};
  if (inRuntime && ::lstat(folderOf(folder).c_str(), &st) != 0) return false;
  return makePrivateFolder(folder) != PrivateFolder::Failed;
}

LockTake InstanceLock::lockAtPath(UniqueFd& fd, struct stat& st) {
  fd.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A home that cannot be written may still hold the lock file of an
  // earlier run, and a read-only descriptor locks as well.
  if (fd.get() < 0) fd.reset(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    why_ = std::strerror(errno);
    return LockTake::Unavailable;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    fd.reset();
    if (err == EWOULDBLOCK) return LockTake::Taken;
    why_ = std::strerror(err);
    return LockTake::Unavailable;
  }
  // In the runtime folder, the sticky bit keeps the system's clean-up off it.
  if (inRuntime_) ::fchmod(fd.get(), 01600);
  if (::fstat(fd.get(), &st) != 0) st = {};
  return LockTake::Held;
}

LockTake InstanceLock::take() {
  UniqueFd fd;
  struct stat st {};
  LockTake took = lockAtPath(fd, st);
  if (took == LockTake::Held) {
    fd_ = std::move(fd);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  return took;
}

InstanceLock::Keep InstanceLock::keep() {
  struct stat st {};
  if (held() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) return Keep::Kept;
  remakeRunFolder(folderOf(path_), inRuntime_);
  // The file held so far stays held until another takes its place: it
  // still keeps out whoever opened it before it was removed.
  switch (take()) {
    case LockTake::Held: return Keep::Remade;
    case LockTake::Taken: return Keep::Taken;
    case LockTake::Unavailable: break;
  }
  return Keep::Unavailable;
}

void keepLock(InstanceLock& lock, Logger& log) {
  auto last = lock.held() ? InstanceLock::Keep::Kept : InstanceLock::Keep::Unavailable;
  for (;;) {
    pacedSleep(std::chrono::seconds(1));
    bool had = lock.held();
    auto now = lock.keep();
    if (now == InstanceLock::Keep::Remade) {
      log.logf(had ? "lock: %s was gone or replaced; taken again" : "lock: %s taken", {lock.path()});
      now = InstanceLock::Keep::Kept;
    }
    if (now == last) continue;
    if (now == InstanceLock::Keep::Taken) log.logf("lock: %s is held by another process", {lock.path()});
    if (now == InstanceLock::Keep::Unavailable) {
      log.logf("lock: cannot take %s: %s; running without it", {lock.path(), lock.why()});
    }
    last = now;
  }
}

void checkPairing(App& app, WindowControl& window) {
  LinkState link = app.hub.linkState();
  if (link.linked || link.unknown) return;  // a half-written state file is no reason to pair
  std::string marker = pairingMarker(app.folders);
  struct stat st {};
  bool fresh = false;
  if (::stat(marker.c_str(), &st) == 0) {
    auto modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    fresh = !link.since || modified >= *link.since;
  }
  if (fresh) return;
  writeFile(marker, formatRfc3339(std::chrono::system_clock::now()));  // a failure is ignored
  app.log.logf("not linked to an account: opening the pairing page in the Mirravel window");
  window.showWindow(false);
}

}  // namespace mv
