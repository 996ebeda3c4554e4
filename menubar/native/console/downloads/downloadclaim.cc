#include "native/console/downloads/downloadclaim.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// O_EXCL refuses any name that exists, a dangling symbolic link included.
int createExclusive(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  return fd >= 0 ? 0 : errno;
}

std::string failure(const std::string& name, const std::string& file, int err) {
  return "Cannot save “" + name + "” in the Downloads folder: " + file + ": " + std::strerror(err);
}

}  // namespace

DownloadClaim claimDownload(const std::string& folder, const std::string& suggested) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return {"", "Cannot open the Downloads folder " + folder + ": " + std::strerror(errno)};
  std::string name = downloadName(suggested, [&](const std::string& candidate) {
    struct stat st;
    return ::fstatat(dir.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  });
  std::vector<std::string> made;
  for (const std::string& file : {name, name + kWorkSuffix, name + kBackupSuffix}) {
    if (int err = createExclusive(dir.get(), file)) {
      for (const std::string& m : made) ::unlinkat(dir.get(), m.c_str(), 0);
      return {"", failure(name, file, err)};
    }
    made.push_back(file);
  }
  return {folder + "/" + name, ""};
}

void releaseWorkFile(const std::string& path) {
  for (const char* suffix : {kWorkSuffix, kBackupSuffix}) {
    std::string left = path + suffix;
    struct stat st;
    // Only the empty file the claim made; never a link someone put in its place.
    if (::lstat(left.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(left.c_str());
  }
}

std::string userDownloadsFolder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = xdg && *xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return "";
  return folder;
}

}  // namespace mv::native
