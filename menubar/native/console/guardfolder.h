// Where the page guard (console/webext/pageguard.cc), the part of the window that
// runs in the web engine's page processes, is installed.
#pragma once

#include <string>

namespace mv::native {

// The "webext" folder beside the file this code was loaded from: the native
// module in the product, the test program in tests.
std::string pageGuardFolder();

// Tests only: the folder the engine loads its page extensions from instead,
// set before the first window (the engine reads it once).
void setPageGuardFolder(const std::string& folder);

}  // namespace mv::native
