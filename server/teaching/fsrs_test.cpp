/*
 * Checks the memory model against fixed numbers: whole review histories, the limits of
 * retrievability and interval, the grade cutoffs and the fuzz range. The expected memories and
 * intervals hold for the default weights, so a change to a weight or formula shows up here as a
 * numeric mismatch. The histories feed each result into the next review, while the other tests
 * call single functions.
 */
#include "server/teaching/fsrs.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tessaro::teaching::fsrs {
namespace {

// One review of a card's history: the days since the previous review (ignored for the
// first), the rating, and the state and interval worked out by hand from the published
// formulas with the default weights.
struct Step {
  double elapsed;
  Rating rating;
  double stability, difficulty;
  int interval;
};

struct History {
  const char* name;
  std::vector<Step> steps;
};

constexpr Rating A = Rating::again, H = Rating::hard, G = Rating::good, E = Rating::easy;

TEST(Fsrs, HandComputedHistories) {
  // In the first five histories each review comes exactly the interval after the previous one; the
  // last two break that with a 1000-day gap and with reviews under a day apart. A first again
  // leaves S = 0.212, which rounds to 0 days and is raised to 1.
  const std::vector<History> histories = {
      {"good x4", {{0, G, 2.306500, 2.118104, 2}, {2, G, 10.964332, 2.111214, 11},
                   {11, G, 46.280217, 2.104331, 46}, {46, G, 162.862202, 2.097455, 163}}},
      {"again, then good x3", {{0, A, 0.212000, 6.413300, 1}, {1, G, 1.886788, 6.402115, 2},
                               {2, G, 6.269161, 6.390941, 6}, {6, G, 17.379189, 6.379779, 17}}},
      {"hard x4", {{0, H, 1.293100, 5.112171, 1}, {1, H, 3.249412, 6.740460, 3},
                   {3, H, 6.728346, 7.821393, 7}, {7, H, 11.916432, 8.538968, 12}}},
      {"easy x4 (difficulty held at its floor)", {{0, E, 8.295600, 1.0, 8}, {8, E, 65.624226, 1.0, 66},
                                                  {66, E, 396.775023, 1.0, 397}, {397, E, 1874.916955, 1.0, 1875}}},
      {"a lapse after three goods", {{0, G, 2.306500, 2.118104, 2}, {2, G, 10.964332, 2.111214, 11},
                                     {11, G, 46.280217, 2.104331, 46}, {46, A, 2.932580, 7.389976, 3}}},
      {"a 1000-day gap", {{0, G, 2.306500, 2.118104, 2}, {1000, G, 74.283696, 2.111214, 74}}},
      {"same-day reviews use the short-term formula",
       {{0, G, 2.306500, 2.118104, 2}, {0, A, 0.775084, 7.394503, 1}, {0.5, G, 0.828165, 7.382337, 1}}},
  };
  for (const History& h : histories) {
    std::optional<Memory> m;
    for (std::size_t i = 0; i < h.steps.size(); ++i) {
      const Step& s = h.steps[i];
      SCOPED_TRACE(std::string(h.name) + ", review " + std::to_string(i + 1));
      // The computed memory is carried on, not the table's rounded one, so an error in an early
      // review also shows in later ones.
      m = next_memory(m, s.elapsed, s.rating);
      EXPECT_NEAR(m->stability, s.stability, 1e-5);
      EXPECT_NEAR(m->difficulty, s.difficulty, 1e-5);
      EXPECT_EQ(interval_days(m->stability, DEFAULT_RETENTION), s.interval);
    }
  }
}

TEST(Fsrs, RetrievabilityAndIntervalBounds) {
  EXPECT_NEAR(retrievability(10, 10), 0.9, 1e-12);  // stability is the 90% point
  EXPECT_DOUBLE_EQ(retrievability(0, 5), 1.0);
  EXPECT_NEAR(retrievability(100, 10), 0.692827, 1e-6);
  EXPECT_EQ(interval_days(0.001, 0.9), MIN_INTERVAL);  // never the same day
  // Just under the cap, 36499.4 still rounds down as usual, while 36500.6 in the next check is cut
  // to 36500.
  EXPECT_EQ(interval_days(36499.4, 0.9), 36499);
  EXPECT_EQ(interval_days(36500.6, 0.9), MAX_INTERVAL);
  EXPECT_EQ(interval_days(1e300, 0.9), MAX_INTERVAL);
  // A lower retention waits longer, a higher one less.
  EXPECT_EQ(interval_days(10, 0.8), 33);
  EXPECT_EQ(interval_days(10, 0.95), 4);
}

TEST(Fsrs, GradesBecomeRatings) {
  // Scores sit on both sides of each cutoff, and those outside 0 to 100 get the rating of the
  // nearer end.
  const std::vector<std::pair<std::int64_t, Rating>> cases = {
      {-5, A}, {0, A}, {59, A}, {60, H}, {79, H}, {80, G}, {94, G}, {95, E}, {100, E}, {150, E}};
  for (const auto& [score, rating] : cases) EXPECT_EQ(rating_for_score(score), rating) << score;
  for (Rating r : {A, H, G, E}) EXPECT_EQ(rating_from_name(rating_name(r)), r);
  EXPECT_EQ(rating_from_name("Good"), std::nullopt);
  EXPECT_EQ(rating_from_name(""), std::nullopt);
}

TEST(Fsrs, FuzzStaysNearTheIntervalAndRepeatsForOneSeed) {
  const std::vector<std::pair<int, std::pair<int, int>>> ranges = {
      {1, {1, 1}}, {2, {2, 2}}, {3, {2, 4}}, {8, {6, 10}}, {30, {27, 33}}, {36500, {34673, 36500}}};
  for (const auto& [days, range] : ranges) {
    // A draw of 0 must give the low end and one just under 1 the high end. For 36500 days the high
    // end is cut by MAX_INTERVAL while the low end stays at 34673.
    EXPECT_EQ(fuzz_interval(days, 0.0), range.first) << days;
    EXPECT_EQ(fuzz_interval(days, 0.9999999), range.second) << days;
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(fuzz_interval(days, fuzz_draw(42, i)));
    EXPECT_GE(*seen.begin(), range.first) << days;
    EXPECT_LE(*seen.rbegin(), range.second) << days;
    // One and two days must come back unchanged for every draw; the longer intervals must give
    // more than one value.
    EXPECT_EQ(seen.size() > 1, range.first != range.second) << days;  // it does spread
  }
  EXPECT_EQ(fuzz_draw(7, 3), fuzz_draw(7, 3));
  EXPECT_NE(fuzz_draw(7, 3), fuzz_draw(7, 4));
}

}  // namespace
}  // namespace tessaro::teaching::fsrs
