#include "native/console/recovery/serveranswers.h"

#include <fcntl.h>
#include <glib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/netio.h"
#include "native/glibptr.h"

namespace mv::native {

namespace {

bool connects(const addrinfo* address, std::chrono::milliseconds limit) {
  int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t size = sizeof error;
      ok = waitReady(fd, POLLOUT, Clock::now() + limit) == Ready::Yes &&
           getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

bool serverAnswers(const std::string& host, int port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool ok = false;
  for (const addrinfo* address = found; address && !ok; address = address->ai_next) ok = connects(address, limit);
  freeaddrinfo(found);
  return ok;
}

ProbeTarget probeTarget(const std::string& home) {
  ProbeTarget target;
  GUriRef owned(g_uri_parse(home.c_str(), G_URI_FLAGS_NONE, nullptr));
  GUri* uri = owned.get();
  if (!uri) return target;
  if (const char* host = g_uri_get_host(uri)) target.host = host;
  const char* scheme = g_uri_get_scheme(uri);
  if (int port = g_uri_get_port(uri); port > 0) {
    target.port = port;
  } else if (scheme && g_ascii_strcasecmp(scheme, "http") == 0) {
    target.port = 80;
  }
  return target;
}

std::optional<int> testWakeDelay(const char* value) {
  if (!value) return std::nullopt;
  // Read as a number's leading integer is read: spaces, then a sign, then digits.
  const char* p = value;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long seconds = 0;
  if (negative || *p < '0' || *p > '9') return std::nullopt;
  while (*p >= '0' && *p <= '9' && seconds < INT_MAX / 10) seconds = seconds * 10 + (*p++ - '0');
  if (seconds <= 0) return std::nullopt;
  return static_cast<int>(seconds);
}

}  // namespace mv::native
