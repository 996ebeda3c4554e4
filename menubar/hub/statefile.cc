#include "hub/statefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/netio.h"

namespace mv {

FileRead readLimited(const std::string& path, size_t limit) {
  FileRead out;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    out.kind = errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unreadable;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.kind = FileRead::unreadable;
    return out;
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    out.kind = FileRead::tooLarge;
    out.size = st.st_size;
    return out;
  }
  // Plain reads, no stream: the pollers read these files several times a
  // second. A read past the size seen tells a file that grew meanwhile.
  std::string& data = out.text;
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (have > limit) {
        out.kind = FileRead::tooLarge;
        out.size = static_cast<off_t>(have);
        out.text = std::string();
        return out;
      }
      data.resize(std::min(limit + 1, data.size() * 2));
    }
    ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.kind = FileRead::unreadable;
      out.text = std::string();
      return out;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  out.kind = FileRead::read;
  // A hash only to tell one reading from another: whoever could make two
  // texts collide could as well write the text itself.
  out.print = {static_cast<off_t>(have), static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
               std::hash<std::string_view>{}(data)};
  return out;
}

}  // namespace mv
