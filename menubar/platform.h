// The platform's faces, chosen once at start from the operating system.
#pragma once

#include <memory>
#include <string>

#include "service.h"
#include "startup.h"

namespace mv {

std::unique_ptr<ServiceManager> makeServiceManager(const std::string& homeDir);

Platform makePlatform(App& app);

}  // namespace mv
