// Child processes for integration tests: start with an environment of the
// test's choosing, read their output, wait with a time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mvtest {

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Process {
 public:
  Process(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nullopt when it has not ended within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void signal(int sig);
  // Reads standard output until a line equal to line arrives or the limit passes.
  bool waitForLine(const std::string& line, std::chrono::milliseconds limit);
  // All of standard output read so far (after the process ended: all of it).
  std::string output();

 private:
  void drain(int timeoutMs);

  pid_t pid_ = -1;
  int out_ = -1;
  bool outClosed_ = false;  // the child closed its end
  std::optional<int> status_;
  std::string buffered_;
};

// Runs "mirravel-devhub ctl --state STATE ARGS..." from binDir and returns
// its exit status (0: the development hub answered ok; -1: no end in 10 s).
int devhubCtl(const std::string& binDir, const std::string& state, const std::vector<std::string>& args,
              const EnvChanges& env = {});

// Polls cond every 20 ms until it holds or the limit passes.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// Gone, or a zombie left to whoever reaps orphans on this machine.
inline bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace mvtest
