#include "server/teaching/review_schedule.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

TEST(ReviewDays, CalendarArithmetic) {
  const struct {
    const char* from;
    std::int64_t days;
    const char* to;
  } cases[] = {{"2024-02-28", 1, "2024-02-29"}, {"2024-02-29", 1, "2024-03-01"}, {"2023-02-28", 1, "2023-03-01"},
               {"2026-12-31", 1, "2027-01-01"}, {"2026-12-21", 36500, "2126-11-27"}, {"2000-03-01", -1, "2000-02-29"}};
  for (const auto& c : cases) {
    EXPECT_EQ(add_days(c.from, c.days), c.to) << c.from << " + " << c.days;
    EXPECT_EQ(days_between(c.from, c.to), c.days) << c.from;
  }
}

TEST(ReviewSchedule, DueDaysCountsAndLapses) {
  const ReviewOptions exact;  // no fuzz
  const Rescheduled first = review({}, fsrs::Rating::good, "2026-01-01", exact);
  EXPECT_EQ(first.interval, 2);
  EXPECT_EQ(first.after.due, "2026-01-03");
  EXPECT_EQ(first.after.last_review, "2026-01-01");
  EXPECT_EQ(first.after.reps, 1);
  EXPECT_EQ(first.after.lapses, 0);  // a first "again" would be no lapse either
  EXPECT_EQ(review({}, fsrs::Rating::again, "2026-01-01", exact).after.lapses, 0);

  // Reviewed when due, 2 days on: the elapsed time is read from the dates.
  const Rescheduled second = review(first.after, fsrs::Rating::good, "2026-01-03", exact);
  EXPECT_EQ(second.interval, 11);
  EXPECT_EQ(second.after.due, "2026-01-14");
  const Rescheduled lapse = review(second.after, fsrs::Rating::again, "2026-01-14", exact);
  EXPECT_EQ(lapse.after.lapses, 1);
  EXPECT_EQ(lapse.after.reps, 3);
  EXPECT_GE(lapse.interval, 1);  // "again" is never due the same day

  EXPECT_EQ(choice_intervals({}, "2026-01-01", exact), (std::array<int, 4>{1, 1, 2, 8}));
  // A lower desired retention waits longer.
  EXPECT_EQ(review(first.after, fsrs::Rating::good, "2026-01-03", {0.8, std::nullopt}).interval, 36);

  EXPECT_DOUBLE_EQ(recall_on({}, "2026-01-01"), 0.0);
  EXPECT_NEAR(recall_on(first.after, "2026-01-01"), 1.0, 1e-12);
  EXPECT_NEAR(recall_on(second.after, "2026-01-14"), 0.9, 0.01);  // due: near the desired retention
}

TEST(ReviewSchedule, FuzzIsTheSameForTheSameCardAndReview) {
  const CardSchedule seen{fsrs::Memory{30, 5}, "2026-01-01", "2026-01-31", 4, 0};
  const ReviewOptions fuzzed{0.9, 12345};
  const int a = review(seen, fsrs::Rating::good, "2026-01-31", fuzzed).interval;
  EXPECT_EQ(review(seen, fsrs::Rating::good, "2026-01-31", fuzzed).interval, a);
  EXPECT_EQ(choice_intervals(seen, "2026-01-31", fuzzed)[2], a);  // the button shows what it gives
}

}  // namespace
}  // namespace tessaro::teaching
