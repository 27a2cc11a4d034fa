#pragma once
// The databases session_bench starts its servers on, written once into a stopped
// server's data directory and copied for each run.
#include <cstddef>
#include <filesystem>
#include <string>

namespace tessaro::bench {

// A course of one book of `chunks` synthetic chunks of 900 characters, whose model is
// `base_url`, with search planning off (a turn asks the model once); and, when
// `long_messages` is not 0, three tutoring sessions of it: "short" of 10 messages,
// "medium" of 200 (past the default history budget, as the long one) and "long" of
// `long_messages`, learner and tutor by turns (about 40 and 600 characters), each reply
// with six sources and every fiftieth one stopped.
struct SessionFixture {
  std::filesystem::path dir;  // holds tutor.db
  std::string course_id, short_session, medium_session, long_session;
};
SessionFixture write_fixture(const std::string& base_url, std::size_t chunks, std::size_t long_messages);

}  // namespace tessaro::bench
