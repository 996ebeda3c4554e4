// One HTTP/1.x exchange on a connection a server accepted: the request's
// head collected under one size limit for the whole of it (base/tcpserve
// keeps the deadlines), an answer written out to send. The head's grammar
// is base/httphead's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv {

// A request head as it arrives in pieces: everything before the first
// CR LF CR LF, which must come within cap bytes.
class HttpHeadCollector {
 public:
  enum class State { More, Done, TooLong };

  explicit HttpHeadCollector(size_t cap) : cap_(cap) {}
  // How many bytes the next piece may hold.
  size_t room() const { return cap_ - buf_.size(); }
  // A piece of at most room() bytes.
  State add(std::string_view piece);
  // The head, once add said Done.
  std::string take() { return std::move(buf_); }

 private:
  size_t cap_;
  std::string buf_;
};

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
