/*
 * Turns a graded answer into a review of the question's card and reports the result.
 * review_graded_answer finds or makes the card, reschedules it, saves it and logs the review;
 * rerate redoes that last review with another rating. Both rely on the card's pair of schedules:
 * `now` is current, `before` is where the last review started. They write on the caller's Db and
 * leave the commit to the caller. add_review puts either result, or one rebuilt from a stored
 * card, into a reply.
 */
#include "server/teaching/review_cards.h"

#include <mutex>
#include <random>

#include "common/errors.h"
#include "common/unicode.h"
#include "server/teaching/chapter_list.h"

namespace tessaro::teaching {

namespace {

// The retention is read again at each call, so a changed course setting applies from the next
// review or re-rating; the seed stays the card's own.
ReviewOptions options_for(store::Db& db, const ReviewCard& c) {
  return ReviewOptions{desired_retention(db, c.course_id).value_or(fsrs::DEFAULT_RETENTION), c.fuzz_seed};
}

// Null becomes "", and a value that is neither text nor null is kept as its JSON text.
std::string text_of(const Scalar& v) { return v.is_text() ? v.text() : v.is_null() ? "" : write_json(to_json(v)); }

}  // namespace

FuzzSeeds::FuzzSeeds(bool on, std::optional<std::uint64_t> seed) {
  if (on) rng_.emplace(seed ? *seed : std::random_device{}());
}

std::optional<std::uint64_t> FuzzSeeds::next() {
  std::lock_guard<std::mutex> hold(mu_);
  if (!rng_) return std::nullopt;
  // Dropping one bit leaves at most 2^63 - 1, which fits a signed 64-bit column.
  return (*rng_)() >> 1;  // stored as a non-negative 64-bit integer
}

std::optional<CardReview> review_graded_answer(store::Db& db, FuzzSeeds& fuzz, const std::string& course_id,
                                               const std::string& question, const Scalar& chapters, std::int64_t score,
                                               const Scalar& feedback, const std::string& now) {
  const std::string trimmed(trim(question));
  if (trimmed.empty()) return std::nullopt;
  const std::string today = now.substr(0, 10);
  auto found = card_by_question(db, course_id, trimmed);
  ReviewCard card;
  if (found) {
    card = std::move(*found);
  } else {
    card.id = store::uid();
    card.course_id = course_id;
    card.question = trimmed;
    card.fuzz_seed = fuzz.next();
    card.created_at = now;
  }
  card.chapters = text_of(chapters);
  card.last_score = score;
  card.last_feedback = text_of(feedback);

  const fsrs::Rating rating = fsrs::rating_for_score(score);
  const ReviewOptions o = options_for(db, card);
  const Rescheduled next = review(card.now, rating, today, o);
  // Taken from the same schedule and options as the review itself, so it has to run before
  // card.now is replaced below.
  const std::array<int, 4> choices = choice_intervals(card.now, today, o);
  const bool first = !card.now.memory;
  // Keeps the starting schedule for a later rerate; swapping this with the next line would lose
  // it.
  card.before = card.now;
  card.now = next.after;
  card.last_rating = static_cast<int>(rating);
  save_card(db, card);
  insert_review_log(db, {card.id, course_id, today, card.last_rating, score, first});
  return CardReview{std::move(card), rating, next.interval, choices};
}

// `before` is left alone, so repeated overrides all start from the same point. Without fuzz at the
// default retention, a first review on 2026-01-01 rated good is due 2026-01-03; re-rated easy on
// any later day, it becomes 8 days from 2026-01-01, so 2026-01-09.
CardReview rerate(store::Db& db, ReviewCard card, fsrs::Rating r) {
  const std::string day = card.now.last_review;
  const ReviewOptions o = options_for(db, card);
  const Rescheduled next = review(card.before, r, day, o);
  const std::array<int, 4> choices = choice_intervals(card.before, day, o);
  card.now = next.after;
  card.last_rating = static_cast<int>(r);
  save_card(db, card);
  // Changes the existing log entry; adding one would count the same review twice.
  rerate_last_review(db, card.id, card.last_rating);
  return CardReview{std::move(card), r, next.interval, choices};
}

Json card_json(const ReviewCard& c) {
  return Json{{"id", c.id},
              {"question", c.question},
              {"chapters", chapter_items(c.chapters)},
              {"due", c.now.due},
              {"reps", c.now.reps},
              {"lapses", c.now.lapses},
              {"last_score", c.last_score},
              {"suspended", c.suspended}};
}

void add_review(Json& out, const CardReview& r) {
  Json choices = Json::object();
  // Ratings run from 1 to 4 while the array starts at 0, so choices[2] goes under the name of
  // rating 3, good.
  for (int i = 0; i < 4; ++i) choices[std::string(fsrs::rating_name(static_cast<fsrs::Rating>(i + 1)))] = r.choices[i];
  out["rating"] = std::string(fsrs::rating_name(r.rating));
  out["interval"] = r.interval;
  out["due"] = r.card.now.due;
  out["choices"] = std::move(choices);
}

void api_attempt_card(http::Handler& h, const store::Store& store, const std::string& attempt_id) {
  store::Db db(store);
  const auto attempt = db.one("SELECT course_id, question FROM practice WHERE id=?", attempt_id);
  if (!attempt) throw HttpError(ErrorCode::practice_not_found, "练习记录不存在");
  const Json& question = (*attempt)["question"];
  auto card = question.is_string() ? card_by_question(db, (*attempt)["course_id"].is_string()
                                                              ? (*attempt)["course_id"].get<std::string>()
                                                              : std::string(),
                                                      std::string(trim(question.get<std::string>())))
                                   : std::nullopt;
  // last_rating is 0 until the first review, so this also turns away a card with no review to show
  // and keeps the cast below in range.
  if (!card || card->last_rating < 1 || card->last_rating > 4) throw HttpError(ErrorCode::card_not_found, "复习卡片不存在");
  const std::string day = card->now.last_review;
  // The interval is not stored, so it is recovered from the dates: last review 2026-01-01 and due
  // 2026-01-03 give 2.
  const CardReview last{*card, static_cast<fsrs::Rating>(card->last_rating),
                        static_cast<int>(days_between(day, card->now.due)),
                        choice_intervals(card->before, day, options_for(db, *card))};
  Json out{{"card_id", card->id}};
  add_review(out, last);
  h._send_json(200, out);
}

}  // namespace tessaro::teaching
