// The head of one HTTP/1.x request (request line and header fields, up to
// the blank line), read strictly: anything the grammar does not allow makes
// the whole request unreadable rather than half understood.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mv {

struct HttpHead {
  std::string method;
  std::string target;  // as it came, not decoded
  std::vector<std::pair<std::string, std::string>> fields;  // names as sent, values trimmed

  // How many fields carry this name (compared without regard to case).
  size_t count(std::string_view name) const;
  // The first such field's value; "" when there is none.
  std::string value(std::string_view name) const;
};

// head: everything before the request's first CR LF CR LF (so its lines are
// parted by CR LF, with none after the last). Nothing when the request line or a field breaks the grammar
// (obsolete line folding included) or the version is not HTTP/1.0 or 1.1.
std::optional<HttpHead> readHttpHead(std::string_view head);

}  // namespace mv
