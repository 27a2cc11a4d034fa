/*
 * Turns a card's last state and a rating into its next one, with dates handled as day numbers so
 * that months and leap years need no special care. The days since the last review update the
 * memory, whose stability gives an interval, and that interval is added to today. The preview of
 * intervals runs the same path, so it agrees with the review that follows. No state is kept
 * between calls.
 */
#include "server/teaching/review_schedule.h"

#include <cstdio>
#include <stdexcept>

namespace tessaro::teaching {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar).
std::int64_t day_number(const std::string& date) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) throw std::runtime_error("日期格式不对：" + date);
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last: 2024-02-29 has year 2023 and doy 337 + 28 = 365.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string date_of(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On an era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the final 1 it would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

double elapsed_days(const CardSchedule& c, const std::string& today) {
  // A last review dated after today counts as 0 days, never as negative time.
  return c.last_review.empty() ? 0.0 : static_cast<double>(std::max<std::int64_t>(days_between(c.last_review, today), 0));
}

}  // namespace

std::int64_t days_between(const std::string& from, const std::string& to) { return day_number(to) - day_number(from); }

std::string add_days(const std::string& date, std::int64_t days) { return date_of(day_number(date) + days); }

Rescheduled review(const CardSchedule& before, fsrs::Rating r, const std::string& today, const ReviewOptions& o) {
  const double elapsed = elapsed_days(before, today);
  const fsrs::Memory m = fsrs::next_memory(before.memory, elapsed, r);
  int interval = fsrs::interval_days(m.stability, o.retention);
  // The draw depends on the seed and the count before this review, not on the rating or the clock,
  // so repeating the call gives the same interval.
  if (o.fuzz_seed) interval = fsrs::fuzz_interval(interval, fsrs::fuzz_draw(*o.fuzz_seed, before.reps));
  CardSchedule after{m, today, add_days(today, interval), before.reps + 1,
                     before.lapses + (r == fsrs::Rating::again && before.memory && elapsed >= 1.0 ? 1 : 0)};
  return {std::move(after), interval};
}

std::array<int, 4> choice_intervals(const CardSchedule& before, const std::string& today, const ReviewOptions& o) {
  std::array<int, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = review(before, static_cast<fsrs::Rating>(i + 1), today, o).interval;
  return out;
}

double recall_on(const CardSchedule& card, const std::string& today) {
  if (!card.memory) return 0.0;
  return fsrs::retrievability(elapsed_days(card, today), card.memory->stability);
}

}  // namespace tessaro::teaching
