// TCP on 127.0.0.1, for tests of loopback servers and of what meets one
// that never answers.
#pragma once

namespace mvtest {

// The connected socket, or -1.
int connectLoopback(int port);

// A socket listening on a free loopback port that never accepts: a
// connection there is made and then hears nothing. Once the object is
// gone, nothing listens on port.
struct SilentPort {
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int fd = -1;
  int port = 0;
};

}  // namespace mvtest
