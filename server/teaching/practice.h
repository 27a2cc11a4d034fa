#pragma once
// Practice questions written and graded by the model, the stored attempts, and review
// questions aimed at the weakest chapter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/library/courses.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/review_cards.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

// An attempt as the weakest-chapter rule reads it.
struct ScoredAttempt {
  std::string chapters;  // stored "|"-joined names
  std::int64_t score = 0;
};

// The catalogue chapter whose overall scores (attempts in storage order) have the lowest
// mean; of equal means the one scored first wins. "" when no attempt names a chapter.
std::string weak_chapter(const std::vector<ScoredAttempt>& attempts, const std::vector<std::string>& catalogue);

// The catalogue chapter to practise when the learner names none: the fewest `tallies`
// naming it (attempts, and the questions generated for it today), ties by the oldest
// last attempt (a chapter never attempted first), then the catalogue's order. A tally's
// chapters text is matched as weak_chapter matches it, and counts once per chapter it
// names. "" for an empty catalogue.
std::string practice_chapter(const std::vector<ChapterTally>& tallies, const std::vector<std::string>& catalogue);

// An answer to grade, read once from the learner's request (grade_request).
struct GradeRequest {
  std::string question, answer;
  std::optional<std::string> chapter_hint;  // retrieval's hint: the first chapter the request names
  std::vector<std::string> chapter_names;   // the names matched against the catalogue
  AsSent unmatched_chapters;                // stored when none matches: the request's chapter as sent, "" for none
  std::string lang;                         // the interface language tag (lang_tag)
};

// The answer to grade with the chapters the request names: `chapters` a list (or a value
// that counts as false, which leaves the choice to `chapter`), `chapter` a name, both
// null when absent. A name that is not text counts as its JSON text.
GradeRequest grade_request(std::string question, std::string answer, const Json& chapters, const Json& chapter,
                           std::string lang);

struct Graded {
  std::int64_t score = 0;
  Scalar feedback;                   // text, or another scalar the model gave
  std::vector<std::string> matched;  // matched chapter names
  Json per_chapter;                  // chapter → score, an object
  AsSent stored_chapters;            // the attempt's chapters column
};

// Grades the answer with the grading prompt and one model call (UpstreamError on a
// failure of the service; std::runtime_error, answered 500, when the score is no integer
// or the feedback no text). Stores nothing. The excerpts are those the question was
// written from (question_sources_rows.h) that still exist, then the course's ranked hits
// (its index in `services`), 6 in all.
Graded grade_answer(const store::Store& store, app::Services& services, const library::ModelSettings& cfg,
                    const std::string& course_id, const GradeRequest& g);

struct StoredAnswer {
  std::string attempt_id;
  std::optional<CardReview> card;  // none for a question of white space alone
};
// Stores the graded answer as an attempt and reviews the card of its question (made
// when the course has none yet, its fuzz seed from `services`), on `db`, whose course
// write the caller has begun.
StoredAnswer store_graded_answer(store::Db& db, app::Services& services, const std::string& course_id,
                                 const AsSent& session_id, const GradeRequest& g, const Graded& graded);

// POST /api/courses/{id}/practice/gen {"chapter", "lang"}: a question written from the
// chapter's excerpts first (the chapter practice_chapter picks when none is named), which
// are recorded for its grading. A chapter over kMaxFieldChars is refused with 400.
void api_practice_gen(http::Handler& h, const store::Store& store, app::Services& services,
                      const std::string& course_id);
// POST /api/courses/{id}/practice/submit: a question, answer, chapter or session_id over
// kMaxFieldChars is refused with 400 before the model is asked.
void api_practice_submit(http::Handler& h, const store::Store& store, app::Services& services,
                         const std::string& course_id);
// GET /api/courses/{id}/practice[?limit=&offset=]: the attempts, newest first; 400 when
// `limit` or `offset` is no count (read_page).
void api_practice_list(http::Handler& h, const store::Store& store, const std::string& course_id);
// POST /api/courses/{id}/review/gen: a question on the weakest chapter, written from its
// excerpts first and recorded as practice generation records its questions.
void api_review_gen(http::Handler& h, const store::Store& store, app::Services& services,
                    const std::string& course_id);

}  // namespace tessaro::teaching
