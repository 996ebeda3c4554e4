// The folders every part of the companion uses, resolved once at start.
#pragma once

#include <string>
#include <string_view>

namespace mv {

struct Folders {
  std::string home;     // empty when it cannot be found: the others become relative
  std::string state;    // the hub state folder
  std::string log;      // the companion's logs (and the development hub's)
  std::string support;  // the markers and the console's web data
  std::string cache;    // the web engine's cache
  std::string run;      // the single-instance lock and the local socket
  // Where an earlier version kept its files on this system; empty where
  // nothing is to be carried over (the macOS face keeps them there).
  std::string legacySupport;
  std::string legacyLog;
};

// Which layout: the macOS one under ~/Library, or the XDG base folders.
enum class FolderFace { Mac, Xdg };

#if defined(__APPLE__)
inline constexpr FolderFace kFolderFace = FolderFace::Mac;
#else
inline constexpr FolderFace kFolderFace = FolderFace::Xdg;
#endif

// The XDG variables as found; only absolute values count, the rest are
// ignored as the base folder rules say.
struct XdgVars {
  std::string dataHome;    // XDG_DATA_HOME
  std::string stateHome;   // XDG_STATE_HOME
  std::string cacheHome;   // XDG_CACHE_HOME
  std::string runtimeDir;  // XDG_RUNTIME_DIR
};
XdgVars xdgVarsFromEnv();

// HOME, else the password database's entry for this user, else empty.
std::string userHomeDir();

// Joins folder and name; an empty folder leaves the name relative.
std::string joinPath(const std::string& folder, const std::string& name);

// The paths alone; nothing is looked at on disk. Without a runtime folder
// the lock and socket live in support.
Folders resolveFolders(FolderFace face, const std::string& home, const std::string& stateDir,
                       const XdgVars& vars = {});
inline Folders resolveFolders(const std::string& home, const std::string& stateDir, const XdgVars& vars = {}) {
  return resolveFolders(kFolderFace, home, stateDir, vars);
}

// The runtime folder comes from the environment, so it is trusted only
// when it is this user's own folder, closed to others; then run is made
// in it (0700). Otherwise run falls back to support and the answer is a
// line for the log ("" when all is well).
std::string settleRunFolder(Folders& f, const std::string& runtimeDir);

// Writes data as the whole of path (mode 0644 when it is made); false on failure.
bool writeFile(const std::string& path, std::string_view data);

// Creates a folder with its missing parents, mode 0755; false on failure.
bool makeFolders(const std::string& path);

// Creates a folder with its missing parents; the folder itself is left
// to its owner alone (0700), whatever the umask. An existing folder with
// wider rights is narrowed; one owned by someone else fails. What it did:
// Failed, Made (or already private), or Narrowed, which the caller logs.
enum class PrivateFolder { Failed, Made, Narrowed };
PrivateFolder makePrivateFolder(const std::string& path);

}  // namespace mv
