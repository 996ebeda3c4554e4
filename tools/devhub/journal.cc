#include "journal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devhub {

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A journal from an earlier run may be open to others.
  if (fd_ < 0 || ::fchmod(fd_, 0600) != 0) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void Journal::append(const json& entry) {
  // The text is built before locking, so other threads wait only for the write itself.
  const std::string line = dumpJson(entry) + "\n";
  // Held across the whole loop, so another thread's line can't land inside one that needs several
  // writes.
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t done = 0;
  while (fd_ >= 0 && done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a journal that can't be written must not stop the hub
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace devhub
