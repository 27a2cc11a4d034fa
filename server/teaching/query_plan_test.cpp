/*
 * Checks the parts of search planning that need neither database nor model: reading the reply's
 * list, choosing the earlier questions, the cache's eviction and the prompt's first words. The
 * limits appear as plain numbers in several cases, so changing a constant in the header shows up
 * here.
 */
#include "server/teaching/query_plan.h"

#include <gtest/gtest.h>

#include "server/teaching/prompts.h"

namespace tessaro::teaching {
namespace {

TEST(PlannedQueries, ReadsTheReplysList) {
  struct Case {
    const char* what;
    Json reply;
    // std::nullopt stands for an unusable reply, an empty vector for a plan without queries; the
    // two must not be confused.
    std::optional<std::vector<std::string>> want;
  };
  const std::string long_query(250, 'x');
  const Case cases[] = {
      {"as given", {{"queries", {"vector", "c() function"}}}, std::vector<std::string>{"vector", "c() function"}},
      {"trimmed; empty, repeated and non-text ones dropped",
       {{"queries", {"  vector ", "", "   ", "Vector", 5, nullptr, "mode"}}},
       std::vector<std::string>{"vector", "mode"}},
      {"the question itself is no new query", {{"queries", {"R 里的向量", "vector"}}},
       std::vector<std::string>{"vector"}},
      {"at most four", {{"queries", {"a", "b", "c", "d", "e"}}}, std::vector<std::string>{"a", "b", "c", "d"}},
      {"cut to 200 code points", {{"queries", {long_query}}}, std::vector<std::string>{std::string(200, 'x')}},
      {"an empty list is a plan of nothing", {{"queries", Json::array()}}, std::vector<std::string>{}},
      {"no list", {{"queries", "vector"}}, std::nullopt},
      {"no key", {{"query", {"vector"}}}, std::nullopt},
      {"not an object", Json::array({"vector"}), std::nullopt},
  };
  // The question is passed with blanks around it, so the case that drops it also shows that it is
  // trimmed before comparing.
  for (const Case& c : cases) EXPECT_EQ(planned_queries(c.reply, " R 里的向量 "), c.want) << c.what;
}

TEST(RecentQuestions, TheTwoBeforeTheCurrentOne) {
  const std::string long_question(400, 'q');
  const std::vector<StoredMessage> history = {{"user", "第一问"}, {"tutor", "答"},       {"user", long_question},
                                              {"tutor", "答"},    {"user", "第三问"}, {"tutor", "答"},
                                              {"user", "现在的问题"}};
  // Four user messages, less the current one, leave three; the last two are kept, the longer cut
  // from 400 to 300.
  EXPECT_EQ(recent_questions(history, "现在的问题"), (std::vector<std::string>{std::string(300, 'q'), "第三问"}));
  // A turn without a new message (answering again, a chapter's opening) asks about the last.
  EXPECT_EQ(recent_questions(history, "第一章"), (std::vector<std::string>{"第三问", "现在的问题"}));
  // The only message is the current question, so nothing earlier is left.
  EXPECT_TRUE(recent_questions({{"user", "现在的问题"}}, "现在的问题").empty());
}

TEST(PlanCache, KeepsTheNewestEntries) {
  PlanCache cache;
  // The loop includes kEntries and so puts 513 keys, one more than fit, which pushes out k0 alone.
  for (std::size_t i = 0; i <= PlanCache::kEntries; ++i) cache.put("k" + std::to_string(i), {"q" + std::to_string(i)});
  EXPECT_FALSE(cache.find("k0"));
  EXPECT_EQ(cache.find("k1"), std::vector<std::string>{"q1"});
  cache.put("k1", {"again"});  // a second answer for a key replaces the first, keeping its age
  EXPECT_EQ(cache.find("k1"), std::vector<std::string>{"again"});
  EXPECT_EQ(cache.find("k" + std::to_string(PlanCache::kEntries)),
            std::vector<std::string>{"q" + std::to_string(PlanCache::kEntries)});
}

TEST(PlanPrompt, BeginsAsTheFakeServiceKnowsIt) {
  // tests/fake_llm recognises planning requests by this beginning.
  EXPECT_TRUE(SYS_QUERY_PLAN.starts_with("你是教材检索助手"));
}

}  // namespace
}  // namespace tessaro::teaching
