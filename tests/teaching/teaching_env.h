#pragma once
// A built server and a fake chat-completion service for the teaching tests, with the
// few calls every test makes: courses, uploads, turns, and reads of tutor.db.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::teaching_test {

// The bytes of tests/teaching/fixtures/<name>.
std::string fixture(const std::string& name);

// Payloads of the "data: ..." events of an event stream, in order.
std::vector<std::string> sse_payloads(const std::string& body);

class TeachingTest : public ::testing::Test {
 protected:
  fake_llm::FakeLlm llm;
  testing::ServerProcess server;

  testing::HttpReply get(const std::string& target) { return testing::http_get(server.port(), target); }
  testing::HttpReply post(const std::string& target, const Json& body) {
    return testing::http_post_json(server.port(), target, body);
  }
  testing::HttpReply post_raw(const std::string& target, const std::string& body) {
    return testing::http_request(server.port(), "POST", target, body, {{"Content-Type", "application/json"}});
  }

  // A course whose model settings point at the fake (or are empty when `configured` is false).
  std::string create_course(const std::string& name, bool configured = true);
  // Uploads a fixture file under `filename`; its chapter is the file name.
  void upload(const std::string& course_id, const std::string& filename, const std::string& fixture_name);
  // The course "single": one textbook, fixture intro.txt as "1 Intro.txt".
  std::string single_chapter_course();
  // The course "two": intro.txt as "1 Intro.txt", then loops.txt as "2 Loops.txt".
  std::string two_chapter_course();

  // One tutoring turn with `pieces` as the model's streamed answer.
  testing::HttpReply turn(const std::string& course_id, const Json& body,
                          const std::vector<std::string>& pieces = {"好的"});
  // The session id carried by the first event of a turn's stream.
  static std::string session_of(const testing::HttpReply& reply);

  // The messages of the last request the fake received.
  Json last_messages() const;
  std::size_t model_calls() const { return llm.request_count(); }

  // Rows of the server's database.
  std::vector<Json> rows(const std::string& sql, const std::vector<Json>& args = {}) const;
  // Changes rows of the server's database (to set up what requests cannot, such as times).
  void exec(const std::string& sql, const std::vector<Json>& args = {}) const;
};

}  // namespace tessaro::teaching_test
