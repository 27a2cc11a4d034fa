// Generated questions keep the excerpts they were written from: grading the question,
// from the practice page or its review card, reads those pages first. And a request
// that names no chapter practises the one practised least.
#include <cstdlib>

#include "tests/support/local_day.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

const bool kFuzzOff = (setenv("TESSARO_REVIEW_FUZZ", "off", 1), true);

const std::string kQuestion = "What are wholes made of?";

class QuestionSources : public TeachingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFuzzOff);
    cid = two_chapter_course();
  }
  void reply_with(const Json& reply) { llm.push(fake_llm::answer("```json\n" + reply.dump() + "\n```")); }
  testing::HttpReply generate(const Json& body, const Json& reply) {
    reply_with(reply);
    return post("/api/courses/" + cid + "/practice/gen", body);
  }
  testing::HttpReply submit(const std::string& question, const Json& chapters) {
    reply_with({{"score", 70}, {"feedback", "f"}});
    return post("/api/courses/" + cid + "/practice/submit",
                Json{{"question", question}, {"answer", "parts"}, {"chapters", chapters}});
  }
  // The chapters of the excerpt heads (【《book》 [chapter]】) the model was last given, in order.
  std::vector<std::string> excerpt_chapters() const {
    const std::string text = last_messages()[1]["content"].get<std::string>();
    std::vector<std::string> out;
    for (std::size_t at = text.find("【"); at != std::string::npos; at = text.find("【", at + 1)) {
      const std::string head = text.substr(at, text.find("】", at) - at);
      const std::size_t open = head.find('['), close = head.find(']');
      if (open != std::string::npos && close != std::string::npos)
        out.push_back(head.substr(open + 1, close - open - 1));
    }
    return out;
  }
  std::string resource_of(const std::string& filename) const {
    return rows("SELECT id FROM resources WHERE filename=?", {filename})[0]["id"].get<std::string>();
  }
  std::int64_t chunk_of(const std::string& chapter) const {
    return rows("SELECT id FROM chunks WHERE chapter=?", {chapter})[0]["id"].get<std::int64_t>();
  }
  std::vector<Json> recorded(const std::string& question) const {
    return rows("SELECT ord, chunk_id, chapter FROM question_sources WHERE course_id=? AND question=? ORDER BY ord",
                {cid, question});
  }

  std::string cid;
};

using Chapters = std::vector<std::string>;

TEST_F(QuestionSources, GradingReadsTheExcerptsTheQuestionWasWrittenFrom) {
  // Asked of "2 Loops.txt", the question's own words match only the other chapter.
  ASSERT_EQ(generate(Json{{"chapter", "2 Loops.txt"}}, {{"question", "  " + kQuestion + "\n"}}).status, 200);
  EXPECT_EQ(excerpt_chapters(), Chapters{"2 Loops.txt"});
  EXPECT_EQ(recorded(kQuestion), (std::vector<Json>{{{"ord", 0}, {"chunk_id", chunk_of("2 Loops.txt")},
                                                     {"chapter", "2 Loops.txt"}}}));

  // The recorded excerpt first, then the ranked hits of the question's words.
  ASSERT_EQ(submit(kQuestion, Json::array()).status, 200);
  EXPECT_EQ(excerpt_chapters(), (Chapters{"2 Loops.txt", "1 Intro.txt"}));
  ASSERT_EQ(submit("Which parts make a whole?", Json::array()).status, 200);  // no record: as ever
  EXPECT_EQ(excerpt_chapters(), Chapters{"1 Intro.txt"});

  // The question's review card grades against the same pages.
  exec("UPDATE review_cards SET due=? WHERE question=?", {testing::local_day(0), kQuestion});
  const std::string card =
      rows("SELECT id FROM review_cards WHERE question=?", {kQuestion})[0]["id"].get<std::string>();
  reply_with({{"score", 80}, {"feedback", "f"}});
  ASSERT_EQ(post("/api/cards/" + card + "/answer", Json{{"answer", "parts"}}).status, 200);
  EXPECT_EQ(excerpt_chapters(), (Chapters{"2 Loops.txt", "1 Intro.txt"}));

  // The same text written again replaces the record.
  ASSERT_EQ(generate(Json{{"chapter", "1 Intro.txt"}}, {{"question", kQuestion}}).status, 200);
  EXPECT_EQ(recorded(kQuestion), (std::vector<Json>{{{"ord", 0}, {"chunk_id", chunk_of("1 Intro.txt")},
                                                     {"chapter", "1 Intro.txt"}}}));

  // Deleting a book drops the records of its pages, and only those.
  ASSERT_EQ(generate(Json{{"chapter", "2 Loops.txt"}}, {{"question", "Q2"}}).status, 200);
  ASSERT_EQ(recorded("Q2").size(), 1u);
  const std::string loops_book = "/api/courses/" + cid + "/resources/" + resource_of("2 Loops.txt");
  ASSERT_EQ(testing::http_request(server.port(), "DELETE", loops_book).status, 200);
  EXPECT_TRUE(recorded("Q2").empty());
  EXPECT_EQ(recorded(kQuestion).size(), 1u);

  // Review questions are recorded alike; a reply without a question records nothing.
  reply_with({{"question", "R1"}});
  ASSERT_EQ(post("/api/courses/" + cid + "/review/gen", Json::object()).status, 200);
  EXPECT_EQ(recorded("R1").size(), 1u);
  const std::size_t before = rows("SELECT 1 FROM question_sources").size();
  ASSERT_EQ(generate(Json::object(), {{"question", "  "}}).status, 200);
  ASSERT_EQ(generate(Json::object(), {{"question", 5}}).status, 200);
  EXPECT_EQ(rows("SELECT 1 FROM question_sources").size(), before);
}

// Without a chapter the chapter with the fewest attempts and questions generated today
// is practised, ties going to the one attempted longest ago (never counts as oldest).
TEST_F(QuestionSources, AChapterIsPickedWhenTheRequestNamesNone) {
  ASSERT_EQ(submit("q0", Json::array({"2 Loops.txt"})).status, 200);
  const struct {
    const char* label;
    std::string picked;
  } steps[] = {
      {"Loops attempted once, Intro never", "1 Intro.txt"},
      {"one each; Intro never attempted", "1 Intro.txt"},
      {"Intro twice today, Loops once", "2 Loops.txt"},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.label);
    const auto r = generate(Json::object(), {{"question", "Q" + std::to_string(++n)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(excerpt_chapters(), Chapters{s.picked});
    EXPECT_EQ(r.json()["chapters"], Json::array({s.picked}));  // no names in the reply: the picked one
  }
  // A question of another day no longer counts: with Loops' made yesterday, Intro has
  // two today, Loops its attempt alone.
  exec("UPDATE question_sources SET created_at=? WHERE question='Q3'", {testing::local_day(-1) + " 23:59:59"});
  ASSERT_EQ(generate(Json{{"chapter", " "}}, {{"question", "Q4"}}).status, 200);
  EXPECT_EQ(excerpt_chapters(), Chapters{"2 Loops.txt"});
}

}  // namespace
}  // namespace tessaro::teaching_test
