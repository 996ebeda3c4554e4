#include "base/treemove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/netio.h"

namespace mv {

namespace {

std::string why(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool exists(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// Renames, refusing to replace anything. Where the file system cannot
// promise that, a plain rename after the caller's check has to do.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st {};
  if (exists(to, st)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

// Writes all of in's bytes to out; false with errno set on a failure.
bool pour(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// Reads up to size bytes; fewer only at the end of the file.
ssize_t readFull(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// True when the first `length` bytes of a and b are equal.
bool samePrefix(const std::string& a, const std::string& b, off_t length) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fa.get() < 0 || fb.get() < 0) return false;
  static thread_local char ba[1 << 16], bb[1 << 16];
  for (off_t left = length; left > 0;) {
    size_t want = static_cast<size_t>(std::min<off_t>(left, sizeof ba));
    if (readFull(fa.get(), ba, want) != static_cast<ssize_t>(want)) return false;
    if (readFull(fb.get(), bb, want) != static_cast<ssize_t>(want)) return false;
    if (std::memcmp(ba, bb, want) != 0) return false;
    left -= static_cast<off_t>(want);
  }
  return true;
}

std::string readLink(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  return n < 0 ? std::string() : target.substr(0, static_cast<size_t>(n));
}

bool copyFile(const std::string& from, const std::string& to, const struct stat& st, std::string& error) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return error = why("read " + from, errno), false;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return error = why("write " + to, errno), false;
  // Modification times carry meaning (the pairing marker's is read).
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (!pour(in.get(), out.get()) || ::fsync(out.get()) != 0 || ::futimens(out.get(), times) != 0) {
    return error = why("write " + to, errno), false;
  }
  if (::close(out.release()) != 0) return error = why("write " + to, errno), false;
  return true;
}

// Puts a copied source aside in one step, then removes it.
void letGo(const std::string& from, const std::string& trash) {
  if (::rename(from.c_str(), trash.c_str()) == 0) removeTree(trash);
}

MoveResult copyInto(const std::string& from, const std::string& to, const MoveNames& names) {
  removeTree(names.staging);  // an earlier copy cut short
  std::string error;
  if (!copyTree(from, names.staging, error)) {
    removeTree(names.staging);
    return {Moved::Failed, error};
  }
  if (renameNoReplace(names.staging, to) != 0) {
    int err = errno;
    removeTree(names.staging);
    if (err == EEXIST || err == ENOTEMPTY) return {Moved::InTheWay, {}};
    return {Moved::Failed, why("rename to " + to, err)};
  }
  letGo(from, names.trash);
  return {Moved::Done, {}};
}

}  // namespace

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool copyTree(const std::string& from, const std::string& to, std::string& error) {
  struct stat st {};
  if (!exists(from, st)) return error = why("read " + from, errno), false;
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st, error);
  if (S_ISLNK(st.st_mode)) {
    std::string target = readLink(from);
    if (target.empty() || ::symlink(target.c_str(), to.c_str()) != 0)
      return error = why("write " + to, errno), false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return true;  // sockets and the like carry nothing
  if (::mkdir(to.c_str(), (st.st_mode & 07777) | 0700) != 0) return error = why("write " + to, errno), false;
  for (const std::string& name : folderEntries(from)) {
    if (!copyTree(from + "/" + name, to + "/" + name, error)) return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  if ((st.st_mode & 0700) != 0700) ::chmod(to.c_str(), st.st_mode & 07777);
  return true;
}

bool removeTree(const std::string& path) {
  struct stat st {};
  if (!exists(path, st)) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : folderEntries(path)) removeTree(path + "/" + name);
    return ::rmdir(path.c_str()) == 0;
  }
  return ::unlink(path.c_str()) == 0;
}

bool sameTree(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (!exists(a, sa) || !exists(b, sb) || (sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return false;
  if (S_ISREG(sa.st_mode)) return sa.st_size == sb.st_size && samePrefix(a, b, sa.st_size);
  if (S_ISLNK(sa.st_mode)) return readLink(a) == readLink(b);
  if (!S_ISDIR(sa.st_mode)) return true;
  std::vector<std::string> names = folderEntries(a);
  if (names != folderEntries(b)) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return sameTree(a + "/" + name, b + "/" + name); });
}

MoveResult moveTree(const std::string& from, const std::string& to, const MoveNames& names) {
  struct stat st {};
  if (!exists(from, st)) return {Moved::Done, {}};
  if (exists(to, st)) {
    if (S_ISDIR(st.st_mode) && ::rmdir(to.c_str()) == 0) {
      // an empty folder made by someone before us is no obstacle
    } else if (sameTree(from, to)) {
      letGo(from, names.trash);
      return {Moved::Done, {}};
    } else {
      return {Moved::InTheWay, {}};
    }
  }
  if (renameNoReplace(from, to) == 0) return {Moved::Done, {}};
  int err = errno;
  if (err == EXDEV) return copyInto(from, to, names);
  if (err == EEXIST || err == ENOTEMPTY) return {Moved::InTheWay, {}};
  return {Moved::Failed, why("rename", err)};
}

MoveResult joinLog(const std::string& from, const std::string& to, const MoveNames& names) {
  struct stat sf {
  }, st{};
  if (!exists(from, sf)) return {Moved::Done, {}};
  if (!exists(to, st)) return moveTree(from, to, names);
  if (!S_ISREG(sf.st_mode) || !S_ISREG(st.st_mode)) return {Moved::InTheWay, {}};
  if (st.st_size >= sf.st_size && samePrefix(from, to, sf.st_size)) {
    letGo(from, names.trash);  // joined before, the removal cut short
    return {Moved::Done, {}};
  }
  removeTree(names.staging);
  UniqueFd out(
      ::open(names.staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return {Moved::Failed, why("write " + names.staging, errno)};
  bool ok = true;
  for (const std::string& part : {from, to}) {
    UniqueFd in(::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ok = ok && in.get() >= 0 && pour(in.get(), out.get());
  }
  ok = ok && ::fsync(out.get()) == 0;
  int err = errno;
  ok = ::close(out.release()) == 0 && ok;
  if (!ok || ::rename(names.staging.c_str(), to.c_str()) != 0) {
    if (ok) err = errno;
    ::unlink(names.staging.c_str());
    return {Moved::Failed, why("write " + to, err)};
  }
  letGo(from, names.trash);
  return {Moved::Done, {}};
}

}  // namespace mv
