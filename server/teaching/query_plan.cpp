/*
 * Gives a tutor turn extra search queries written by the model, and keeps the course setting that
 * governs this. plan_search reads the setting, books and chunk count, decides, looks in the cache
 * and only then calls the model. The outcome of that call goes back into the course's row as a
 * count of timeouts, which the next decision reads. Failures of the exchange end up as an outcome
 * string in the Plan, which can then be stored with the message and read back by session.
 */
#include "server/teaching/query_plan.h"

#include <algorithm>
#include <iostream>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/text_language.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/gateway/answer.h"
#include "server/library/source_json.h"
#include "server/store/book_languages.h"
#include "server/teaching/fields.h"
#include "server/teaching/prompts.h"

namespace tessaro::teaching {
namespace {

// Both the stored row and the request body are checked against this list. A mode added here also
// needs a branch in wants_plan, which otherwise handles it by the "auto" rules but without the
// pause.
constexpr const char* kModes[] = {"auto", "always", "off"};
constexpr const char* kNoCourse = "课程不存在";

// The defaults are what a course without a row gets.
struct PlanSetting {
  std::string mode = "auto";
  std::int64_t timeouts = 0;  // planning exchanges in a row that timed out
};

PlanSetting plan_setting(store::Db& db, const std::string& course_id) {
  PlanSetting s;
  auto st = db.query("SELECT mode, timeouts FROM course_query_planning WHERE course_id=?", course_id);
  if (st.step()) {
    const std::string mode = st.text("mode");
    // An unknown stored mode leaves "auto" in place, while the row's timeout count still applies.
    if (std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes)) s.mode = mode;
    s.timeouts = st.integer("timeouts");
  }
  return s;
}

// With a limit of 3, a count of 2 still plans and 3 does not. A paused course makes no new
// exchange that could reset the count; api_query_planning_set does so by writing 0. Mode "always"
// ignores the count.
bool paused(const PlanSetting& s) { return s.mode == "auto" && s.timeouts >= kPausingTimeouts; }

// What the turn's decision and the planning request need, read in one snapshot.
struct CourseView {
  PlanSetting setting;
  std::vector<store::BookLanguage> books;
  std::int64_t chunks = 0;
};

CourseView course_view(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  // Without the transaction each SELECT could see a different state, such as new books with the
  // old chunk count.
  db.exec("BEGIN");
  CourseView v;
  v.setting = plan_setting(db, course_id);
  v.books = store::course_book_languages(db, course_id);
  v.chunks = db.scalar("SELECT COUNT(*) FROM chunks WHERE course_id=?", course_id).get<std::int64_t>();
  return v;
}

bool wants_plan(const CourseView& v, std::string_view question) {
  // The order of these tests matters: a course without chunks has nothing to search, so it is not
  // planned even under "always".
  if (v.chunks == 0 || v.setting.mode == "off") return false;
  if (v.setting.mode == "always") return true;
  if (paused(v.setting)) return false;
  // The limit itself is not enough: 3000 chunks go on to the language check, 3001 plan at once.
  if (v.chunks > kPlanningChunks) return true;
  const bool chinese = is_chinese_message(question);
  // One book that does not match the question's language is enough; with no books the answer is
  // false.
  return std::any_of(v.books.begin(), v.books.end(),
                     [&](const store::BookLanguage& b) { return !language_matches(b.language, chinese); });
}

// The separator keeps neighbouring fields apart, so chapter "ab" with question "c" differs from
// "a" with "bc". The earlier questions are not part of the key: the same question asked after
// different ones shares a plan.
std::string cache_key(const PlanAsk& ask, const CourseView& v) {
  std::string key = ask.course_id + '\x1f' + ask.chapter + '\x1f' + ask.question;
  for (const store::BookLanguage& b : v.books) key += '\x1f' + b.resource_id;
  return key;
}

std::string plan_request(const PlanAsk& ask, const CourseView& v) {
  Json books = Json::array();
  for (const store::BookLanguage& b : v.books)
    books.push_back(Json{{"title", library::book_title(Json(b.filename))},
                         {"language", b.language.empty() ? std::string("mixed") : b.language}});
  // A turn without a chapter sends null, not an empty text.
  return write_json(Json{{"question", ask.question},
                         {"chapter", ask.chapter.empty() ? Json() : Json(ask.chapter)},
                         {"recent", ask.recent},
                         {"books", std::move(books)}});
}

// Counts a timed-out exchange towards the pause, and ends the run on any other outcome.
void note_outcome(const store::Store& store, const std::string& course_id, bool timed_out, std::int64_t before) {
  // `before` is the count read at the start of the turn. When it is 0 and nothing timed out, the
  // row is already right and the write is spared.
  if (!timed_out && before == 0) return;
  try {
    store::Db db(store);
    if (!store::begin_course_write(db, course_id)) return;
    // 'auto' applies only to a new row; on conflict the stored mode stays and just the count
    // changes. The count is read again here because other turns may have changed it while the
    // model was answering: 2 becomes 3 after a timeout, and 0 after anything else.
    db.run("INSERT INTO course_query_planning (course_id, mode, timeouts) VALUES (?, 'auto', ?) "
           "ON CONFLICT(course_id) DO UPDATE SET timeouts = excluded.timeouts",
           course_id, timed_out ? plan_setting(db, course_id).timeouts + 1 : std::int64_t{0});
    db.commit();
  } catch (const std::exception& e) {
    // Only the pause depends on it; the turn goes on.
    std::cerr << "recording the search planning of course " << course_id << " failed: " << e.what() << "\n";
  }
}

Json setting_answer(const PlanSetting& s) { return Json{{"query_planning", s.mode}, {"paused", paused(s)}}; }

}  // namespace

