#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tessaro {
namespace {

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{70.0, "70.0"}, {0.4312, "0.4312"}, {1e-05, "1e-05"}, {0.0001, "0.0001"},
               {1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {-0.5, "-0.5"}, {0.1 + 0.2, "0.30000000000000004"},
               {-0.0, "-0.0"}, {1.5e300, "1.5e+300"}, {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(format_float(c.v), c.text);
}

TEST(JsonWriter, Styles) {
  Json v = {{"b", 1}, {"a", Json::array({true, nullptr, "中"})}, {"e", Json::object()}};
  EXPECT_EQ(write_json(v), R"({"b": 1, "a": [true, null, "中"], "e": {}})");
  EXPECT_EQ(write_json(v, {.indent = -1, .spaced = false}), R"({"b":1,"a":[true,null,"中"],"e":{}})");
  EXPECT_EQ(write_json(v, {.indent = 2}), "{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    \"中\"\n  ],\n  \"e\": {}\n}");
}

TEST(JsonWriter, AsciiEscapesWithSurrogatePairs) {
  Json v = "中\xF0\x9F\x98\x80\"\\\n\x01";
  EXPECT_EQ(write_json(v, {.ascii = true}), R"("\u4e2d\ud83d\ude00\"\\\n\u0001")");
  EXPECT_EQ(write_json(v), "\"中\xF0\x9F\x98\x80\\\"\\\\\\n\\u0001\"");
  EXPECT_EQ(write_json(Json("\xE2\x80\xA8")), "\"\xE2\x80\xA8\"");  // kept as itself
}

TEST(JsonWriter, ParseFailuresAreDescribed) {
  EXPECT_THROW(parse_json("{"), std::runtime_error);
  EXPECT_THROW(parse_json("\"\xFF\""), std::runtime_error);
  EXPECT_EQ(parse_json(R"({"a": [1, 2.5]})")["a"][1].get<double>(), 2.5);
}

// `unit` repeated to at least `size` characters.
std::string long_text(const std::string& unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

// What the parser itself says of `text`; nothing when it takes it.
std::string parser_error(const std::string& text) {
  try {
    const Json parsed = Json::parse(text);
    return {};
  } catch (const Json::exception& e) {
    return e.what();
  }
}

// `levels` arrays and objects opened alternately around 1, then closed.
std::string nested(std::size_t levels) {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 ? "{\"k\": " : "[";
    close.insert(0, i % 2 ? "}" : "]");
  }
  return open + "1" + close;
}

TEST(JsonWriter, DepthLimitCountsOpenArraysAndObjects) {
  struct Case {
    std::string text;
    std::size_t max_depth;
    bool ok;
  } cases[] = {
      {nested(512), 512, true},
      {nested(513), 512, false},
      {nested(3), 3, true},
      {nested(4), 3, false},
      {"[[1], [2], {\"a\": 3}]", 2, true},  // siblings do not add up
      {"1", 0, true},
      {"[]", 0, false},
      {"\"" + std::string(600, '[') + "\"", 1, true},  // brackets inside text are text
      {nested(2000), std::numeric_limits<std::size_t>::max(), true},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(parse_json(c.text, c.max_depth)) << c.text.substr(0, 40) << " / " << c.max_depth;
    } else {
      try {
        parse_json(c.text, c.max_depth);
        ADD_FAILURE() << "accepted " << c.text.substr(0, 40) << " / " << c.max_depth;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "JSON 嵌套超过 " + std::to_string(c.max_depth) + " 层");
      }
    }
  }
  // A syntax error before the limit is reported as such.
  try {
    parse_json("[x" + nested(600), 512);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("嵌套"), std::string::npos) << e.what();
  }
}

// Long plain strings are set aside while the rest is parsed: what comes out, and what a
// failure says, must be the parser's own.
TEST(JsonWriter, LongStringsParseAsTheParserReadsThem) {
  const std::string b64 = long_text("QUJD", 70 * 1024);
  const std::string other = long_text("xyz0", 80 * 1024);
  const std::string texts[] = {
      R"({"filename": "a.pdf", "data": ")" + b64 + R"("})",
      R"(["", ")" + b64 + R"(", "short", {"k" : ")" + other + R"("}, "", 7, ")" + b64 + R"("])",
      "\"" + b64 + "\"",                                           // the whole text
      R"({")" + b64 + R"(": ")" + other + R"("})",                   // a long key stays
      R"({"a": ")" + b64 + R"(\"q\"", "b": ")" + other + R"(\u00e9"})",  // escapes
      R"({"a": ")" + b64 + "Ã©" + R"(", "b": ")" + other + R"("})",    // beyond ASCII
  };
  for (const std::string& text : texts)
    EXPECT_EQ(parse_json(text, kMaxInputDepth), Json::parse(text)) << text.substr(0, 60);

  const std::string broken[] = {
      R"({"data": ")" + b64 + R"(", x})",
      R"({"data": ")" + b64 + R"(", "more": ")" + other,  // never closed
      R"({"data": ")" + b64 + "" + R"("})",
      R"([")" + b64 + R"(" ")" + other + R"("])",
  };
  for (const std::string& text : broken) {
    const std::string expected = parser_error(text);
    ASSERT_FALSE(expected.empty()) << text.substr(0, 60);
    try {
      parse_json(text, kMaxInputDepth);
      ADD_FAILURE() << "accepted " << text.substr(0, 60);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  try {
    parse_json("[[[\"" + b64 + "\"]]]", 2);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "JSON 嵌套超过 2 层");
  }
}

}  // namespace
}  // namespace tessaro
