// A course deleted while one of its requests is still at work keeps nothing: not the
// upload's chunks, not the turn's reply, not the graded attempt. And rows an older run
// left behind for a course that is gone are swept at start-up.
#include <filesystem>
#include <future>

#include "common/base64.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

class DeletedCourse : public TeachingTest {
 protected:
  void remove(const std::string& cid) {
    ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).body, R"({"ok": true})");
  }
  // Every row that names the course, directly or through one of its sessions.
  std::size_t rows_of(const std::string& cid) const {
    std::size_t n = 0;
    for (const char* table : {"chunks", "resources", "sessions", "practice", "course_history_budget", "question_sources"})
      n += rows(std::string("SELECT 1 FROM ") + table + " WHERE course_id=?", {cid}).size();
    return n;
  }
  // Posts to the course, deletes the course as soon as the model has been asked, and
  // gives the post's answer.
  testing::HttpReply post_then_delete(const std::string& cid, const std::string& path, const Json& body) {
    auto reply = std::async(std::launch::async, [&] { return post("/api/courses/" + cid + path, body); });
    EXPECT_TRUE(llm.wait_request(0, 10));
    remove(cid);
    return reply.get();
  }
  std::size_t messages_of(const std::string& session_id) const {
    return rows("SELECT 1 FROM messages WHERE session_id=?", {session_id}).size();
  }
};

