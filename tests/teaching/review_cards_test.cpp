// The review queue through the API: graded answers make and reschedule cards, an
// override redoes the last review, and every refusal stores nothing.
#include <cstdlib>

#include "tests/support/local_day.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// Intervals exactly as the model gives them: the servers these tests start inherit this.
const bool kFuzzOff = (setenv("TESSARO_REVIEW_FUZZ", "off", 1), true);

// practise() sends this padded with blanks and a newline, so comparing a stored question with the
// constant also checks the trimming.
const std::string kQuestion = "What are wholes made of?";

std::string day_from_today(int days) { return testing::local_day(days); }

// Every test starts from one course with one chapter and works on a single card. The helpers queue
// the grading first and then send the request that uses it up; card() and make_due() rely on there
// being just one row in review_cards.
class ReviewCards : public TeachingTest {
 protected:
  // The assertion reads kFuzzOff, whose initializer sets the environment variable; with fuzz on,
  // the exact day counts below could not be asserted.
  void SetUp() override {
    ASSERT_TRUE(kFuzzOff);
    cid = single_chapter_course();
  }
  // Queues one model reply, the JSON inside a fenced block. It has to be pushed before the request
  // that asks for the grading.
  void grading(const Json& reply) { llm.push(fake_llm::answer("```json\n" + reply.dump() + "\n```")); }
  // A practice answer to kQuestion (padded: the card keeps the trimmed text) graded `score`.
  testing::HttpReply practise(std::int64_t score) {
    grading({{"score", score}, {"feedback", "批改 " + std::to_string(score)}});
    return post("/api/courses/" + cid + "/practice/submit",
                Json{{"question", "  " + kQuestion + "\n"}, {"answer", "parts"}, {"chapters", {"1 Intro.txt"}}});
  }
  // Reads the only card straight from the table. More or fewer than one row fails the test without
  // stopping it, and an empty table gives a null Json.
  Json card() const {
    const auto all = rows("SELECT * FROM review_cards");
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Json() : all[0];
  }
  std::string card_id() const { return card()["id"].get<std::string>(); }
  // As if the last review was `days_ago` days back and the card is due today.
  void make_due(int days_ago) {
    // There is no WHERE, as a test has just one card. Stability and difficulty stay as they were,
    // so a test that expects exact intervals sets those as well.
    exec("UPDATE review_cards SET last_review=?, due=?", {day_from_today(-days_ago), day_from_today(0)});
  }
  // For answers that should reach the model. Requests expected to be refused call post() directly,
  // or the grading pushed here would be left unused.
  testing::HttpReply answer(const std::string& id, std::int64_t score) {
    grading({{"score", score}, {"feedback", "复习批改"}});
    return post("/api/cards/" + id + "/answer", Json{{"answer", "wholes are parts"}});
  }
  testing::HttpReply rate(const std::string& id, const Json& rating) {
    return post("/api/cards/" + id + "/rate", Json{{"rating", rating}});
  }
  // Counts practice submissions and card answers alike, since both are stored in the practice
  // table.
  std::size_t attempts() const { return rows("SELECT 1 FROM practice").size(); }

  std::string cid;
};

