// The limits of the text a tutoring turn, a practice answer and a review answer store:
// a field over them is refused before the model is asked, and nothing is stored.
#include "tests/library/pdf_builder.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// Three bytes each: a byte count would refuse the text at the limit.
const std::string kAt = testing::repeat("中", 100000);
const std::string kOver = kAt + "中";

class FieldLimits : public TeachingTest {
 protected:
  void SetUp() override { cid = single_chapter_course(); }

  // Everything a turn or an answer could have written.
  std::string stored() const {
    std::string out;
    for (const char* table : {"sessions", "messages", "practice", "question_sources", "review_cards", "review_log"})
      out += Json(rows(std::string("SELECT * FROM ") + table)).dump();
    return out;
  }

  std::string cid;
};

TEST_F(FieldLimits, EachStoredFieldOverItsLimitIsRefusedBeforeTheModelIsAsked) {
  // A card to answer, made by a graded answer (the fake grades by default).
  ASSERT_EQ(post("/api/courses/" + cid + "/practice/submit", Json{{"question", "q"}, {"answer", "a"}}).status, 200);
  const std::string card = rows("SELECT id FROM review_cards").at(0)["id"];
  const std::string chat = "/api/courses/" + cid + "/chat", submit = "/api/courses/" + cid + "/practice/submit";
  const struct {
    std::string target;
    Json body;
    std::string key;
  } cases[] = {
      {chat, {{"message", " " + kOver + " "}}, "message"},
      {chat, {{"message", "hi"}, {"chapter", kOver}}, "chapter"},
      {chat, {{"message", "hi"}, {"phase", kOver}}, "phase"},
      {chat, {{"message", "hi"}, {"teaching_mode", kOver}}, "teaching_mode"},
      {"/api/courses/" + cid + "/practice/gen", {{"chapter", kOver}}, "chapter"},
      {submit, {{"question", kOver}, {"answer", "a"}}, "question"},
      {submit, {{"question", "q"}, {"answer", kOver}}, "answer"},
      {submit, {{"question", "q"}, {"answer", "a"}, {"chapter", kOver}}, "chapter"},
      {submit, {{"question", "q"}, {"answer", "a"}, {"session_id", kOver}}, "session_id"},
      {"/api/cards/" + card + "/answer", {{"answer", kOver}}, "answer"},
  };
  const std::string before = stored();
  const std::size_t calls = model_calls();
  for (const auto& c : cases) {
    const testing::HttpReply r = post(c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.target << " " << c.key;
    EXPECT_EQ(r.header("X-Tessaro-Error").value_or(""), "field_too_long") << c.target << " " << c.key;
    EXPECT_EQ(r.json(), Json({{"error", "字段 " + c.key + " 过长（超过 100000 个字符）"}})) << c.target;
  }
  EXPECT_EQ(model_calls(), calls);
  EXPECT_EQ(stored(), before);
}

TEST_F(FieldLimits, TextAtTheLimitIsStored) {
  // The message counts as it is stored: trimmed.
  const testing::HttpReply turn = post("/api/courses/" + cid + "/chat", Json{{"message", "\n" + kAt + " "}, {"chapter", kAt}});
  ASSERT_EQ(turn.status, 200) << turn.body.substr(0, 200);
  EXPECT_EQ(rows("SELECT content FROM messages WHERE role='user'").at(0)["content"], kAt);
  EXPECT_EQ(rows("SELECT chapter FROM sessions").at(0)["chapter"], kAt);
  const testing::HttpReply answer =
      post("/api/courses/" + cid + "/practice/submit", Json{{"question", kAt}, {"answer", kAt}});
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  const Json row = rows("SELECT question, user_answer FROM practice").at(0);
  EXPECT_EQ(row["question"], kAt);
  EXPECT_EQ(row["user_answer"], kAt);
}

}  // namespace
}  // namespace tessaro::teaching_test
