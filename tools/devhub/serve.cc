/*
 * Runs the hub as one foreground process: claims a folder, publishes its files and sockets there,
 * serves until told to stop, then removes the sockets and pid file. Two accept threads, one per
 * Unix socket, share a single Hub and StopSignal while the main thread waits. The sockets are
 * opened last, so a client that can connect finds the state files already written. On shutdown the
 * accept loops end before open connections are waited for.
 */
#include "serve.h"

#include "connection_handlers.h"
#include "console_http.h"
#include "hub.h"
#include "journal.h"
#include "state_files.h"
#include "unix_socket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace devhub {
namespace {

constexpr std::size_t kMaxControlConnections = 1024;
constexpr std::size_t kMaxScenarioConnections = 64;

int fail(const std::string& message) {
  std::cerr << "mirravel-devhub: " << message << "\n";
  return 1;
}

// A socket file that accepts a connection belongs to a running hub; any other one is stale.
bool removeStaleSocket(const std::string& path, std::string& error) {
  // Failing to connect is the normal case here, so connectUnix's message is dropped.
  std::string ignored;
  const int fd = connectUnix(path, ignored);
  if (fd >= 0) {
    ::close(fd);
    error = "another devhub is serving " + path;
    return false;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "remove " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

HubState initialState(const ServeOptions& options, const std::string& origin) {
  HubState state;
  state.pid = static_cast<int>(::getpid());
  state.device = options.unlinked ? DeviceState::Unlinked : DeviceState::Linked;
  state.connected = !options.disconnected;
  if (options.name) state.name = *options.name;
  state.consoleOrigin = origin;
  return state;
}

// Waits for SIGTERM or SIGINT (delivered through fd) or the stop signal.
void waitForStop(int signalFd, const StopSignal& stop) {
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts, so an error or hang-up on either descriptor also ends the wait instead of
    // making the loop spin.
    if (fds[0].revents != 0 || fds[1].revents != 0) return;
  }
}

// Compares the whole text, newline included: process 4242 removes the file only if it holds "4242"
// and a line end, so a pid file since rewritten by another hub stays.
void removePidFileIfOurs(const std::string& path) {
  std::string text;
  if (readWholeFile(path, text) && text == std::to_string(::getpid()) + "\n") {
    ::unlink(path.c_str());
  }
}

}  // namespace

int runServe(const ServeOptions& options) {
  // Block the stop signals before any thread starts so that only signalfd sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a client that has hung up then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) return fail(std::string("signalfd: ") + std::strerror(errno));

  const std::string& folder = options.folder;
  const std::string controlPath = folder + "/control.sock";
  const std::string scenarioPath = folder + "/devhub.sock";
  const std::string pidPath = folder + "/devhub.pid";
  std::string error;
  if (!makePrivateFolder(folder, error)) return fail(error);
  // Comes before the pid file is written, so a second hub started on the same folder gives up
  // without replacing the running one's pid.
  if (!removeStaleSocket(controlPath, error) || !removeStaleSocket(scenarioPath, error)) {
    return fail(error);
  }
  if (!writeFileAtomically(pidPath, std::to_string(::getpid()) + "\n", error)) return fail(error);

  Journal journal;
  if (!journal.open(folder + "/journal.jsonl", error)) return fail(error);

  Journal pageJournal;
  if (!pageJournal.open(folder + "/page.jsonl", error)) return fail(error);
  ConsoleHttp console;
  std::string origin;
  // Fills in origin, which both devhub.url and the hub's initial state need.
  if (!console.start(options.httpPort, pageJournal, origin, error)) return fail(error);
  if (!writeFileAtomically(folder + "/devhub.url", origin, error)) return fail(error);

  Hub hub(folder, initialState(options, origin));
  if (!hub.writeStateFiles(error)) return fail(error);

  StopSignal stop;
  if (!stop.valid()) return fail("cannot make the stop pipe");
  const int controlFd = listenUnix(controlPath, error);
  if (controlFd < 0) return fail(error);
  const int scenarioFd = listenUnix(scenarioPath, error);
  if (scenarioFd < 0) {
    ::close(controlFd);
    ::unlink(controlPath.c_str());
    return fail(error);
  }

  ConnectionThreads controlThreads(kMaxControlConnections);
  ConnectionThreads scenarioThreads(kMaxScenarioConnections);
  const std::function<void(int)> onControl = [&](int fd) {
    serveControlConnection(fd, hub, journal, stop);
  };
  const std::function<void(int)> onScenario = [&](int fd) {
    serveScenarioConnection(fd, hub, stop);
  };
  std::thread controlAccept(
      [&] { acceptLoop(controlFd, stop, controlThreads, onControl); });
  std::thread scenarioAccept(
      [&] { acceptLoop(scenarioFd, stop, scenarioThreads, onScenario); });

  std::cout << "devhub ready" << std::endl;

  waitForStop(signalFd, stop);
  // A signal wakes only this thread; the trigger passes the stop on to the accept loops and
  // connection handlers.
  stop.trigger();
  controlAccept.join();
  scenarioAccept.join();
  ::close(controlFd);
  ::close(scenarioFd);
  ::unlink(controlPath.c_str());
  ::unlink(scenarioPath.c_str());
  // With both accept threads joined, no new connection can be added, so idle is final. The
  // handlers hold references to hub, journal and stop, which are locals and must outlive them.
  controlThreads.waitIdle();
  scenarioThreads.waitIdle();
  console.stop();
  removePidFileIfOurs(pidPath);
  ::close(signalFd);
  return 0;
}

}  // namespace devhub
