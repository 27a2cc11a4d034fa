#pragma once
// The rows of the review queue: `review_cards` (one per question of a course, with its
// schedule and the schedule before its last review, which an override starts from),
// `review_log` (one per review, for retention over time) and `course_review_settings`
// (the desired retention of a course). The SQL lives here; callers own the transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/db.h"
#include "server/teaching/review_schedule.h"

namespace tessaro::teaching {

struct ReviewCard {
  std::string id, course_id, question, chapters;  // chapters: stored "|"-joined names
  std::int64_t last_score = 0;
  std::string last_feedback;
  CardSchedule now, before;  // `before`: the schedule the last review started from
  std::optional<std::uint64_t> fuzz_seed;
  bool suspended = false;
  int last_rating = 0;  // 1..4; 0 before the first review
  std::string created_at;
};

// The card of that id, or nothing.
std::optional<ReviewCard> card_by_id(store::Db& db, const std::string& card_id);
// The course's card whose question is `question` (already trimmed), or nothing.
std::optional<ReviewCard> card_by_question(store::Db& db, const std::string& course_id, const std::string& question);
// Inserts the card, or replaces every column of the card with its id.
void save_card(store::Db& db, const ReviewCard& c);
// Gives whether a card was removed.
bool delete_card(store::Db& db, const std::string& card_id);
bool set_suspended(store::Db& db, const std::string& card_id, bool suspended);

// The course's unsuspended cards due on or before `today`: oldest due first, ties in
// the order the cards were made; at most `limit`.
std::vector<ReviewCard> due_cards(store::Db& db, const std::string& course_id, const std::string& today,
                                  std::int64_t limit);
// Unsuspended cards of the course due on or before `today`.
std::int64_t due_count(store::Db& db, const std::string& course_id, const std::string& today);
// Unsuspended cards due on each day from `first` to `last`, by day ("YYYY-MM-DD" → count).
std::vector<std::pair<std::string, std::int64_t>> due_by_day(store::Db& db, const std::string& course_id,
                                                             const std::string& first, const std::string& last);
// Cards due on or before `today` by course, for every course that has some, in order of
// the courses' creation.
std::vector<std::pair<std::string, std::int64_t>> due_counts_by_course(store::Db& db, const std::string& today);
// What the recall of an unsuspended, reviewed card of the course needs, for the recall
// per chapter: a few columns of every such card, not whole cards.
struct RecallRow {
  std::string chapters, last_review;
  double stability = 0;
};
std::vector<RecallRow> recall_rows(store::Db& db, const std::string& course_id);

struct ReviewLogEntry {
  std::string card_id, course_id, day;
  int rating = 0;
  std::int64_t score = 0;
  bool first = false;  // the card's first review
};
void insert_review_log(store::Db& db, const ReviewLogEntry& e);
// Sets the rating of the card's latest review (an override).
void rerate_last_review(store::Db& db, const std::string& card_id, int rating);
struct DayRetention {
  std::string day;
  std::int64_t reviews = 0, recalled = 0;
};
// Per day with reviews of cards seen before, days ascending: how many, and how many
// were not "again".
std::vector<DayRetention> retention_by_day(store::Db& db, const std::string& course_id);

// The course's desired retention, or nothing when it keeps the default.
std::optional<double> desired_retention(store::Db& db, const std::string& course_id);
void set_desired_retention(store::Db& db, const std::string& course_id, double retention);

}  // namespace tessaro::teaching
