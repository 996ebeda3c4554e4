// A TCP listener on 127.0.0.1 that serves each connection on a thread of
// its own.
#pragma once

#include <functional>
#include <memory>

#include "base/errors.h"

namespace mv {

class TcpServer {
 public:
  // Runs on the connection's thread, as many at once as connections; the
  // server shuts the connection down and closes it afterwards.
  using Serve = std::function<void(int fd)>;

  // Bound to a port the system picks and listening; nothing is accepted
  // before start, so the caller can learn the port first.
  static Result<std::unique_ptr<TcpServer>> listenLoopback();
  ~TcpServer();

  int port() const;
  // Starts the accepting thread; once only.
  void start(Serve serve);
  // Stops accepting and waits for every connection to end.
  void stop();

 private:
  struct State;
  explicit TcpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mv
