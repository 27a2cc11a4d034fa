#pragma once
// The excerpts each generated question was written from (table question_sources), kept
// by course and question text so that grading the question, from the practice page or
// its review card, reads the pages it was written from. The callers open the connection
// and own its transaction.
#include <cstdint>
#include <string>
#include <vector>

#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// Records `chunk_ids`, in order, as the excerpts of the course's question `question`,
// generated for `chapter` ("" for none) at `now`; an earlier record of the same text goes.
void record_question_sources(store::Db& db, const std::string& course_id, const std::string& question,
                             const std::string& chapter, const std::vector<std::int64_t>& chunk_ids,
                             const std::string& now);
// The recorded excerpts of the question that are still chunks of the course, in recorded
// order; none when nothing is recorded for it.
std::vector<retrieval::ChunkHit> question_excerpts(store::Db& db, const std::string& course_id,
                                                   const std::string& question);
// The questions generated on `day` ("YYYY-MM-DD", the date part of store::now_iso), per
// recorded chapter text, as tallies without a last attempt.
std::vector<ChapterTally> questions_generated_on(store::Db& db, const std::string& course_id, const std::string& day);

}  // namespace tessaro::teaching
