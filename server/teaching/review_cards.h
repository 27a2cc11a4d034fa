#pragma once
// The review queue: every graded answer keeps (or updates) a card for its question, which
// the scheduler (fsrs.h, review_schedule.h) brings back just before it would be
// forgotten; the endpoints that list, answer, re-rate, suspend and delete cards and
// describe a course's reviews.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"
#include "server/teaching/fsrs.h"
#include "server/teaching/review_cards_rows.h"

namespace tessaro::teaching {

// What a review did to a card.
struct CardReview {
  ReviewCard card;               // as saved
  fsrs::Rating rating{};         // the rating the review was given
  int interval = 0;              // days until the card is due again
  std::array<int, 4> choices{};  // the intervals again..easy would have given
};

// New cards' fuzz seeds, which spread their intervals a little (review_schedule.h).
// Thread-safe.
class FuzzSeeds {
 public:
  // `on` false gives no seeds (intervals exactly as the model says, for tests); `seed`
  // makes the seeds repeat from run to run; otherwise they are random.
  FuzzSeeds(bool on, std::optional<std::uint64_t> seed);
  // The next card's seed, a non-negative 64-bit integer; none when off.
  std::optional<std::uint64_t> next();

 private:
  std::mutex mu_;
  std::optional<std::mt19937_64> rng_;  // guarded by mu_; none when off
};

// Reviews the course's card of `question` (trimmed; made when there is none) with the
// rating of `score`, on the day of `now`, and records the review; the card keeps the
// chapters, score and feedback of this answer, and a new card its seed from `fuzz`.
// Nothing when the trimmed question is empty. The caller has begun the course write on
// `db`.
std::optional<CardReview> review_graded_answer(store::Db& db, FuzzSeeds& fuzz, const std::string& course_id,
                                               const std::string& question, const Scalar& chapters, std::int64_t score,
                                               const Scalar& feedback, const std::string& now);

// The card's last review redone with rating `r` from the schedule it started from, on
// the day it was made, so an override never counts the days since. Requires a reviewed
// card.
CardReview rerate(store::Db& db, ReviewCard card, fsrs::Rating r);

// A card as the due list gives it.
Json card_json(const ReviewCard& c);
// Appends "rating", "interval", "due" and "choices" {again, hard, good, easy} of a
// review to the object `out`.
void add_review(Json& out, const CardReview& r);

// Cards due on each of the 30 days after `day`: [{"date", "count"}...], every day listed.
Json review_forecast(store::Db& db, const std::string& course_id, const std::string& day);

// GET /api/courses/{cid}/review/due[?limit=N]: the due cards, oldest due first (at most
// 50 unless `limit` says otherwise).
void api_review_due(http::Handler& h, const store::Store& store, const std::string& course_id);
// GET /api/courses/{cid}/review/forecast: due today (overdue included) and on each of
// the next 30 days.
void api_review_forecast(http::Handler& h, const store::Store& store, const std::string& course_id);
// GET /api/review/today: the count due today of each course that has any.
void api_review_today(http::Handler& h, const store::Store& store);
// GET and POST /api/courses/{cid}/review/settings: {"desired_retention"}.
void api_review_settings(http::Handler& h, const store::Store& store, const std::string& course_id);
void api_review_settings_set(http::Handler& h, const store::Store& store, const std::string& course_id);
// POST /api/cards/{id}/answer {"answer", "lang"}: grades, stores the attempt, reschedules;
// an answer over kMaxFieldChars is refused with 400 before the model is asked.
void api_card_answer(http::Handler& h, const store::Store& store, app::Services& services,
                     const std::string& card_id);
// POST /api/cards/{id}/rate {"rating": "again"|"hard"|"good"|"easy"}
void api_card_rate(http::Handler& h, const store::Store& store, const std::string& card_id);
// POST /api/cards/{id}/suspend {"suspended": true|false}
void api_card_suspend(http::Handler& h, const store::Store& store, const std::string& card_id);
// DELETE /api/cards/{id}
void api_card_delete(http::Handler& h, const store::Store& store, const std::string& card_id);
// GET /api/practice/{id}/card: the card of that attempt's question with its last review
// ({"card_id", "rating", "interval", "due", "choices"}), so a practice answer's rating
// can be overridden like a review's.
void api_attempt_card(http::Handler& h, const store::Store& store, const std::string& attempt_id);
// GET /api/courses/{cid}/review/stats: forecast, retention over time, recall per chapter.
void api_review_stats(http::Handler& h, const store::Store& store, const std::string& course_id);

}  // namespace tessaro::teaching
