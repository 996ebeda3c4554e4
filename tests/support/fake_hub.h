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
};

class FakeHub {
 public:
  FakeHub(std::string socketPath, FakeReply reply);
  ~FakeHub();

  std::vector<std::string> requests();
  const std::string& path() const { return path_; }

 private:
  void serve();
  std::string readLine(int fd);

  std::string path_;
  FakeReply reply_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace mvtest
