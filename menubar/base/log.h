// The companion's plain-text log: one line per call, "TIME [PID] MESSAGE\n".
// The file is reopened for every line, so a log moved aside by another
// process's rotation simply starts again. Logging never fails visibly: a
// line that cannot be written (a full disk, a folder that takes no files)
// is dropped, standard error hears of the first one, and the first line
// written afterwards is preceded by the count of lines lost.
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
  // Writes text as one write; false when it did not all reach the file.
  bool append(int fd, const std::string& text, int& err);
  void tellLost(int err);

  std::string path_;
  int pid_;
  std::mutex mu_;  // keeps one process's lines whole and in call order
  long long lost_ = 0;  // lines dropped since the last one written
  bool cut_ = false;    // the file may end inside a line of ours
};

}  // namespace mv
