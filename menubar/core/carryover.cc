#include "core/carryover.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/netio.h"
#include "base/treemove.h"

namespace mv {

namespace {

// Names a carry-over keeps its unfinished parts under: copies on their way
// beside the target, copied sources on their way out beside the source.
constexpr std::string_view kStaging = ".carrying-";
constexpr std::string_view kTrash = ".carried-";

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

MoveNames namesFor(const std::string& from, const std::string& to) {
  return {joinPath(parentOf(to), std::string(kStaging) + nameOf(to)),
          joinPath(parentOf(from), std::string(kTrash) + nameOf(from))};
}

// Finishes what an interrupted start left: copied sources are removed,
// half-made copies dropped (their sources are still whole).
void clearLeftovers(const std::string& folder, std::string_view prefix) {
  for (const std::string& name : folderEntries(folder)) {
    if (startsWith(name, prefix)) removeTree(joinPath(folder, name));
  }
}

// What moved, and what stayed where it was, grouped by why.
struct Tally {
  int total = 0;
  int carried = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> left;  // why, and the items

  void add(const std::string& from, const MoveResult& r) {
    ++total;
    if (r.what == Moved::Done) {
      ++carried;
      return;
    }
    std::string why = r.what == Moved::InTheWay ? "something else is in the way" : r.error;
    for (auto& [reason, items] : left) {
      if (reason == why) return items.push_back(from);
    }
    left.push_back({why, {from}});
  }

