/*
 * Keeps the last 16 navigation starts, oldest first, and answers by searching them from the
 * newest.
 */
#include "native/console/clickmemory.h"

#include <deque>

namespace mv::native {

namespace {

struct Started {
  std::string url;
  bool clicked = false;
};
std::deque<Started> lastStarted;  // main thread only
constexpr size_t kRemembered = 16;

}  // namespace

void rememberStart(const std::string& url, bool clicked) {
  lastStarted.push_back({url, clicked});
  if (lastStarted.size() > kRemembered) lastStarted.pop_front();
}

bool startedByClick(const std::string& url) {
  // Newest first, so an address started by a click and later without one answers false.
  for (auto it = lastStarted.rbegin(); it != lastStarted.rend(); ++it) {
    if (it->url == url) return it->clicked;
  }
  return false;
}

}  // namespace mv::native
