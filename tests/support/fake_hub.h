// A scripted peer on a real Unix socket: for each connection it reads the
// request line, records it, and answers with the bytes it was given.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

struct FakeReply {
  std::string bytes;                          // written after the request line
  bool close = true;                          // close after writing; else hold it open
  std::chrono::milliseconds holdOpen{0};      // how long to hold it when not closing
  bool readRequest = true;                    // read the request line first
  size_t padding = 0;                         // then this many 'x', made as they go
  std::string tail = {};                      // and these bytes
};

class FakeHub {
 public:
  FakeHub(std::string socketPath, FakeReply reply);
  ~FakeHub();

  std::vector<std::string> requests();
  // Bytes the last connection took before it ended or closed.
  size_t sent() const { return sent_.load(); }
  const std::string& path() const { return path_; }

 private:
  void serve();
  bool sendAll(int fd, const char* data, size_t size, size_t& sent);
  std::string readLine(int fd);

  std::string path_;
  FakeReply reply_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> sent_{0};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace mvtest
