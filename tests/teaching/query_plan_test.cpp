// Planned search of tutor turns, through the built server and the fake service: when a
// turn plans, what the planning request carries, how its queries reach the excerpts and
// the recorded sources, and every way planning can fail without the learner seeing more
// than a line in the sources.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// Cuts the wait for a plan to one second, so that a silent planning reply ends as a timeout
// quickly. The bound is handed over in the environment, which has to be set before the server
// process starts.
testing::ServerOptions short_planning() {
  testing::ServerOptions o;
  o.env["TESSARO_PLAN_TIMEOUT_SECONDS"] = "1";
  return o;
}

// English text shares no words with the Chinese questions below, so finding it in a prompt shows
// that a planned query did the search.
constexpr const char* kVectors =
    "Vectors and assignment. The simplest data structure in R is the numeric vector, created with the c() "
    "function: x <- c(10.4, 5.6, 3.1).";
constexpr const char* kFrames = "Data frames hold variables of the same length as columns, made by data.frame().";

// Each test gets its own fake service and server process. Planning replies are scripted with
// push_plan, tutor answers with push, and the helpers read back what the fake was asked and what
// the server recorded.
class Planning : public ::testing::Test {
 protected:
  fake_llm::FakeLlm llm;
  testing::ServerProcess server{short_planning()};

