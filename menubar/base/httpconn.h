// One HTTP/1.x exchange on a connection a server accepted: the request's
// head read under one deadline and one size limit for the whole of it, an
// answer written out for base/netio's writeAll to send. The head's grammar
// is base/httphead's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/netio.h"

namespace mv {

// Everything before the first CR LF CR LF, so a client sending a byte a
// second cannot keep its connection past the deadline. Nothing when the
// peer closed, the deadline passed or cap bytes came without the blank line.
std::optional<std::string> readHttpHeadText(int fd, Clock::time_point deadline, size_t cap);

struct HttpAnswer {
  std::string_view status;  // "302 Found"
  // In this order, before Content-Length; values carry no line break (the
  // caller checks what it did not write itself).
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  std::string_view body;
};

// "HTTP/1.1 ", the status, the fields, Content-Length, a blank line, and the
// body when withBody (an answer to HEAD counts the body it leaves out).
std::string writeHttpAnswer(const HttpAnswer& answer, bool withBody);

}  // namespace mv
