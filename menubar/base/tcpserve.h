// A listener on 127.0.0.1 that reads one HTTP request head per connection
// and writes one answer, every connection on a single thread: a flood of
// connections costs descriptors up to a cap and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace mv {

struct TcpLimits {
  std::chrono::milliseconds firstByte;  // from accept to the first byte
  std::chrono::milliseconds head;       // from accept to the end of the head
  std::chrono::milliseconds write;      // for the whole answer
  size_t headBytes;                     // the head's size limit
  // Open at once; when full, the oldest still unanswered is dropped.
  // 0: connectionCap() of the open-file limit at listen.
  size_t connections = 0;
};

// A quarter of the open-file limit, at most 256: the rest stays for the
// windows, the web engine and everything else the process opens.
size_t connectionCap(unsigned long long openFileLimit);

class TcpServer {
 public:
  // Given a head (everything before its blank line), the answer's bytes.
  // Runs on the server's thread, one head at a time, so it must not block.
  using Answer = std::function<std::string(std::string_view head)>;

  // Bound to a port the system picks and listening; nothing is accepted
  // before start, so the caller can learn the port first.
  static Result<std::unique_ptr<TcpServer>> listenLoopback(const TcpLimits& limits);
  ~TcpServer();

  int port() const;
  size_t capacity() const;
  // Starts the serving thread; once only.
  void start(Answer answer);
  // Stops serving: the thread ends and every open connection is closed.
  void stop();

 private:
  struct State;
  explicit TcpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mv
