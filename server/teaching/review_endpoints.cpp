// The endpoints of the review queue. Each checks its input before anything is stored and
// writes in one course write (store::begin_course_write), so a deleted course keeps
// nothing and a failure stores nothing.
#include <cstdlib>

#include "common/errors.h"
#include "common/request_fields.h"
#include "server/teaching/chapter_list.h"
#include "server/teaching/fields.h"
#include "server/teaching/practice.h"
#include "server/teaching/prompts.h"
#include "server/teaching/review_cards.h"

namespace tessaro::teaching {

namespace {

constexpr const char* kNoCard = "复习卡片不存在";
constexpr const char* kNoCourse = "课程不存在";
constexpr const char* kNotDue = "这张卡片现在还不用复习";
// The default applies only when `limit` is absent; a larger request than the maximum is refused,
// not cut down.
constexpr std::int64_t kDefaultLimit = 50, kMaxLimit = 500;
// Both ends are accepted: 0.7 and 0.99 pass, 0.995 does not.
constexpr double kMinRetention = 0.7, kMaxRetention = 0.99;

// The day of the store's clock, "YYYY-MM-DD".
std::string day_of(const store::Store& store) { return store::now_iso(store).substr(0, 10); }

// Comparing as text orders the days correctly because "YYYY-MM-DD" is zero-padded with the year
// first: "2026-01-31" sorts before "2026-02-01". A suspended card is not due whatever its day.
bool is_due(const ReviewCard& c, const std::string& day) { return !c.suspended && c.now.due <= day; }

ReviewCard require_card(store::Db& db, const std::string& card_id) {
  auto c = card_by_id(db, card_id);
  if (!c) throw HttpError(ErrorCode::card_not_found, kNoCard);
  return std::move(*c);
}

// Opens a Db just for this read and closes it on return, so a caller holds none while it goes on
// to slow work. The copy may be out of date by the time the caller writes, which is why the
// writing endpoints look the card up again or check the result of their write.
ReviewCard read_card(const store::Store& store, const std::string& card_id) {
  store::Db db(store);
  return require_card(db, card_id);
}

// `limit`: digits alone, 1..500; 50 when absent.
std::int64_t read_limit(const http::Handler& h) {
  const auto text = h.query("limit");
  if (!text) return kDefaultLimit;
  // Four characters are enough for the maximum and keep the number far from overflow. "0050"
  // passes as 50; "-5", "+5" and "5.0" fail on their characters.
  const bool digits = text->size() <= 4 && text->find_first_not_of("0123456789") == std::string::npos;
  // Text that is not all digits becomes 0, as does an empty `limit=`, so the range check below
  // refuses them all with one message.
  const std::int64_t n = digits ? std::strtoll(text->c_str(), nullptr, 10) : 0;
  if (n < 1 || n > kMaxLimit) throw HttpError(ErrorCode::bad_request, "limit 应为 1 到 500 之间的整数");
  return n;
}

// The rating a request body names; 400 for anything else.
fsrs::Rating read_rating(const Json& body) {
  const Json& v = member(require_object(body), "rating");
  // A missing, non-string or unknown rating ends up as an empty optional, so one check answers
  // them all.
  const auto r = v.is_string() ? fsrs::rating_from_name(v.get<std::string>()) : std::nullopt;
  if (!r) throw HttpError(ErrorCode::bad_request, "rating 应为 again、hard、good 或 easy");
  return *r;
}

}  // namespace

void api_review_due(http::Handler& h, const store::Store& store, const std::string& course_id) {
  // Checked before the Db is opened, so a bad limit gets its 400 even for a course that does not
  // exist.
  const std::int64_t limit = read_limit(h);
  store::Db db(store);
  if (!store::course_exists(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // Read once, so the list, the count and the "today" in the reply agree even if midnight passes
  // meanwhile.
  const std::string day = day_of(store);
  Json cards = Json::array();
  for (const ReviewCard& c : due_cards(db, course_id, day, limit)) cards.push_back(card_json(c));
  // due_today ignores the limit: with 80 cards due and the default limit, "cards" holds 50 and
  // due_today says 80.
  h._send_json(200, Json{{"today", day}, {"due_today", due_count(db, course_id, day)}, {"cards", std::move(cards)}});
}

void api_review_forecast(http::Handler& h, const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  if (!store::course_exists(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  const std::string day = day_of(store);
  h._send_json(200, Json{{"today", day},
                         {"due_today", due_count(db, course_id, day)},
                         {"days", review_forecast(db, course_id, day)}});
}

// Courses with nothing due are absent from the list, so a client should read a missing course as
// 0.
void api_review_today(http::Handler& h, const store::Store& store) {
  store::Db db(store);
  Json courses = Json::array();
  for (const auto& [course_id, n] : due_counts_by_course(db, day_of(store)))
    courses.push_back(Json{{"course_id", course_id}, {"due_today", n}});
  h._send_json(200, Json{{"courses", std::move(courses)}});
}

void api_review_settings(http::Handler& h, const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  if (!store::course_exists(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // The same fallback that options_for uses, so the value shown is the one reviews are scheduled
  // with.
  h._send_json(200, Json{{"desired_retention", desired_retention(db, course_id).value_or(fsrs::DEFAULT_RETENTION)}});
}

void api_review_settings_set(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const Json body = h.read_json_or_400();
  const Json& v = member(require_object(body), "desired_retention");
  // The type test comes first, so the value is read as a double only when it is a number.
  if (!v.is_number() || v.get<double>() < kMinRetention || v.get<double>() > kMaxRetention)
    throw HttpError(ErrorCode::bad_request, "desired_retention 应为 0.7 到 0.99 之间的数");
  store::Db db(store);
  if (!store::begin_course_write(db, course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  set_desired_retention(db, course_id, v.get<double>());
  // The reply is sent only after the commit, so a failed commit is never reported as a success.
  db.commit();
  h._send_json(200, Json{{"desired_retention", v.get<double>()}});
}

// Grades first and stores afterwards: the card is read and checked, the model grades the answer
// with no Db of this function open, and only then does the course write begin. A slow model
// therefore does not hold up other writers, but the card can change in between, so its state is
// checked again before storing.
void api_card_answer(http::Handler& h, const store::Store& store, app::Services& services, const std::string& card_id) {
  // A function rather than a value, because grading takes time and the second check must use the
  // day it is then.
  const auto today = [&] { return day_of(store); };
  const Json body = h.read_json_or_400();
  const ReviewCard card = read_card(store, card_id);
  const auto cfg = require_model(store, card.course_id, "课程未配置大模型");
  const Json& answer = member(require_object(body), "answer");
  if (!answer.is_string() || answer.get<std::string>().empty()) throw HttpError(ErrorCode::bad_request, "缺少作答");
  require_short_text(answer, "answer");
  // Before the model is asked: a second click on an answered card costs nothing.
  if (!is_due(card, today())) throw HttpError(ErrorCode::card_not_due, kNotDue);

  const GradeRequest g =
      grade_request(card.question, answer.get<std::string>(), Json(chapter_items(card.chapters)), Json(), lang_tag(body));
  const Graded graded = grade_answer(store, services, cfg, card.course_id, g);

  store::Db db(store);
  // The course may have been deleted during grading; the grade is then dropped and the client gets
  // a 404.
  if (!store::begin_course_write(db, card.course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // Again under the write lock: of two answers graded at once only the first counts.
  if (!is_due(require_card(db, card_id), today())) throw HttpError(ErrorCode::card_not_due, kNotDue);
  // Uses the question and chapters as they were when the answer was graded, through `g`, not those
  // of the card read again above.
  const StoredAnswer stored = store_graded_answer(db, services, card.course_id, AsSent{}, g, graded);
  db.commit();
  Json out{{"card_id", card_id},
           {"attempt_id", stored.attempt_id},
           {"score", graded.score},
           {"feedback", to_json(graded.feedback)},
           {"chapters", graded.matched},
           {"chapter_scores", graded.per_chapter}};
  add_review(out, *stored.card);
  h._send_json(200, out);
}

// Whether the card is due is not checked, since an override normally follows a review that has
// just moved the due day ahead.
void api_card_rate(http::Handler& h, const store::Store& store, const std::string& card_id) {
  const Json body = h.read_json_or_400();
  const fsrs::Rating r = read_rating(body);
  // Needed only to learn which course to begin the write on; the schedule to change is read again
  // inside that write.
  const ReviewCard card = read_card(store, card_id);
  store::Db db(store);
  if (!store::begin_course_write(db, card.course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  ReviewCard fresh = require_card(db, card_id);
  // rerate takes its day from last_review and starts from `before`, and neither means anything
  // until a review has been made.
  if (fresh.last_rating < 1 || fresh.now.last_review.empty()) throw HttpError(ErrorCode::card_not_reviewed, "这张卡片还没有复习过");
  const CardReview done = rerate(db, std::move(fresh), r);
  db.commit();
  Json out{{"card_id", card_id}};
  add_review(out, done);
  h._send_json(200, out);
}

// While suspended, a card fails is_due, so api_card_answer refuses it with the not-due error;
// sending false lifts that. Setting the state it already has is not refused here.
void api_card_suspend(http::Handler& h, const store::Store& store, const std::string& card_id) {
  const Json body = h.read_json_or_400();
  const Json& v = member(require_object(body), "suspended");
  if (!v.is_boolean()) throw HttpError(ErrorCode::bad_request, "suspended 应为 true 或 false");
  const ReviewCard card = read_card(store, card_id);
  store::Db db(store);
  if (!store::begin_course_write(db, card.course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // read_card found the card a moment ago, so false here means it was deleted in between; leaving
  // by the exception skips the commit.
  if (!set_suspended(db, card_id, v.get<bool>())) throw HttpError(ErrorCode::card_not_found, kNoCard);
  db.commit();
  h._send_json(200, Json{{"card_id", card_id}, {"suspended", v.get<bool>()}});
}

void api_card_delete(http::Handler& h, const store::Store& store, const std::string& card_id) {
  const ReviewCard card = read_card(store, card_id);
  store::Db db(store);
  // Set before the write begins, so that a deletion, which gives space back, can go through on a
  // full disk too.
  db.mark_freeing();
  if (!store::begin_course_write(db, card.course_id)) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  // A repeated delete usually gets its 404 from read_card; this one covers two deletes that both
  // read the card before either removed it.
  if (!delete_card(db, card_id)) throw HttpError(ErrorCode::card_not_found, kNoCard);
  db.commit();
  h._send_json(200, Json{{"ok", true}});
}

}  // namespace tessaro::teaching
