#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/timefmt.h"

namespace mv {

std::string pairingMarker(const Folders& f) { return joinPath(f.support, "pairing-opened"); }

bool takeLock(const Folders& f, UniqueFd& lockFile) {
  UniqueFd fd(::open(joinPath(f.run, "menubar.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return true;  // run without a lock rather than not at all
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // In the runtime folder, the sticky bit keeps the system's clean-up off it.
  if (f.run != f.support) ::fchmod(fd.get(), 01600);
  lockFile = std::move(fd);
  return true;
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
