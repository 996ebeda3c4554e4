// Starting child processes, all from one thread that lives as long as the
// process, so that a child tied to our life learns of our end and of
// nothing else: the kernel sends the death signal when the thread that
// started a child ends, and the threads that ask for tools come and go.
#pragma once

#include <sys/types.h>

#include "base/errors.h"

namespace mv {

// Whose life a child shares.
enum class Lifetime {
  Companion,  // killed when this process ends, however it ends (a dialog, a query)
  Own,        // lives on: a hand-over to the person's programs (browser, files, notifications)
};

struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;  // null-terminated, argv[0] the program's name
  char* const* envp = nullptr;  // null-terminated
  int outFd = -1;               // standard output (and error); -1: /dev/null
  bool dropErrors = false;      // standard error to /dev/null even with outFd
  Lifetime lifetime = Lifetime::Companion;
};

// Starts the child with default signal handling, nothing blocked and
// standard input from /dev/null. Returns its pid.
Result<pid_t> startChild(const ChildPlan& plan);

}  // namespace mv
