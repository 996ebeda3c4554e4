#include "native/console/downloads/downloadclaim.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr char kWorkFolderPattern[] = ".mirravel-download-XXXXXX";
constexpr char kWorkFileName[] = "download";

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
  if (!::mkdtemp(path.data())) return {"", "", failure(suggested, downloads + ": " + std::strerror(errno))};
  std::string folder = path.data();
  return {folder, folder + "/" + kWorkFileName, ""};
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
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return;
  }
  // Only WebKit's own files lie here: the file, its work file and backup.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(entries)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) ::unlinkat(fd, name.c_str(), 0);
  ::closedir(entries);
  ::rmdir(work.folder.c_str());
}

std::string userDownloadsFolder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return "";
  return folder;
}

}  // namespace mv::native
