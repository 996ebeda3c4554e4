// Where the page guard (console/webext/pageguard.cc), the part of the window that
// runs in the web engine's page processes, is installed.
#pragma once

#include <string>

namespace mv::native {

// The "webext" folder beside the file this code was loaded from: the native
// module in the product, the test program in tests.
std::string pageGuardFolder();

}  // namespace mv::native
