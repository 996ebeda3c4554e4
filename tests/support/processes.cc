/*
 * Starts a child with its standard output on a pipe and follows it by polling, with no thread of
 * its own. drain is the one reader of the pipe and appends to buffered_; wait is the one place
 * that reaps the child and fills status_. The other methods build on these two, so output is
 * collected even while a test only waits for the end.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mvtest {

Process::Process(const std::string& path, const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Names in env are left out here and added below only if they have a value: nullopt for
    // DISPLAY drops it, a value for HOME replaces the inherited one without a duplicate.
    if (!env.count(name)) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) envStrings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp, argv;
  // Pointers are taken only once envStrings is complete, since a push_back could move the strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptor 1, so the child keeps just that copy. The parent must
  // close its own write end below, or end of file would never arrive.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  int err = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (err != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(err));
}

Process::~Process() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
  ::close(out_);
}

void Process::drain(int timeoutMs) {
  // Once the child has closed its output, poll would return at once for
  // ever: wait out the time instead of spinning.
  if (outClosed_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return;
  }
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(out_, buf, sizeof buf);
  if (n > 0) buffered_.append(buf, static_cast<size_t>(n));
  if (n == 0 || (n < 0 && errno != EINTR)) outClosed_ = true;
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // Tested after waitpid, so a limit of 0 still asks once; running relies on that.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Paces the loop and also empties the pipe: a child blocked on a full one would never end.
    drain(10);
  }
  return status_;
}

bool Process::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void Process::signal(int sig) {
  // Once reaped, the pid may belong to another process.
  if (!status_) ::kill(pid_, sig);
}

bool Process::waitForLine(const std::string& line, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The newline in front lets the first line match; the one behind rejects a line still
    // arriving. "ready" does not match "already".
    if (("\n" + buffered_).find("\n" + line + "\n") != std::string::npos) return true;
    drain(50);
  }
  return false;
}

std::string Process::output() {
  if (status_) {
    for (;;) {
      size_t before = buffered_.size();
      drain(0);
      if (buffered_.size() == before) break;
    }
  }
  return buffered_;
}

int devhubCtl(const std::string& binDir, const std::string& state, const std::vector<std::string>& args,
              const EnvChanges& env) {
  std::vector<std::string> all = {"ctl", "--state", state};
  all.insert(all.end(), args.begin(), args.end());
  Process p(binDir + "/mirravel-devhub", all, env);
  return p.wait(std::chrono::seconds(10)).value_or(-1);
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tried before the deadline is looked at, so even a limit of 0 tests cond once.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mvtest
