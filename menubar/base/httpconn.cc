/*
 * Gathers a request head piece by piece and writes an answer as one string. The caller adds pieces
 * while add says More, and after Done calls take, which moves the buffer out.
 */
#include "base/httpconn.h"

namespace mv {

HttpHeadCollector::State HttpHeadCollector::add(std::string_view piece) {
  // The blank line may straddle the pieces: look from three bytes back.
  size_t from = buf_.size() < 3 ? 0 : buf_.size() - 3;
  buf_.append(piece.substr(0, room()));
  size_t end = buf_.find("\r\n\r\n", from);
  if (end != std::string::npos) {
    // Drops the blank line and anything that followed it in the same piece.
    buf_.resize(end);
    return State::Done;
  }
  // Tested after the search, so a blank line ending exactly at cap_ still counts as Done.
  return buf_.size() >= cap_ ? State::TooLong : State::More;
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
