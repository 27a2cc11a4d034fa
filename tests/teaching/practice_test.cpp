/*
 * Drives the practice and review endpoints over HTTP against a scripted model, and checks the
 * messages the model was sent, the reply to the client and the rows left in the database. A test
 * makes a course, queues the model's reply and then posts; the queueing comes first because the
 * server asks the model while the post is still waiting. Expected prompts start from fixture texts
 * with plain excerpt heads, which gen_prompt cuts and refills and book_heads rewrites with titles.
 * Attempts and questions pile up within a test and steer which chapter a later request gets, so
 * the steps of a test depend on their order.
 */
#include <utility>

#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

const std::string kQuestion = "What are wholes made of?";
// The braces are literal text: the stored row and the practice list must give them back unchanged,
// although they look like a prompt placeholder.
const std::string kAnswer = "Parts {answer} }}";

// The course of two books: its heads name each excerpt's book, and its system lines ask
// for the book in citations, before the directive.
const std::string kCite = "\n\n引用教材时请写明书名和页码，如《书名》p.8。";
// Turns the plain excerpt heads of the fixtures into the titled ones the server sends. Each search
// resumes after the text just inserted, so every occurrence is replaced once; text without such
// heads comes back as it was.
std::string book_heads(std::string text) {
  // The first pair spells out its type because the braced second one gives the loop's list nothing
  // to deduce an element type from.
  for (const auto& [plain, named] : {std::pair<std::string, std::string>{"【[1 Intro.txt]】", "【《1 Intro》 [1 Intro.txt]】"},
                                     {"【[2 Loops.txt]】", "【《2 Loops》 [2 Loops.txt]】"}})
    for (std::size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at + named.size()))
      text.replace(at, plain.size(), named);
  return text;
}

// The question prompt of practice_gen.txt with these excerpt blocks in place of its own.
std::string gen_prompt(const std::vector<std::string>& blocks) {
  // Keeps the fixture up to and including the marker line, then appends the blocks. The marker has
  // to occur in the fixture: npos plus its size would wrap to a small number and leave a
  // meaningless short prefix.
  const std::string all = fixture("practice_gen.txt");
  const std::string mark = "【教材原文片段】\n";
  std::string out = all.substr(0, all.find(mark) + mark.size());
  // A blank line goes between blocks, none before the first, so one block follows the marker
  // directly.
  for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "\n\n" : "") + blocks[i];
  return out;
}
const std::string kIntroBlock = "【[1 Intro.txt]】\n" + fixture("intro.txt");
const std::string kLoopsBlock = "【[2 Loops.txt]】\n" + fixture("loops.txt");

