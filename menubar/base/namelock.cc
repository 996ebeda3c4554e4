#include "base/namelock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/crypto.h"

namespace mv {

NameLock holdNameLock(const std::string& name) {
  NameLock lock;
#ifdef __linux__
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A leading NUL puts the name in the abstract namespace: nothing on disk,
  // gone with the last process that listens on it.
  const std::string text = "mirravel-lock-" + b64u(sha256(name));
  std::memcpy(addr.sun_path + 1, text.data(), text.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return lock;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd.get(), 4) == 0) {
    lock.state = NameLockState::Held;
    lock.listener = std::move(fd);
    return lock;
  }
  if (errno != EADDRINUSE) return lock;
  // Whoever listens: the system tells who, as of its listen().
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0 || ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return lock;
  ucred peer{};
  socklen_t peerLen = sizeof peer;
  if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) != 0) return lock;
  lock.state = peer.uid == ::getuid() ? NameLockState::OursElsewhere : NameLockState::Squatted;
#else
  (void)name;
#endif
  return lock;
}

}  // namespace mv
