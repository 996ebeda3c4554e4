// One of the hub's state files, read so that a file caught half-written,
// or one that no longer decodes, changes nothing: the last good reading
// stands until the file reads the same twice. Files are known by size,
// modification time and a hash, never by keeping their text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"

namespace mv {

// The hub's state files carry a few hundred bytes; more is refused unread.
inline constexpr size_t kMaxStateFile = 1u << 20;

struct FileFingerprint {
  off_t size = 0;
  int64_t modifiedNs = 0;
  size_t hash = 0;
  bool operator==(const FileFingerprint&) const = default;
};

struct FileRead {
  enum Kind { missing, unreadable, tooLarge, read } kind = missing;
  std::string text;       // for read
  off_t size = 0;         // for tooLarge
  FileFingerprint print;  // for read
};

// Reads the file whole when it holds at most limit bytes.
FileRead readLimited(const std::string& path, size_t limit);

// The reading of one state file. decode gives nullopt for a text that
// cannot be decoded; missing is what a missing file says.
template <class T>
class SteadyFile {
 public:
  struct Reading {
    T value;
    bool unknown = false;  // the file could not be decoded: value is the last good reading's, or missing
  };

  SteadyFile(std::string path, T missing) : path_(std::move(path)), missing_(std::move(missing)) {}

  Reading read(const std::function<std::optional<T>(const std::string&)>& decode, Logger* log) {
    FileRead file = readLimited(path_, kMaxStateFile);
    std::unique_lock<std::mutex> lock(mu_);
    if (file.kind == FileRead::tooLarge) {
      if (!refusedSaid_ && log) {
        log->logf("hub state: %s holds %d bytes, more than %d: not read",
                  {path_, static_cast<long long>(file.size), static_cast<long long>(kMaxStateFile)});
      }
      refusedSaid_ = true;
    } else {
      refusedSaid_ = false;
    }
    if (file.kind == FileRead::missing) {
      good_.reset();
      candidate_.reset();
      doubt_ = false;
      return {missing_, false};
    }
    if (file.kind != FileRead::read) return doubtful();
    if (good_ && good_->first == file.print) {  // agrees with the last good reading
      doubt_ = false;
      candidate_.reset();
      return {good_->second, false};
    }
    if (doubt_ && candidate_ && candidate_->first == file.print) {  // read the same twice
      good_ = std::move(candidate_);
      candidate_.reset();
      doubt_ = false;
      return {good_->second, false};
    }
    lock.unlock();
    std::optional<T> value = decode(file.text);
    lock.lock();
    if (!value) return doubtful();
    if (doubt_) {
      candidate_.emplace(file.print, std::move(*value));
      return kept();
    }
    good_.emplace(file.print, *value);
    return {std::move(*value), false};
  }

 private:
  // A file that cannot be decoded may be in the middle of a rewrite: what
  // it reads next is believed only once it reads the same twice.
  Reading doubtful() {
    doubt_ = true;
    candidate_.reset();
    return kept();
  }
  Reading kept() const { return {good_ ? good_->second : missing_, true}; }

  const std::string path_;
  const T missing_;
  std::mutex mu_;
  // Guarded by mu_:
  std::optional<std::pair<FileFingerprint, T>> good_, candidate_;
  bool doubt_ = false;
  bool refusedSaid_ = false;  // an oversized file is logged once, until it shrinks
};

}  // namespace mv
