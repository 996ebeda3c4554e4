// The running instance: everything after the single-instance lock was
// taken. It is built as a module that only the running instance loads.
#pragma once

#include "app/startup.h"

namespace mv {

inline constexpr char kInstanceModule[] = "mirravel-instance.so";
inline constexpr char kInstanceEntry[] = "mvRunInstance";

// Runs the companion until it is closed; link is a link of our scheme the
// launch was given, or empty. The exit status.
using RunInstanceFn = int (*)(App& app, const char* link);

}  // namespace mv

extern "C" int mvRunInstance(mv::App& app, const char* link);
