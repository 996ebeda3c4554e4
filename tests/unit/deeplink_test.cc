/*
 * Checks how a link becomes a page path, and which links are turned down. deepLinkPath takes the
 * whole link, and deepPlace takes the place that its "to" parameter names. Both answer with a
 * DeepPath, whose ok flag tells whether path may be used. One test runs a table of links, and the
 * other pins the byte limits on both sides.
 */
#include "console/deeplink.h"

#include <gtest/gtest.h>

#include <optional>

namespace mv {
namespace {

TEST(DeepLink, OnlyKnownPlacesGetThrough) {
  // One segment may hold 64 bytes but not 65. Behind "chat/a/b/c/" the longer accepted place is
  // still just 75 bytes, so the segment limit is tested apart from the limit on the whole place.
  const std::string seg64(64, 'a'), seg65(65, 'a');
  struct Case {
    std::string link;
    std::optional<std::string> want;  // nullopt: not accepted
  };
  const Case cases[] = {
      {"mirravel://open?to=chat", "/#chat"},
      {"mirravel://open?to=home", "/"},
      {"mirravel://open?to=monitors", "/#health/monitoring/monitors"},
      {"mirravel://open?to=health", "/#health"},
      {"  MIRRAVEL://OPEN?to=devices\n", "/#devices"},
      {"mirravel://open/any/path?to=agents", "/#agents"},
      {"mirravel://open?to=chat%2Fabc", "/#chat/abc"},
      {"mirravel://open?to=help&to=admin", "/#help"},
      {"mirravel://open?to=chat/a/b/c/" + seg64, "/#chat/a/b/c/" + seg64},
      {"mirravel:open?to=chat", std::nullopt},
      {"mirravel://open", std::nullopt},
      {"mirravel://open?to=", std::nullopt},
      {"mirravel://close?to=chat", std::nullopt},
      {"mirravel://x@open?to=chat", std::nullopt},
      {"mirravel://open:1?to=chat", std::nullopt},
      {"https://open?to=chat", std::nullopt},
      {"mirravel://open?to=Chat", std::nullopt},
      {"mirravel://open?to=chat/", std::nullopt},
      {"mirravel://open?to=chat/a/b/c/d/e", std::nullopt},
      {"mirravel://open?to=chat/" + seg65, std::nullopt},
      {"mirravel://open?to=unknown", std::nullopt},
      {"mirravel://open?to=chat/..", std::nullopt},
      {"mirravel://open?to=chat%2F..%2F..", std::nullopt},
      {"mirravel://open?to=chat%0a", std::nullopt},
      {"mirravel://open?to=chat%23x", std::nullopt},
      {"mirravel://open?to=chat#frag", "/#chat"},
      {"mirravel://open?to=chat x", std::nullopt},
      {"mirravel://open?to=" + std::string(290, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    DeepPath got = deepLinkPath(c.link);
    EXPECT_EQ(got.ok, c.want.has_value());
    // For a refused link only ok is checked, not what path holds.
    if (c.want) {
      EXPECT_EQ(got.path, *c.want);
    }
  }
}

TEST(DeepLink, ByteLimits) {
  // A place of 121 bytes that the pattern would allow is still refused.
  std::string place = "chat/" + std::string(64, 'a') + "/" + std::string(51, 'b');
  // 5 + 64 + 1 + 51 bytes; both segments stay within 64, so the total alone decides.
  ASSERT_EQ(place.size(), 121u);
  EXPECT_FALSE(deepPlace(place).ok);
  EXPECT_TRUE(deepPlace(place.substr(0, 120)).ok);
  // A link over 300 bytes is refused whatever it holds; blanks around do not count.
  std::string link = "mirravel://open?to=chat&pad=" + std::string(272, 'x');
  // 28 bytes of link plus 272 of padding. The extra parameter carries the length, so the place
  // itself stays a good one.
  ASSERT_EQ(link.size(), 300u);
  EXPECT_TRUE(deepLinkPath("  " + link + "\n").ok);
  EXPECT_FALSE(deepLinkPath(link + "x").ok);
}

}  // namespace
}  // namespace mv
