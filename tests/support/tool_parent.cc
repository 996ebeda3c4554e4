// A process that starts a tool as the companion's tasks do, for the tool
// lifetime tests: "mv-test-tool-parent companion|own PIDFILE TOOL ARGS..."
// starts TOOL from a thread that ends at once, writes the tool's pid to
// PIDFILE, prints "ready" and waits to be ended.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mv-test-tool-parent companion|own PIDFILE TOOL ARGS...\n");
    return 2;
  }
  mv::Lifetime lifetime = std::strcmp(argv[1], "own") == 0 ? mv::Lifetime::Own : mv::Lifetime::Companion;
  std::vector<std::string> args(argv + 4, argv + argc);
  pid_t child = -1;
  std::thread([&] {
    auto pid = mv::startTool(argv[3], args, -1, lifetime);
    if (pid) child = pid.value();
  }).join();
  if (child < 0) return 1;
  std::ofstream(argv[2]) << child << "\n";
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
