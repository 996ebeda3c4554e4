// The random token the hand-over's nonce is made of.
#include "base/crypto.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace mv {
namespace {

TEST(RandomToken, UrlSafeOfTheLengthAndFreshEachTime) {
  auto a = randomToken(32), b = randomToken(32);
  ASSERT_TRUE(a) << a.error().text;
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_TRUE(RE2::FullMatch(a.value(), "[A-Za-z0-9_-]{43}")) << a.value();
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(randomToken(3).value().size(), 4u);
}

}  // namespace
}  // namespace mv
