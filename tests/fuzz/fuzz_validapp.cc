// An accepted console address is a bare origin: https, or http on the
// loopback names; no credentials, path, query, fragment, blanks or control
// characters; and accepting it again changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/consoleaddr.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  mv::AppCheck r = mv::validApp(input);
  if (!r.ok) {
    FUZZ_CHECK(r.origin.empty());
    return 0;
  }
  const std::string& o = r.origin;
  bool https = o.rfind("https://", 0) == 0, http = o.rfind("http://", 0) == 0;
  FUZZ_CHECK(https || http);
  std::string authority = o.substr(o.find("://") + 3);
  FUZZ_CHECK(!authority.empty());
  for (char c : authority) {
    FUZZ_CHECK(c > 0x20 && c < 0x7f);
    FUZZ_CHECK(c != '@' && c != '/' && c != '?' && c != '#' && c != '\\' && c != '%');
  }
  if (http) {
    std::string host = authority.substr(0, authority.rfind(':') == std::string::npos ? authority.size()
                                                                                   : authority.rfind(':'));
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    FUZZ_CHECK(host == "localhost" || host == "127.0.0.1" || authority == host);
    FUZZ_CHECK(authority.rfind("localhost", 0) == 0 || authority.rfind("127.0.0.1", 0) == 0 ||
               authority.rfind("[localhost]", 0) == 0 || authority.rfind("[127.0.0.1]", 0) == 0);
  }
  mv::AppCheck again = mv::validApp(o);
  FUZZ_CHECK(again.ok && again.origin == o);
  return 0;
}
