#include "native/console/guardfolder.h"

#include <dlfcn.h>

#include <filesystem>

namespace mv::native {

std::string pageGuardFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pageGuardFolder), &info) == 0 || !info.dli_fname) return "webext";
  std::error_code error;
  std::filesystem::path self = std::filesystem::canonical(info.dli_fname, error);
  if (error) self = info.dli_fname;
  return (self.parent_path() / "webext").string();
}

}  // namespace mv::native
