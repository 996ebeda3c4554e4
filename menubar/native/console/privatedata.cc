#include "native/console/privatedata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mv::native {

namespace {

// Makes the folder 0700, or narrows it; true when it was open to others.
bool privateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return false;
  struct stat st {};
  if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(path.c_str(), st.st_mode & 0700) == 0;
}

// Makes the file 0600 (an empty file is an empty database), or narrows it.
bool privateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool open = ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0;
  if (open) open = ::fchmod(fd, st.st_mode & 0600) == 0;
  ::close(fd);
  return open;
}

}  // namespace

PrivateData makePrivateData(const std::string& base, const std::string& cache) {
  PrivateData made{base + "/data", cache.empty() ? base + "/cache" : cache, base + "/cookies.sqlite", {}};
  for (const std::string& folder : {base, made.data, made.cache}) {
    if (privateFolder(folder)) made.narrowed.push_back(folder);
  }
  if (privateFile(made.cookies)) made.narrowed.push_back(made.cookies);
  return made;
}

}  // namespace mv::native
