// A single-instance lock that needs no file: a name in Linux's abstract
// socket namespace, held by listening on it for the life of the process.
// The lock of last resort, for a home where no lock file can be made and
// no socket bound (read-only, with no runtime folder).
#pragma once

#include <string>

#include "base/netio.h"

namespace mv {

enum class NameLockState {
  Held,          // this process listens on the name
  OursElsewhere, // another process of this user does
  Squatted,      // a process of another user does: it proves nothing
  Unavailable,   // no such namespace here, or no socket
};

struct NameLock {
  NameLockState state = NameLockState::Unavailable;
  UniqueFd listener;  // kept open while held
};

// name is told apart per user by the caller (the lock file's path); it is
// cut to what a socket address holds after a digest keeps it distinct.
NameLock holdNameLock(const std::string& name);

}  // namespace mv
