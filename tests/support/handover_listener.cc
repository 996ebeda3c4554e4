// The hand-over listener in a process shaped like the companion's, for the
// flood tests: run as "mv-test-handover FILES", it is held to FILES open
// files (soft and hard: raising the soft limit, as the instance does at
// start, cannot help), holds a share of them for life as the windows and
// the web engine do and keeps opening and closing more. Prints
// "PORT HASH CAPACITY" once listening; a descriptor it cannot have ends it
// with status 134, as GTK aborts then.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/filelimit.h"
#include "console/loopback.h"

namespace {

constexpr int kHeldForLife = 300;
constexpr int kOpenedAsItGoes = 100;

void openOrDie(std::vector<int>& fds, int count) {
  for (int i = 0; i < count; ++i) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "mv-test-handover: out of descriptors with %zu of our own\n", fds.size());
      std::_Exit(134);
    }
    fds.push_back(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mv-test-handover FILES\n", stderr);
    return 2;
  }
  rlimit files{};
  files.rlim_cur = files.rlim_max = std::strtoul(argv[1], nullptr, 10);
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  mv::raiseOpenFileLimit();
  std::vector<int> held;
  openOrDie(held, kHeldForLife);
  auto lb = mv::Loopback::startLoopback([] { return std::string("https://console.example.com"); });
  if (!lb) {
    std::fprintf(stderr, "%s\n", lb.error().text.c_str());
    return 1;
  }
  std::printf("%d %s %zu\n", lb.value()->port(), lb.value()->hash().c_str(), lb.value()->capacity());
  std::fflush(stdout);
  for (;;) {
    std::vector<int> passing;
    openOrDie(passing, kOpenedAsItGoes);
    for (int fd : passing) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