  std::string leftText() const {
    std::string text;
    for (const auto& [reason, items] : left) {
      if (!text.empty()) text += "; ";
      for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
      text += " (" + reason + ")";
    }
    return text;
  }
};

// A new folder that cannot be made fails every item bound for it, for
// that reason. Ours are private; the cache's parent is the person's own.
MoveResult toFolder(const std::string& folder, bool ours, const std::function<MoveResult()>& move) {
  bool made = ours ? makePrivateFolder(folder) != PrivateFolder::Failed : makeFolders(folder);
  if (!made) return {Moved::Failed, "cannot make " + folder + ": " + std::strerror(errno)};
  return move();
}

// An earlier version holds its lock while it runs; while we hold it, none
// can start from the old folders.
enum class OldLock { Free, Held };
OldLock lockOld(const Folders& f, UniqueFd& fd) {
  fd = UniqueFd(::open(joinPath(f.legacySupport, "menubar.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return OldLock::Free;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK ? OldLock::Free : OldLock::Held;
}

// An earlier folder we cannot write could not lose what we copy out of
// it: none of its items is touched, for that reason.
MoveResult fromFolder(const std::string& folder, const std::function<MoveResult()>& move) {
  if (::access(folder.c_str(), W_OK) != 0)
    return {Moved::Failed, "cannot write " + folder + ": " + std::strerror(errno)};
  return move();
}

void carrySupport(const Folders& f, Tally& tally) {
  // The engine's cache has a folder of its own now.
  std::string oldCache = joinPath(f.legacySupport, "WebKit/cache");
  if (present(oldCache)) {
    tally.add(oldCache, fromFolder(f.legacySupport, [&] {
                return toFolder(parentOf(f.cache), false,
                                [&] { return moveTree(oldCache, f.cache, namesFor(oldCache, f.cache)); });
              }));
  }
  for (const std::string& name : folderEntries(f.legacySupport)) {
    // The lock and the socket of a version that no longer runs carry nothing.
    if (name == "menubar.lock" || name == "menubar.sock" || startsWith(name, kTrash)) continue;
    std::string from = joinPath(f.legacySupport, name), to = joinPath(f.support, name);
    tally.add(from, fromFolder(f.legacySupport, [&] {
                return toFolder(f.support, true, [&] { return moveTree(from, to, namesFor(from, to)); });
              }));
  }
}

void carryLogs(const Folders& f, Tally& tally) {
  for (const std::string& name : folderEntries(f.legacyLog)) {
    if (startsWith(name, kTrash)) continue;
    std::string from = joinPath(f.legacyLog, name), to = joinPath(f.log, name);
    // A log both versions wrote keeps every line: the earlier ones first.
    MoveNames names = namesFor(from, to);
    tally.add(from, fromFolder(f.legacyLog, [&] {
                return toFolder(f.log, true, [&] {
                  return isFile(from) ? joinLog(from, to, names) : moveTree(from, to, names);
                });
              }));
  }
}

// ~/Library/Application Support, ~/Library/Logs and ~/Library, each only when empty.
void removeEmptyParents(const Folders& f) {
  for (const std::string& folder :
       {parentOf(f.legacySupport), parentOf(f.legacyLog), parentOf(parentOf(f.legacyLog))}) {
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
}

// Removes the folders the earlier version made, each only when empty.
void removeEmptyOld(const Folders& f) {
  ::unlink(joinPath(f.legacySupport, "menubar.sock").c_str());
  if (folderEntries(f.legacySupport) == std::vector<std::string>{"menubar.lock"}) {
    ::unlink(joinPath(f.legacySupport, "menubar.lock").c_str());
  }
  ::rmdir(f.legacySupport.c_str());
  ::rmdir(f.legacyLog.c_str());
  removeEmptyParents(f);
}

// True when path is folder or lies inside it.
bool within(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Nothing to carry without a home (the paths would be the working
// folder's), or where the variables put a new folder inside an earlier one.
bool carriable(const Folders& f) {
  if (f.home.empty() || f.legacySupport.empty()) return false;
  for (const std::string& folder : {f.support, f.log, f.cache}) {
    if (within(folder, f.legacySupport) || within(folder, f.legacyLog)) return false;
  }
  return true;
}

}  // namespace

CarryOver carryOver(const Folders& f) {
  CarryOver result;
  if (!carriable(f)) return result;
  if (!present(f.legacySupport) && !present(f.legacyLog)) {
    // A start cut short after the earlier folders went may have left their parents.
    if (present(parentOf(parentOf(f.legacyLog)))) removeEmptyParents(f);
    return result;
  }
  // One carrier at a time; a second start waits and then finds it done.
  UniqueFd carrying(::open(joinPath(f.run, "carry-over.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (carrying.get() >= 0) {
    while (::flock(carrying.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  if (!present(f.legacySupport) && !present(f.legacyLog)) return result;
  UniqueFd oldLock;
  if (lockOld(f, oldLock) == OldLock::Held) {
    result.outcome = CarryOver::Outcome::OldRunning;
    result.oldSocket = joinPath(f.legacySupport, "menubar.sock");
    result.logLine =
        format("folders: an earlier version runs from %s; its folders are carried over at a later start",
               {f.legacySupport});
    return result;
  }
  for (const std::string& folder : {f.legacySupport, f.legacyLog}) clearLeftovers(folder, kTrash);
  for (const std::string& folder : {f.support, f.log}) clearLeftovers(folder, kStaging);
  // The cache's parent is the person's: only our own staging name there.
  removeTree(namesFor(joinPath(f.legacySupport, "WebKit/cache"), f.cache).staging);

  Tally tally;
  carrySupport(f, tally);
  carryLogs(f, tally);
  // Where anything stays, the earlier folders stay as they are.
  if (tally.left.empty()) removeEmptyOld(f);

  std::string from = f.legacySupport + " and " + f.legacyLog;
  if (tally.left.empty()) {
    result.outcome = CarryOver::Outcome::Carried;
    result.logLine = format("folders: carried over %d %s from %s to %s, %s and %s",
                            {tally.total, tally.total == 1 ? "item" : "items", from, f.support, f.log, f.cache});
    return result;
  }
  std::string left = tally.leftText();
  result.outcome = tally.carried == 0 ? CarryOver::Outcome::NoneCarried : CarryOver::Outcome::Partly;
  result.logLine = format("folders: carried over %d of %d items from %s; left where they were: %s",
                          {tally.carried, tally.total, from, left});
  if (tally.carried == 0) {
    result.notice =
        "Mirravel could not move its earlier settings and sign-in out of ~/Library, so it runs without them for "
        "now. "
        "Nothing was deleted; “Show logs” says what stood in the way.";
  }
  return result;
}

}  // namespace mv
