/*
 * Checks which JSON values count as false and how text_field treats absent, null and wrongly typed
 * fields.
 */
#include "server/teaching/fields.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

TEST(CountsFalse, EmptyAndZeroValues) {
  for (const char* v : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_TRUE(counts_false(Json::parse(v))) << v;
  // Text holding a zero or a space is true, and so is a container with one element, whatever that
  // element is.
  for (const char* v : {"true", "1", "-0.5", "\" \"", "\"0\"", "[0]", "{\"a\": null}"})
    EXPECT_FALSE(counts_false(Json::parse(v))) << v;
}

TEST(TextField, AbsentNullTextAndOtherTypes) {
  const Json body = Json::parse(R"({"t": "x", "n": null, "i": 3})");
  EXPECT_EQ(text_field(body, "t"), "x");
  // The default is for an absent key only; a null gives the empty string.
  EXPECT_EQ(text_field(body, "n", "dflt"), "");
  EXPECT_EQ(text_field(body, "missing", "dflt"), "dflt");
  EXPECT_THROW(text_field(body, "i"), std::runtime_error);
  EXPECT_THROW(text_field(Json::array(), "t"), std::runtime_error);
}

}  // namespace
}  // namespace tessaro::teaching
