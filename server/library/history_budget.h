#pragma once
// How much of a session's conversation a tutor turn of the course may send to the model:
// a per-course budget in code points of message content (teaching/history_window.h says
// what goes beyond it). Kept in a table of its own, so the course row and every answer
// built from it stay as they are; a course without a row has the default.
#include <cstdint>
#include <string>

#include "server/http/handler.h"
#include "server/store/db.h"

namespace tessaro::library {

// About 100 turns of a usual lesson; far inside any current model's context window.
inline constexpr std::int64_t kDefaultHistoryChars = 24000;
// Below the lower bound hardly one exchange fits; the upper one still keeps a request
// within what a long-context model takes.
inline constexpr std::int64_t kMinHistoryChars = 2000;
inline constexpr std::int64_t kMaxHistoryChars = 1000000;

// The course's budget: the stored one, else kDefaultHistoryChars (also for a course
// that does not exist, and for a stored value out of range).
std::int64_t history_budget(const store::Store& store, const std::string& course_id);
// The same, read on the caller's connection (in its transaction, when one is open).
std::int64_t history_budget(store::Db& db, const std::string& course_id);

// GET /api/courses/{cid}/history-budget: {"course_id", "max_chars": history_budget};
// 404 "课程不存在".
void api_history_budget(http::Handler& h, const store::Store& store, const std::string& cid);
// POST /api/courses/{cid}/history-budget with {"max_chars": n}: stores n and answers as
// the GET does. 400 for a body that is not JSON; 404 "课程不存在"; then 400
// kBadHistoryBudget unless the body is an object whose max_chars is a JSON integer within
// [kMinHistoryChars, kMaxHistoryChars]. Nothing is stored on a refusal.
void api_history_budget_set(http::Handler& h, const store::Store& store, const std::string& cid);

inline constexpr const char* kBadHistoryBudget = "max_chars 必须是 2000 到 1000000 之间的整数";

}  // namespace tessaro::library
