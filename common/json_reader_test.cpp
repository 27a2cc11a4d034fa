#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bench/reference/json_callback_reader.h"
#include "common/json_writer.h"

namespace tessaro {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The value's types, node by node in document order: int, unsigned and float written alike
// by write_json are told apart here.
void add_types(const Json& v, std::string& out) {
  out += static_cast<char>('a' + static_cast<int>(v.type()));
  if (v.is_structured())
    for (const Json& e : v) add_types(e, out);
}

// What a reader makes of `text`: the value exactly (form and types), or which failure and
// its message.
template <class Read>
std::string outcome(Read read, const std::string& text, std::size_t max_depth, std::size_t aside) {
  try {
    const Json v = read(text, max_depth, aside);
    std::string types;
    add_types(v, types);
    return "value " + write_json(v) + " " + types;
  } catch (const JsonDepthError& e) {
    return std::string("depth ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("error ") + e.what();
  }
}

std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// `levels` arrays and objects opened alternately around `inner`, then closed.
std::string nested(std::size_t levels, const std::string& inner = "1") {
  std::string open, close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 ? "{\"k\": " : "[";
    close.insert(0, i % 2 ? "}" : "]");
  }
  return open + inner + close;
}

// {"k0": 0, ..., "k<n-1>": n-1}, then `tail` before the closing brace.
std::string wide_object(std::size_t n, const std::string& tail = "") {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  return out + tail + "}";
}

TEST(JsonReader, SameValueOrFailureAsTheCallbackReader) {
  const std::string b64 = repeat("QUJD", 17 * 1024);  // beyond the 64 KiB set aside by default
  const std::vector<std::string> texts = {
      // numbers of every form, and what is not a number
      "0", "-0", "1", "-1", "0.0", "-0.0", "1.5", "1e5", "1E+5", "1e-5", "2.5E-3", "123456789012345678",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e400", "4.9e-324", "1e-400",
      "01", "1.", ".5", "+1", "-", "1e", "0x10", "NaN", "Infinity", "[1,2.0,-3,4e0]",
      // literals, white space, the end of the text
      "null", "true", "false", "nul", "True", "", " ", " \t\r\n[ 1 , {} ] \n", "\xEF\xBB\xBF{}", "1 2", "{} x",
      "[]]", "/* c */ 1",
      // strings: escapes, surrogates, control characters, invalid UTF-8
      R"("")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u4e2d")", R"("\ud83d\ude00")", R"("\ud83d")",
      R"("\ude00x")", R"("\u12")", R"("\x")", "\"a\tb\"", "\"\x7f\"", "\"\xFF\"", "\"\xC3\"", "\"\xC3\xA9\"",
      "\"\xE4\xB8\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xC0\xAF\"", "\"unterminated",
      // arrays and objects, broken ones
      "[]", "{}", "[[]]", "[{}, [], {\"a\": []}]", R"({"a": 1, "b": {"c": [true, null]}})", "[1,]", "[,1]",
      "[1 2]", "{\"a\"}", "{\"a\":}", "{\"a\": 1,}", "{1: 2}", "{\"a\" 1}", "[", "{\"a\":", "{\"a\": [1, {\"b\"",
      // repeated keys: the first place, the last value, also once an object keeps a hash of its keys
      R"({"a": 1, "b": 2, "a": 3})", R"({"a": {"x": 1}, "a": [2], "b": 0})", R"({"a": 1, "a": {"b": 1, "b": 2}})",
      R"({"": 1, "": 2})", wide_object(8, R"(, "k0": "last", "k7": {}, "k8": 1, "k8": 2)"),
      wide_object(40, R"(, "k0": "last", "k39": [1], "k40": 1, "k3": null, "k40": 2)"),
      "[" + wide_object(20, R"(, "k5": 5.5)") + ", " + wide_object(3, R"(, "k1": "again")") + "]",
      // nesting at, below and beyond the limits tried
      nested(2), nested(3), nested(512), nested(513), "[x" + nested(600), nested(600, "x"),
      nested(2000), "\"" + std::string(600, '[') + "\"", "[[1], [2], {\"a\": 3}]",
      // strings set aside at the thresholds tried, and texts that only look like them
      R"(["abc", "de", {"k": "xyzw"}, "abc\"d", "é", "", "abcd"])", R"({"abcd" : "efgh", "ijkl": ["mnop"]})",
      R"(["abcd"   : 1])", R"(["abcd" "efgh"])", R"(["abcd", x, "efgh"])", "[\"abcd", "\"abcd\"",
      R"({"data": ")" + b64 + R"("})", R"({")" + b64 + R"(": ")" + b64 + R"("})",
      R"([")" + b64 + R"(", ")" + b64 + R"(\u00e9", ")" + b64 + "\xFF" + R"("])",
      R"({"data": ")" + b64 + R"(", x})", "[[[\"" + b64 + "\"]]]", nested(600, "\"" + b64 + "\""),
  };
  const auto ours = [](const std::string& t, std::size_t d, std::size_t a) {
    return parse_json_setting_aside(t, d, a);
  };
  const auto callback = [](const std::string& t, std::size_t d, std::size_t a) {
    return reference::callback_parse_json(t, d, a);
  };
  for (const std::string& text : texts)
    for (std::size_t max_depth : {kNone, kMaxInputDepth, std::size_t{2}, std::size_t{0}})
      for (std::size_t aside : {kNone, std::size_t{64 * 1024}, std::size_t{4}, std::size_t{1}})
        EXPECT_EQ(outcome(ours, text, max_depth, aside), outcome(callback, text, max_depth, aside))
            << text.substr(0, 60) << " / depth " << max_depth << " / aside " << aside;
}

