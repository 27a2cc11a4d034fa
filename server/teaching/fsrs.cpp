/*
 * Computes how a card's memory changes with a review and how long to wait for the next one. A
 * grade becomes a rating; next_memory turns the old memory, the elapsed days and that rating into
 * a new stability and difficulty; interval_days turns the stability into whole days, and
 * fuzz_interval spreads those with a draw such as fuzz_draw gives. The functions keep no state, so
 * the caller must hold the Memory between reviews.
 */
#include "server/teaching/fsrs.h"

#include <algorithm>
#include <cmath>

namespace tessaro::teaching::fsrs {

namespace {

// Above zero because stability is a divisor in retrievability and the base of negative powers.
constexpr double kMinStability = 0.001;

double clamp_difficulty(double d) { return std::clamp(d, 1.0, 10.0); }

double decay(const Weights& w) { return -w[20]; }
// Chosen so that R(S, S) = 0.9 whatever the decay.
double factor(const Weights& w) { return std::pow(0.9, 1.0 / decay(w)) - 1.0; }

double grade(Rating r) { return static_cast<double>(r); }

double initial_difficulty(Rating r, const Weights& w) { return w[4] - std::exp(w[5] * (grade(r) - 1.0)) + 1.0; }

// With the default weights, again at D = 2.104331 gives delta 6.0388 and a damped value of about
// 7.4022, which the reversion brings to 7.389976.
double next_difficulty(double d, Rating r, const Weights& w) {
  const double delta = -w[6] * (grade(r) - 3.0);
  const double damped = d + delta * (10.0 - d) / 9.0;  // steps shrink as D nears 10
  // Mean reversion toward the difficulty of a first "easy", unclamped.
  return clamp_difficulty(w[7] * initial_difficulty(Rating::easy, w) + (1.0 - w[7]) * damped);
}

double short_term_stability(double s, Rating r, const Weights& w) {
  double increase = std::exp(w[17] * (grade(r) - 3.0 + w[18])) * std::pow(s, -w[19]);
  // Without this floor a good at S = 10 would multiply by about 0.90 and lower the stability.
  if (r >= Rating::good) increase = std::max(increase, 1.0);
  return s * increase;
}

double recall_stability(double d, double s, double retr, Rating r, const Weights& w) {
  // Both factors scale only the growth term, so with the default weights a hard recall slows the
  // growth but does not lower the stability.
  const double hard_penalty = r == Rating::hard ? w[15] : 1.0;
  const double easy_bonus = r == Rating::easy ? w[16] : 1.0;
  return s * (1.0 + std::exp(w[8]) * (11.0 - d) * std::pow(s, -w[9]) * (std::exp(w[10] * (1.0 - retr)) - 1.0) *
                        hard_penalty * easy_bonus);
}

double lapse_stability(double d, double s, double retr, const Weights& w) {
  const double long_term =
      w[11] * std::pow(d, -w[12]) * (std::pow(s + 1.0, w[13]) - 1.0) * std::exp(w[14] * (1.0 - retr));
  return std::min(long_term, s / std::exp(w[17] * w[18]));  // a lapse never raises stability
}

}  // namespace

Rating rating_for_score(std::int64_t score) {
  if (score < 60) return Rating::again;
  if (score < 80) return Rating::hard;
  if (score < 95) return Rating::good;
  return Rating::easy;
}

std::string_view rating_name(Rating r) {
  switch (r) {
    case Rating::again: return "again";
    case Rating::hard: return "hard";
    case Rating::good: return "good";
    case Rating::easy: return "easy";
  }
  return "again";
}

std::optional<Rating> rating_from_name(std::string_view name) {
  for (Rating r : {Rating::again, Rating::hard, Rating::good, Rating::easy})
    if (rating_name(r) == name) return r;
  return std::nullopt;
}

double retrievability(double elapsed_days, double stability, const Weights& w) {
  // A negative elapsed time counts as zero, giving R = 1.
  return std::pow(1.0 + factor(w) * std::max(elapsed_days, 0.0) / stability, decay(w));
}

Memory next_memory(const std::optional<Memory>& before, double elapsed_days, Rating r, const Weights& w) {
  if (!before) {
    // Ratings start at 1, so again picks w[0] and easy picks w[3].
    return Memory{std::max(w[static_cast<std::size_t>(r) - 1], kMinStability),
                  clamp_difficulty(initial_difficulty(r, w))};
  }
  const double s = before->stability, d = before->difficulty;
  double next_s;
  if (elapsed_days < 1.0) {
    next_s = short_term_stability(s, r, w);
  } else {
    const double retr = retrievability(elapsed_days, s, w);
    next_s = r == Rating::again ? lapse_stability(d, s, retr, w) : recall_stability(d, s, retr, r, w);
  }
  return Memory{std::max(next_s, kMinStability), next_difficulty(d, r, w)};
}

int interval_days(double stability, double retention, const Weights& w) {
  // At retention 0.9 the power term equals factor(w), so the result is the stability itself; S =
  // 10 at retention 0.8 gives about 33.16, hence 33 days.
  const double days = stability / factor(w) * (std::pow(retention, 1.0 / decay(w)) - 1.0);
  if (!(days < MAX_INTERVAL)) return MAX_INTERVAL;  // also a NaN or infinite stability
  return std::clamp(static_cast<int>(std::lround(days)), MIN_INTERVAL, MAX_INTERVAL);
}

int fuzz_interval(int days, double u) {
  if (days < 3) return days;
  struct Band {
    double start, end, share;
  };
  constexpr Band kBands[] = {{2.5, 7.0, 0.15}, {7.0, 20.0, 0.10}, {20.0, 1e18, 0.05}};
  double delta = 1.0;
  // Each band adds its share of the days that lie inside it: 8 days give 1 + 0.15 * 4.5 + 0.10 * 1
  // = 1.775, so the range is 6 to 10.
  for (const Band& b : kBands) delta += b.share * std::max(std::min<double>(days, b.end) - b.start, 0.0);
  const int hi = std::min(static_cast<int>(std::lround(days + delta)), MAX_INTERVAL);
  const int lo = std::min(std::max(2, static_cast<int>(std::lround(days - delta))), hi);
  const int picked = lo + static_cast<int>(u * (hi - lo + 1));
  return std::min(picked, hi);
}

double fuzz_draw(std::uint64_t seed, std::int64_t review_count) {
  // splitmix64 of the pair: cheap, and well spread for neighbouring counts.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(review_count + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The top 53 bits times 2^-53 fit a double exactly and stay below 1.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace tessaro::teaching::fsrs
