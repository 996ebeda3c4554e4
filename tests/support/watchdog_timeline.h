// The watchdog's timeline for a hub that stays down, in failing checks, as
// the tests that drive it count them.
#pragma once

namespace mvtest {

// A restart at the 2nd failing check and at every 4th after it, five in all;
// the 4th check after the fifth restart gives up and tells the person.
inline constexpr int kFailingChecksUntilGivenUp = 2 + 4 * 4 + 4;

}  // namespace mvtest
