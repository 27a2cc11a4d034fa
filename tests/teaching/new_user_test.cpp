// A first evening with the tutor, as a new learner would spend it: a course, a textbook,
// a model, a three-turn lesson, one practice question graded, a review question, the
// statistics, and the lesson saved as Markdown.
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// The test below is one chain: the course id, session id and streamed answers obtained early are
// compared with the prompt, the statistics and the export further down, so its steps cannot be
// reordered or run alone.
class NewUserTest : public TeachingTest {
 protected:
  // The text of the delta events of a stream.
  static std::string streamed_text(const testing::HttpReply& r) {
    std::string text;
    for (const auto& p : sse_payloads(r.body)) {
      // The end marker is not JSON and has to be skipped before the parse.
      if (p == "[DONE]") continue;
      const Json event = parse_json(p);
      // Events without a delta, such as the one that carries the session id, add nothing; the
      // pieces are joined in order of arrival, so deltas "A " and "system" give "A system".
      if (event.contains("delta")) text += event["delta"].get<std::string>();
    }
    return text;
  }
};

TEST_F(NewUserTest, FirstLessonFromCourseToExport) {
  // A course, first without a model.
  const auto created = post("/api/courses", Json{{"name", "  系统思维入门  "}, {"desc", "自学"}});
  // The blanks around the name are deliberate: the statistics and the export title below expect it
  // without them.
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string cid = created.json()["id"].get<std::string>();
  const std::string base = "/api/courses/" + cid;
  // Refused because no model is configured yet. The single session counted at the end also shows
  // that this attempt left none behind.
  EXPECT_EQ(post(base + "/chat", Json{{"message", "hello"}}).status, 400);

  // The textbook and the model.
  upload(cid, "1 Intro.txt", "intro.txt");
  upload(cid, "2 Loops.txt", "loops.txt");
  EXPECT_EQ(get(base + "/chapters").json()["chapters"], Json({"1 Intro.txt", "2 Loops.txt"}));
  // The base URL gets an extra trailing slash, which must not show up doubled in the request
  // target checked below. Temperature 0 must likewise reach the model as a real value and not be
  // taken for unset.
  ASSERT_EQ(post(base + "/config",
                 Json{{"baseUrl", llm.base_url() + "/"}, {"apiKey", "sk-e2e"}, {"model", "fake-model"}, {"temperature", 0}})
                .status,
            200);

  // Three turns of a lecture in English; the model's default answers stream back.
  Json lesson{{"chapter", "1 Intro.txt"}, {"phase", "explain"}, {"teaching_mode", "lecture"}, {"lang", "en"}};
  // This turn has no message, so the tutor opens the lesson and no learner row is stored. That is
  // why three turns make 5 messages and not 6.
  const auto t1 = post(base + "/chat", lesson);
  ASSERT_EQ(t1.status, 200) << t1.body;
  const std::string sid = session_of(t1);
  const std::string r1 = streamed_text(t1);
  ASSERT_FALSE(r1.empty());

  lesson["session_id"] = sid;
  lesson["message"] = "A system is parts and a boundary.";
  const auto t2 = post(base + "/chat", lesson);
  ASSERT_EQ(t2.status, 200) << t2.body;
  const std::string r2 = streamed_text(t2);

  // Changing the phase within the session must keep the same session id; the history below then
  // shows the latest phase.
  lesson["phase"] = "classwork";
  lesson["message"] = "Give me an exercise.";
  const auto t3 = post(base + "/chat", lesson);
  ASSERT_EQ(t3.status, 200) << t3.body;
  const std::string r3 = streamed_text(t3);
  EXPECT_EQ(session_of(t3), sid);

  // The last recorded request is that of the third turn only until the next model call, so it is
  // read before any practice question is generated.
  const auto lesson_request = llm.requests().back();
  EXPECT_EQ(lesson_request.target, "/v1/chat/completions");
  const Json sent = lesson_request.json();
  EXPECT_EQ(sent["model"], "fake-model");
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent["temperature"], 0.0);
  const Json& msgs = sent["messages"];
  // One system message and four of conversation: r1, the second turn's message, r2 and the new
  // message. r3 is the answer to this request and cannot be in it.
  ASSERT_EQ(msgs.size(), 5u) << msgs.dump();
  EXPECT_TRUE(msgs[0]["content"].get<std::string>().starts_with("你是一位严谨的 AI 家庭教师"));
  EXPECT_TRUE(msgs[0]["content"].get<std::string>().ends_with(fixture("english_directive.txt")));
  EXPECT_EQ(Json(msgs.begin() + 1, msgs.end()),
            Json::array({Json{{"role", "assistant"}, {"content", r1}},
                         Json{{"role", "user"}, {"content", "A system is parts and a boundary."}},
                         Json{{"role", "assistant"}, {"content", r2}},
                         Json{{"role", "user"}, {"content", "Give me an exercise."}}}));

  // One practice question, answered and graded.
  llm.push(fake_llm::answer(R"({"question": "Name the parts of a system.", "chapters": ["Intro"]})"));
  // The queued reply names the chapter "Intro", and the answer must give it back under its full
  // name. Replies are queued before the request that uses them.
  const auto gen = post(base + "/practice/gen", Json{{"chapter", "1 Intro.txt"}, {"lang", "en"}});
  ASSERT_EQ(gen.status, 200) << gen.body;
  EXPECT_EQ(gen.json()["chapters"], Json({"1 Intro.txt"}));
  // The grade stands in a code fence after a line of prose, so the JSON has to be found inside the
  // text.
  llm.push(fake_llm::answer(
      "Here is the grade:\n```json\n{\"score\": 80, \"feedback\": \"Good (p.1)\", \"chapter_scores\": {\"1 Intro.txt\": 80}}\n```"));
  const auto graded = post(base + "/practice/submit", Json{{"session_id", sid},
                                                            {"question", gen.json()["question"]},
                                                            {"answer", "Parts, relations and a boundary."},
                                                            {"chapters", gen.json()["chapters"]},
                                                            {"lang", "en"}});
  ASSERT_EQ(graded.status, 200) << graded.body;
  EXPECT_EQ(graded.json()["score"], 80);
  const auto practice = get(base + "/practice").json()["practice"];
  ASSERT_EQ(practice.size(), 1u);
  EXPECT_EQ(practice[0]["answer"], "Parts, relations and a boundary.");

  // Review goes to the only practised chapter.
  llm.push(fake_llm::answer(R"({"question": "Why do boundaries matter?", "chapters": []})"));
  // The model names no chapters, so the list falls back to the weak chapter. The chapter without
  // attempts is not treated as weak.
  const auto review = post(base + "/review/gen", Json{{"lang", "en"}});
  ASSERT_EQ(review.status, 200) << review.body;
  EXPECT_EQ(review.json()["weak_chapter"], "1 Intro.txt");
  EXPECT_EQ(review.json()["chapters"], Json({"1 Intro.txt"}));

  // Statistics: 5 messages in 1 session, one attempt of 80 on one of two chapters.
  const Json stats = get(base + "/stats").json();
  EXPECT_EQ(stats["name"], "系统思维入门");
  EXPECT_EQ(stats["sessions"], 1);
  EXPECT_EQ(stats["tutor_sessions"], 1);
  EXPECT_EQ(stats["messages"], 5);
  EXPECT_EQ(stats["practice_count"], 1);
  // Compared as text, because as JSON values 80 and 80.0 are equal and the decimal would go
  // unchecked.
  EXPECT_EQ(write_json(stats["avg_score"]), "80.0");
  EXPECT_EQ(write_json(stats["chapter_mastery"]),
            R"([{"chapter": "1 Intro.txt", "avg": 80.0, "n": 1}, {"chapter": "2 Loops.txt", "avg": null, "n": 0}])");
  EXPECT_EQ(write_json(stats["coverage"]), "50.0");
  EXPECT_EQ(stats["engagement"], 15);
  EXPECT_EQ(write_json(stats["result_score"]), "58.0");
  ASSERT_EQ(stats["trend"].size(), 1u);
  // The first ten characters of the timestamp are its date. Taking them from the stored attempt
  // keeps the check valid when the test runs across midnight.
  EXPECT_EQ(stats["trend"][0]["date"], practice[0]["created_at"].get<std::string>().substr(0, 10));
  const Json global = get("/api/stats").json();
  EXPECT_EQ(global["courses_total"], get("/api/courses").json()["courses"].size());
  EXPECT_EQ(global["per_course"].back()["id"], cid);

  // The lesson in the history, and saved as Markdown.
  const Json sessions = get("/api/sessions?course_id=" + cid).json()["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["title"], "1 Intro.txt · 课堂学习");
  EXPECT_EQ(sessions[0]["phase"], "classwork");
  const auto exported = get("/api/sessions/" + sid + "/export");
  ASSERT_EQ(exported.status, 200);
  const std::string student = "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8E\x93 学生**：\n\n";
  const std::string teacher = "**\xF0\x9F\xA7\x91\xE2\x80\x8D\xF0\x9F\x8F\xAB 老师**（笔记）：\n\n";
  // The whole body is compared, so blank lines and rules count, including the rule after the last
  // entry. The creation time comes from the session list, as it cannot be known beforehand.
  EXPECT_EQ(exported.body, "# 系统思维入门 · 1 Intro.txt · 课堂学习\n\n> 模式：tutor ｜ 章节：1 Intro.txt ｜ 时间：" +
                               sessions[0]["created_at"].get<std::string>() + "\n\n## 师生对话\n" +
                               "\n" + teacher + r1 + "\n\n---\n" +
                               "\n" + student + "A system is parts and a boundary.\n\n---\n" +
                               "\n" + teacher + r2 + "\n\n---\n" +
                               "\n" + student + "Give me an exercise.\n\n---\n" +
                               "\n" + teacher + r3 + "\n\n---\n");
}

}  // namespace
}  // namespace tessaro::teaching_test
