// The companion's plain-text log: one line per call, "TIME [PID] MESSAGE\n".
// The file is reopened for every line, so a log moved aside by another
// process's rotation simply starts again. Logging never fails visibly.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"

namespace mv {

inline constexpr long long kLogRotateAbove = 2'097'152;

class Logger {
 public:
  // Opening rotates path to path + ".1" when it is larger than kLogRotateAbove.
  explicit Logger(std::string path);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void logf(std::string_view fmt, std::initializer_list<FormatArg> args = {});

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int pid_;
  std::mutex mu_;  // keeps one process's lines whole and in call order
};

}  // namespace mv
