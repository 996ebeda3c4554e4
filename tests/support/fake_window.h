// A stand-in for the console window behind the bridge: it records every
// call and answers with the events the real window sends. Its methods run
// on the main thread, like the real window's.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "native/console/windowside.h"

namespace mvtest {

class FakeWindow final : public mv::native::WindowSide {
 public:
  void showWindow(const std::string& url, const std::string& origin, const std::string& version,
                  bool devtools) override;
  void ensureWindow(const std::string& url, const std::string& origin, const std::string& version) override;
  void openURL(const std::string& url, const std::string& origin, const std::string& version) override;
  void runInWindow(const std::string& script) override;
  void evalInWindow(const std::string& script) override;
  bool windowExists() override;
  bool windowVisible() override;
  void hideWindow() override;
  void terminate() override;
  void installAppHooks() override;

  std::vector<std::string> calls();

 private:
  bool prepare(const std::string& url, const std::string& origin);
  void record(std::string call);

  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  // Window state: main thread only, but exists_, which windowExists reads
  // on any thread.
  std::atomic<bool> exists_{false};
  bool visible_ = false;
  std::string origin_, url_;
};

}  // namespace mvtest
