// The one-time carry-over of the folders an earlier version kept under
// ~/Library on this system to the ones it uses now. It runs at start,
// before anything is read from them, and is safe to cut short at any
// point: the next start finishes it. Two starts at once carry over once.
#pragma once

#include <string>

#include "base/folders.h"

namespace mv {

struct CarryOver {
  enum class Outcome {
    Nothing,      // no earlier folders
    Carried,      // every item moved; the earlier folders are gone
    Partly,       // some items stay where they were (the log line names them)
    NoneCarried,  // nothing could be moved: the companion runs without it
    OldRunning,   // an earlier version runs from them: left alone for now
  };
  Outcome outcome = Outcome::Nothing;
  std::string logLine;    // one line for the log; empty for Nothing
  std::string notice;     // the notification's text when nothing was carried
  std::string oldSocket;  // OldRunning: where the running earlier version listens
};

// Uses f.run for its own lock, so settle the run folder and make the
// new folders first.
CarryOver carryOver(const Folders& f);

inline constexpr char kCarryOverTitle[] = "Mirravel — earlier files not moved";

}  // namespace mv
