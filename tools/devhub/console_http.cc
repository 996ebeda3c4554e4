#include "console_http.h"

#include "clock_text.h"
#include "console_nav.h"
#include "console_page.h"
#include "json_util.h"

#include <httplib.h>

#include <chrono>
#include <exception>

namespace devhub {

ConsoleHttp::ConsoleHttp() : server_(std::make_unique<httplib::Server>()) {}

ConsoleHttp::~ConsoleHttp() { stop(); }

namespace {
// One report is a handful of short fields; anything bigger is not from our page.
constexpr std::size_t kMaxSeenReport = 16 * 1024;
}  // namespace

bool ConsoleHttp::start(int port, Journal& pageJournal, std::string& origin, std::string& error) {
  try {
    // An idle keep-alive connection (a web view keeps one) holds up stop() for this long.
    server_->set_keep_alive_timeout(1);
    server_->Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain; charset=utf-8");
    });
    server_->Post("/dev/seen", [&pageJournal](const httplib::Request& req, httplib::Response& res) {
      json seen = req.body.size() <= kMaxSeenReport ? parseJson(req.body) : json();
      if (!seen.is_object()) {
        res.status = 400;
        res.set_content("a JSON object of at most 16 KiB", "text/plain; charset=utf-8");
        return;
      }
      pageJournal.append({{"seen", std::move(seen)}, {"time", nowText()}});
      res.status = 204;
    });
    addNavigationRoutes(*server_);
    server_->Get("/dev/foreign", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(foreignPageHtml(), "text/html; charset=utf-8");
    });
    // The console is a single-page application: every address gets the page.
    server_->Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(consolePageHtml(), "text/html; charset=utf-8");
    });
    int bound = port;
    if (port == 0) {
      bound = server_->bind_to_any_port("127.0.0.1");
    } else if (!server_->bind_to_port("127.0.0.1", port)) {
      bound = -1;
    }
    if (bound <= 0) {
      error = "cannot listen on 127.0.0.1:" + std::to_string(port);
      return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the server runs, so wait for that before calling it ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!server_->is_running()) {
      error = "the HTTP console did not start";
      return false;
    }
    origin = "http://127.0.0.1:" + std::to_string(bound);
    return true;
  } catch (const std::exception& e) {
    error = std::string("HTTP console: ") + e.what();
    return false;
  }
}

void ConsoleHttp::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace devhub
