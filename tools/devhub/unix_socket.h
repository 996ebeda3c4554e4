#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace devhub {

using Millis = std::chrono::milliseconds;

// Fires once; every poll that watches fd() wakes up, because the pipe's write end closes.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return readFd_ >= 0; }
  int fd() const { return readFd_; }
  void trigger();
  bool triggered() const;

 private:
  mutable std::mutex mutex_;
  int readFd_ = -1;
  int writeFd_ = -1;
};

// Binds and listens on a Unix-domain stream socket (mode 0600). -1 and error on failure.
int listenUnix(const std::string& path, std::string& error);

// Connects to a Unix-domain stream socket. -1 and error on failure.
int connectUnix(const std::string& path, std::string& error);

enum class ReadStatus { Line, TooLarge, TimedOut, Closed, Stopped, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string line;  // without its newline; an unterminated last line counts when the peer closes
};

// Reads one line of at most cap bytes within limit.
ReadResult readLine(int fd, std::size_t cap, Millis limit, const StopSignal& stop);

// Reads everything until the peer closes (or limit passes); false when nothing came.
bool readUntilClosed(int fd, Millis limit, std::string& out);

// Writes all of data within limit; false on failure, time-out or stop.
bool writeAll(int fd, std::string_view data, Millis limit, const StopSignal& stop);

// Waits until the peer closes, stop fires or limit (when given) passes; input is discarded.
void waitForPeerClose(int fd, std::optional<Millis> limit, const StopSignal& stop);

// Sleeps for the time given; false when stop fired meanwhile.
bool sleepUnlessStopped(Millis duration, const StopSignal& stop);

// Counts connection threads so that shutdown can wait for all of them.
class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t max) : max_(max) {}
  // Starts work on a detached thread; false when too many run or no thread can be made.
  bool start(std::function<void()> work);
  void waitIdle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  std::size_t max_;
};

// Accepts connections until stop fires and hands each to handle on a thread of its own.
// The handler owns the descriptor and must close it.
void acceptLoop(int listenFd, const StopSignal& stop, ConnectionThreads& threads,
                const std::function<void(int)>& handle);

}  // namespace devhub
