#pragma once
// One card's schedule in whole days: what a review rated so-and-so on a given day does
// to its memory, its due day and its counts. Days are local dates "YYYY-MM-DD", the date
// part of store::now_iso(). Plain values; no clock, no database.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "server/teaching/fsrs.h"

namespace tessaro::teaching {

// Whole days from `from` to `to` (negative when `to` is earlier). Both "YYYY-MM-DD".
std::int64_t days_between(const std::string& from, const std::string& to);
// The date `days` after `date`.
std::string add_days(const std::string& date, std::int64_t days);

struct CardSchedule {
  std::optional<fsrs::Memory> memory;  // none before the first review
  std::string last_review;             // day of the last review; "" before the first
  std::string due;                     // day it is next due
  std::int64_t reps = 0, lapses = 0;
};

// How the review is spread: no seed means no fuzz (tests, and a server started with
// TESSARO_REVIEW_FUZZ=off).
struct ReviewOptions {
  double retention = fsrs::DEFAULT_RETENTION;
  std::optional<std::uint64_t> fuzz_seed;
};

struct Rescheduled {
  CardSchedule after;
  int interval = 0;  // days from `today` to the new due day
};

// The card after a review on `today` rated `r`. An "again" a day or more after an
// earlier review counts a lapse (a second try the same day does not); every review is
// due again at least a day later.
Rescheduled review(const CardSchedule& before, fsrs::Rating r, const std::string& today, const ReviewOptions& o);

// The intervals each of the four ratings (again..easy) would give that review.
std::array<int, 4> choice_intervals(const CardSchedule& before, const std::string& today, const ReviewOptions& o);

// The chance of recall on `today`; 0 before the first review.
double recall_on(const CardSchedule& card, const std::string& today);

}  // namespace tessaro::teaching
