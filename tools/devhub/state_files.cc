/*
 * Writes files either whole or deliberately cut short, reads them back, and prepares the folder
 * that holds them. The whole-file path fills a hidden temporary file and renames it over the
 * target, so a reader sees the old content or the new; the torn path truncates the target in
 * place. Failed writes return false with a text built from errno.
 */
#include "state_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace devhub {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& content, std::string& error) {
  static std::atomic<unsigned> counter{0};
  // The pid keeps processes apart and the counter keeps calls within one apart: process 42 writing
  // /d/state.json first uses /d/.state.json.tmp-42-0. Staying in the target's folder lets rename
  // replace it in one step.
  const std::string temp = folderOf(path) + "/." + baseName(path) + ".tmp-" +
                           std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = systemError("create " + temp);
    return false;
  }
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, content);
  // Built before close, which may overwrite errno.
  if (!written) error = systemError("write " + temp);
  if (::close(fd) != 0 && written) {
    error = systemError("close " + temp);
    ::unlink(temp.c_str());
    return false;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = systemError("rename " + temp + " to " + path);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool writeTornFile(const std::string& path, const std::string& content, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // open applies its mode only to a new file, so fchmod narrows one that already exists.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    error = systemError("open " + path);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Integer halving: 101 bytes of content leave 50 in the file.
  const bool written = writeAll(fd, content.substr(0, content.size() / 2));
  if (!written) error = systemError("write " + path);
  ::close(fd);
  return written;
}

bool makePrivateFolder(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "empty folder name";
    return false;
  }
  // Creates each level in turn: "/a/b" makes "/a" with 0755, then "/a/b" with 0700. Starting at 1
  // skips a leading slash.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), pos == path.size() ? 0700 : 0755) != 0 && errno != EEXIST) {
      error = systemError("create " + part);
      return false;
    }
  }
  struct stat info {};
  // EEXIST above also covers a plain file of that name, hence the type check.
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  // Drops group and other access but keeps the owner's bits: 0750 becomes 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    error = systemError("narrow " + path);
    return false;
  }
  return true;
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  // An empty file still counts as read: out becomes empty and the result is true.
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

}  // namespace devhub
