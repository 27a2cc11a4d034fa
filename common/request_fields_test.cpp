/*
 * Checks the field readers and the length checks on small JSON values, at their limits and on
 * values of the wrong type. Tests that care about wording run the call through failure, which
 * turns a thrown message into a string to compare, so a changed message breaks them. Where only a
 * refusal matters, EXPECT_THROW or the HTTP status is enough.
 */
#include "common/request_fields.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"

namespace tessaro {
namespace {

// The message of the std::runtime_error that `f` throws, or "no failure".
std::string failure(const std::function<void()>& f) {
  // Catches std::runtime_error and what derives from it, so the tests also rely on ApiError and
  // HttpError deriving from it. Any other exception escapes and fails the test.
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Fields, AbsentNullAndPresent) {
  const Json body = Json::parse(R"({"n": null, "z": 0, "t": "x"})");
  EXPECT_EQ(find_field(body, "missing"), nullptr);
  // The dereference makes this a comparison with JSON null, while the line above compares the
  // pointer itself.
  EXPECT_EQ(*find_field(body, "n"), nullptr);
  EXPECT_EQ(member(body, "missing"), nullptr);
  EXPECT_EQ(member(body, "z"), 0);
  EXPECT_EQ(get_or(body, "missing", "zh"), "zh");
  EXPECT_EQ(get_or(body, "n", "zh"), nullptr);  // a default only for an absent key
  EXPECT_EQ(get_or(body, "t", "zh"), "x");
  for (const char* not_object : {"[]", "null", "\"x\"", "3"}) {
    const Json v = Json::parse(not_object);
    EXPECT_EQ(failure([&] { get_or(v, "k", 1); }), "request body is not a JSON object") << not_object;
    EXPECT_EQ(failure([&] { member(v, "k"); }), "request body is not a JSON object") << not_object;
  }
  EXPECT_EQ(failure([] { require_object(Json::array()); }), "请求体不是 JSON 对象");
  // `what` is put straight before the fixed text, so the space at the end of "meta.json " shows up
  // in the message.
  EXPECT_EQ(failure([] { require_object(Json(1), "meta.json "); }), "meta.json 不是 JSON 对象");
}

TEST(TextField, AbsentNullTextAndOtherTypes) {
  const Json body = Json::parse(R"({"t": "x", "n": null, "i": 3})");
  EXPECT_EQ(text_field(body, "t"), "x");
  EXPECT_EQ(text_field(body, "n", "dflt"), "");
  EXPECT_EQ(text_field(body, "missing", "dflt"), "dflt");
  // The first call fails on the value, a number where text is due; the second fails earlier, in
  // find_field, because the body is an array.
  EXPECT_THROW(text_field(body, "i"), std::runtime_error);
  EXPECT_THROW(text_field(Json::array(), "t"), std::runtime_error);
}

TEST(TextField, EachWordingOfARefusal) {
  const struct {
    const char* value;
    NotText wording;
    const char* message;
  } cases[] = {
      {"3", NotText::should_be, "字段 k 应为文本"},
      {"[]", NotText::must_be, "字段 k 必须是文本"},
      {"3", NotText::typed, "k 必须是文本，收到的是 number"},
      {"{}", NotText::typed, "k 必须是文本，收到的是 object"},
      {"false", NotText::typed, "k 必须是文本，收到的是 boolean"},
  };
  for (const auto& c : cases) {
    const Json v = Json::parse(c.value);
    EXPECT_EQ(failure([&] { text_value(v, "k", c.wording); }), c.message) << c.value;
  }
  EXPECT_EQ(text_value(nullptr, "k", NotText::typed), "");
  // text_value leaves white space alone; trimming is left to trimmed_name.
  EXPECT_EQ(text_value(" a ", "k", NotText::typed), " a ");
}

TEST(SafeFloat, NumbersTruthValuesAndDecimalTextElseDefault) {
  // Zero in each form must give 0.0 and not the default. "1e" and "0x10" start like numbers but
  // are not decimal text to their end, so they give 0.7.
  struct Case {
    Json in;
    double out;
  } cases[] = {{nullptr, 0.7}, {"", 0.7}, {"   ", 0.7}, {"abc", 0.7}, {Json::array(), 0.7}, {Json::object(), 0.7},
               {0, 0.0}, {"0", 0.0}, {"0.0", 0.0}, {" 1.5 ", 1.5}, {"1e-1", 0.1}, {true, 1.0}, {false, 0.0},
               {2, 2.0}, {"-3", -3.0}, {"1.", 1.0}, {".5", 0.5}, {"1e", 0.7}, {"0x10", 0.7}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(safe_float(c.in), c.out) << c.in.dump();
  EXPECT_DOUBLE_EQ(safe_float(nullptr, 3.0), 3.0);
}

TEST(TrimmedName, BlankValuesGiveEmptyOtherTypesFail) {
  const Json body = Json::parse(R"({"s": " \u3000名 ", "e": "", "z": 0, "f": false, "n": null, "a": [], "o": {},
                                    "w": "  ", "i": 3, "l": [1]})");
  EXPECT_EQ(trimmed_name(body, "s"), "名");
  EXPECT_EQ(trimmed_name(body, "w"), "");
  for (const char* blank : {"missing", "e", "z", "f", "n", "a", "o"}) EXPECT_EQ(trimmed_name(body, blank), "") << blank;
  // "i" and "l" are the counterparts of "z" and "a": a nonzero number and a filled array do not
  // count as false, so they reach text_value and are refused.
  EXPECT_EQ(failure([&] { trimmed_name(body, "i"); }), "字段 i 必须是文本");
  EXPECT_EQ(failure([&] { trimmed_name(body, "l"); }), "字段 l 必须是文本");
}

TEST(ShortText, LimitCountsCodePoints) {
  // Gives the status carried by the HttpError, or 200 when the check returns without throwing.
  auto status = [](const Json& value) {
    try {
      require_short_text(value, "desc");
    } catch (const HttpError& e) {
      return e.status;
    }
    return 200;
  };
  std::string han;
  for (std::size_t i = 0; i < kMaxFieldChars; ++i) han += "中";
  EXPECT_EQ(status(han), 200);  // three times the limit in bytes
  EXPECT_EQ(status(han + "x"), 400);
  // At 100000 ASCII letters the byte count alone lets the text pass; one more letter exceeds the
  // limit in bytes and in code points.
  EXPECT_EQ(status(std::string(kMaxFieldChars, 'a')), 200);
  EXPECT_EQ(status(std::string(kMaxFieldChars + 1, 'a')), 400);
  EXPECT_EQ(status(Json::array({std::string(kMaxFieldChars + 1, 'a')})), 200);  // not text: checked elsewhere

  const Json body{{"name", "ok"}, {"desc", std::string(kMaxFieldChars + 1, 'a')}};
  // "name" is short and "missing" is skipped, so the check must get as far as the last key to
  // refuse.
  EXPECT_EQ(failure([&] { require_short_fields(body, {"name", "missing", "desc"}); }),
            "字段 desc 过长（超过 100000 个字符）");
}

TEST(ShortBytes, LimitCountsBytes) {
  EXPECT_EQ(failure([] { require_short_bytes(std::string(255, 'a'), "filename", 255); }), "no failure");
  EXPECT_EQ(failure([] { require_short_bytes(std::string(256, 'a'), "filename", 255); }),
            "字段 filename 过长（超过 255 字节）");
  // 86 code points, 258 bytes.
  std::string han;
  // A limit counted in characters would let these 86 pass; counted in bytes, 85 of them (255)
  // would be the most allowed.
  for (int i = 0; i < 86; ++i) han += "中";
  EXPECT_EQ(failure([&] { require_short_bytes(han, "filename", 255); }), "字段 filename 过长（超过 255 字节）");
  EXPECT_EQ(failure([] { require_short_bytes(Json(12345), "filename", 2); }), "no failure");  // not text: checked elsewhere
}

}  // namespace
}  // namespace tessaro