  testing::HttpReply get(const std::string& target) { return testing::http_get(server.port(), target); }
  testing::HttpReply post(const std::string& target, const Json& body) {
    return testing::http_post_json(server.port(), target, body);
  }
  // Uses EXPECT because ASSERT needs a function returning void. A refused creation is reported,
  // and reading the id then fails the test.
  std::string course() {
    const auto r = post("/api/courses", Json{{"name", "R"}, {"baseUrl", llm.base_url()}, {"apiKey", "sk-test"},
                                             {"model", "fake-model"}, {"temperature", 0.2}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["id"].get<std::string>();
  }
  void add_book(const std::string& cid, const std::string& filename, const std::string& text) {
    const auto r =
        post("/api/courses/" + cid + "/resources", Json{{"filename", filename}, {"data", base64_encode(text)}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // An English course: "R-intro.txt" of two paragraphs as two books' worth of chunks.
  std::string english_course() {
    const std::string cid = course();
    add_book(cid, "R-intro.txt", kVectors);
    add_book(cid, "frames.txt", kFrames);
    return cid;
  }
  // Queues just the tutor's answer; a test that cares about the plan scripts it beforehand.
  // Without a session_id in the body the turn opens a new session.
  testing::HttpReply turn(const std::string& cid, const Json& body) {
    llm.push(fake_llm::stream({"好的"}));
    return post("/api/courses/" + cid + "/chat", body);
  }
  // The session id travels in the first event of the stream; at(0) throws when there is none,
  // which fails the test.
  static std::string session_of(const testing::HttpReply& reply) {
    return parse_json(sse_payloads(reply.body).at(0))["session_id"].get<std::string>();
  }
  // Counts from the start of the test, so tests with several turns compare the size before and
  // after or expect a running total.
  std::vector<fake_llm::Request> plans() const {
    std::vector<fake_llm::Request> out;
    for (const auto& r : llm.requests())
      if (fake_llm::is_plan_request(r)) out.push_back(r);
    return out;
  }
  // The planning request goes out before the tutor's, so the last request is the tutor's. Call it
  // after a turn, as back() needs at least one request.
  std::string tutor_system() const {
    const auto reqs = llm.requests();
    return reqs.back().json()["messages"][0]["content"].get<std::string>();
  }
  // The entry of the latest turn in the session: its queries, planning outcome and sources.
  Json last_sources(const std::string& sid) {
    const auto r = get("/api/sessions/" + sid + "/sources");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["messages"].back();
  }
  void set_mode(const std::string& cid, const std::string& mode) {
    const auto r = post("/api/courses/" + cid + "/query-planning", Json{{"query_planning", mode}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
};

// The first turn is there to give the second some history. The second plan comes inside a code
// fence and is read all the same.
TEST_F(Planning, AChineseQuestionAboutAnEnglishBookIsSearchedWithTheModelsQueries) {
  const std::string cid = english_course();
  llm.push_plan(fake_llm::answer(Json(R"({"queries": ["numeric vector c() function", "vector"]})")));
  const auto first = turn(cid, Json{{"message", "数据框是什么？"}});
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string sid = session_of(first);
  llm.push_plan(fake_llm::answer(Json("```json\n{\"queries\": [\"numeric vector c() function\"]}\n```")));
  const auto r = turn(cid, Json{{"session_id", sid}, {"message", "R 里的向量是什么？"}});
  ASSERT_EQ(r.status, 200) << r.body;

  ASSERT_EQ(plans().size(), 2u);
  const Json plan = plans()[1].json();
  EXPECT_EQ(plan["stream"], false);
  EXPECT_EQ(plan["temperature"], 0);
  EXPECT_EQ(plan["model"], "fake-model");
  // The request carries the learner's earlier message but not the tutor's answer or the current
  // question. Books go by file name without extension, with the language found for each.
  EXPECT_EQ(parse_json(plan["messages"][1]["content"].get<std::string>()),
            (Json{{"question", "R 里的向量是什么？"},
                  {"chapter", nullptr},
                  {"recent", {"数据框是什么？"}},
                  {"books", {{{"title", "R-intro"}, {"language", "en"}}, {{"title", "frames"}, {"language", "en"}}}}}));
  // The learner's words match nothing; the planned query finds the vector page.
  EXPECT_NE(tutor_system().find("numeric vector"), std::string::npos);
  const Json entry = last_sources(sid);
  EXPECT_EQ(entry["queries"], Json::array({"numeric vector c() function"}));
  EXPECT_EQ(entry["planning"], "planned");
  EXPECT_EQ(entry["sources"][0]["filename"], "R-intro.txt");
}

// In auto mode a turn plans when the question's language differs from the books'; "off" and
// "always" override that in either direction.
TEST_F(Planning, WhenATurnPlans) {
  const std::string cid = english_course();
  struct Case {
    const char* mode;
    const char* message;
    bool plans;
  };
  const Case cases[] = {
      {"auto", "What is a vector?", false},  // the book's language
      {"auto", "什么是向量？", true},
      {"off", "什么是向量？", false},
      {"always", "What is a vector?", true},
  };
  for (const Case& c : cases) {
    set_mode(cid, c.mode);
    const std::size_t before = plans().size();
    // The mode is added to the text to keep each message different: the same Chinese question is
    // asked under two modes, and a repeated one could be served from the cache.
    const auto r = turn(cid, Json{{"message", std::string(c.message) + " (" + c.mode + ")"}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(plans().size() - before, c.plans ? 1u : 0u) << c.mode << " " << c.message;
  }
  // No planning reply scripted: the fake's empty plan leaves the learner's words alone.
  EXPECT_NE(tutor_system().find("Vectors and assignment"), std::string::npos);
}

// The second asking has history that the first had not and still hits the cache, so earlier
// messages do not make it a new plan. Adding a book does, even one that has nothing to do with the
// question.
TEST_F(Planning, ASecondAskingUsesTheCachedPlanUntilTheBooksChange) {
  const std::string cid = english_course();
  llm.push_plan(fake_llm::answer(Json(R"({"queries": ["vector"]})")));
  const std::string sid = session_of(turn(cid, Json{{"message", "向量"}}));
  turn(cid, Json{{"session_id", sid}, {"message", "向量"}});
  EXPECT_EQ(plans().size(), 1u);
  // A cached plan is recorded in the sources like a fresh one.
  EXPECT_EQ(last_sources(sid)["queries"], Json::array({"vector"}));
  add_book(cid, "more.txt", "Lists and factors.");
  turn(cid, Json{{"session_id", sid}, {"message", "向量"}});
  EXPECT_EQ(plans().size(), 2u);
}

// Unreadable plans and error statuses count as "failed", silence past the one-second bound as
// "timeout". In each case the turn still answers 200 and records an empty list of queries.
TEST_F(Planning, FailuresLeaveTheLearnersQueryAndALineInTheSources) {
  const std::string cid = english_course();
  struct Case {
    const char* what;
    fake_llm::Reply reply;
    const char* outcome;
  };
  const Case cases[] = {
      {"no JSON", fake_llm::answer(Json("I would search for vectors.")), "failed"},
      {"no list", fake_llm::answer(Json(R"({"queries": "vector"})")), "failed"},
      {"an error status", fake_llm::body(500, "overloaded", "text/plain"), "failed"},
      {"no answer within the bound", fake_llm::silent(), "timeout"},
  };
  int n = 0;
  for (const Case& c : cases) {
    llm.push_plan(c.reply);
    // The running number makes every question new, so no case can be answered by something kept
    // from the one before.
    const auto r = turn(cid, Json{{"message", "向量是什么？" + std::to_string(++n)}});
    ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.find("error"), std::string::npos) << c.what;  // nothing of it in the answer
    const Json entry = last_sources(session_of(r));
    EXPECT_EQ(entry["planning"], c.outcome) << c.what;
    EXPECT_EQ(entry["queries"], Json::array()) << c.what;
  }
}

// The count of planning requests tells the story: three timeouts make 3, the paused turn leaves it
// at 3, and after the setting is sent again the next turn makes it 4.
TEST_F(Planning, ThreeTimeoutsInARowPauseAutoUntilTheSettingIsSetAgain) {
  const std::string cid = english_course();
  for (int i = 0; i < 3; ++i) {
    llm.push_plan(fake_llm::silent());
    ASSERT_EQ(turn(cid, Json{{"message", "向量 " + std::to_string(i)}}).status, 200);
  }
  EXPECT_EQ(get("/api/courses/" + cid + "/query-planning").json(), (Json{{"query_planning", "auto"}, {"paused", true}}));
  turn(cid, Json{{"message", "向量 paused"}});
  EXPECT_EQ(plans().size(), 3u);
  // Sending the value already in force is enough to end the pause.
  set_mode(cid, "auto");
  EXPECT_EQ(get("/api/courses/" + cid + "/query-planning").json()["paused"], false);
  turn(cid, Json{{"message", "向量 again"}});
  EXPECT_EQ(plans().size(), 4u);
}

TEST_F(Planning, AnUnreachableServiceIsStillAnswered502WithTheSession) {
  const std::string cid = english_course();
  llm.stop();
  // Posts directly because turn() would queue an answer on a stopped fake. Planning and tutor both
  // fail here, and the error still names the session so the learner can go on in it.
  const auto r = post("/api/courses/" + cid + "/chat", Json{{"message", "什么是向量？"}});
  EXPECT_EQ(r.status, 502) << r.body;
  EXPECT_TRUE(r.json().contains("session_id")) << r.body;
}

TEST_F(Planning, TheSettingRefusesOtherValues) {
  const std::string cid = course();
  // An unknown word, a number, null and a list holding a valid word are all refused, and the
  // default "auto" stays in force.
  for (const Json& v : {Json("sometimes"), Json(1), Json(nullptr), Json::array({"auto"})}) {
    const auto r = post("/api/courses/" + cid + "/query-planning", Json{{"query_planning", v}});
    EXPECT_EQ(r.status, 400) << v;
  }
  EXPECT_EQ(get("/api/courses/" + cid + "/query-planning").json()["query_planning"], "auto");
  EXPECT_EQ(get("/api/courses/nosuch/query-planning").status, 404);
}

}  // namespace
}  // namespace tessaro::teaching_test
