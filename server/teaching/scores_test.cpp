/*
 * Pins down which score values are accepted, cut, skipped or refused, feeding JSON text through
 * the parser so that each value has the type a real reply would give it. Chapter results are
 * compared as written text where the order of members matters, and as JSON values where only the
 * content does.
 */
#include "server/teaching/scores.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

TEST(OverallScore, ConversionTable) {
  // The overall score has no range: 150 and -3 come back unchanged.
  const struct {
    const char* reply;  // JSON of the reply's score
    std::int64_t expected;
  } ok[] = {
      {"85", 85},       {"150", 150},          {"-3", -3},          {"85.9", 85},      {"-0.5", 0},
      {"-7.9", -7},     {"true", 1},           {"false", 0},        {"\" 85 \"", 85},  {"\"８５\"", 85},
      {"\"+85\"", 85},  {"\"-85\"", -85},      {"\"1_000\"", 1000}, {"\"007\"", 7},    {"\"\\u3000९०\\n\"", 90},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& c : ok) {
    const Json v = Json::parse(c.reply);
    EXPECT_EQ(overall_score(&v), c.expected) << c.reply;
  }
  EXPECT_EQ(overall_score(nullptr), 0);

  // Text must be a whole number, so "85.5" is refused although the number 85.9 is cut to 85. The
  // last three are numeric but exceed 64 bits.
  const char* bad[] = {"null",    "\"85.5\"", "\"85分\"", "\"\"",      "\"  \"",   "\"_85\"", "\"85_\"",
                       "\"8__5\"", "\"- 85\"", "\"+-1\"",  "[85]",      "{}",       "1e300",   "18446744073709551615",
                       "\"99999999999999999999\""};
  for (const char* b : bad) {
    // Parsed outside the expectation, so only the conversion itself can satisfy it.
    const Json v = Json::parse(b);
    EXPECT_THROW(overall_score(&v), std::runtime_error) << b;
  }
}

Json scores(const char* reply, const std::vector<std::string>& matched, std::int64_t overall) {
  return chapter_scores(Json::parse(reply), matched, overall);
}

TEST(ChapterScores, ValuesCountInRangeAfterCuttingTowardZero) {
  const std::vector<std::string> m = {"1 Intro", "2 Systems", "3 Models", "4 Tools"};
  // Two members count, so the fallback 70 is not given to the two chapters whose members were
  // skipped.
  EXPECT_EQ(write_json(scores(R"({"1 Intro": 100.7, "2 Systems": 101, "3 Models": -0.5, "4 Tools": "90"})", m, 70)),
            R"({"1 Intro": 100, "3 Models": 0})");
  // Keys are trimmed and matched by containment; true counts as 1.
  EXPECT_EQ(write_json(scores(R"({" Intro\u3000": 80, "Chapter 2 Systems": true})", m, 70)),
            R"({"1 Intro": 80, "2 Systems": 1})");
}

TEST(ChapterScores, LaterMemberForTheSameChapterWinsKeepingItsPlace) {
  const std::vector<std::string> m = {"1 Intro", "2 Systems"};
  // "Intro" claims the first place with 10, "1 Intro" replaces it with 90, and the final 200 is
  // out of range and leaves 90 standing.
  EXPECT_EQ(write_json(scores(R"({"Intro": 10, "2 Systems": 50, "1 Intro": 90, "Intro ": 200})", m, 0)),
            R"({"1 Intro": 90, "2 Systems": 50})");
}

TEST(ChapterScores, FallBackToTheOverallScore) {
  const std::vector<std::string> m = {"1 Intro", "2 Systems"};
  // The fallback is copied as it is: 150 exceeds the 0..100 allowed for members.
  const Json expected = Json::parse(R"({"1 Intro": 150, "2 Systems": 150})");
  // Only chapters outside the matched list, only invalid values, or no object at all.
  EXPECT_EQ(scores(R"({"9 Other": 80})", m, 150), expected);
  EXPECT_EQ(scores(R"({"1 Intro": "80", "2 Systems": null})", m, 150), expected);
  EXPECT_EQ(scores(R"([80, 90])", m, 150), expected);
  EXPECT_EQ(scores("null", m, 150), expected);
  // Nothing matched: nothing at all, whatever the reply says.
  EXPECT_EQ(scores(R"({"1 Intro": 80})", {}, 150), Json::object());
}

}  // namespace
}  // namespace tessaro::teaching
