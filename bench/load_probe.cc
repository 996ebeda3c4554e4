// The floor under `mirravel-desktop --status`, for bench/usermanager_bench.sh:
// a process linked with the same C++ runtime that does nothing, or that
// only loads the library it is given (as the status check would).
//   load_probe [LIBRARY]
#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string name = argc > 1 ? argv[1] : "";  // keeps the C++ runtime linked, as in the launcher
  if (!name.empty() && !::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    std::fprintf(stderr, "load_probe: %s\n", ::dlerror());
    return 1;
  }
  return 0;
}
