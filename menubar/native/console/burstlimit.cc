/*
 * Remembers when recent calls were allowed, oldest first; refused calls leave no trace.
 */
#include "native/console/burstlimit.h"

namespace mv::native {

bool BurstLimit::allow(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= span_) recent_.pop_front();
  if (recent_.size() >= most_) return false;
  recent_.push_back(now);
  return true;
}

}  // namespace mv::native
