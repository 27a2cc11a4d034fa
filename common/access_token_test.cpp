/*
 * Checks the length, alphabet and uniqueness of fresh tokens, the limits of the accepted form, and
 * the texts that carry port and token.
 */
#include "common/access_token.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaro {
namespace {

TEST(AccessToken, FreshTokensAre43UrlSafeCharactersAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = make_access_token();
    EXPECT_EQ(t.size(), 43u);
    EXPECT_TRUE(well_formed_token(t)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AccessToken, WellFormedAndSame) {
  struct Case {
    std::string token;
    bool ok;
  };
  // Lengths 15/16 and 256/257 straddle both limits; the strings with ';', a blank and '=' are long
  // enough, so only the character can fail them.
  const Case cases[] = {
      {std::string(16, 'a'), true},   {std::string(15, 'a'), false},  {std::string(256, '_'), true},
      {std::string(257, '_'), false}, {"abcdefghijklmnop;", false},   {"abcdefghij klmnop", false},
      {"abcdefghijklmno=", false},    {"ABCxyz0129-_ABCxyz", true},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(well_formed_token(c.token), c.ok) << c.token;

  const std::string t = make_access_token();
  EXPECT_TRUE(same_token(t, t));
  EXPECT_FALSE(same_token(t.substr(0, 42), t));
  EXPECT_FALSE(same_token(t + "x", t));
  std::string flipped = t;
  // The replacement is certain to differ and keeps the length, so the comparison has to reach the
  // last character to refuse it.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(same_token(flipped, t));
  EXPECT_FALSE(same_token("", ""));
}

TEST(AccessToken, CookieNameAndAddressCarryThePort) {
  EXPECT_EQ(token_cookie_name(8123), "tessaro_token_8123");
  EXPECT_EQ(tokenised_url(8123, "abc"), "http://127.0.0.1:8123/?token=abc");
}

}  // namespace
}  // namespace tessaro
