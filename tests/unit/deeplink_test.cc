#include "console/deeplink.h"

#include <gtest/gtest.h>

#include <optional>

namespace mv {
namespace {

TEST(DeepLink, OnlyKnownPlacesGetThrough) {
  const std::string seg64(64, 'a'), seg65(65, 'a');
  struct Case {
    std::string link;
    std::optional<std::string> want;  // nullopt: not accepted
  };
  // Values are decoded before they are judged, so chat%2Fabc passes as chat/abc while an encoded
  // ".." or newline is still refused. The first "to" wins. A place may have five segments, as
  // chat/a/b/c/ and a last one of 64 bytes do, but not six.
  const Case cases[] = {
      {.link = "mirravel://open?to=chat", .want = "/#chat"},
      {.link = "mirravel://open?to=home", .want = "/"},
      {.link = "mirravel://open?to=monitors", .want = "/#health/monitoring/monitors"},
      {.link = "mirravel://open?to=health", .want = "/#health"},
      {.link = "  MIRRAVEL://OPEN?to=devices\n", .want = "/#devices"},
      {.link = "mirravel://open/any/path?to=agents", .want = "/#agents"},
      {.link = "mirravel://open?to=chat%2Fabc", .want = "/#chat/abc"},
      {.link = "mirravel://open?to=help&to=admin", .want = "/#help"},
      {.link = "mirravel://open?to=chat/a/b/c/" + seg64, .want = "/#chat/a/b/c/" + seg64},
      {.link = "mirravel:open?to=chat", .want = std::nullopt},
      {.link = "mirravel://open", .want = std::nullopt},
      {.link = "mirravel://open?to=", .want = std::nullopt},
      {.link = "mirravel://close?to=chat", .want = std::nullopt},
      {.link = "mirravel://x@open?to=chat", .want = std::nullopt},
      {.link = "mirravel://open:1?to=chat", .want = std::nullopt},
      {.link = "https://open?to=chat", .want = std::nullopt},
      {.link = "mirravel://open?to=Chat", .want = std::nullopt},
      {.link = "mirravel://open?to=chat/", .want = std::nullopt},
      {.link = "mirravel://open?to=chat/a/b/c/d/e", .want = std::nullopt},
      {.link = "mirravel://open?to=chat/" + seg65, .want = std::nullopt},
      {.link = "mirravel://open?to=unknown", .want = std::nullopt},
      {.link = "mirravel://open?to=chat/..", .want = std::nullopt},
      {.link = "mirravel://open?to=chat%2F..%2F..", .want = std::nullopt},
      {.link = "mirravel://open?to=chat%0a", .want = std::nullopt},
      {.link = "mirravel://open?to=chat%23x", .want = std::nullopt},
      {.link = "mirravel://open?to=chat#frag", .want = "/#chat"},
      {.link = "mirravel://open?to=chat x", .want = std::nullopt},
      {.link = "mirravel://open?to=" + std::string(290, 'a'), .want = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    DeepPath got = deepLinkPath(c.link);
    EXPECT_EQ(got.ok, c.want.has_value());
    if (c.want) {
      EXPECT_EQ(got.path, *c.want);
    }
  }
}

TEST(DeepLink, ByteLimits) {
  // A place of 121 bytes that the pattern would allow is still refused.
  std::string place = "chat/" + std::string(64, 'a') + "/" + std::string(51, 'b');
  // 5 + 64 + 1 + 51 bytes: one over the limit, with each segment within its own 64.
  ASSERT_EQ(place.size(), 121u);
  EXPECT_FALSE(deepPlace(place).ok);
  EXPECT_TRUE(deepPlace(place.substr(0, 120)).ok);
  // A link over 300 bytes is refused whatever it holds; blanks around do not count.
  std::string link = "mirravel://open?to=chat&pad=" + std::string(272, 'x');
  ASSERT_EQ(link.size(), 300u);
  // The blanks bring this to 303 bytes, so trimming has to come before the length check.
  EXPECT_TRUE(deepLinkPath("  " + link + "\n").ok);
  EXPECT_FALSE(deepLinkPath(link + "x").ok);
}

}  // namespace
}  // namespace mv
