#pragma once

#include "json_util.h"

#include <mutex>
#include <string>

namespace devhub {

// Appends one JSON line per entry: the control requests to journal.jsonl, what
// the console page saw to page.jsonl. Each line goes out
// in one write, so a test that reads the file never sees half a line from us.
class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  bool open(const std::string& path, std::string& error);
  void append(const json& entry);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace devhub