// Compared as a whole with the messages sent, so an extra message or a swapped order fails as
// surely as a wrong text.
Json system_user(const std::string& system, const std::string& user) {
  return Json::array({Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
}

class PracticeTest : public TeachingTest {
 protected:
  // The model's next one-shot answer: `reply` as JSON text inside a code fence.
  void reply_with(const Json& reply) { llm.push(fake_llm::answer("```json\n" + reply.dump() + "\n```")); }

  // For requests that get as far as the model. The refusal cases post directly instead, since a
  // refused request makes no model call to take the reply.
  testing::HttpReply submit(const std::string& cid, const Json& body, const Json& reply) {
    reply_with(reply);
    return post("/api/courses/" + cid + "/practice/submit", body);
  }
  // Braces at the call decide what is sent: graded({"1 Intro.txt"}) gives a list of one,
  // graded("Loops") a plain string, and the endpoint takes both.
  Json graded(const Json& chapters) const {
    return Json{{"question", kQuestion}, {"answer", kAnswer}, {"chapters", chapters}};
  }
};

TEST_F(PracticeTest, GenerationPromptAndMatchedChapters) {
  const std::string cid = two_chapter_course();
  // No chapter named: the least practised one is picked, "1 Intro.txt" first (neither
  // practised yet, catalogue order), and the question is written from its excerpts.
  reply_with({{"question", "Q1"}, {"chapters", {" Intro", "2 Loops.txt", "nothing", "Intro"}}});
  const auto r = post("/api/courses/" + cid + "/practice/gen", Json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages(), system_user("你是出题助手。" + kCite, book_heads(gen_prompt({kIntroBlock}))));
  // Of the four names replied, " Intro" is matched to "1 Intro.txt" despite the space and missing
  // number, "nothing" is dropped and the second "Intro" adds no duplicate. The prompt held Intro's
  // excerpt alone, yet Loops is still accepted from the reply.
  EXPECT_EQ(r.body,
            R"({"question": "Q1", "chapter": "1 Intro.txt、2 Loops.txt", "chapters": ["1 Intro.txt", "2 Loops.txt"]})");

  // A body that is not JSON counts as {}; Q1 counts for "1 Intro.txt" today, so
  // "2 Loops.txt" is picked, and names that match nothing fall back to it.
  reply_with({{"chapter", "nothing"}});
  const auto fallback = post_raw("/api/courses/" + cid + "/practice/gen", "{oops");
  ASSERT_EQ(fallback.status, 200) << fallback.body;
  EXPECT_EQ(last_messages(), system_user("你是出题助手。" + kCite, book_heads(gen_prompt({kLoopsBlock}))));
  EXPECT_EQ(fallback.json(), Json::parse(R"({"question": "", "chapter": "2 Loops.txt", "chapters": ["2 Loops.txt"]})"));

  // A reply without a question counted for nothing; the directive goes to the system
  // message only; the chapter named by the request is the one asked for.
  reply_with({{"question", "Q2"}, {"chapters", {"2 Loops.txt"}}});
  // Intro stands at one (Q1) and Loops at none, so naming no chapter gives the Loops excerpt
  // again.
  ASSERT_EQ(post("/api/courses/" + cid + "/practice/gen", Json{{"lang", "en"}}).status, 200);
  EXPECT_EQ(last_messages(), system_user("你是出题助手。" + kCite + fixture("english_directive.txt"),
                                         book_heads(gen_prompt({kLoopsBlock}))));
  reply_with({{"question", "Q3"}});
  // After Q2 both chapters stand at one, a tie like the one that went to Intro in the first
  // request; getting Loops shows that the named chapter decides.
  ASSERT_EQ(post("/api/courses/" + cid + "/practice/gen", Json{{"chapter", "2 Loops.txt"}}).status, 200);
  EXPECT_EQ(last_messages()[1]["content"], book_heads(gen_prompt({kLoopsBlock})));
}

// With no books there is nothing to cite, so the system message ends before the citation line and
// the prompt has its own wording. The chapter in the model's reply matches nothing and there is
// none to fall back on, hence the empty string and list.
TEST_F(PracticeTest, GenerationForACourseWithoutChapters) {
  const std::string cid = create_course("empty");
  reply_with({{"question", "Q"}, {"chapters", {"1 Intro.txt"}}});
  const auto r = post("/api/courses/" + cid + "/practice/gen", Json{{"chapter", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages(), system_user("你是出题助手。", fixture("practice_gen_no_chapters.txt")));
  EXPECT_EQ(r.body, R"({"question": "Q", "chapter": "", "chapters": []})");
}

// Follows one submission through prompt, reply and row. 85.9 is cut to 85, "Loops" becomes "2
// Loops.txt", and the score given for "Intro" is filed under "1 Intro.txt". Loops gets no entry,
// since the overall score stands in only when no chapter score is usable.
TEST_F(PracticeTest, SubmissionPromptRowAndAnswer) {
  const std::string cid = two_chapter_course();
  Json body = graded({"1 Intro.txt", "Loops"});
  body["session_id"] = "s-1";
  const auto r = submit(cid, body, {{"score", 85.9}, {"feedback", "很好 {p.3}"}, {"chapter_scores", {{"Intro", 90}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages(), system_user("你是批改助手，严格按 JSON 输出。" + kCite, book_heads(fixture("grade_block.txt"))));
  // The id is made by the server, so it is read from the reply and spliced into the expected text,
  // which is compared exactly, key order and spacing included.
  const std::string id = r.json()["id"].get<std::string>();
  EXPECT_EQ(r.body, "{\"id\": \"" + id +
                        "\", \"score\": 85, \"feedback\": \"很好 {p.3}\", \"chapters\": [\"1 Intro.txt\", \"2 Loops.txt\"], "
                        "\"chapter_scores\": {\"1 Intro.txt\": 90}}");
  const auto stored = rows("SELECT * FROM practice");
  ASSERT_EQ(stored.size(), 1u);
  const Json& row = stored[0];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["course_id"], cid);
  EXPECT_EQ(row["session_id"], "s-1");
  // The row holds the matched names joined by "|", where the reply lists them as an array.
  EXPECT_EQ(row["chapter"], "1 Intro.txt|2 Loops.txt");
  EXPECT_EQ(row["chapter_scores"], "{\"1 Intro.txt\": 90}");
  EXPECT_EQ(row["question"], kQuestion);
  EXPECT_EQ(row["user_answer"], kAnswer);
  EXPECT_EQ(row["feedback"], "很好 {p.3}");
  EXPECT_EQ(row["score"], 85);
  // The time itself varies, so just its length is checked: 10 characters of date, a space and 8 of
  // time.
  EXPECT_EQ(row["created_at"].get<std::string>().size(), 19u);

  Json english = graded("Loops");
  // A regional tag counts as English too. The reply scripted next has no feedback, which is no
  // error.
  english["lang"] = "en-GB";
  reply_with({{"score", 1}});
  ASSERT_EQ(post("/api/courses/" + cid + "/practice/submit", english).status, 200);
  EXPECT_EQ(last_messages()[0]["content"], "你是批改助手，严格按 JSON 输出。" + kCite + fixture("english_directive.txt"));
}

// Numbers lose their fraction and are not capped: 85.9 gives 85, 150 stays 150, -0.5 gives 0, true
// gives 1. Strings must be whole numbers, where outer spaces, an underscore between digits and
// full-width digits pass, but "85.5" and "85分" fail with 500, as does null.
TEST_F(PracticeTest, OverallScoreConversion) {
  const std::string cid = two_chapter_course();
  const struct {
    Json score;
    int status;
    Json stored;
  } cases[] = {
      {85.9, 200, 85},   {"85.5", 500, nullptr}, {150, 200, 150},     {-0.5, 200, 0},       {"８５", 200, 85},
      {" 8_5 ", 200, 85}, {true, 200, 1},         {"85分", 500, nullptr}, {nullptr, 500, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score.dump());
    // The cases share one course and its rows add up, so each is judged against the count just
    // before it: one more row on success, none after a failed conversion.
    const std::size_t before = rows("SELECT id FROM practice").size();
    const auto r = submit(cid, graded({"1 Intro.txt"}), {{"score", c.score}, {"feedback", "f"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    // Insertion order puts the row of this case last, where back() finds it.
    const auto after = rows("SELECT score, chapter_scores FROM practice ORDER BY rowid");
    if (c.status != 200) {
      EXPECT_EQ(after.size(), before);
      continue;
    }
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(r.json()["score"], c.stored);
    EXPECT_EQ(after.back()["score"], c.stored);
    // No per-chapter score: the matched chapter gets the overall score.
    EXPECT_EQ(after.back()["chapter_scores"], "{\"1 Intro.txt\": " + c.stored.dump() + "}");
  }
  // No score at all counts as 0.
  const auto none = submit(cid, graded({"1 Intro.txt"}), {{"feedback", "f"}});
  // A missing score is not the same as an explicit null, which fails with 500 in the table above.
  EXPECT_EQ(none.json()["score"], 0);
}

// Chapter scores are cut to whole numbers first and then must lie within 0 to 100: 100.7 is kept
// as 100, 101 is dropped, and so is the string "90". If none survives, each matched chapter gets
// the overall 70. Two names for one chapter share an entry: "Loops" puts 10 in first place, "2
// Loops.txt" overwrites it with 30 there.
TEST_F(PracticeTest, PerChapterScores) {
  const std::string cid = two_chapter_course();
  const struct {
    Json reply_scores;
    const char* stored;
  } cases[] = {
      {{{"1 Intro.txt", 100.7}, {"2 Loops.txt", 101}}, R"({"1 Intro.txt": 100})"},
      {{{"Intro", -0.5}, {"2 Loops.txt", "90"}}, R"({"1 Intro.txt": 0})"},
      {{{"9 Other", 80}}, R"({"1 Intro.txt": 70, "2 Loops.txt": 70})"},
      {{{"Loops", 10}, {" 1 Intro.txt ", 20}, {"2 Loops.txt", 30}}, R"({"2 Loops.txt": 30, "1 Intro.txt": 20})"},
      {{{"2 Loops.txt", false}}, R"({"2 Loops.txt": 0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply_scores.dump());
    const auto r = submit(cid, graded({"1 Intro.txt", "2 Loops.txt"}),
                          {{"score", 70}, {"feedback", "f"}, {"chapter_scores", c.reply_scores}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["chapter_scores"], Json::parse(c.stored));
    // The column is compared as text, so the order of the keys counts; the newest row belongs to
    // this case.
    EXPECT_EQ(rows("SELECT chapter_scores FROM practice ORDER BY rowid DESC LIMIT 1")[0]["chapter_scores"], c.stored);
  }
}

// A chapter the course does not have is kept as text in the row but is left out of the reply's
// list. Its score of 50 is dropped as well: the reply has an empty object, the row NULL.
TEST_F(PracticeTest, SubmissionWithoutMatchedChapters) {
  const std::string cid = create_course("empty");
  const auto r = submit(cid, Json{{"question", kQuestion}, {"answer", kAnswer}, {"chapter", "Some chapter"}},
                        {{"score", 60}, {"feedback", "f"}, {"chapter_scores", {{"Some chapter", 50}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(last_messages()[1]["content"], fixture("grade_no_block.txt"));
  EXPECT_EQ(r.json()["chapters"], Json::array());
  EXPECT_EQ(r.json()["chapter_scores"], Json::object());
  ASSERT_EQ(submit(cid, Json{{"question", kQuestion}, {"answer", kAnswer}}, {{"score", 1}}).status, 200);
  // The second submission names no chapter at all, which is stored as an empty string, not NULL.
  EXPECT_EQ(rows("SELECT chapter, chapter_scores, session_id FROM practice ORDER BY rowid"),
            (std::vector<Json>{{{"chapter", "Some chapter"}, {"chapter_scores", nullptr}, {"session_id", nullptr}},
                               {{"chapter", ""}, {"chapter_scores", nullptr}, {"session_id", nullptr}}}));
}

TEST_F(PracticeTest, SubmissionRefusals) {
  const std::string cid = two_chapter_course();
  const std::string bare = create_course("bare", false);
  // The order of the checks shows in the table: the bare course is sent no answer either, yet the
  // error is about its model, so that check comes before the one for missing fields.
  const struct {
    std::string course;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"nosuch", graded("x"), 404, "课程不存在"},
      {bare, Json{{"question", "q"}}, 400, "课程未配置大模型"},
      {cid, Json{{"question", "q"}, {"answer", ""}}, 400, "缺少题目或作答"},
      {cid, Json{{"answer", "a"}}, 400, "缺少题目或作答"},
  };
  for (const auto& c : cases) {
    const auto r = post("/api/courses/" + c.course + "/practice/submit", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.json(), Json({{"error", c.error}})) << r.body;
  }
  EXPECT_EQ(model_calls(), 0u);

  // Feedback that cannot be stored, and a model that answers in prose.
  EXPECT_EQ(submit(cid, graded("x"), {{"score", 50}, {"feedback", {"a", "b"}}}).status, 500);
  llm.push(fake_llm::answer("no json here"));
  const auto prose = post("/api/courses/" + cid + "/practice/submit", graded("x"));
  EXPECT_EQ(prose.status, 502);
  EXPECT_EQ(prose.json(), Json({{"error", "模型未返回 JSON：no json here"}}));
  // Holds for the whole test: neither a refusal nor a failure after the model's reply leaves a
  // row.
  EXPECT_TRUE(rows("SELECT id FROM practice").empty());
}

// The later submission is listed first, with its chapters in the order they were submitted and not
// that of the catalogue.
TEST_F(PracticeTest, ListNewestFirst) {
  const std::string cid = two_chapter_course();
  ASSERT_EQ(submit(cid, graded({"1 Intro.txt"}), {{"score", 40}, {"feedback", "f1"}}).status, 200);
  const auto second = submit(cid, graded({"2 Loops.txt", "1 Intro.txt"}),
                             {{"score", 90}, {"feedback", "f2"}, {"chapter_scores", {{"2 Loops.txt", 95}}}});
  ASSERT_EQ(second.status, 200);
  const auto list = get("/api/courses/" + cid + "/practice");
  ASSERT_EQ(list.status, 200);
  const Json items = list.json()["practice"];
  ASSERT_EQ(items.size(), 2u);
  const Json first_item = items[0];
  EXPECT_EQ(write_json(first_item),
            "{\"id\": \"" + second.json()["id"].get<std::string>() +
                "\", \"chapters\": [\"2 Loops.txt\", \"1 Intro.txt\"], \"chapter_scores\": {\"2 Loops.txt\": 95}, "
                "\"question\": \"" + kQuestion + "\", \"answer\": \"Parts {answer} }}\", \"feedback\": \"f2\", "
                "\"score\": 90, \"created_at\": \"" + first_item["created_at"].get<std::string>() + "\"}");
  EXPECT_EQ(items[1]["feedback"], "f1");
  // An unknown course lists as empty here, whereas submitting to one is refused with 404.
  EXPECT_EQ(get("/api/courses/nosuch/practice").body, R"({"practice": []})");
}

TEST_F(PracticeTest, ReviewAimsAtTheWeakestChapter) {
  const std::string cid = two_chapter_course();
  reply_with({{"question", "R0"}});
  // Nothing has been practised, so there is no weak chapter: the prompt carries excerpts of both,
  // and as the reply names none, both are returned.
  const auto none = post("/api/courses/" + cid + "/review/gen", Json::object());
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(last_messages(), system_user("你是出题助手，针对薄弱点出题。" + kCite, book_heads(fixture("practice_gen.txt"))));
  EXPECT_EQ(none.body, R"({"question": "R0", "chapter": "1 Intro.txt、2 Loops.txt", )"
                       R"("chapters": ["1 Intro.txt", "2 Loops.txt"], "weak_chapter": ""})");

  // Equal means of 60: the chapter scored first is the weak one. Per-chapter scores do
  // not count here.
  ASSERT_EQ(submit(cid, graded({"2 Loops.txt"}), {{"score", 60}, {"chapter_scores", {{"2 Loops.txt", 100}}}}).status,
            200);
  ASSERT_EQ(submit(cid, graded({"1 Intro.txt"}), {{"score", 80}}).status, 200);
  // Intro's 80 and 40 average to 60. Its 40 is the lowest single score, so choosing Loops shows
  // that means are compared, not the worst or latest attempt.
  ASSERT_EQ(submit(cid, graded({"1 Intro.txt"}), {{"score", 40}}).status, 200);
  reply_with({{"question", "R1"}, {"chapters", {"Loops"}}});
  const auto weak = post("/api/courses/" + cid + "/review/gen", Json{{"lang", "EN"}});
  ASSERT_EQ(weak.status, 200) << weak.body;
  EXPECT_EQ(last_messages(), system_user("你是出题助手，针对薄弱点出题。" + kCite + fixture("english_directive.txt"),
                                         book_heads(fixture("review_gen.txt"))));
  EXPECT_EQ(weak.body,
            R"({"question": "R1", "chapter": "2 Loops.txt", "chapters": ["2 Loops.txt"], "weak_chapter": "2 Loops.txt"})");

  EXPECT_EQ(post("/api/courses/nosuch/review/gen", Json::object()).status, 404);
  // The service's status and text are passed on inside the error, under a 502 of the server's own.
  llm.push(fake_llm::body(500, "boom", "text/plain"));
  const auto failed = post("/api/courses/" + cid + "/review/gen", Json::object());
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.json(), Json({{"error", "上游错误 500: boom"}}));
}

}  // namespace
}  // namespace tessaro::teaching_test
