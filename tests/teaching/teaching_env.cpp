/*
 * Helper functions that drive the server over HTTP and look at the results from three sides: the
 * reply's event stream, the requests the fake model received, and the database file. A test first
 * creates a course, then uploads textbooks to it, then runs turns; the course id ties these calls
 * together. Setup calls throw on an unexpected reply, which gtest reports as a failure of the
 * running test.
 */
#include "tests/teaching/teaching_env.h"

#include <fstream>
#include <sstream>

#include "common/base64.h"
#include "server/store/db.h"

namespace tessaro::teaching_test {

std::string fixture(const std::string& name) {
  const auto path = testing::source_dir() / "tests" / "teaching" / "fixtures" / name;
  // Binary mode keeps line endings as they are on disk, since tests compare fixture text exactly
  // with what the model was sent.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> sse_payloads(const std::string& body) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t end = body.find("\n\n", pos);
    // A last event with no blank line after it is still taken, up to the end of the body.
    const std::string event = body.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (event.rfind("data: ", 0) == 0) out.push_back(event.substr(6));
    if (end == std::string::npos) break;
    pos = end + 2;
  }
  return out;
}

std::string TeachingTest::create_course(const std::string& name, bool configured) {
  Json body{{"name", name}};
  if (configured) {
    body["baseUrl"] = llm.base_url();
    body["apiKey"] = "sk-test";
    body["model"] = "fake-model";
    body["temperature"] = 0.2;
  }
  const auto r = post("/api/courses", body);
  if (r.status != 200) throw std::runtime_error("course create: " + r.body);
  return r.json()["id"].get<std::string>();
}

void TeachingTest::upload(const std::string& course_id, const std::string& filename,
                          const std::string& fixture_name) {
  const auto r = post("/api/courses/" + course_id + "/resources",
                      Json{{"filename", filename}, {"data", base64_encode(fixture(fixture_name))}});
  // Each fixture must be stored as exactly one chunk, so tests can expect its whole text as one
  // excerpt; a reply without "chunks" counts as 0 and fails too.
  if (r.status != 200 || r.json().value("chunks", 0) != 1) throw std::runtime_error("upload: " + r.body);
}

std::string TeachingTest::single_chapter_course() {
  const std::string id = create_course("single");
  upload(id, "1 Intro.txt", "intro.txt");
  return id;
}

std::string TeachingTest::two_chapter_course() {
  const std::string id = create_course("two");
  upload(id, "1 Intro.txt", "intro.txt");
  upload(id, "2 Loops.txt", "loops.txt");
  return id;
}

testing::HttpReply TeachingTest::turn(const std::string& course_id, const Json& body,
                                      const std::vector<std::string>& pieces) {
  // The answer must be queued before the post, because the server calls the model while it handles
  // that request.
  llm.push(fake_llm::stream(pieces));
  return post("/api/courses/" + course_id + "/chat", body);
}

std::string TeachingTest::session_of(const testing::HttpReply& reply) {
  const auto events = sse_payloads(reply.body);
  if (events.empty()) throw std::runtime_error("no events in: " + reply.body);
  return parse_json(events.front())["session_id"].get<std::string>();
}

Json TeachingTest::last_messages() const {
  const auto reqs = llm.requests();
  if (reqs.empty()) throw std::runtime_error("the model was not called");
  return reqs.back().json()["messages"];
}

std::vector<Json> TeachingTest::rows(const std::string& sql, const std::vector<Json>& args) const {
  store::Db db(server.data_dir() / "tutor.db");
  auto st = db.prepare(sql);
  // Placeholders are numbered from 1, so args[0] fills the first "?".
  for (std::size_t i = 0; i < args.size(); ++i) st.bind(static_cast<int>(i) + 1, args[i]);
  std::vector<Json> out;
  while (st.step()) out.push_back(st.row());
  return out;
}

void TeachingTest::exec(const std::string& sql, const std::vector<Json>& args) const {
  store::Db db(server.data_dir() / "tutor.db");
  auto st = db.prepare(sql);
  for (std::size_t i = 0; i < args.size(); ++i) st.bind(static_cast<int>(i) + 1, args[i]);
  // Stepping runs the statement to its end; any rows it yields are dropped.
  while (st.step()) {
  }
  db.commit();
}

}  // namespace tessaro::teaching_test
