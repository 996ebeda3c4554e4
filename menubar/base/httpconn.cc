#include "base/httpconn.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace mv {

std::optional<std::string> readHttpHeadText(int fd, Clock::time_point deadline, size_t cap) {
  std::string buf;
  char chunk[4096];
  while (buf.size() < cap) {
    if (waitReady(fd, POLLIN, deadline) != Ready::Yes) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, cap - buf.size()), MSG_DONTWAIT);
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    size_t from = buf.size() < 3 ? 0 : buf.size() - 3;
    buf.append(chunk, static_cast<size_t>(n));
    size_t end = buf.find("\r\n\r\n", from);
    if (end != std::string::npos) return buf.substr(0, end);
  }
  return std::nullopt;
}

std::string writeHttpAnswer(const HttpAnswer& answer, bool withBody) {
  std::string out = "HTTP/1.1 ";
  out += answer.status;
  out += "\r\n";
  for (const auto& [name, value] : answer.fields) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
  if (withBody) out += answer.body;
  return out;
}

}  // namespace mv
