/*
 * Finds the page extensions' folder by asking the dynamic loader which file holds this very
 * function, unless a folder was set.
 */
#include "native/console/guardfolder.h"

#include <dlfcn.h>

#include <filesystem>

namespace mv::native {

namespace {

std::string& chosenFolder() {
  static std::string folder;  // main thread only
  return folder;
}

}  // namespace

void setPageGuardFolder(const std::string& folder) { chosenFolder() = folder; }

std::string pageGuardFolder() {
  if (!chosenFolder().empty()) return chosenFolder();
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pageGuardFolder), &info) == 0 || !info.dli_fname) return "webext";
  std::error_code error;
  // Links are resolved first, so a module loaded through one looks beside the real file.
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, error);
  if (error) self = info.dli_fname;
  return (self.parent_path() / "webext").string();
}

}  // namespace mv::native
