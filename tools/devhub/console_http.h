#pragma once

#include <memory>

#include "journal.h"
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace devhub {

// The HTTP console on 127.0.0.1: the console page on every path, "ok" on /healthz.
// What the page reports it sees (POST /dev/seen) goes to the page journal, so
// that a test outside the window can tell what the window shows.
class ConsoleHttp {
 public:
  ConsoleHttp();
  ~ConsoleHttp();
  ConsoleHttp(const ConsoleHttp&) = delete;
  ConsoleHttp& operator=(const ConsoleHttp&) = delete;

  // Listens on port (0: any free port) and returns once it serves. Sets origin to
  // "http://127.0.0.1:PORT".
  bool start(int port, Journal& pageJournal, std::string& origin, std::string& error);
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace devhub
