#include "native/console/downloads/downloadclaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "native/console/downloads/downloadname.h"

namespace mv::native {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Short, so that WebKit's own suffixes always fit.
constexpr char kWorkFolderPrefix[] = ".mirravel-download-";
constexpr char kWorkFolderPattern[] = ".mirravel-download-XXXXXX";
constexpr char kWorkFileName[] = "download";

// Within this process, a folder is locked before a clearing can see it.
std::mutex& workFolderMaking() {
  static std::mutex mu;
  return mu;
}

// The folder's lock, taken without waiting; held while the result lives.
std::shared_ptr<void> lockFolder(int dirFd, const char* name) {
  int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<void>(new int(fd), [](void* p) {
    auto* held = static_cast<int*>(p);
    ::close(*held);
    delete held;
  });
}

// Removes what lies in the open folder fd (WebKit's files only: a folder
// inside stays, and so does fd's folder then); closes fd.
void emptyFolder(int fd) {
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(entries)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(entries);
}

// mkdtemp's names: the prefix and six letters or digits.
bool workFolderName(const std::string& name) {
  size_t prefix = sizeof kWorkFolderPrefix - 1;
  if (name.size() != prefix + 6 || name.compare(0, prefix, kWorkFolderPrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    if (!g_ascii_isalnum(name[i])) return false;
  }
  return true;
}

std::string failure(const std::string& suggested, const std::string& why) {
  std::string name = downloadName(suggested, [](const std::string&) { return false; });
  return "Cannot save “" + name + "” in the Downloads folder: " + why;
}

// Gives the file its name unless that name exists. Where the file system
// cannot rename that way, a hard link does the same: it too refuses an
// existing name.
int moveWithoutReplacing(int fromDir, const char* from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from, toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(fromDir, from, toDir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(fromDir, from, 0);
  return 0;
}

}  // namespace

DownloadWork startDownloadWork(const std::string& downloads, const std::string& suggested) {
  std::string pattern = downloads + "/" + kWorkFolderPattern;
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  std::lock_guard<std::mutex> making(workFolderMaking());
  if (!::mkdtemp(path.data())) return {"", "", failure(suggested, downloads + ": " + std::strerror(errno)), nullptr};
  std::string folder = path.data();
  return {folder, folder + "/" + kWorkFileName, "", lockFolder(AT_FDCWD, folder.c_str())};
}

DownloadClaim finishDownloadWork(const DownloadWork& work, const std::string& downloads,
                                 const std::string& suggested) {
  DownloadClaim claim;
  Fd dir(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd own(::open(work.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 || own.get() < 0) {
    claim.error = failure(suggested, std::strerror(errno));
  } else {
    std::string tried;
    // A name taken between the choice and the move sends us to the next;
    // a few rounds are plenty against anything but a deliberate race.
    for (int round = 0; round < 8; ++round) {
      std::string name = downloadName(suggested, [&](const std::string& candidate) {
        struct stat st;
        return ::fstatat(dir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      });
      int err = moveWithoutReplacing(own.get(), kWorkFileName, dir.get(), name);
      if (err == 0) {
        claim.path = downloads + "/" + name;
        break;
      }
      if (err != EEXIST || name == tried) {
        claim.error = failure(suggested, name + ": " + std::strerror(err));
        break;
      }
      tried = name;
    }
    if (claim.path.empty() && claim.error.empty()) claim.error = failure(suggested, std::strerror(EEXIST));
  }
  dropDownloadWork(work);
  return claim;
}

void dropDownloadWork(const DownloadWork& work) {
  if (work.folder.empty()) return;
  int fd = ::open(work.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  emptyFolder(fd);
  ::rmdir(work.folder.c_str());
}

int clearStaleDownloadWork(const std::string& downloads) {
  Fd dir(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  int listFd = ::dup(dir.get());
  DIR* entries = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!entries) {
    if (listFd >= 0) ::close(listFd);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(entries)) {
    if (workFolderName(entry->d_name)) names.push_back(entry->d_name);
  }
  ::closedir(entries);
  int cleared = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    std::lock_guard<std::mutex> making(workFolderMaking());
    std::shared_ptr<void> lock = lockFolder(dir.get(), name.c_str());
    if (!lock) continue;  // a running download's
    int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    emptyFolder(fd);
    if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) ++cleared;
  }
  return cleared;
}

std::string userDownloadsPath() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
}

std::string userDownloadsFolder() {
  std::string folder = userDownloadsPath();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return "";
  return folder;
}

}  // namespace mv::native
