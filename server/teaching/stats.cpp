/*
 * Computes learning statistics for one course or for all of them. Both paths load session counts,
 * graded attempts and the chapter catalogue, hand them to figures_of as an Activity, and build
 * their JSON from the Figures it returns, so a course's average and result score follow the same
 * formula in both answers. The single-course path adds mastery per chapter and a daily trend; the
 * global path reads grouped rows once for all courses and sums them up. Nothing is written or kept
 * between calls.
 */
#include "server/teaching/stats.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/rounding.h"
#include "common/unicode.h"
#include "server/retrieval/chapters.h"
#include "server/store/db.h"
#include "server/teaching/chapter_list.h"
#include "server/teaching/teaching_rows.h"
#include "server/teaching/scores.h"

namespace tessaro::teaching {

namespace {

// Needs at least one value, since an empty list would divide 0 by 0 and give NaN. Callers check
// for emptiness first or pass a day's scores, which hold at least one.
double mean(const std::vector<std::int64_t>& values) {
  double sum = 0;
  for (auto v : values) sum += static_cast<double>(v);
  return sum / static_cast<double>(values.size());
}

// Empty text, broken JSON and valid JSON that is no object all come back as null, so the caller
// needs a single is_object test.
Json parse_object_or_null(const std::string& text) {
  if (text.empty()) return nullptr;
  try {
    Json v = parse_json(text);
    return v.is_object() ? v : Json();
  } catch (const std::exception&) {
    return nullptr;  // unreadable per-chapter scores count as absent
  }
}

// The values of each catalogue chapter, attempts in storage order. An attempt gives a
// chapter at most one value: its own per-chapter score under the chapter's exact name,
// else its overall score when its stored chapters text names the chapter. Walking each
// attempt's names, not every chapter for every attempt, keeps a long history cheap.
std::vector<std::vector<std::int64_t>> chapter_values(const std::vector<GradedAttempt>& attempts,
                                                      const std::vector<std::string>& catalogue) {
  // The keys are views into the catalogue's own strings, so the catalogue must stay unchanged
  // while this map is in use. If a name occurs twice, its first position is kept.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < catalogue.size(); ++i) index.emplace(catalogue[i], i);
  std::vector<std::vector<std::int64_t>> values(catalogue.size());
  if (catalogue.empty()) return values;
  for (const GradedAttempt& a : attempts) {
    // With own scores {"A": 80}, chapters text naming A and B, and an overall score of 60, A gets
    // 80 and B gets 60. Own scores are assigned first, and the emplace further down leaves a
    // chapter that already has a value alone, so swapping the two steps would let the overall
    // score win.
    std::map<std::size_t, std::int64_t> given;  // chapter index -> this attempt's value
    const Json own = parse_object_or_null(a.chapter_scores);
    if (own.is_object())
      for (const auto& [name, value] : own.items())
        if (auto it = index.find(name); it != index.end())
          if (auto v = as_integer(value)) given[it->second] = *v;
    // A chapter named by several pieces still counts once, as emplace ignores the repeats.
    for (std::string_view piece : chapter_match_parts(a.chapters))
      if (auto ch = retrieval::match_chapter(piece, catalogue)) given.emplace(index.at(*ch), a.score);
    for (const auto& [i, v] : given) values[i].push_back(v);
  }
  return values;
}

// What a course's statistics are computed from, read by course or for all courses at once.
struct Activity {
  // These are references, not copies: the counts, attempts and catalogue must outlive the
  // Activity.
  const SessionCounts& counts;
  const std::vector<GradedAttempt>& attempts;  // storage order
  const std::vector<std::string>& catalogue;
};

// The figures both answers share.
struct Figures {
  Json avg_score;  // 0 without attempts
  std::vector<std::vector<std::int64_t>> chapter_values;
  Json coverage;  // 0 without chapters
  std::int64_t engagement = 0;
  double result_score = 0;
};

// With an average of 80, values for 3 of 4 chapters, 20 messages and 4 sessions, coverage is 75,
// engagement is 2*20 + 5*4 = 60, and the result is 0.5*80 + 0.3*75 + 0.2*60 = 74.5.
Figures figures_of(const Activity& a) {
  Figures f;
  f.avg_score = 0;
  if (!a.attempts.empty()) {
    std::vector<std::int64_t> scores;
    for (const auto& at : a.attempts) scores.push_back(at.score);
    f.avg_score = round1(mean(scores));
  }
  f.chapter_values = chapter_values(a.attempts, a.catalogue);
  // A chapter counts as covered once it has any value, even a score of 0.
  const auto with_values = static_cast<std::size_t>(std::count_if(
      f.chapter_values.begin(), f.chapter_values.end(), [](const auto& v) { return !v.empty(); }));
  double coverage_raw = 0;
  f.coverage = 0;
  if (!a.catalogue.empty()) {
    // The unrounded share goes into the result score and the rounded one into the answer: 1
    // chapter of 3 enters as 33.33…, not 33.3. The average, by contrast, enters already rounded.
    coverage_raw = static_cast<double>(with_values) / static_cast<double>(a.catalogue.size()) * 100;
    f.coverage = round1(coverage_raw);
  }
  // Capped at 100, so that a very active course cannot add more than 20 points to the result
  // score.
  f.engagement = std::min<std::int64_t>(100, 2 * a.counts.messages + 5 * a.counts.sessions);
  f.result_score =
      round1(0.5 * f.avg_score.get<double>() + 0.3 * coverage_raw + 0.2 * static_cast<double>(f.engagement));
  return f;
}

Json trend_of(const std::vector<GradedAttempt>& attempts) {
  std::map<std::string, std::vector<std::int64_t>> by_day;
  // The first ten characters of the timestamp serve as the day. The map sorts these as text, which
  // is also the order of time for days written year first with leading zeros.
  for (const auto& a : attempts) by_day[a.created_at.substr(0, 10)].push_back(a.score);
  Json trend = Json::array();
  for (const auto& [day, scores] : by_day) trend.push_back(Json{{"date", day}, {"avg", round1(mean(scores))}});
  return trend;
}

// The entry of `key`, or an empty value when the course has none.
template <class Map>
const typename Map::mapped_type& entry(const Map& map, const std::string& key) {
  // Static, because the returned reference is stored in an Activity and used after this function
  // has returned; a local empty value would be gone by then.
  static const typename Map::mapped_type empty{};
  const auto it = map.find(key);
  return it == map.end() ? empty : it->second;
}

}  // namespace

double round1(double x) { return round_places(x, 1); }

Json compute_course_stats(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  const auto course = course_summary(db, course_id);
  // An unknown course ends here, before its chapters and attempts are loaded.
  if (!course) return Json{{"error", "no course"}};
  const std::vector<std::string> catalogue = retrieval::course_chapters(store, course_id);
  const SessionCounts counts = session_counts(db, course_id);
  const std::vector<GradedAttempt> attempts = graded_attempts(db, course_id);
  const Figures f = figures_of({counts, attempts, catalogue});

  Json mastery = Json::array();
  // The chapter values have one list per catalogue position, so the same index serves both.
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& values = f.chapter_values[i];
    // A chapter without values has a null average and n = 0, which keeps it apart from a chapter
    // whose scores average 0.
    mastery.push_back(Json{{"chapter", catalogue[i]},
                           {"avg", values.empty() ? Json() : Json(round1(mean(values)))},
                           {"n", values.size()}});
  }
  return Json{{"course_id", course_id},
              {"name", (*course)["name"]},
              {"model", (*course)["model"]},
              {"created_at", (*course)["created_at"]},
              {"sessions", counts.sessions},
              {"tutor_sessions", counts.tutor_sessions},
              {"messages", counts.messages},
              {"practice_count", attempts.size()},
              {"avg_score", f.avg_score},
              {"chapter_mastery", mastery},
              {"coverage", f.coverage},
              {"engagement", f.engagement},
              {"result_score", f.result_score},
              {"trend", trend_of(attempts)},
              {"chapters_total", catalogue.size()}};
}