TEST_F(DeletedCourse, UploadWhoseCourseWentWhileItsBodyArrivedStoresNothing) {
  const std::string cid = create_course("upload");
  const std::string body =
      write_json(Json{{"filename", "1 Intro.txt"}, {"data", base64_encode(fixture("intro.txt"))}});
  const std::string head = "POST /api/courses/" + cid + "/resources HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(server.port()) + "\r\n" + testing::token_line() + "Content-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n";
  // The head and half the body first: the upload checks its course and waits for the
  // rest, which arrives only after the deletion.
  std::promise<void> deleted;
  auto upload = std::async(std::launch::async, [&] {
    return testing::http_raw_in_parts(server.port(), head + body.substr(0, body.size() / 2), deleted.get_future(),
                                      body.substr(body.size() / 2));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  remove(cid);
  deleted.set_value();
  const testing::HttpReply r = upload.get();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error": "课程不存在"})");
  EXPECT_EQ(rows_of(cid), 0u);
  const auto books = server.data_dir() / "books";  // nor its original
  EXPECT_TRUE(!std::filesystem::exists(books) || std::filesystem::is_empty(books));
}

TEST_F(DeletedCourse, TurnWhoseCourseWentWhileItStreamedKeepsNoReply) {
  const std::string cid = single_chapter_course();
  llm.push(fake_llm::stream({"一", "二", "三", "四"}, {.delay_ms = 150}));
  const testing::HttpReply r = post_then_delete(cid, "/chat", Json{{"message", "hi"}});
  ASSERT_EQ(r.status, 200);  // the stream had begun; it ends normally
  const std::string sid = session_of(r);
  EXPECT_EQ(rows_of(cid), 0u);
  EXPECT_EQ(messages_of(sid), 0u);
}

TEST_F(DeletedCourse, GradingWhoseCourseWentMeanwhileStoresNoAttempt) {
  const std::string cid = single_chapter_course();
  fake_llm::Reply slow = fake_llm::answer("```json\n{\"score\": 80, \"feedback\": \"好\"}\n```");
  slow.head_delay_ms = 600;
  llm.push(slow);
  const testing::HttpReply r = post_then_delete(cid, "/practice/submit", Json{{"question", "q"}, {"answer", "a"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error": "课程不存在"})");
  EXPECT_EQ(rows_of(cid), 0u);
}

TEST_F(DeletedCourse, QuestionWhoseCourseWentMeanwhileRecordsNoExcerpts) {
  const std::string cid = single_chapter_course();
  fake_llm::Reply slow = fake_llm::answer("```json\n{\"question\": \"Q\"}\n```");
  slow.head_delay_ms = 600;
  llm.push(slow);
  const testing::HttpReply r = post_then_delete(cid, "/practice/gen", Json{{"chapter", "1 Intro.txt"}});
  EXPECT_EQ(r.status, 200);  // stores nothing else, so it answers as it always has
  EXPECT_EQ(rows_of(cid), 0u);
}

TEST_F(DeletedCourse, StartUpSweepsRowsOfCoursesThatAreGone) {
  const std::string cid = single_chapter_course();
  ASSERT_EQ(turn(cid, Json{{"message", "hi"}}).status, 200);
  // Left behind by a course that no longer has a row; and two kinds of rows that only
  // look orphaned and must stay: a chunk of a resource without row, a message of a
  // session id without row.
  exec("INSERT INTO chunks (course_id, resource_id, text) VALUES ('gone', 'r', 'x'), (?, 'no-row', 'y')", {cid});
  exec("INSERT INTO resources (id, course_id) VALUES ('r-gone', 'gone')");
  exec("INSERT INTO sessions (id, course_id) VALUES ('s-gone', 'gone')");
  exec("INSERT INTO messages (session_id, content) VALUES ('s-gone', 'a'), ('s-gone', 'b'), ('no-row', 'c')");
  exec("INSERT INTO practice (id, course_id) VALUES ('p-gone', 'gone')");
  exec("INSERT INTO message_stops (message_id, reason) SELECT id, 'stopped' FROM messages WHERE content='a'");
  exec("INSERT INTO message_label_heads (message_id) SELECT id FROM messages WHERE content IN ('a', 'b')");
  exec("INSERT INTO chunk_skips (chunk_id, kind) SELECT id, 'index' FROM chunks WHERE text IN ('x', 'y')");
  exec("INSERT INTO course_history_budget (course_id, max_chars) VALUES ('gone', 3000), (?, 4000)", {cid});
  exec("INSERT INTO question_sources (course_id, question, ord, chunk_id) VALUES ('gone', 'q', 0, 1), "
       "(?, 'q', 0, (SELECT MIN(id) FROM chunks WHERE course_id=?))",
       {cid, cid});
  exec("INSERT INTO message_queries (message_id, queries, outcome) SELECT id, '[]', 'planned' FROM messages "
       "WHERE content='b'");
  exec("INSERT INTO book_languages (resource_id, course_id, language) VALUES ('r-gone', 'gone', 'en'), "
       "('r-none', ?, 'zh')",
       {cid});
  exec("INSERT INTO course_query_planning (course_id, mode) VALUES ('gone', 'off'), (?, 'always')", {cid});
  server.kill_now();

  testing::ServerOptions again;
  again.data_dir = server.data_dir();
  testing::ServerProcess restarted(again);
  EXPECT_NE(restarted.stdout_text().find("[warn] 已清理已删除课程遗留的数据：教材片段 1、教材 1、会话 1、消息 2、练习 1、对话长度上限 1"),
            std::string::npos)
      << restarted.stdout_text();
  EXPECT_NE(restarted.stdout_text().find("、停止标记 1、书名页码标记 2、目录索引标记 1、"), std::string::npos)
      << restarted.stdout_text();
  EXPECT_NE(restarted.stdout_text().find("、题目出处 1、检索词 1、教材语言 2、检索规划设置 1\n"), std::string::npos) << restarted.stdout_text();
  EXPECT_EQ(rows("SELECT 1 FROM chunks WHERE course_id='gone'").size(), 0u);
  EXPECT_EQ(rows("SELECT 1 FROM chunks WHERE resource_id='no-row'").size(), 1u);
  EXPECT_EQ(rows("SELECT c.text FROM chunk_skips s JOIN chunks c ON c.id = s.chunk_id"),
            (std::vector<Json>{{{"text", "y"}}}));
  EXPECT_EQ(rows("SELECT 1 FROM messages WHERE session_id='no-row'").size(), 1u);
  EXPECT_EQ(rows_of("gone"), 0u);
  EXPECT_EQ(rows("SELECT course_id FROM course_history_budget"), (std::vector<Json>{{{"course_id", cid}}}));
  EXPECT_EQ(rows("SELECT mode FROM course_query_planning"), (std::vector<Json>{{{"mode", "always"}}}));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM book_languages")[0]["n"], 1);  // the course's own book
  EXPECT_GT(rows_of(cid), 0u);
  restarted.kill_now();

  testing::ServerProcess clean(again);  // nothing left to sweep: no line
  EXPECT_EQ(clean.stdout_text().find("[warn]"), std::string::npos) << clean.stdout_text();
}

}  // namespace
}  // namespace tessaro::teaching_test
