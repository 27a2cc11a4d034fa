/*
 * Covers decoding, refusal and encoding, and holds Base64Decoder to the results of base64_decode.
 * The piecewise test compares failures as well as bytes, so the two must also agree on the
 * exception's message.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <functional>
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
  // In order: a group without padding, 4n+1 data characters, a '=' run after a single character,
  // which can never complete a group, and non-ASCII bytes after the end of the data.
  for (std::string bad : {"QQ", "QUJDR", "Q===", "aGVsbG8=\xC3\xA9"}) {
    EXPECT_THROW(base64_decode(bad), std::invalid_argument) << bad;
  }
}

// What base64_decode gives or throws, as one comparable text.
std::string outcome(const std::function<std::string()>& decode) {
  try {
    // The prefixes '=' and '!' keep decoded text from ever equalling an error message.
    return "=" + decode();
  } catch (const std::invalid_argument& e) {
    return std::string("!") + e.what();
  }
}

TEST(Base64, PiecesDecodeAndFailAsTheWholeText) {
  for (std::string text : {"aGVsbG8=", "aGVs\nbG8=\n", "QQ==garbage", "QQ==gar\xC3\xA9", "QQ=", "Q===", "QUJDR", "QQ",
                           "aGVsbG8", "", "Q=Q=", "QUI=QUI="}) {
    const std::string whole = outcome([&] { return base64_decode(text); });
    // These sizes cut the groups of four at different places, including inside a '=' run.
    for (std::size_t piece : {1, 2, 3, 5}) {
      EXPECT_EQ(outcome([&] {
                  Base64Decoder decoder;
                  std::string out;
                  for (std::size_t i = 0; i < text.size(); i += piece) decoder.feed(std::string_view(text).substr(i, piece), out);
                  decoder.finish();
                  return out;
                }),
                whole)
          << text << " in pieces of " << piece;
    }
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Dropping 0 to 4 leading bytes leaves 256 to 252, which covers all three remainders modulo 3
  // and so each padding form.
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(base64_decode(base64_encode(all.substr(n))), all.substr(n));
}

}  // namespace
}  // namespace tessaro