Json compute_global_stats(const store::Store& store) {
  store::Db db(store);
  // One read transaction: every grouped query below sees the same courses.
  db.exec("BEGIN");
  const std::vector<Json> courses = course_summaries(db);
  // These results are keyed by course id and may lack a course, for which entry() supplies an
  // empty value. They must live until the loop ends, as each Activity refers into them.
  const auto counts = session_counts_by_course(db);
  const auto attempts = graded_attempts_by_course(db);
  const auto catalogues = retrieval::chapter_catalogues(db);

  std::int64_t sessions = 0, messages = 0, practice_count = 0;
  double avg_sum = 0;
  std::size_t avg_n = 0;
  Json per_course = Json::array();
  for (const auto& c : courses) {
    const std::string id = c["id"].get<std::string>();
    const Activity a{entry(counts, id), entry(attempts, id), entry(catalogues, id)};
    const Figures f = figures_of(a);
    sessions += a.counts.sessions;
    messages += a.counts.messages;
    practice_count += static_cast<std::int64_t>(a.attempts.size());
    const double avg = f.avg_score.get<double>();
    // Averages of 0 are left out, both for courses without attempts and for those whose attempts
    // average 0. Courses at 80, 0 and 60 give an overall 70, not 46.7. Each remaining course
    // weighs the same, however many attempts it has.
    if (avg != 0) {
      avg_sum += avg;
      ++avg_n;
    }
    per_course.push_back(Json{{"id", c["id"]},
                              {"name", c["name"]},
                              {"model", c["model"]},
                              {"result_score", f.result_score},
                              {"avg_score", f.avg_score},
                              {"practice_count", a.attempts.size()},
                              {"sessions", a.counts.sessions}});
  }
  // The overall average stays 0 when no course contributed one, which also avoids dividing by
  // zero.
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
