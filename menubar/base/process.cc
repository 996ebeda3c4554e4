/*
 * Runs other programs on top of startChild and turns their endings into errors. Each start goes
 * through spawn, which builds the argument list; the run functions then read a pipe until it
 * closes and reap the child with waitTool. startTool returns the bare pid instead, leaving the
 * caller to reap it. A pid may be waited for only once, since the system can reuse it after that.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/netio.h"
#include "base/spawner.h"

extern char** environ;

namespace mv {

namespace {

// The pointers borrow the strings of path and args. That is enough because startChild returns only
// after the child has executed the program or failed to.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, int outFd,
                    bool dropErrors = false, char* const* envp = environ,
                    Lifetime lifetime = Lifetime::Companion) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return startChild({.path = path.c_str(),
                     .argv = argv.data(),
                     .envp = envp,
                     .outFd = outFd,
                     .dropErrors = dropErrors,
                     .lifetime = lifetime});
}

}  // namespace

// Reaps the child. An exit code of 3 becomes "exit status 3", death by SIGKILL "signal: 9", and
// only exit code 0 counts as success.
MaybeError waitTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{format("wait: %s", {std::strerror(errno)})};
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return Error{format("exit status %d", {WEXITSTATUS(status)})};
  }
  return Error{format("signal: %d", {WTERMSIG(status)})};
}

// Watches for the end without reaping, so the pid still belongs to this child when it is killed or
// handed to the plain waitTool.
MaybeError waitTool(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  bool late = false;
  // Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (ended.get() >= 0) {
    late = waitReady(ended.get(), POLLIN, deadline) == Ready::Late;
  } else {
    // Without pidfds: look now and then.
    for (;;) {
      // WNOWAIT leaves the ended child for waitTool to collect its status. With WNOHANG the call
      // also returns 0 while the child runs, so si_pid, cleared on each turn, tells the two apart.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        break;
      if (Clock::now() >= deadline) {
        late = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!late) return waitTool(pid);
  // SIGKILL ends a stopped child too.
  ::kill(pid, SIGKILL);
  // Reaps the killed child; how it ended is dropped in favour of the deadline error.
  waitTool(pid);
  return Error{"killed at its deadline"};
}

RunResult runTool(const std::string& path, const std::vector<std::string>& args, Output output) {
  RunResult result;
  if (output == Output::Discard) {
    auto pid = spawn(path, args, -1);
    result.error = pid ? waitTool(pid.value()) : MaybeError(pid.error());
    return result;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of unrelated children; the copies the spawner places at
  // descriptors 1 and 2 lose the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.error = Error{format("pipe: %s", {std::strerror(errno)})};
    return result;
  }
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  auto pid = spawn(path, args, writeEnd.get());
  // While our own copy of the write end stays open, the read below would never see the end of the
  // output.
  writeEnd.reset();
  if (!pid) {
    result.error = pid.error();
    return result;
  }
  char buf[4096];
  // The pipe is drained before the child is waited for: a child that fills it blocks until someone
  // reads, and would not exit.
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  result.error = waitTool(pid.value());
  return result;
}

Result<std::string> runToolLimited(const std::string& path, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit, size_t maxOutput) {
  auto deadline = Clock::now() + limit;
  int fds[2];
  // Non-blocking, so that an empty pipe makes readUntilClose wait in poll under the deadline
  // rather than inside read.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return Error{format("pipe: %s", {std::strerror(errno)})};
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  auto pid = spawn(path, args, writeEnd.get(), true);
  writeEnd.reset();
  if (!pid) return pid.error();

  ReadOutcome read = readUntilClose(readEnd.get(), deadline, maxOutput);
  // The deadline, too much output and a read error all end here, and the output gathered so far is
  // discarded.
  if (read.error) {
    ::kill(pid.value(), SIGKILL);
    waitTool(pid.value());
    return *read.error;
  }
  // A failing exit status wins over the output, even when that was read in full.
  if (auto err = waitTool(pid.value())) return *err;
  return std::move(read.data);
}

Result<pid_t> startTool(const std::string& path, const std::vector<std::string>& args, int outFd,
                        Lifetime lifetime) {
  return spawn(path, args, outFd, false, environ, lifetime);
}

Result<pid_t> startTool(const std::string& path, const std::vector<std::string>& args, int outFd,
                        const std::vector<std::string>& env, Lifetime lifetime) {
  // Borrows from env, which only has to outlive the start, as in spawn.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return spawn(path, args, outFd, false, envp.data(), lifetime);
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  // The "=" belongs to the prefix, so setting PATH does not remove an entry such as PATHEXT=x.
  std::string prefix = name + "=";
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    // An empty entry stands for the current folder: ":/usr/bin" tries "./name" first. For the last
    // entry colon is npos, and substr takes all that is left.
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    // Folders can pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// For "  a b \n" first is 2 and last is 4, so 3 characters remain, "a b"; inner spaces stay. Text
// of nothing but white space gives an empty string.
std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace mv
