#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/timefmt.h"

namespace mv {

Logger::Logger(std::string path) : path_(std::move(path)), pid_(static_cast<int>(::getpid())) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > kLogRotateAbove) {
    std::rename(path_.c_str(), (path_ + ".1").c_str());  // a failed rename is ignored
  }
}

namespace {

// Whether the file open for appending at fd is empty or ends with a newline.
bool endsLine(int fd) {
  int reader = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return true;
  struct stat st {};
  char last = '\n';
  if (::fstat(reader, &st) == 0 && st.st_size > 0 && ::pread(reader, &last, 1, st.st_size - 1) != 1) last = '\n';
  ::close(reader);
  return last == '\n';
}

}  // namespace

bool Logger::append(int fd, const std::string& text, int& err) {
  // One write per line keeps lines of different processes apart.
  ssize_t n = ::write(fd, text.data(), text.size());
  if (n == static_cast<ssize_t>(text.size())) return true;
  // A short write means the file system ran out of room mid-line.
  err = n < 0 ? errno : ENOSPC;
  if (n > 0) cut_ = true;
  return false;
}

void Logger::tellLost(int err) {
  std::string note = "mirravel-desktop: cannot write the log " + path_ + " (" + std::strerror(err) +
                     "); its lines are lost until it takes them again\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, note.data(), note.size());
}

void Logger::logf(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string stamp = formatRfc3339(std::chrono::system_clock::now());
  std::string line = format("%s [%d] %s\n", {stamp, pid_, format(fmt, args)});
  int err = 0;
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
  } else {
    std::string text;
    if (lost_ > 0) {
      // A line of ours cut off by the full disk is ended first, unless
      // another process's line ended it meanwhile.
      if (cut_ && !endsLine(fd)) text = "\n";
      text += format("%s [%d] log: %d lines lost while the log could not be written\n", {stamp, pid_, lost_});
    }
    text += line;
    bool written = append(fd, text, err);
    ::close(fd);
    if (written) {
      lost_ = 0;
      cut_ = false;
      return;
    }
  }
  if (lost_++ == 0) tellLost(err);
}

}  // namespace mv
