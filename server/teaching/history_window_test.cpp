#include "server/teaching/history_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>

#include "common/utf8.h"
#include "server/teaching/query_plan.h"
#include "tests/support/temp_db.h"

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

// A stored session for the readers: "u5 t10 x3" stores a learner ("user"), a tutor and
// an unknown role's message of 5, 10 and 3 code points (s system, k tool, d student).
struct StoredSession {
  std::string id;
  std::vector<std::int64_t> ids;
};

StoredSession store_session(store::Db& db, const std::string& id, const std::string& shape) {
  StoredSession s{id, {}};
  std::istringstream in(shape);
  for (std::string w; in >> w;) {
    static const std::map<char, const char*> roles = {{'u', "user"},   {'t', "tutor"}, {'s', "system"},
                                                      {'k', "tool"},   {'d', "student"}, {'x', "teacher"}};
    std::string text;  // code points, not bytes: one in two is a Chinese character
    for (std::size_t i = 0; i < std::stoul(w.substr(1)); ++i) text += i % 2 ? "学" : "a";
    s.ids.push_back(insert_message(db, id, roles.at(w[0]), text, "2024-05-01 10:00:00"));
  }
  return s;
}

std::vector<SizedMessage> sized_of(const std::vector<StoredMessage>& stored) {
  std::vector<SizedMessage> out;
  for (const StoredMessage& m : stored) out.push_back({upstream_role(m.role), cp_length(m.content)});
  return out;
}

// Everything a turn takes of its session, read the old way (the whole conversation, then
// the choice) and the new (from the newest message back), must be the same: the messages
// the model gets, byte for byte, for a new turn and for answering again (the
// conversation up to a learner message), the count the window note shows and the
// learner's earlier questions for the search plan.
void expect_same_reads(store::Db& db, const StoredSession& s, std::size_t budget) {
  SCOPED_TRACE("budget " + std::to_string(budget));
  const std::vector<StoredMessage> whole = teaching::conversation(db, s.id);
  EXPECT_EQ(write_json(upstream_window(db, s.id, budget)), write_json(upstream_messages(whole, budget)));
  std::vector<SizedMessage> next = sized_of(whole);
  next.push_back({"user", 0});
  EXPECT_EQ(next_turn_sent(db, s.id, budget), history_window(next, budget).size() - 1);
  for (std::size_t end = 0; end < whole.size(); ++end) {
    if (whole[end].role != "user") continue;
    const std::vector<StoredMessage> upto(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    EXPECT_EQ(write_json(upstream_window(db, s.id, budget, s.ids[end])), write_json(upstream_messages(upto, budget)))
        << "up to message " << end;
    EXPECT_EQ(recent_questions(last_learner_messages(db, s.id, kRecentQuestions + 1, s.ids[end]), upto[end].content),
              recent_questions(upto, upto[end].content));
  }
}

TEST(HistoryWindow, ReadingFromTheNewestBackChoosesWhatTheWholeConversationDoes) {
  testing::TempDb temp;
  store::Db db(temp.store());
  const char* const shapes[] = {
      "",
      "u5",
      "t30 t30",
      "u5 t5 u5 t5 u5",
      "u10 t10 u10 t10 u10 t10 u5",
      "t10 u5 t10 t10 u5 t10 u5",              // an opening and a phase change's second reply
      "u5 u5 t10 u5 t10 u5",                   // the first question failed
      "u5 t5 u5 u5 t5 u5 t5 u5",               // a failed turn midway
      "u1 t1 u1 t1 u1 t100 u1 t1 u1",          // a pair too long stops the walk
      "u50 t5 u5 t5 u5",                       // the first question alone is over most budgets
      "u5 t50 u5 t5 u5",                       // so is the head
      "u5 t5 u5 t5 u90",                       // and the question
      "t5 u10 u10 u10",                        // no reply since the first question
      "u30 s5",
      "u5 t5 s5 d5 x5 u5 k5 t5 u5",            // every role, the unknown ones sent as the tutor's
      "u1 t1 u1 t1 s60 u1 t1 u1 t1 k40 u1 t1", // long loose messages: the walk reads past them
  };
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i]);
    const StoredSession s = store_session(db, "table-" + std::to_string(i), shapes[i]);
    std::size_t total = 0;
    for (const StoredMessage& m : teaching::conversation(db, s.id)) total += cp_length(m.content);
    for (std::size_t budget = 0; budget <= total + 1; ++budget) expect_same_reads(db, s, budget);
  }
  // Sessions of every shape, seeded so that a failure comes back; lengths from none to
  // far beyond the budgets tried.
  std::mt19937 rng(20240501);
  const char roles[] = "uuuuttttsdxk";
  for (int n = 0; n < 150; ++n) {
    std::string shape;
    const std::size_t count = rng() % 40;
    for (std::size_t k = 0; k < count; ++k) {
      const char role = roles[rng() % (sizeof roles - 1)];
      shape += std::string(1, role) + std::to_string(rng() % 8 == 0 ? rng() % 200 : rng() % 20) + " ";
    }
    SCOPED_TRACE(shape);
    const StoredSession s = store_session(db, "random-" + std::to_string(n), shape);
    for (std::size_t budget : {0, 1, 7, 20, 45, 80, 150, 400, 5000}) expect_same_reads(db, s, budget);
  }
}

}  // namespace
}  // namespace tessaro::teaching
