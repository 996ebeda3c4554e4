// A small HTTP server on 127.0.0.1 for the window's tests: each site is an
// origin of its own (its own port). It answers from a table of pages and
// counts every connection and every request it is sent, so a test can show
// that the window never reached it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

class LoopbackSite {
 public:
  struct Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
  };
  // Given the method and the path with its query.
  using Pages = std::function<Reply(const std::string& method, const std::string& path)>;

  // On 127.0.0.1, or on another IPv4 address of the calling thread's
  // network namespace.
  explicit LoopbackSite(Pages pages, const std::string& host = "127.0.0.1") : pages_(std::move(pages)), host_(host) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    socklen_t size = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackSite() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }

  int connections() const { return connections_; }
  // "METHOD path" of each request so far.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

  // A port on 127.0.0.1 where nothing listens: connections are refused.
  static int deadPort() {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    close(probe);
    return ntohs(address.sin_port);
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      answer(client);
      close(client);
    }
  }

  void answer(int client) {
    // A connection opened ahead of time may never send a request.
    timeval limit{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char buffer[4096];
    size_t end = std::string::npos;
    while ((end = text.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      text.append(buffer, static_cast<size_t>(n));
    }
    std::string method = text.substr(0, text.find(' '));
    size_t pathStart = method.size() + 1;
    std::string path = text.substr(pathStart, text.find(' ', pathStart) - pathStart);
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(method + " " + path);
    }
    Reply reply = pages_(method, path);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\n" + reply.headers;
    if (reply.headers.find("Content-Type:") == std::string::npos) out += "Content-Type: text/html\r\n";
    out += "\r\n" + reply.body;
    send(client, out.data(), out.size(), MSG_NOSIGNAL);
  }

  Pages pages_;
  std::string host_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace mvtest
