#pragma once
// Planning a tutor turn's search: before retrieving, the course's model turns the
// learner's question into keyword queries in the languages of the course's books, since
// a Chinese question about an English book finds nothing by its own words. Planning is
// bounded and optional: whatever goes wrong, the turn searches with the learner's words.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/library/courses.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

inline constexpr std::size_t kMaxPlannedQueries = 4;
inline constexpr std::size_t kPlannedQueryChars = 200;
inline constexpr std::size_t kRecentQuestions = 2;
inline constexpr std::size_t kRecentChars = 300;
// "auto" plans for a course this large even when its books speak the learner's language:
// among thousands of chunks the learner's own words rank the wrong pages too often.
inline constexpr std::int64_t kPlanningChunks = 3000;
// "auto" stops planning for a course whose last exchanges all timed out, this many.
inline constexpr std::int64_t kPausingTimeouts = 3;

// The search plans of recent turns by course, chapter, question and the course's books
// (a change of books makes a new key, so older plans are never used again). Holds at
// most kEntries, dropping the oldest.
class PlanCache {
 public:
  static constexpr std::size_t kEntries = 512;
  std::optional<std::vector<std::string>> find(const std::string& key);
  void put(const std::string& key, std::vector<std::string> queries);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<std::string>> plans_;
  std::deque<std::string> order_;
};

struct PlanAsk {
  std::string course_id, chapter, question;
  std::vector<std::string> recent;  // earlier questions of the session, oldest first
};
struct Plan {
  std::vector<std::string> queries;  // planned, the learner's own words not among them
  // "" when the turn did not plan; "planned" (the cache's answer included), "timeout"
  // or "failed" (an upstream error or a reply without a list of queries).
  std::string outcome;
};

// The learner's earlier questions for PlanAsk::recent: the last kRecentQuestions user
// messages of `history` before the current one (the last, when it is `question`), each
// cut to kRecentChars code points.
std::vector<std::string> recent_questions(const std::vector<StoredMessage>& history, std::string_view question);

// The queries of a planning reply (the JSON object of the model's answer): texts cut to
// kPlannedQueryChars code points and trimmed, empty ones, repeats and the question itself
// dropped, at most kMaxPlannedQueries. Nothing when the reply has no "queries" list.
std::optional<std::vector<std::string>> planned_queries(const Json& reply, std::string_view question);

// Plans the turn's search when the course's setting asks for it ("always"; "auto" for a
// book in another language than the question, or a course of over kPlanningChunks
// chunks, unless paused), within services.settings.plan_timeout_seconds. Records how the
// exchange went for the pause. Never throws for the service's failures.
Plan plan_search(const store::Store& store, app::Services& services, const library::ModelSettings& cfg,
                 const PlanAsk& ask);

// Keeps a tutor message's plan. REQUIRES: the caller's write transaction.
void insert_message_plan(store::Db& db, std::int64_t message_id, const Plan& plan);
// The plans of the session's tutor messages (those with ids in `ids`), by message id.
std::unordered_map<std::int64_t, Plan> session_plans(store::Db& db, const std::string& session_id,
                                                   const IdRange& ids = {});

// GET /api/courses/{cid}/query-planning: {"query_planning": "auto"|"always"|"off",
// "paused": bool}; 404 "课程不存在".
void api_query_planning(http::Handler& h, const store::Store& store, const std::string& course_id);
// POST the same with {"query_planning": ...}: stores it, ends a pause, answers as GET.
// 400 for another value.
void api_query_planning_set(http::Handler& h, const store::Store& store, const std::string& course_id);

}  // namespace tessaro::teaching