// Follows one card through its life: made by practice, repeated on the same day, due, answered,
// refused while not due, and finally forgotten. Each step builds on the state the one before it
// left, so the order matters.
TEST_F(ReviewCards, PracticeMakesACardAndAnsweringItReschedules) {
  ASSERT_EQ(practise(85).status, 200);
  Json c = card();
  EXPECT_EQ(c["question"], kQuestion);
  EXPECT_EQ(c["chapters"], "1 Intro.txt");
  EXPECT_EQ(c["due"], day_from_today(2));  // good: the first stability, 2.3065 days
  EXPECT_EQ(c["reps"], 1);
  // The card exists but falls due in two days, so the list of due cards is still empty.
  EXPECT_EQ(get("/api/courses/" + cid + "/review/due").json()["cards"], Json::array());

  // The same question again (trimmed alike) updates that card: the same day, a short-term review.
  ASSERT_EQ(practise(40).status, 200);
  // Two reviews on one card: card() would fail if the repeated question had made a second row.
  EXPECT_EQ(card()["reps"], 2);
  EXPECT_EQ(card()["last_score"], 40);
  EXPECT_EQ(card()["due"], day_from_today(1));

  make_due(2);
  // The score of 40 has changed both values, so they are put back. The intervals expected below
  // hold for this state reviewed after a gap of two days.
  exec("UPDATE review_cards SET stability=2.3065, difficulty=2.118104");  // as after the first answer alone
  const auto due = get("/api/courses/" + cid + "/review/due?limit=5");
  ASSERT_EQ(due.status, 200) << due.body;
  ASSERT_EQ(due.json()["cards"].size(), 1u);
  EXPECT_EQ(due.json()["due_today"], 1);
  EXPECT_EQ(due.json()["cards"][0]["question"], kQuestion);
  // The card row holds the chapters as text, while the endpoint answers them as an array.
  EXPECT_EQ(due.json()["cards"][0]["chapters"], Json::array({"1 Intro.txt"}));
  EXPECT_EQ(get("/api/review/today").json(),
            Json({{"courses", Json::array({Json{{"course_id", cid}, {"due_today", 1}}})}}));

  const std::string id = card_id();
  const auto r = answer(id, 90);
  ASSERT_EQ(r.status, 200) << r.body;
  // The first message is the system prompt, so this shows which kind of model call was made.
  EXPECT_EQ(last_messages()[0]["content"], "你是批改助手，严格按 JSON 输出。");  // the grading call of practice
  const Json a = r.json();
  EXPECT_EQ(a["score"], 90);
  EXPECT_EQ(a["feedback"], "复习批改");
  EXPECT_EQ(a["rating"], "good");
  // The interval is the entry of the given rating in `choices`: a score of 90 rates as good, not
  // easy, so 11 days and not 19.
  EXPECT_EQ(a["interval"], 11);
  EXPECT_EQ(a["due"], day_from_today(11));
  EXPECT_EQ(a["choices"], Json::parse(R"({"again": 1, "hard": 8, "good": 11, "easy": 19})"));
  // Stored as a practice submission is, so the statistics and the weakest chapter see it.
  const auto stored = rows("SELECT * FROM practice WHERE id=?", {a["attempt_id"]});
  // The request carried only the answer text; the question and the chapter in this row come from
  // the card.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["question"], kQuestion);
  EXPECT_EQ(stored[0]["user_answer"], "wholes are parts");
  EXPECT_EQ(stored[0]["chapter"], "1 Intro.txt");
  EXPECT_EQ(stored[0]["chapter_scores"], R"({"1 Intro.txt": 90})");
  EXPECT_EQ(stored[0]["score"], 90);
  // Three attempts so far: the practice answers graded 85 and 40, and this review graded 90.
  EXPECT_EQ(get("/api/courses/" + cid + "/stats").json()["practice_count"], 3);

  // Answered: no longer due. A second click is refused before the model is asked.
  const std::size_t calls = model_calls();
  const auto again = post("/api/cards/" + id + "/answer", Json{{"answer", "wholes are parts"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"], "这张卡片现在还不用复习");
  EXPECT_EQ(model_calls(), calls);
  EXPECT_EQ(attempts(), 3u);

  // A lapse, 11 days on: again, counted, back tomorrow-ish and listed in the forecast.
  make_due(11);
  // The gap of 11 days is the interval just given, so the card is reviewed right on time.
  const auto lapse = answer(id, 30);
  ASSERT_EQ(lapse.status, 200) << lapse.body;
  EXPECT_EQ(lapse.json()["rating"], "again");
  EXPECT_EQ(lapse.json()["interval"], 2);
  // One and not two: the score of 40 on the first day added no lapse, only this failed review of a
  // due card did.
  EXPECT_EQ(card()["lapses"], 1);
  const Json forecast = get("/api/courses/" + cid + "/review/forecast").json();
  EXPECT_EQ(forecast["due_today"], 0);
  // The forecast starts tomorrow and keeps days without cards: index 0 is tomorrow with none,
  // index 1 the day after with this card.
  ASSERT_EQ(forecast["days"].size(), 30u);
  EXPECT_EQ(forecast["days"][0], Json({{"date", day_from_today(1)}, {"count", 0}}));
  EXPECT_EQ(forecast["days"][1], Json({{"date", day_from_today(2)}, {"count", 1}}));
}

// An override replaces the last review instead of adding one, so any number of them in a row must
// still start from the state before that review.
TEST_F(ReviewCards, OverrideRedoesTheLastReviewFromTheStateBefore) {
  const auto graded = practise(85);
  ASSERT_EQ(graded.status, 200);
  const std::string id = card_id();
  // The practice answer leads to its card, with what each rating would give.
  const auto of_attempt = get("/api/practice/" + graded.json()["id"].get<std::string>() + "/card");
  ASSERT_EQ(of_attempt.status, 200) << of_attempt.body;
  // The answer was rated good, so `interval` repeats the 2 under `choices`. The other entries are
  // the days the overrides below must give.
  EXPECT_EQ(of_attempt.json(), Json::parse(R"({"card_id": ")" + id + R"(", "rating": "good", "interval": 2, "due": ")" +
                                           day_from_today(2) +
                                           R"(", "choices": {"again": 1, "hard": 1, "good": 2, "easy": 8}})"));
  EXPECT_EQ(get("/api/practice/nosuch/card").status, 404);
  // Were each override applied on top of the previous one, the days would drift from the choices
  // above. Ending on good leaves the card as the practice answer made it.
  for (const auto& [rating, days] : std::vector<std::pair<std::string, int>>{{"easy", 8}, {"again", 1}, {"good", 2}}) {
    const auto r = rate(id, rating);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["interval"], days) << rating;
    EXPECT_EQ(r.json()["due"], day_from_today(days)) << rating;
    EXPECT_EQ(card()["reps"], 1) << rating;  // still the one review
    EXPECT_EQ(card()["lapses"], 0) << rating;
  }
  // Four ratings were given in all, yet the log has a single row, rewritten to the last one; good
  // is stored as 3.
  EXPECT_EQ(rows("SELECT rating FROM review_log"), (std::vector<Json>{{{"rating", 3}}}));

  // Overriding an answered review: from the state before it, with that review's gap.
  make_due(2);
  exec("UPDATE review_cards SET stability=2.3065, difficulty=2.118104");
  ASSERT_EQ(answer(id, 50).json()["rating"], "again");
  const auto r = rate(id, "easy");
  // The same 19 days that easy offers in the first test for this stability, difficulty and two-day
  // gap. The failed answer in between leaves no trace, and its lapse is taken back.
  EXPECT_EQ(r.json()["interval"], 19);
  EXPECT_EQ(card()["lapses"], 0);
}

TEST_F(ReviewCards, SuspendedCardsAreNotDueAndDeletedOnesAreGone) {
  ASSERT_EQ(practise(85).status, 200);
  const std::string id = card_id();
  // Due first, so that only the suspension can keep the card out of the list and refuse the
  // answer.
  make_due(2);
  ASSERT_EQ(post("/api/cards/" + id + "/suspend", Json{{"suspended", true}}).status, 200);
  EXPECT_EQ(get("/api/courses/" + cid + "/review/due").json()["cards"], Json::array());
  EXPECT_EQ(post("/api/cards/" + id + "/answer", Json{{"answer", "x"}}).status, 409);
  ASSERT_EQ(post("/api/cards/" + id + "/suspend", Json{{"suspended", false}}).status, 200);
  // Lifting the suspension is enough to bring the card back, because its due date was kept.
  EXPECT_EQ(get("/api/courses/" + cid + "/review/due").json()["cards"].size(), 1u);

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/cards/" + id).body, R"({"ok": true})");
  // Both counts are unsigned, so a sum of zero means that both tables are empty.
  EXPECT_EQ(rows("SELECT 1 FROM review_cards").size() + rows("SELECT 1 FROM review_log").size(), 0u);
  const auto gone = post("/api/cards/" + id + "/answer", Json{{"answer", "x"}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.json()["error"], "复习卡片不存在");
  EXPECT_EQ(attempts(), 1u);  // the attempts stay: they are the practice history
}

TEST_F(ReviewCards, RefusalsStoreNothing) {
  ASSERT_EQ(practise(85).status, 200);
  const std::string id = card_id();
  // A card that is not due would be refused with 409; being due, it lets the bad bodies get the
  // 400 expected for them.
  make_due(2);
  // Taken after make_due(), so the comparison at the end covers the whole row as the refused
  // requests found it.
  const Json before = card();
  // Bodies are plain strings so that malformed JSON can be sent too. An empty `error` means that
  // only the status is checked.
  const struct {
    std::string method, target, body;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/api/cards/nosuch/answer", R"({"answer": "x"})", 404, "复习卡片不存在"},
      {"POST", "/api/cards/" + id + "/answer", R"({"answer": ""})", 400, "缺少作答"},
      {"POST", "/api/cards/" + id + "/answer", R"({"answer": 5})", 400, "缺少作答"},
      {"POST", "/api/cards/" + id + "/answer", "{oops", 400, ""},
      {"POST", "/api/cards/" + id + "/rate", R"({"rating": "Good"})", 400, "rating 应为 again、hard、good 或 easy"},
      {"POST", "/api/cards/" + id + "/rate", R"({})", 400, "rating 应为 again、hard、good 或 easy"},
      {"POST", "/api/cards/nosuch/rate", R"({"rating": "good"})", 404, "复习卡片不存在"},
      {"POST", "/api/cards/" + id + "/suspend", R"({"suspended": 1})", 400, "suspended 应为 true 或 false"},
      {"DELETE", "/api/cards/nosuch", "", 404, "复习卡片不存在"},
      {"GET", "/api/courses/" + cid + "/review/due?limit=0", "", 400, "limit 应为 1 到 500 之间的整数"},
      {"GET", "/api/courses/" + cid + "/review/due?limit=501", "", 400, "limit 应为 1 到 500 之间的整数"},
      {"GET", "/api/courses/" + cid + "/review/due?limit=5x", "", 400, "limit 应为 1 到 500 之间的整数"},
      {"GET", "/api/courses/nosuch/review/due", "", 404, "课程不存在"},
      {"GET", "/api/courses/nosuch/review/forecast", "", 404, "课程不存在"},
      {"GET", "/api/courses/nosuch/review/stats", "", 404, "课程不存在"},
      {"POST", "/api/courses/" + cid + "/review/settings", R"({"desired_retention": 0.5})", 400,
       "desired_retention 应为 0.7 到 0.99 之间的数"},
      {"POST", "/api/courses/nosuch/review/settings", R"({"desired_retention": 0.8})", 404, "课程不存在"},
  };
  for (const auto& c : cases) {
    const auto r = testing::http_request(server.port(), c.method, c.target, c.body,
                                         {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body << " → " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.json()["error"], c.error) << c.target;
    }
  }
  // The model fails: 502, and the card is as it was.
  llm.push(fake_llm::body(500, "upstream down"));
  EXPECT_EQ(post("/api/cards/" + id + "/answer", Json{{"answer", "x"}}).status, 502);
  EXPECT_EQ(card(), before);
  EXPECT_EQ(attempts(), 1u);
  // The one row belongs to the practice answer that made the card.
  EXPECT_EQ(rows("SELECT 1 FROM review_log").size(), 1u);
}

TEST_F(ReviewCards, RetentionSettingStatisticsAndCourseDeletion) {
  // Set before any review, so the interval of the answer below is worked out with 0.8.
  ASSERT_EQ(post("/api/courses/" + cid + "/review/settings", Json{{"desired_retention", 0.8}}).status, 200);
  EXPECT_EQ(get("/api/courses/" + cid + "/review/settings").json()["desired_retention"], 0.8);
  ASSERT_EQ(practise(85).status, 200);
  make_due(2);
  // The same state and gap as in the first test, so the retention alone accounts for 36 days
  // instead of 11.
  exec("UPDATE review_cards SET stability=2.3065, difficulty=2.118104");
  const auto r = answer(card_id(), 90);
  EXPECT_EQ(r.json()["interval"], 36);  // a lower retention waits longer than the 11 days of 0.9

  const Json stats = get("/api/courses/" + cid + "/review/stats").json();
  EXPECT_EQ(stats["cards"], 1);
  EXPECT_EQ(stats["forecast"].size(), 30u);
  // Two reviews happened today, but only one is counted: the practice answer that made the card is
  // left out, as there was nothing to recall yet.
  EXPECT_EQ(stats["retention"], Json::array({Json{{"date", day_from_today(0)}, {"reviews", 1}, {"recalled", 1},
                                                  {"rate", 1.0}}}));
  EXPECT_EQ(stats["chapters"], Json::array({Json{{"chapter", "1 Intro.txt"}, {"cards", 1}, {"recall", 1.0}}}));
  // The answered card is no longer due, and a course with nothing due is left out instead of being
  // listed with zero.
  EXPECT_EQ(get("/api/review/today").json(), Json::parse(R"({"courses": []})"));

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).status, 200);
  // The reviews and the settings call above put rows in all three tables, and this was the only
  // course, so each must now be empty.
  for (const char* table : {"review_cards", "review_log", "course_review_settings"})
    EXPECT_EQ(rows(std::string("SELECT 1 FROM ") + table).size(), 0u) << table;
}

}  // namespace
}  // namespace tessaro::teaching_test
