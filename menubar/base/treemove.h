// Moving a file or a folder tree to another place, maybe on another file
// system, so that an interruption at any point loses nothing: the next
// attempt finds either the source whole, or the target whole beside a
// source that is its copy, or a source already put aside for removal.
#pragma once

#include <string>
#include <vector>

namespace mv {

enum class Moved {
  Done,      // the target holds it now; the source is gone
  InTheWay,  // something else stands at the target: nothing was touched
  Failed,    // it could not be written (error says why): the source is as it was
};

struct MoveResult {
  Moved what;
  std::string error;
};

// Where a move keeps its unfinished parts: staging (beside the target, the
// copy until it is whole) and trash (beside the source, the source once
// copied, until it is removed). Both must be free names for the caller.
struct MoveNames {
  std::string staging;
  std::string trash;
};

// Moves from to `to`: renamed where one file system holds both, else
// copied to staging, renamed into place, and the source put in trash and
// removed. An empty folder at `to` is no obstacle; a target equal to the
// source (an earlier move cut short) lets the source go.
MoveResult moveTree(const std::string& from, const std::string& to, const MoveNames& names);

// For logs: from's lines go before to's. The joined file is written at
// staging and renamed over to; a to that already begins with from is
// taken as joined.
MoveResult joinLog(const std::string& from, const std::string& to, const MoveNames& names);

// Copies a tree: folders, regular files with their modes, symbolic links
// as links; anything else is left out. False with error on the first failure.
bool copyTree(const std::string& from, const std::string& to, std::string& error);

// Removes a tree, never following a link; false when anything stays.
bool removeTree(const std::string& path);

// True when both trees hold the same names, kinds, bytes and links.
bool sameTree(const std::string& a, const std::string& b);

// The names in a folder ("." and ".." left out), sorted; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& path);

}  // namespace mv
