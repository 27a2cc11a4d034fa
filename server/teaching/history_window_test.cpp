/*
 * Pins down which messages of a lesson reach the model when the stored history is longer than the
 * budget. The window tests write each conversation as a compact shape string, let conversation
 * expand it into sized messages, and compare the indexes that history_window returns. The later
 * tests go through upstream_messages and upstream_role, where stored text and role names become
 * the messages actually sent.
 */
#include "server/teaching/history_window.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tessaro::teaching {
namespace {

// "u5 a10 s3 t2": user, assistant, system and tool messages of 5, 10, 3 and 2 code points.
std::vector<SizedMessage> conversation(const std::string& shape) {
  std::vector<SizedMessage> out;
  std::istringstream in(shape);
  for (std::string w; in >> w;) {
    // Any letter other than u, a or s becomes a tool message. The view points at a string literal,
    // so it stays valid after w is gone.
    const std::string_view role = w[0] == 'u' ? "user" : w[0] == 'a' ? "assistant" : w[0] == 's' ? "system" : "tool";
    // std::stoul throws when no digits follow the letter, so a mistyped shape fails the test
    // instead of counting as length zero.
    out.push_back({role, std::stoul(w.substr(1))});
  }
  return out;
}

TEST(HistoryWindow, WholeUnderTheBudgetThenHeadNewestPairsAndQuestion) {
  using I = std::vector<std::size_t>;
  // The expected values are indexes into the shape, oldest first. In the "newest pair that fits"
  // case the head pair costs 20, the question 5 and the pair at 4 and 5 another 20, exactly 45;
  // with a budget of 44 that pair no longer fits and only 0, 1 and 6 remain.
  const struct {
    const char* what;
    const char* shape;
    std::size_t budget;
    I expected;
  } cases[] = {
      {"nothing stored", "", 10, {}},
      {"at the budget: everything, odd order included", "a5 u5 a5 a5 u5 u5", 30, {0, 1, 2, 3, 4, 5}},
      {"one over: the tutor's opening and the loose ones drop", "a5 u5 a5 a5 u5 u5", 29, {1, 2, 5}},
      {"newest pair that fits", "u10 a10 u10 a10 u10 a10 u5", 45, {0, 1, 4, 5, 6}},
      {"one short of that pair", "u10 a10 u10 a10 u10 a10 u5", 44, {0, 1, 6}},
      {"opening and a phase change's second reply drop", "a10 u5 a10 a10 u5 a10 u5", 35, {1, 2, 4, 5, 6}},
      {"first question failed: the retry's reply goes with it", "u5 u5 a10 u5 a10 u5", 25, {0, 2, 5}},
      {"first question failed, room for the pair after", "u5 u5 a10 u5 a10 u5", 35, {0, 2, 3, 4, 5}},
      {"a failed turn midway is no pair", "u5 a5 u5 u5 a5 u5 a5 u5", 30, {0, 1, 5, 6, 7}},
      {"a turn without question ends with the tutor", "u5 a5 u5 a5 u5 a5", 20, {0, 1, 4, 5}},
      {"a pair too long stops the walk: no gaps", "u1 a1 u1 a1 u1 a100 u1 a1 u1", 10, {0, 1, 6, 7, 8}},
      {"the question alone over the budget still goes", "u5 a5 u5 a5 u50", 20, {0, 1, 4}},
      {"the head alone over the budget still goes", "u5 a50 u5 a5 u5", 20, {0, 1, 4}},
      {"tutor only: the system prompt alone", "a30 a30", 20, {}},
      {"the question is the first learner message", "a30 a30 u5", 20, {2}},
      {"no reply since the first question: the question alone", "a5 u10 u10 u10", 20, {3}},
      {"no reply and no question: the first learner message", "u30 s5", 20, {0}},
      {"roles the system never writes drop and break pairs", "u5 a5 s5 u5 a5 u5 t5 a5 u5", 35, {0, 1, 3, 4, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto conv = conversation(c.shape);
    const I got = history_window(conv, c.budget);
    EXPECT_EQ(got, c.expected);
    // The sum covers the whole conversation, not the kept part, because it decides whether
    // trimming applied at all. An untrimmed history may break the alternation: the second case
    // starts with the tutor and is kept whole at 30.
    std::size_t total = 0;
    for (const auto& m : conv) total += m.chars;
    if (total <= c.budget) continue;
    // Beyond the budget the learner speaks first and the roles alternate.
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(conv[got[k]].role, k % 2 == 0 ? "user" : "assistant") << "position " << k;
  }
}

// Lengths are code points, not bytes; stored roles become chat roles.
TEST(HistoryWindow, UpstreamMessagesCountCodePointsAndMapRoles) {
  const std::vector<StoredMessage> stored{
      {"user", "一二"}, {"tutor", "三四"}, {"student", "五"}, {"tutor", "六"}, {"user", "七"}};
  const auto roles = [](const Json& sent) {
    std::string out;
    for (const auto& m : sent) out += m["role"].get<std::string>() + ":" + m["content"].get<std::string>() + " ";
    return out;
  };
  // The five texts hold 2+2+1+1+1 = 7 code points but 21 UTF-8 bytes, so counting bytes would
  // already trim here. With 6, the first pair and the question take 5, and the middle pair of 2 no
  // longer fits.
  EXPECT_EQ(roles(upstream_messages(stored, 7)), "user:一二 assistant:三四 user:五 assistant:六 user:七 ");
  EXPECT_EQ(roles(upstream_messages(stored, 6)), "user:一二 assistant:三四 user:七 ");
}

TEST(UpstreamRole, StoredRolesMapOntoChatRoles) {
  // Both learner names, user and student, map to user; system and tool pass through unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tutor", "assistant"}, {"user", "user"},  {"system", "system"},        {"assistant", "assistant"},
      {"tool", "tool"},       {"student", "user"}, {"teacher", "assistant"}, {"", "assistant"},
  };
  for (const auto& [stored, sent] : cases) EXPECT_EQ(upstream_role(stored), sent) << stored;
}

}  // namespace
}  // namespace tessaro::teaching
