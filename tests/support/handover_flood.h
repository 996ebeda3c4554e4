// Another local user's flood against the hand-over listener, and one real
// hand-over timed from connect to the whole answer: for the flood tests and
// bench/handover_flood_bench.cc.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

// Opens count connections to port without waiting for them, every other
// one holding half a request and the rest nothing, and opens one again
// whenever the server closes it, until destroyed. Needs count descriptors.
class Flood {
 public:
  Flood(int port, size_t count);
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Connections whose handshake has finished and that the server has not closed.
  size_t held() const { return held_; }
  // Of the count, how many have finished a handshake at least once: all of
  // them once the flood is fully up, though the server has closed some since.
  size_t connectedOnce() const { return connectedOnce_; }

 private:
  int open(size_t i);
  void run();

  int port_;
  std::vector<int> fds_;
  std::vector<bool> connected_;
  std::vector<bool> everConnected_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> held_{0};
  std::atomic<size_t> connectedOnce_{0};
  std::thread thread_;
};

struct HandOverExchange {
  int status = 0;  // 0: no whole answer within the limit
  std::chrono::steady_clock::duration took{};
};

// A browser's request to /approve with the listener's hash; gives up after limit.
HandOverExchange handOver(int port, const std::string& hash, std::chrono::milliseconds limit);

// How many descriptors the process pid has open.
size_t openDescriptors(pid_t pid);

}  // namespace mvtest
