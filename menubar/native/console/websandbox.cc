/*
 * Finds out by a trial run whether bwrap can build its namespaces here, and turns on WebKit's
 * sandbox only if it can. startSandbox asks the probe set by setSandboxProbe, or probeSandbox when
 * none is set. Throughout, an empty string means success and any other text is the reason for the
 * log. probeSandbox blocks its caller while the child runs.
 */
#include "native/console/websandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/netio.h"

extern char** environ;

namespace mv::native {

namespace {

SandboxProbe& chosenProbe() {
  static SandboxProbe probe;  // main thread only
  return probe;
}

// The first line bwrap or the proxy wrote, for the log.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  return line.size() > 200 ? line.substr(0, 200) : line;
}

}  // namespace

std::string probeSandbox(const std::string& bwrap, const std::string& proxy, int limitMs) {
  if (::access(bwrap.c_str(), X_OK) != 0) return bwrap + ": " + std::strerror(errno);
  if (::access(proxy.c_str(), X_OK) != 0) return proxy + ": " + std::strerror(errno);
  std::vector<std::string> args = {bwrap,     "--unshare-user", "--unshare-all", "--die-with-parent", "--ro-bind",
                                   "/",       "/",              "--proc",        "/proc",             "--dev",
                                   "/dev",    proxy,            "--version"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change or go away before the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // The child's copies on 1 and 2 lose the close-on-exec flag, while both original ends close at
  // exec. A write end left open would keep the read below from seeing the end.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err != 0) {
    ::close(out[0]);
    return bwrap + ": " + std::strerror(err);
  }
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool late = false;
  for (;;) {
    // The clock is checked on its own as well, since a child that keeps writing would otherwise
    // never be late.
    if (std::chrono::steady_clock::now() >= deadline || waitReady(out[0], POLLIN, deadline) == Ready::Late) {
      late = true;
      break;
    }
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the limit, so a talkative child does not block on a full pipe. At 4095
    // bytes one more read of 512 still fits, making 4607 at most.
    if (said.size() < 4096) said.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Killed first, so that the wait below, which also reaps the child, comes to an end.
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late) return bwrap + " did not answer within " + std::to_string(limitMs) + " ms";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string why = firstLine(said);
  return bwrap + " cannot make the sandbox" + (why.empty() ? std::string() : ": " + why);
}

void setSandboxProbe(SandboxProbe probe) { chosenProbe() = std::move(probe); }

std::string startSandbox(WebKitWebContext* context, const std::string& guardFolder) {
  std::string off = chosenProbe() ? chosenProbe()() : probeSandbox();
  if (!off.empty()) return off;
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // WebKit maps the system folders itself; the page guard may live
  // elsewhere (beside a program under test). Downloads are written by the
  // network process, outside this sandbox.
  webkit_web_context_add_path_to_sandbox(context, guardFolder.c_str(), TRUE);
  return "";
}

}  // namespace mv::native
