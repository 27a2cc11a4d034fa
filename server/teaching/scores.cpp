/*
 * Converts loosely typed JSON values to integers and applies two policies to the result. The
 * overall score must convert or the call throws, while a chapter member that does not fit is
 * skipped. The overall score then fills in for the chapters if no member was usable.
 */
#include "server/teaching/scores.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/int_text.h"
#include "common/unicode.h"
#include "server/retrieval/chapters.h"

namespace tessaro::teaching {

namespace {

std::optional<std::int64_t> truncate(double d) {
  // NaN would pass both range comparisons below and reach a cast that is undefined for it.
  if (!std::isfinite(d)) return std::nullopt;
  const double t = std::trunc(d);
  // 2^63 is exactly representable; everything below it fits.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<std::int64_t> as_integer(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // Checked before the cast, so 18446744073709551615 yields nothing instead of wrapping to -1.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      return truncate(v.get<double>());
    case Json::value_t::string:
      return read_int(v.get_ref<const std::string&>(), Digits::any_script);
    default:
      return std::nullopt;
  }
}

std::int64_t overall_score(const Json* score) {
  if (score == nullptr) return 0;
  if (auto n = as_integer(*score)) return *n;
  throw std::runtime_error("评分无法转换为整数：" + write_json(*score));
}

Json chapter_scores(const Json& reply_scores, const std::vector<std::string>& matched, std::int64_t overall) {
  Json out = Json::object();
  if (matched.empty()) return out;
  if (reply_scores.is_object()) {
    for (const auto& [key, value] : reply_scores.items()) {
      // Matching is against the matched chapters alone, so a reply cannot add a chapter from
      // outside that list.
      const auto chapter = retrieval::match_chapter(trim(key), matched);
      if (!chapter) continue;
      // Text such as "80" does not count here, unlike the overall score.
      if (!value.is_number() && !value.is_boolean()) continue;
      const auto n = as_integer(value);
      // The range applies after cutting: 100.7 counts as 100 and -0.5 as 0, but 101 is skipped.
      if (!n || *n < 0 || *n > 100) continue;
      out[*chapter] = *n;  // an existing key keeps its position
    }
  }
  if (out.empty())
    for (const auto& ch : matched) out[ch] = overall;
  return out;
}

}  // namespace tessaro::teaching
