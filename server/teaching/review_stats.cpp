// What a course's reviews look like: the next 30 days' load, how often reviewed cards
// were recalled, and how likely each chapter's cards are to be recalled today.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "common/errors.h"
#include "common/unicode.h"
#include "server/retrieval/chapters.h"
#include "server/teaching/chapter_list.h"
#include "server/teaching/review_cards.h"

namespace tessaro::teaching {

namespace {

constexpr int kForecastDays = 30;

double thousandths(double x) { return std::round(x * 1000.0) / 1000.0; }

// Per catalogue chapter: its cards (matched again, the catalogue may have grown) and the
// mean chance of recall today; null without cards. Cards share few chapter texts and
// review days, so each is matched and counted once.
Json chapter_recall(const std::vector<RecallRow>& cards, const std::vector<std::string>& catalogue,
                    const std::string& day) {
  std::map<std::string, std::vector<std::string>> matched;  // chapters text → catalogue chapters
  std::map<std::string, double> elapsed;                    // review day → days since
  std::map<std::string, std::pair<double, std::int64_t>> sums;
  for (const RecallRow& c : cards) {
    auto [m, fresh] = matched.try_emplace(c.chapters);
    if (fresh) {
      std::set<std::string> found;
      for (std::string_view piece : chapter_match_parts(c.chapters))
        if (auto ch = retrieval::match_chapter(piece, catalogue)) found.insert(*ch);
      m->second.assign(found.begin(), found.end());
    }
    if (m->second.empty()) continue;
    auto [e, new_day] = elapsed.try_emplace(c.last_review, 0.0);
    if (new_day && !c.last_review.empty())
      e->second = static_cast<double>(std::max<std::int64_t>(days_between(c.last_review, day), 0));
    const double r = c.stability > 0 ? fsrs::retrievability(e->second, c.stability) : 0.0;
    for (const std::string& ch : m->second) {
      sums[ch].first += r;
      sums[ch].second += 1;
    }
  }
  Json out = Json::array();
  for (const std::string& ch : catalogue) {
    const auto it = sums.find(ch);
    const std::int64_t n = it == sums.end() ? 0 : it->second.second;
    out.push_back(Json{{"chapter", ch},
                       {"cards", n},
                       {"recall", n ? Json(thousandths(it->second.first / static_cast<double>(n))) : Json()}});
  }
  return out;
}

}  // namespace

Json review_forecast(store::Db& db, const std::string& course_id, const std::string& day) {
  const auto counts = due_by_day(db, course_id, add_days(day, 1), add_days(day, kForecastDays));
  Json days = Json::array();
  std::size_t next = 0;
  for (int i = 1; i <= kForecastDays; ++i) {
    const std::string date = add_days(day, i);
    std::int64_t n = 0;
    if (next < counts.size() && counts[next].first == date) n = counts[next++].second;
    days.push_back(Json{{"date", date}, {"count", n}});
  }
  return days;
}

void api_review_stats(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const std::string day = store::now_iso(store).substr(0, 10);
  Json answer;
  std::vector<RecallRow> cards;
  {
    store::Db db(store);
    if (!store::course_exists(db, course_id)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
    cards = recall_rows(db, course_id);
    Json retention = Json::array();
    for (const DayRetention& d : retention_by_day(db, course_id))
      retention.push_back(Json{{"date", d.day},
                               {"reviews", d.reviews},
                               {"recalled", d.recalled},
                               {"rate", thousandths(static_cast<double>(d.recalled) / static_cast<double>(d.reviews))}});
    answer = Json{{"today", day},
                  {"cards", static_cast<std::int64_t>(cards.size())},
                  {"due_today", due_count(db, course_id, day)},
                  {"forecast", review_forecast(db, course_id, day)},
                  {"retention", std::move(retention)}};
  }
  answer["chapters"] = chapter_recall(cards, retrieval::course_chapters(store, course_id), day);
  h._send_json(200, answer);
}

}  // namespace tessaro::teaching
