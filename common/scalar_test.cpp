#include "common/scalar.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro {
namespace {

// A value read from a request and written out again gives the text it came as: an
// integer must not come back as a real (1 → 1.0) nor a real as an integer (0.0 → 0).
TEST(Scalar, JsonRoundTripKeepsTypeAndText) {
  const char* const texts[] = {
      "null", "true", "false", "0", "-7", "9223372036854775807", "-9223372036854775808",
      "18446744073709551615", "0.0", "1e+300", "-0.5", "0.7", "\"\"", "\"第一章 \\u00e9 😀\"",
  };
  for (const char* text : texts) {
    const Json in = parse_json(text);
    EXPECT_EQ(write_json(to_json(to_scalar(in, "x"))), write_json(in)) << text;
    const Json out = to_json(to_scalar(in, "x"));
    EXPECT_EQ(out.is_number_float(), in.is_number_float()) << text;
    EXPECT_EQ(out.is_string(), in.is_string()) << text;
  }
}

TEST(Scalar, KindsAndText) {
  EXPECT_TRUE(to_scalar(Json(), "x").is_null());
  EXPECT_EQ(to_scalar(Json("é"), "x").text(), "é");
  EXPECT_EQ(to_scalar(Json(3), "x"), Scalar(std::int64_t{3}));
  EXPECT_NE(to_scalar(Json(3.0), "x"), Scalar(std::int64_t{3}));
  EXPECT_EQ(to_scalar(Json(1), "x").if_text(), nullptr);
  // Unsigned values in the signed range are the same integer, whichever way they came.
  EXPECT_EQ(Scalar(std::uint64_t{5}), Scalar(std::int64_t{5}));
}

TEST(Scalar, ArraysAndObjectsAreRefused) {
  try {
    to_scalar(parse_json("[1]"), "desc");
    FAIL() << "an array became a scalar";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "desc: type 'list' is not supported");
  }
  EXPECT_THROW(to_scalar(parse_json("{}"), "desc"), std::runtime_error);
}

}  // namespace
}  // namespace tessaro
