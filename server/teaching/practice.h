#pragma once
// Practice questions written and graded by the model, the stored attempts, and review
// questions aimed at the weakest chapter.
#include <cstdint>
#include <string>
#include <vector>

#include "server/http/handler.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// An attempt as the weakest-chapter rule reads it.
struct ScoredAttempt {
  std::string chapters;  // stored "|"-joined names
  std::int64_t score = 0;
};

// The catalogue chapter whose overall scores (attempts in storage order) have the lowest
// mean; of equal means the one scored first wins. "" when no attempt names a chapter.
std::string weak_chapter(const std::vector<ScoredAttempt>& attempts, const std::vector<std::string>& catalogue);

// POST /api/courses/{id}/practice/gen
void api_practice_gen(http::Handler& h, const store::Store& store, const std::string& course_id);
// POST /api/courses/{id}/practice/submit
void api_practice_submit(http::Handler& h, const store::Store& store, const std::string& course_id);
// GET /api/courses/{id}/practice[?limit=&offset=]: the attempts, newest first; 400 when
// `limit` or `offset` is no count (read_page).
void api_practice_list(http::Handler& h, const store::Store& store, const std::string& course_id);
// POST /api/courses/{id}/review/gen
void api_review_gen(http::Handler& h, const store::Store& store, const std::string& course_id);

}  // namespace tessaro::teaching
