// Child processes: run and collect output, or start and wait elsewhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/spawner.h"

namespace mv {

enum class Output { Discard, Collect };

struct RunResult {
  MaybeError error;    // start failure, "exit status N" or "signal: N"; absent on success
  std::string output;  // standard output and standard error together, when collected
};

// Every tool shares the companion's life unless started with Lifetime::Own.

// Runs path with args (args[0] is not the program name) and waits for it.
RunResult runTool(const std::string& path, const std::vector<std::string>& args, Output output);

// Runs path with args for at most limit, reading its standard output (its
// standard error is dropped). A child still running at the limit, or one
// that prints more than maxOutput bytes, is killed, and that is an error.
Result<std::string> runToolLimited(const std::string& path, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, size_t maxOutput);

// Starts path with args, standard output and error going to outFd (or
// /dev/null when outFd is negative). Returns the child's pid.
Result<pid_t> startTool(const std::string& path, const std::vector<std::string>& args, int outFd,
                        Lifetime lifetime = Lifetime::Companion);

// The same with the child's whole environment given as NAME=value entries.
Result<pid_t> startTool(const std::string& path, const std::vector<std::string>& args, int outFd,
                        const std::vector<std::string>& env, Lifetime lifetime = Lifetime::Companion);

// This process's environment with name set to value, as the last entry.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

// Waits for a started child and returns how it ended.
MaybeError waitTool(pid_t pid);

// The same until deadline: a child still running then, stopped or not, is
// killed and reaped, and that is an error.
MaybeError waitTool(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The first executable file called name in the folders of PATH.
std::optional<std::string> findOnPath(const std::string& name);

std::string trimSpace(std::string_view s);

}  // namespace mv
