/*
 * Fills a new temporary directory with a database holding one course, one book of synthetic chunks
 * and, on request, three tutoring sessions. The course and chunks go in first because each tutor
 * reply cites chunk ids, and one commit at the end covers all the rows. Fixed seeds make the prose
 * repeat from run to run.
 */
#include "bench/session/session_fixture.h"

#include <cstdint>
#include <cstdio>

#include "bench/retrieval/synthetic_course.h"
#include "server/library/course_rows.h"
#include "server/store/db.h"
#include "tests/support/server_process.h"

namespace tessaro::bench {
namespace {

// Turns a count of seconds into a time from 2024-05-01 on, so 10000 gives 02:46:40 that day. Zero
// padding keeps text order equal to time order until the day wraps after 28 days.
std::string stamp(std::size_t i) {
  char out[32];
  std::snprintf(out, sizeof out, "2024-05-%02zu %02zu:%02zu:%02zu", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60,
                i % 60);
  return out;
}

// Needs `chunks` above zero, being the divisor below, and chunk ids that run without gaps from
// `first_chunk`.
void add_session(store::Db& db, const std::string& sid, const std::string& cid, std::size_t messages,
                 std::int64_t first_chunk, std::size_t chunks, ProseGenerator& prose) {
  db.run("INSERT INTO sessions (id, course_id, mode, title, phase, chapter, created_at, updated_at, teaching_mode) "
         "VALUES (?, ?, 'tutor', ?, 'qa', NULL, ?, ?, 'qa')",
         sid, cid, sid, stamp(0), stamp(messages));
  for (std::size_t i = 0; i < messages; ++i) {
    const bool learner = i % 2 == 0;
    const std::string text = prose.chinese(learner ? 40 : 600);
    db.run("INSERT INTO messages (session_id, role, content, note_md, created_at) VALUES (?, ?, ?, ?, ?)", sid,
           learner ? "user" : "tutor", text, text, stamp(i));
    if (learner) continue;
    // Read before the source inserts, which would replace the last row id.
    const std::int64_t id = db.last_insert_rowid();
    // With 1,000 chunks, the reply at i = 1 cites offsets 7, 138, 269, 400, 531 and 662.
    for (std::int64_t k = 0; k < 6; ++k)
      db.run("INSERT INTO message_sources (message_id, ord, chunk_id) VALUES (?, ?, ?)", id, k,
             first_chunk + static_cast<std::int64_t>((i * 7 + static_cast<std::size_t>(k) * 131) % chunks));
    if (i % 100 == 1) db.run("INSERT INTO message_stops (message_id, reason) VALUES (?, 'stopped')", id);
  }
}

}  // namespace

SessionFixture write_fixture(const std::string& base_url, std::size_t chunks, std::size_t long_messages) {
  SessionFixture f;
  f.dir = testing::make_temp_dir("tessaro-session-bench");
  const store::Store s(f.dir / "tutor.db");
  store::init_db(s);
  store::Db db(s);
  f.course_id = store::uid();
  library::insert_course(db, library::CourseRecord{f.course_id, "bench", "", "", base_url, "k", "bench-model", 0.7,
                                                   "qa", stamp(0)});
  db.run("INSERT INTO course_query_planning (course_id, mode, timeouts) VALUES (?, 'off', 0)", f.course_id);
  const std::string rid = store::uid();
  library::insert_resource(db, rid, f.course_id, "book.txt", "txt", stamp(0), static_cast<std::int64_t>(chunks));
  for (const retrieval::Document& d : synthetic_course(chunks, 900, 7))
    library::insert_chunk(db, f.course_id, rid, d.text, "book.txt", nullptr);
  // With 0 the three session ids stay empty.
  if (long_messages) {
    const std::int64_t first_chunk = db.scalar("SELECT MIN(id) FROM chunks").get<std::int64_t>();
    // One generator serves all three sessions, so changing an earlier session's length changes the
    // text of later ones.
    ProseGenerator prose(3);
    f.short_session = store::uid();
    f.medium_session = store::uid();
    f.long_session = store::uid();
    add_session(db, f.short_session, f.course_id, 10, first_chunk, chunks, prose);
    add_session(db, f.medium_session, f.course_id, 200, first_chunk, chunks, prose);
    add_session(db, f.long_session, f.course_id, long_messages, first_chunk, chunks, prose);
  }
  db.commit();
  return f;
}

}  // namespace tessaro::bench
