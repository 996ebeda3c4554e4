// A TCP connection to a port on 127.0.0.1, for tests of loopback servers.
#pragma once

namespace mvtest {

// The connected socket, or -1.
int connectLoopback(int port);

}  // namespace mvtest
