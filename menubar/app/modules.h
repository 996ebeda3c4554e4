// Modules the program loads beside itself: the native side, and the
// running instance's own code, which a status run or a second launch never
// pays for.
#pragma once

#include <string>

namespace mv {

// The entry point `entry` of module `name`, looked up beside the program or
// in ../lib/mirravel-desktop; nullptr with error set when neither loads.
void* openModule(const std::string& name, const char* entry, std::string& error);

}  // namespace mv
