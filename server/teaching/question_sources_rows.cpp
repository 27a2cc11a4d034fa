/*
 * Stores which chunks a generated question was written from, one row per chunk, and reads them
 * back for grading and for daily counts. The question's text is its identity within the course, so
 * the exact same text must be passed to find the rows again.
 */
#include "server/teaching/question_sources_rows.h"

#include "server/retrieval/chunk_rows.h"

namespace tessaro::teaching {

void record_question_sources(store::Db& db, const std::string& course_id, const std::string& question,
                             const std::string& chapter, const std::vector<std::int64_t>& chunk_ids,
                             const std::string& now) {
  // Old rows go first, because a shorter new list would otherwise leave excerpts of the earlier
  // one behind. With no chunk ids the question ends up without a record.
  db.run("DELETE FROM question_sources WHERE course_id=? AND question=?", course_id, question);
  for (std::size_t i = 0; i < chunk_ids.size(); ++i)
    db.run("INSERT INTO question_sources (course_id, question, ord, chunk_id, chapter, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?)",
           course_id, question, static_cast<std::int64_t>(i), chunk_ids[i], chapter, now);
}

std::vector<retrieval::ChunkHit> question_excerpts(store::Db& db, const std::string& course_id,
                                                   const std::string& question) {
  // The course check keeps a chunk of another course out, whatever the rows say.
  auto st = db.query(
      "SELECT k.id, k.text, k.chapter, k.page FROM question_sources q JOIN chunks k ON k.id = q.chunk_id "
      "AND k.course_id = q.course_id WHERE q.course_id=? AND q.question=? ORDER BY q.ord",
      course_id, question);
  std::vector<retrieval::ChunkHit> out;
  while (st.step()) out.push_back(retrieval::hit_of(st));
  return out;
}

// A question has a row per excerpt, so distinct texts are counted: one written from three chunks
// counts once. One recorded without chunks is not counted.
std::vector<ChapterTally> questions_generated_on(store::Db& db, const std::string& course_id, const std::string& day) {
  // "~" sorts after every character of a time of that day.
  auto st = db.query(
      "SELECT COALESCE(chapter, '') AS chapter, COUNT(DISTINCT question) AS n FROM question_sources "
      "WHERE course_id=? AND created_at>=? AND created_at<? GROUP BY chapter",
      course_id, day, day + "~");
  std::vector<ChapterTally> out;
  while (st.step()) out.push_back(ChapterTally{st.text("chapter"), st.integer("n"), ""});
  return out;
}

}  // namespace tessaro::teaching
