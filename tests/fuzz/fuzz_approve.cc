// The "/approve" checks: whatever the request holds, only a GET for this
// listener's own host names, a well-formed id and the listener's own hash
// passes, and the redirect built from it stays one clean header value.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "console/loopback.h"

namespace {

const std::string kHash = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
constexpr int kPort = 4242;

bool idChar(char c) { return safePlaceChar(c) && c != '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fields separated by line feeds: method, host count, host, id, hash, mode,
  // dest, and a request target; when the target is there, id and hash are
  // read from it as the listener reads them.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string fields[8];
  for (int i = 0; i < 8; ++i) {
    size_t nl = input.find('\n');
    fields[i] = std::string(input.substr(0, nl));
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  }
  mv::ApproveRequest r;
  r.method = fields[0];
  r.hostCount = fields[1].empty() ? 1 : static_cast<size_t>(static_cast<unsigned char>(fields[1][0]) % 3);
  r.host = fields[2];
  r.id = fields[3];
  r.hash = fields[4];
  if (!fields[7].empty()) {
    mv::ApproveTarget target = mv::readApproveTarget(fields[7]);
    r.id = target.id;
    r.hash = target.hash;
  }
  r.fetchMode = fields[5];
  r.fetchDest = fields[6];
  if (!mv::approveAccepts(r, kPort, kHash)) return 0;
  FUZZ_CHECK(r.method == "GET");
  FUZZ_CHECK(r.hostCount == 1);
  FUZZ_CHECK(r.host == "127.0.0.1:4242" || r.host == "localhost:4242");
  FUZZ_CHECK(r.id.size() >= 22 && r.id.size() <= 64);
  for (char c : r.id) FUZZ_CHECK(idChar(c));
  FUZZ_CHECK(r.hash == kHash);
  FUZZ_CHECK(r.fetchMode.empty() || r.fetchMode == "navigate");
  FUZZ_CHECK(r.fetchDest.empty() || r.fetchDest == "document");
  std::string location = mv::handoverAddress("https://console.example.com/", r.id, r.hash, kHash);
  for (char c : location) FUZZ_CHECK(c > 0x20 && c < 0x7f);
  FUZZ_CHECK(location.rfind("https://console.example.com/desktop-signin#", 0) == 0);
  return 0;
}
