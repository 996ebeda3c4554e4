#include "support/fake_window.h"

#include <nlohmann/json.hpp>

#include "faces/windoweventnames.h"

namespace mvtest {

using mv::native::sendWindowEvent;

void FakeWindow::record(std::string call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWindow::calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

// The create-or-reuse step: a window for another origin is replaced.
bool FakeWindow::prepare(const std::string& url, const std::string& origin) {
  if (url.find("://") == std::string::npos) return false;
  if (exists_ && origin != origin_) {
    record("replace " + origin_);
    exists_ = false;
    visible_ = false;
  }
  origin_ = origin;
  if (!exists_) {
    exists_ = true;
    url_ = url;
    sendWindowEvent(mv::windowevent::kCreated, url);
  }
  return true;
}

void FakeWindow::showWindow(const std::string& url, const std::string& origin, const std::string& version,
                            bool devtools) {
  record("show " + url + " " + origin + " [" + version + "]" + (devtools ? " devtools" : ""));
  if (!prepare(url, origin)) return;
  visible_ = true;
  sendWindowEvent(mv::windowevent::kShown, url_);
}

void FakeWindow::ensureWindow(const std::string& url, const std::string& origin, const std::string& version) {
  record("ensure " + url + " " + origin + " [" + version + "]");
  if (exists_ && origin == origin_) return;
  if (prepare(url, origin)) sendWindowEvent(mv::windowevent::kCreatedHidden, url);
}

void FakeWindow::openURL(const std::string& url, const std::string& origin, const std::string& version) {
  record("open " + url + " " + origin + " [" + version + "]");
  bool same = exists_ && origin == origin_;
  if (!prepare(url, origin)) return;
  if (same && url.rfind(origin + "/", 0) == 0) url_ = url;
  visible_ = true;
  sendWindowEvent(mv::windowevent::kShown, url);
}

void FakeWindow::runInWindow(const std::string& script) { record("run " + script); }

void FakeWindow::evalInWindow(const std::string& script) {
  record("eval " + script);
  if (!exists_) return sendWindowEvent(mv::windowevent::kEval, "error: no window");
  if (script == "return 1+1") return sendWindowEvent(mv::windowevent::kEval, "[2]");
  if (script.rfind("throw ", 0) == 0) return sendWindowEvent(mv::windowevent::kEval, "error: " + script.substr(6));
  if (script == "return window.mirravelDesktop.lb") {
    auto lb = mv::native::loopbackValues();
    nlohmann::json value = nullptr;
    if (lb.port != 0) value = {{"port", lb.port}, {"hash", lb.hash ? nlohmann::json(*lb.hash) : nullptr}};
    return sendWindowEvent(mv::windowevent::kEval, nlohmann::json::array({value}).dump());
  }
  if (script == "return location.href") return sendWindowEvent(mv::windowevent::kEval, nlohmann::json::array({url_}).dump());
  // What the window was asked so far, for a test that drives the real binary.
  if (script == "return mirravelTest.calls") return sendWindowEvent(mv::windowevent::kEval, nlohmann::json(calls()).dump());
  sendWindowEvent(mv::windowevent::kEval, "null");
}

bool FakeWindow::windowExists() { return exists_; }
bool FakeWindow::windowVisible() { return exists_ && visible_; }

void FakeWindow::hideWindow() {
  record("hide");
  // exists_ stays true, so the next show for this origin reuses the window and sends no "created".
  visible_ = false;
}

// As with the quit hooks installed: quitting hides the window.
void FakeWindow::terminate() {
  record("terminate");
  visible_ = false;
  sendWindowEvent(mv::windowevent::kQuitHid, "");
}

void FakeWindow::installAppHooks() {
  record("hooks");
  sendWindowEvent(mv::windowevent::kHooks, "FakeWindow");
}

}  // namespace mvtest
