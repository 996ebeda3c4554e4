// The platform's faces, chosen once at start from the operating system.
#pragma once

#include <memory>
#include <string>

#include "hub/service.h"
#include "app/startup.h"

namespace mv {

// The faces every launch may need; cheap to make.
Platform makePlatform(App& app);

// Loads the native side (GTK) and fills in the status item; only the running
// instance does this.
void loadNativeSide(App& app, Platform& platform);

}  // namespace mv
