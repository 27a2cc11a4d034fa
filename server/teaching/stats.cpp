#include "server/teaching/stats.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "common/rounding.h"
#include "common/split.h"
#include "common/unicode.h"
#include "server/retrieval/chapters.h"
#include "server/store/db.h"
#include "server/teaching/teaching_rows.h"
#include "server/teaching/scores.h"

namespace tessaro::teaching {

namespace {

struct CourseAttempt {
  std::int64_t score = 0;
  std::string chapters;  // stored "|"-joined names
  Json chapter_scores;   // parsed object, or null
  std::string created_at;
};

double mean(const std::vector<std::int64_t>& values) {
  double sum = 0;
  for (auto v : values) sum += static_cast<double>(v);
  return sum / static_cast<double>(values.size());
}

Json parse_object_or_null(const std::string& text) {
  if (text.empty()) return nullptr;
  try {
    Json v = parse_json(text);
    return v.is_object() ? v : Json();
  } catch (const std::exception&) {
    return nullptr;  // unreadable per-chapter scores count as absent
  }
}

// The catalogue chapters an attempt's stored chapters text names, each once.
std::set<std::string> matched_set(const std::string& stored, const std::vector<std::string>& catalogue) {
  std::set<std::string> out;
  for (std::string_view piece : split(stored, '|', Empties::keep)) {
    piece = trim(piece);
    if (!piece.empty())
      if (auto ch = retrieval::match_chapter(piece, catalogue)) out.insert(*ch);
  }
  return out;
}

std::vector<CourseAttempt> read_attempts(store::Db& db, const std::string& course_id) {
  std::vector<CourseAttempt> out;
  for (GradedAttempt& g : graded_attempts(db, course_id)) {
    CourseAttempt a;
    a.score = g.score;
    a.chapters = std::move(g.chapters);
    a.chapter_scores = parse_object_or_null(g.chapter_scores);
    a.created_at = std::move(g.created_at);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

double round1(double x) { return round_places(x, 1); }

Json compute_course_stats(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  const auto course = course_summary(db, course_id);
  if (!course) return Json{{"error", "no course"}};
  const std::vector<std::string> catalogue = retrieval::course_chapters(store, course_id);

  const auto [sessions, tutor_sessions, messages] = session_counts(db, course_id);
  const std::vector<CourseAttempt> attempts = read_attempts(db, course_id);

  Json avg_score = 0;
  if (!attempts.empty()) {
    std::vector<std::int64_t> scores;
    for (const auto& a : attempts) scores.push_back(a.score);
    avg_score = round1(mean(scores));
  }

  std::vector<std::set<std::string>> matched;
  for (const auto& a : attempts) matched.push_back(matched_set(a.chapters, catalogue));

  Json mastery = Json::array();
  std::size_t with_values = 0;
  for (const auto& chapter : catalogue) {
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      const Json& cs = attempts[i].chapter_scores;
      std::optional<std::int64_t> own;
      if (cs.is_object())
        if (auto it = cs.find(chapter); it != cs.end()) own = as_integer(*it);
      if (own)
        values.push_back(*own);
      else if (matched[i].contains(chapter))
        values.push_back(attempts[i].score);
    }
    Json avg = nullptr;
    if (!values.empty()) {
      avg = round1(mean(values));
      ++with_values;
    }
    mastery.push_back(Json{{"chapter", chapter}, {"avg", avg}, {"n", values.size()}});
  }

  double coverage_raw = 0;
  Json coverage = 0;
  if (!catalogue.empty()) {
    coverage_raw = static_cast<double>(with_values) / static_cast<double>(catalogue.size()) * 100;
    coverage = round1(coverage_raw);
  }
  const std::int64_t engagement = std::min<std::int64_t>(100, 2 * messages + 5 * sessions);
  const double result_score =
      round1(0.5 * avg_score.get<double>() + 0.3 * coverage_raw + 0.2 * static_cast<double>(engagement));

  std::map<std::string, std::vector<std::int64_t>> by_day;
  for (const auto& a : attempts) by_day[a.created_at.substr(0, 10)].push_back(a.score);
  Json trend = Json::array();
  for (const auto& [day, scores] : by_day) trend.push_back(Json{{"date", day}, {"avg", round1(mean(scores))}});

  return Json{{"course_id", course_id},
              {"name", (*course)["name"]},
              {"model", (*course)["model"]},
              {"created_at", (*course)["created_at"]},
              {"sessions", sessions},
              {"tutor_sessions", tutor_sessions},
              {"messages", messages},
              {"practice_count", attempts.size()},
              {"avg_score", avg_score},
              {"chapter_mastery", mastery},
              {"coverage", coverage},
              {"engagement", engagement},
              {"result_score", result_score},
              {"trend", trend},
              {"chapters_total", catalogue.size()}};
}

Json compute_global_stats(const store::Store& store) {
  std::vector<Json> courses;
  {
    store::Db db(store);
    courses = course_summaries(db);
  }
  std::int64_t sessions = 0, messages = 0, practice_count = 0;
  double avg_sum = 0;
  std::size_t avg_n = 0;
  Json per_course = Json::array();
  for (const auto& c : courses) {
    const Json stats = compute_course_stats(store, c["id"].get<std::string>());
    const auto num = [&](const char* key) { return stats.contains(key) ? stats[key] : Json(0); };
    sessions += num("sessions").get<std::int64_t>();
    messages += num("messages").get<std::int64_t>();
    practice_count += num("practice_count").get<std::int64_t>();
    const double avg = num("avg_score").get<double>();
    if (avg != 0) {
      avg_sum += avg;
      ++avg_n;
    }
    per_course.push_back(Json{{"id", c["id"]},
                              {"name", c["name"]},
                              {"model", c["model"]},
                              {"result_score", num("result_score")},
                              {"avg_score", num("avg_score")},
                              {"practice_count", num("practice_count")},
                              {"sessions", num("sessions")}});
  }
  return Json{{"courses_total", courses.size()},
              {"sessions", sessions},
              {"messages", messages},
              {"practice_count", practice_count},
              {"avg_score", avg_n == 0 ? Json(0) : Json(round1(avg_sum / static_cast<double>(avg_n)))},
              {"per_course", per_course}};
}

void api_course_stats(http::Handler& h, const store::Store& store, const std::string& course_id) {
  h._send_json(200, compute_course_stats(store, course_id));
}

void api_stats_global(http::Handler& h, const store::Store& store) { h._send_json(200, compute_global_stats(store)); }

}  // namespace tessaro::teaching
