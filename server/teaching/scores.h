#pragma once
// Turning the grading model's numbers into stored scores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::teaching {

// A value as an integer: whole numbers as they are, fractions cut toward zero, true and
// false as 1 and 0, text as a whole number in digits of any script (read_int). Nothing for null, lists, objects, other text
// and values beyond the 64-bit range.
std::optional<std::int64_t> as_integer(const Json& v);

// The overall score of a grading reply; `score` is null when the reply has none (0).
// Throws std::runtime_error (answered 500, nothing stored) when it is no integer.
std::int64_t overall_score(const Json* score);

// Per-chapter scores of a grading reply, keyed by the matched chapter each member's
// trimmed name finds. A member counts when its value is a number (or true/false) whose
// integer part lies in 0..100; a later member for the same chapter replaces the value and
// keeps the first position. When no member counts, every matched chapter gets `overall`.
// An empty object when nothing was matched.
Json chapter_scores(const Json& reply_scores, const std::vector<std::string>& matched, std::int64_t overall);

}  // namespace tessaro::teaching
