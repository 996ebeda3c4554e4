// Runs the hand-over listener alone for the load benchmark; prints its
// port and hash on one line and serves until killed.
#include <unistd.h>

#include <cstdio>

#include "console/loopback.h"

int main() {
  auto lb = mv::Loopback::startLoopback([] { return std::string("https://console.example.com"); });
  if (!lb) {
    std::fprintf(stderr, "%s\n", lb.error().text.c_str());
    return 1;
  }
  std::printf("%d %s\n", lb.value()->port(), lb.value()->hash().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
