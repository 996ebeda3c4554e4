/*
 * Appends timestamped lines to a log file, which the constructor first moves aside when it is too
 * large. logf opens, writes and closes under one mutex, so threads sharing a Logger take turns.
 */
#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/timefmt.h"

namespace mv {

Logger::Logger(std::string path) : path_(std::move(path)), pid_(static_cast<int>(::getpid())) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > kLogRotateAbove) {
    std::rename(path_.c_str(), (path_ + ".1").c_str());  // a failed rename is ignored
  }
}

void Logger::logf(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::lock_guard<std::mutex> lock(mu_);
  // O_APPEND puts the line at the current end even when another process wrote since the open.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = format("%s [%d] %s\n",
                            {formatRfc3339(std::chrono::system_clock::now()), pid_, format(fmt, args)});
  // One write per line keeps lines of different processes apart.
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace mv