// Returns a copy made under the lock, so the caller may move from it.
std::optional<std::vector<std::string>> PlanCache::find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = plans_.find(key);
  if (it == plans_.end()) return std::nullopt;
  return it->second;
}

void PlanCache::put(const std::string& key, std::vector<std::string> queries) {
  std::lock_guard lock(mu_);
  auto [it, fresh] = plans_.insert_or_assign(key, std::move(queries));
  // order_ holds each key of plans_ exactly once. Pushing a replaced key again would let its older
  // position evict the new entry.
  if (!fresh) return;
  order_.push_back(key);
  while (order_.size() > kEntries) {
    // Erase comes first, as it still needs the key that pop_front destroys. The 513th new key
    // drops the first.
    plans_.erase(order_.front());
    order_.pop_front();
  }
}

std::vector<std::string> recent_questions(const std::vector<StoredMessage>& history, std::string_view question) {
  std::vector<std::string> asked;
  for (const StoredMessage& m : history)
    if (m.role == "user") asked.push_back(m.content);
  if (!asked.empty() && trim(asked.back()) == trim(question)) asked.pop_back();
  // The comparison keeps the unsigned subtraction from wrapping when fewer than two questions
  // remain. Of three, the start is 1.
  const std::size_t from = asked.size() > kRecentQuestions ? asked.size() - kRecentQuestions : 0;
  std::vector<std::string> out;
  for (std::size_t i = from; i < asked.size(); ++i) out.emplace_back(cp_prefix(asked[i], kRecentChars));
  return out;
}

std::optional<std::vector<std::string>> planned_queries(const Json& reply, std::string_view question) {
  const Json* list = reply.is_object() ? find_field(reply, "queries") : nullptr;
  // Nothing here means a failed plan, whereas a list that ends up empty is a valid plan and gets
  // cached.
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  const std::string own = to_lower(trim(question));
  for (const Json& q : *list) {
    // Counts kept queries, so dropped entries do not use up a place.
    if (out.size() >= kMaxPlannedQueries) break;
    if (!q.is_string()) continue;
    // Cutting before trimming also removes a blank that the cut leaves at the end.
    const std::string text(trim(cp_prefix(q.get<std::string>(), kPlannedQueryChars)));
    if (text.empty() || to_lower(text) == own) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return to_lower(o) == to_lower(text); }))
      continue;
    out.push_back(text);
  }
  return out;
}

