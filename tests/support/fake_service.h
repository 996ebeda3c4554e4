// A service manager that answers from fields and records what it was asked.
#pragma once

#include <string>
#include <vector>

#include "hub/service.h"

namespace mvtest {

class FakeServiceManager final : public mv::ServiceManager {
 public:
  bool loaded = true;
  std::string file = "/nonexistent/hub.plist";
  std::vector<std::string> calls;

  bool isLoaded() override {
    calls.push_back("loaded?");
    return loaded;
  }
  mv::RunResult load() override {
    calls.push_back("load");
    return {};
  }
  mv::RunResult restart() override {
    calls.push_back("restart");
    return {};
  }
  std::string definitionFile() const override { return file; }
  std::string loadCommand() const override { return "fake load"; }
  std::string restartCommand() const override { return "fake restart"; }
};

}  // namespace mvtest
