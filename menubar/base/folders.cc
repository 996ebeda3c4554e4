/*
 * Works out where the companion keeps its files and makes folders on disk. resolveFolders only
 * builds paths; settleRunFolder comes after it, because it checks the runtime folder on disk and
 * may point run back at support. It makes the run folder through makePrivateFolder, which leaves
 * missing parents to makeFolders.
 */
#include "base/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace mv {

std::string userHomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found null, so both are tested. pw_dir points into buf
  // and is copied into the returned string before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

namespace {

// An XDG variable counts only when it holds an absolute path.
std::string absoluteOr(const std::string& value, const std::string& fallback) {
  return !value.empty() && value.front() == '/' ? value : fallback;
}

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

XdgVars xdgVarsFromEnv() {
  return XdgVars{envValue("XDG_DATA_HOME"), envValue("XDG_STATE_HOME"), envValue("XDG_CACHE_HOME"),
                 envValue("XDG_RUNTIME_DIR")};
}

Folders resolveFolders(FolderFace face, const std::string& home, const std::string& stateDir,
                       const XdgVars& vars) {
  std::string macLog = joinPath(home, "Library/Logs/Mirravel");
  std::string macSupport = joinPath(home, "Library/Application Support/Mirravel");
  Folders f;
  f.home = home;
  f.state = stateDir;
  if (face == FolderFace::Mac) {
    f.log = macLog;
    f.support = macSupport;
    f.cache = joinPath(macSupport, "WebKit/cache");
    f.run = macSupport;
    return f;
  }
  f.support = joinPath(absoluteOr(vars.dataHome, joinPath(home, ".local/share")), "mirravel");
  f.log = joinPath(absoluteOr(vars.stateHome, joinPath(home, ".local/state")), "mirravel");
  f.cache = joinPath(absoluteOr(vars.cacheHome, joinPath(home, ".cache")), "mirravel");
  std::string runtime = absoluteOr(vars.runtimeDir, "");
  // An unset or relative XDG_RUNTIME_DIR leaves run equal to support, which settleRunFolder takes
  // as nothing to check.
  f.run = runtime.empty() ? f.support : joinPath(runtime, "mirravel");
  f.legacySupport = macSupport;
  f.legacyLog = macLog;
  return f;
}

std::string settleRunFolder(Folders& f, const std::string& runtimeDir) {
  if (f.run == f.support) return {};
  struct stat st {};
  // lstat does not follow a link in the last component, so a link fails S_ISDIR. The mask 077
  // holds the group and other bits: 0700 passes, 0750 leaves 050 and fails.
  bool trusted = ::lstat(runtimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                 (st.st_mode & 077) == 0;
  if (trusted) trusted = makePrivateFolder(f.run) != PrivateFolder::Failed;
  if (trusted) return {};
  std::string untrusted = f.run;
  f.run = f.support;
  return "folders: " + untrusted + " is not this user's private runtime folder; the lock and the socket are in " +
         f.support;
}

bool writeFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

bool makeFolders(const std::string& path) {
  if (path.empty()) return false;
  // For "/a/b" this makes "/a", then "/a/b". The search starts at 1 to step over the root slash,
  // and npos makes substr return the whole path for the last round.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  // mkdir also answers EEXIST for a plain file, so the end result is checked to be a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PrivateFolder makePrivateFolder(const std::string& path) {
  if (path.empty()) return PrivateFolder::Failed;
  // The parents as usual; the folder itself never open to others, even briefly.
  if (size_t slash = path.find_last_of('/'); slash != std::string::npos && slash > 0) {
    if (!makeFolders(path.substr(0, slash))) return PrivateFolder::Failed;
  }
  bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return PrivateFolder::Failed;
  // The folder itself, not a link to somewhere else.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return PrivateFolder::Failed;
  }
  if ((st.st_mode & 077) == 0) return PrivateFolder::Made;
  // The mask only takes rights away: 0755 becomes 0700, and 0555 becomes 0500.
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return PrivateFolder::Failed;
  // Narrowed is kept for a folder that was there before this call.
  return made ? PrivateFolder::Made : PrivateFolder::Narrowed;
}

}  // namespace mv
