#include "server/library/history_budget.h"

#include <optional>

#include "common/errors.h"
#include "server/library/course_rows.h"

namespace tessaro::library {
namespace {

bool within_limits(std::int64_t n) { return n >= kMinHistoryChars && n <= kMaxHistoryChars; }

// The budget a request asks for, or nothing when it is not a whole number in range.
// Numbers only: a fraction or a text is a form's mistake, not a budget.
std::optional<std::int64_t> requested_budget(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("max_chars");
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  // A number beyond INT64_MAX comes out negative here, and is refused with the rest.
  const std::int64_t n = it->get<std::int64_t>();
  return within_limits(n) ? std::optional(n) : std::nullopt;
}

// What a stored row gives: a value out of range can only have been written by hand, and
// the default serves better than a budget that sends everything or nothing.
std::int64_t stored_budget(store::Db& db, const std::string& cid) {
  const auto n = history_budget_row(db, cid);
  return n && within_limits(*n) ? *n : kDefaultHistoryChars;
}

Json budget_answer(const std::string& cid, std::int64_t max_chars) {
  return Json{{"course_id", cid}, {"max_chars", max_chars}};
}

}  // namespace

std::int64_t history_budget(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  return stored_budget(db, course_id);
}

std::int64_t history_budget(store::Db& db, const std::string& course_id) { return stored_budget(db, course_id); }

void api_history_budget(http::Handler& h, const store::Store& store, const std::string& cid) {
  store::Db db(store);
  if (!store::course_exists(db, cid)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  h._send_json(200, budget_answer(cid, stored_budget(db, cid)));
}

void api_history_budget_set(http::Handler& h, const store::Store& store, const std::string& cid) {
  const Json body = h.read_json_or_400();
  store::Db db(store);
  // Under the write lock: a deletion of the course cannot slip in before the row is stored.
  if (!store::begin_course_write(db, cid)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  const auto max_chars = requested_budget(body);
  if (!max_chars) throw HttpError(ErrorCode::bad_request, kBadHistoryBudget);
  set_history_budget(db, cid, *max_chars);
  db.commit();
  h._send_json(200, budget_answer(cid, *max_chars));
}

}  // namespace tessaro::library
