#pragma once
// The memory model that spaces the reviews: FSRS-6 (Free Spaced Repetition Scheduler,
// 21 weights), each card's stability S (days until recall falls to 90%), difficulty D
// (1..10) and retrievability R (the chance of recall now). Plain functions over plain
// values; nothing here reads the clock or the database.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::teaching::fsrs {

using Weights = std::array<double, 21>;

// The published FSRS-6 default weights w0..w20.
inline constexpr Weights DEFAULT_WEIGHTS = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                            0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                            1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
inline constexpr double DEFAULT_RETENTION = 0.9;
inline constexpr int MIN_INTERVAL = 1;  // no same-day steps: the next review is a later day
inline constexpr int MAX_INTERVAL = 36500;

enum class Rating { again = 1, hard = 2, good = 3, easy = 4 };

// A grade becomes a rating: below 60 again, 60-79 hard, 80-94 good, 95 and above easy.
Rating rating_for_score(std::int64_t score);
// "again", "hard", "good", "easy".
std::string_view rating_name(Rating r);
// The rating a name gives, or nothing for any other text.
std::optional<Rating> rating_from_name(std::string_view name);

struct Memory {
  double stability = 0;
  double difficulty = 0;
};

// R(t, S): the chance of recall `elapsed_days` after a review that left stability S.
double retrievability(double elapsed_days, double stability, const Weights& w = DEFAULT_WEIGHTS);

// The memory after a review rated `r`, `elapsed_days` after the review that left
// `before`; nothing in `before` means the card's first review. Reviews less than a day
// apart use the short-term formula, later ones the long-term recall or lapse formula.
Memory next_memory(const std::optional<Memory>& before, double elapsed_days, Rating r,
                   const Weights& w = DEFAULT_WEIGHTS);

// Whole days until recall is expected to fall to `retention` (0 < retention < 1),
// rounded, within MIN_INTERVAL..MAX_INTERVAL.
int interval_days(double stability, double retention, const Weights& w = DEFAULT_WEIGHTS);

// The interval spread a little so that cards learnt together do not stay together: a
// whole number in a range around `days` that widens with it (none below 3 days), chosen
// by `u` in [0, 1). Deterministic in `u`.
int fuzz_interval(int days, double u);
// A value in [0, 1) from a card's fuzz seed and its review count: the same review
// always gets the same spread, so the intervals shown for a choice are the ones it gives.
double fuzz_draw(std::uint64_t seed, std::int64_t review_count);

}  // namespace tessaro::teaching::fsrs
