/*
 * Resolves an entry point in a shared module, trying two places relative to the program's own
 * file.
 */
#include "app/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace mv {

namespace {

std::string executableDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

void* openModule(const std::string& name, const char* entry, std::string& error) {
  std::string dir = executableDir();
  error.clear();
  for (const std::string& candidate : {dir + "/" + name, dir + "/../lib/mirravel-desktop/" + name}) {
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // Keeps the first load error, so when both copies fail the message is about the one beside
      // the program. A module that loads but lacks the entry replaces it below.
      if (error.empty()) error = ::dlerror();
      continue;
    }
    if (void* found = ::dlsym(module, entry)) return found;
    error = ::dlerror();
  }
  return nullptr;
}

}  // namespace mv