Plan plan_search(const store::Store& store, app::Services& services, const library::ModelSettings& cfg,
                 const PlanAsk& ask) {
  // The connection is closed when course_view returns, so no read transaction stays open during
  // the model call.
  const CourseView view = course_view(store, ask.course_id);
  if (!wants_plan(view, ask.question)) return {};
  const std::string key = cache_key(ask, view);
  // A cached answer says nothing about the service, so it leaves the timeout count alone.
  if (auto cached = services.plans->find(key)) return Plan{std::move(*cached), "planned"};

  gateway::ModelCall call = model_call(cfg, system_and_user(std::string(SYS_QUERY_PLAN), plan_request(ask, view)));
  call.temperature = 0;
  Plan plan;
  try {
    const Json reply = gateway::call_llm_json(call, services.settings.plan_timeout_seconds);
    if (auto queries = planned_queries(reply, ask.question)) {
      plan = Plan{std::move(*queries), "planned"};
      // Only usable replies are cached; after a failure the next identical question asks the model
      // again.
      services.plans->put(key, plan.queries);
    } else {
      plan.outcome = "failed";
    }
  } catch (const UpstreamError& e) {
    plan.outcome = e.code == ErrorCode::upstream_timeout ? "timeout" : "failed";
  } catch (const std::exception&) {
    plan.outcome = "failed";
  }
  // "failed" also resets the count, since only timeouts in a row lead to a pause.
  note_outcome(store, ask.course_id, plan.outcome == "timeout", view.setting.timeouts);
  return plan;
}

void insert_message_plan(store::Db& db, std::int64_t message_id, const Plan& plan) {
  // A turn that did not plan leaves no row, so session_plans has no entry for it.
  if (plan.outcome.empty()) return;
  db.run("INSERT OR REPLACE INTO message_queries (message_id, queries, outcome) VALUES (?, ?, ?)", message_id,
         write_json(Json(plan.queries)), plan.outcome);
}

std::unordered_map<std::int64_t, Plan> session_plans(store::Db& db, const std::string& session_id,
                                                   const IdRange& ids) {
  std::unordered_map<std::int64_t, Plan> out;
  auto st = db.query(
      "SELECT q.message_id, q.queries, q.outcome FROM message_queries q JOIN messages m ON m.id = q.message_id "
      "WHERE m.session_id=? AND m.id BETWEEN ? AND ?",
      session_id, ids.from, ids.to);
  while (st.step()) {
    // The outcome is set before parsing, so it survives an unreadable queries column.
    Plan plan{{}, st.text("outcome")};
    try {
      const Json queries = parse_json(st.text("queries"));
      for (const Json& q : queries)
        if (q.is_string()) plan.queries.push_back(q.get<std::string>());
    } catch (const std::exception&) {
      // only this server writes the column; an unreadable value shows as no queries
    }
    out.emplace(st.integer("message_id"), std::move(plan));
  }
  return out;
}

void api_query_planning(http::Handler& h, const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  db.exec("BEGIN");
  if (!store::course_exists(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  h._send_json(200, setting_answer(plan_setting(db, course_id)));
}

void api_query_planning_set(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const Json body = h.read_json_or_400();
  const Json& v = member(require_object(body), "query_planning");
  if (!v.is_string() ||
      std::find(std::begin(kModes), std::end(kModes), v.get<std::string>()) == std::end(kModes))
    throw HttpError(ErrorCode::bad_request, "query_planning 应为 auto、always 或 off");
  store::Db db(store);
  if (!store::begin_course_write(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // Replaces the whole row with a count of 0, so sending the current mode again also ends a pause.
  db.run("INSERT OR REPLACE INTO course_query_planning (course_id, mode, timeouts) VALUES (?, ?, 0)", course_id,
         v.get<std::string>());
  db.commit();
  h._send_json(200, setting_answer(PlanSetting{v.get<std::string>(), 0}));
}

}  // namespace tessaro::teaching