TEST(JsonReader, RepeatedKeyKeepsItsPlaceInALargeObject) {
  const Json v = parse_json(wide_object(20, R"(, "k0": "last", "k19": {"x": 1}, "new": true)"));
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys[0], "k0");
  EXPECT_EQ(keys[19], "k19");
  EXPECT_EQ(keys[20], "new");
  EXPECT_EQ(v["k0"], "last");
  EXPECT_EQ(v["k19"], Json({{"x", 1}}));
}

// The work of a parse follows the size of the text for every shape; a reader that walks
// what it has built for each new value or key does the square of it.
TEST(JsonReader, WorkGrowsWithTheTextNotItsSquare) {
  constexpr std::size_t n = 40000;
  const std::string meta_resource =
      R"({"id": "9f1c2e4b7a3d4e8f9a0b1c2d3e4f5a6b", "filename": "第3章.pdf", "rtype": "pdf",)"
      R"( "added_at": "2024-03-05 10:22:31", "chunk_count": 127})";
  struct Shape {
    const char* name;
    std::string text;
    std::size_t values;  // values in the text, containers included
  } shapes[] = {
      {"small objects", "[" + repeat("{},", n) + "{}]", n + 2},
      {"small arrays", "[" + repeat("[],", n) + "[]]", n + 2},
      {"deep objects", "[" + repeat(nested(kMaxInputDepth - 1) + ",", n / 1000) + "1]",
       (n / 1000) * kMaxInputDepth + 2},
      {"wide object", wide_object(n), n + 1},
      {"one key repeated", "{" + repeat("\"a\": 1, ", n) + "\"a\": 2}", n + 2},
      {"resources", "{\"resources\": [" + repeat(meta_resource + ", ", n / 10) + "{}]}", (n / 10) * 6 + 3},
      {"strings set aside", "[" + repeat("\"" + std::string(100, 'x') + "\", ", n) + "1]", n + 2},
  };
  for (const Shape& s : shapes) {
    JsonParseWork work;
    (void)parse_json_setting_aside(s.text, kMaxInputDepth, 64, &work);
    EXPECT_GE(work.visits, s.values) << s.name;
    EXPECT_LE(work.visits, 2 * s.text.size()) << s.name;
  }
}

}  // namespace
}  // namespace tessaro
