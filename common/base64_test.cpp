/*
 * Checks decoding against fixed texts, refusals by exception type, and encoding by decoding its
 * result again.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro {
namespace {

TEST(Base64, DecodesAndSkipsCharactersOutsideTheAlphabet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8=\n", "hello"},
      {"aG Vs*bG8=", "hello"},
      {"", ""},
      {"QQ==", "A"},
      {"QQ==garbage", "A"},  // data ends with the completed padding
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.in), c.out) << c.in;
}

TEST(Base64, RejectsBadLengthPaddingAndNonAscii) {
  // In order: padding absent, one character left over, '=' too early to count, and non-ASCII after
  // complete data, refused because that check runs before decoding.
  for (std::string bad : {"QQ", "QUJDR", "Q===", "aGVsbG8=\xC3\xA9"}) {
    EXPECT_THROW(base64_decode(bad), std::invalid_argument) << bad;
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 256 down to 252 cover all three remainders modulo 3.
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(base64_decode(base64_encode(all.substr(n))), all.substr(n));
}

}  // namespace
}  // namespace tessaro
