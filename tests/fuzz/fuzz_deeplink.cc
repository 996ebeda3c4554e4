// Whatever a link holds, only "/" or "/#" and a place made of letters,
// digits, "_", "-" and "/" reaches a console address, within the limits.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/deeplink.h"
#include "fuzz_check.h"
#include "base/process.h"

namespace {

void checkPath(const mv::DeepPath& r) {
  if (!r.ok) {
    FUZZ_CHECK(r.path.empty());
    return;
  }
  if (r.path == "/") return;
  FUZZ_CHECK(r.path.rfind("/#", 0) == 0);
  std::string place = r.path.substr(2);
  FUZZ_CHECK(!place.empty() && place.size() <= mv::kMaxPlaceBytes);
  FUZZ_CHECK(place.find("..") == std::string::npos);
  FUZZ_CHECK(place.find("//") == std::string::npos);
  FUZZ_CHECK(place.back() != '/' && place.front() != '/');
  for (char c : place) FUZZ_CHECK(safePlaceChar(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  mv::DeepPath link = mv::deepLinkPath(input);
  checkPath(link);
  if (link.ok) FUZZ_CHECK(mv::trimSpace(input).size() <= mv::kMaxLinkBytes);
  checkPath(mv::deepPlace(input));
  return 0;
}
