#include "bench/year/year_rows.h"

#include <algorithm>

#include "bench/retrieval/synthetic_course.h"
#include "common/json_writer.h"

namespace tessaro::bench::year {
namespace {

constexpr std::string_view kClosedUrl = "http://127.0.0.1:9/v1";

// Text of `chars` code points in the book's language; a Chinese textbook's runs of
// Chinese are broken by terms and formulas in Latin letters, a third of its text.
std::string prose(ProseGenerator& gen, bool chinese, std::size_t chars) {
  if (!chinese) return gen.english(chars);
  std::string text;
  for (std::size_t left = chars; left > 0;) {
    const std::size_t zh = std::min<std::size_t>(left, 80), en = std::min<std::size_t>(left - zh, 40);
    text += gen.chinese(zh) + gen.english(en);
    left -= zh + en;
  }
  return text;
}

// The prose and the choices of one table, each from its own fixed seed.
struct Source {
  explicit Source(std::uint64_t seed) : gen(seed), rng(seed + 1) {}
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + rng.below(hi - lo + 1); }
  ProseGenerator gen;
  Rng rng;
};

void write_courses(SqliteFile& db, const YearPlan& plan) {
  Insert course(db,
                "INSERT INTO courses (id, name, desc, provider, base_url, api_key, model, temperature, created_at, "
                "teaching_mode) VALUES (?, ?, ?, 'openai', ?, 'sk-year-bench', 'fake-model', 0.3, ?, 'socratic')");
  for (const Course& c : plan.courses) course.row({c.id, c.name, "一年的自学课程：" + c.name, kClosedUrl, c.created_at});
  Insert config(db,
                "INSERT INTO model_configs (id, name, base_url, api_key, model, temperature, provider, created_at) "
                "VALUES (?, ?, ?, 'sk-year-bench', 'fake-model', 0.3, 'openai', ?)");
  config.row({fixed_id('f', 1), "默认配置", kClosedUrl, year_time(-20 * 86'400)});
  config.row({fixed_id('f', 2), "备用配置", kClosedUrl, year_time(-19 * 86'400)});
}

// Pages of one to three chunks, each full but the page's last, as ingestion of a PDF
// leaves them.
void write_books(SqliteFile& db, const YearPlan& plan) {
  Insert resource(db,
                  "INSERT INTO resources (id, course_id, filename, rtype, added_at, chunk_count) "
                  "VALUES (?, ?, ?, 'pdf', ?, ?)");
  Insert chunk(db, "INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES (?, ?, ?, ?, ?)");
  Source src(11);
  for (const Course& c : plan.courses) {
    for (const Book& b : c.books) {
      std::int64_t page = 1;
      for (int i = 0; i < b.chunks; ++page) {
        const int on_page = 1 + static_cast<int>(src.rng.below(3));
        for (int k = 0; k < on_page && i < b.chunks; ++k, ++i) {
          const std::size_t chars = k + 1 < on_page ? 900 : src.between(200, 900);
          chunk.row({c.id, b.id, prose(src.gen, b.chinese, chars), chapter_at(b, i), page});
        }
      }
      resource.row({b.id, c.id, b.filename, b.added_at, b.chunks});
    }
  }
}

// Turns a learner's and the tutor's, two minutes or so apart; the session was last
// updated by its last learner turn.
void write_sessions(SqliteFile& db, const YearPlan& plan) {
  Insert session(db,
                 "INSERT INTO sessions (id, course_id, mode, title, phase, chapter, created_at, updated_at, "
                 "teaching_mode) VALUES (?, ?, 'tutor', ?, ?, ?, ?, ?, ?)");
  Insert message(db, "INSERT INTO messages (session_id, role, content, note_md, created_at) VALUES (?, ?, ?, ?, ?)");
  Source src(13);
  for (const Session& s : plan.sessions) {
    std::int64_t t = s.start, last_user = s.start;
    for (int m = 0; m < s.messages; ++m) {
      const bool user = m % 2 == 0;
      if (user) last_user = t;
      const std::string text = user ? src.gen.english(src.between(400, 650)) : src.gen.english(src.between(550, 950));
      message.row({s.id, user ? "user" : "tutor", text, text, year_time(t)});
      t += user ? static_cast<std::int64_t>(src.between(20, 60)) : static_cast<std::int64_t>(src.between(60, 120));
    }
    const std::string title = s.chapter.empty() ? "课堂学习" : s.chapter + " · 课堂学习";
    session.row({s.id, plan.courses[static_cast<std::size_t>(s.course)].id, title, s.phase, s.chapter,
                 year_time(s.start), year_time(last_user), s.teaching_mode});
  }
}

// Attempts spread evenly over the year: most name one to three catalogue chapters with
// a score for each, some fall back to the overall score for every chapter, a few name
// no chapter (stored as "" with no per-chapter scores).
void write_attempts(SqliteFile& db, const YearPlan& plan) {
  Insert attempt(db,
                 "INSERT INTO practice (id, course_id, session_id, chapter, chapter_scores, question, user_answer, "
                 "feedback, score, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  std::vector<std::vector<const Session*>> by_course(plan.courses.size());
  for (const Session& s : plan.sessions) by_course[static_cast<std::size_t>(s.course)].push_back(&s);
  Source src(15);
  constexpr std::int64_t kSpacing = 360 * 86'400 / kAttempts;
  for (int a = 0; a < kAttempts; ++a) {
    const std::size_t k = src.rng.below(plan.courses.size());
    const Course& c = plan.courses[k];
    const auto& sessions = by_course[k];
    const std::int64_t score = static_cast<std::int64_t>(src.between(35, 100));
    std::string chapters;
    Json per_chapter = Json::object();
    const std::size_t kind = src.rng.below(10);
    if (kind != 0) {
      const std::size_t n = src.between(1, 3);
      for (std::size_t i = 0; i < n; ++i) {
        const std::string& ch = c.catalogue[src.rng.below(c.catalogue.size())];
        if (per_chapter.contains(ch)) continue;
        chapters += (chapters.empty() ? "" : "|") + ch;
        per_chapter[ch] = kind < 3 ? score : static_cast<std::int64_t>(src.between(0, 100));
      }
    }
    const std::string scores = per_chapter.empty() ? "" : write_json(per_chapter);
    const std::string question = src.gen.chinese(src.between(40, 120)) + "？";
    const std::string answer = src.gen.chinese(src.between(100, 300));
    const std::string feedback = src.gen.chinese(src.between(80, 250));
    const SqlValue session = src.rng.below(5) == 0 ? SqlValue(nullptr) : SqlValue(sessions[src.rng.below(sessions.size())]->id);
    attempt.row({fixed_id('a', static_cast<std::uint64_t>(a + 1)), c.id, session, chapters,
                 scores.empty() ? SqlValue(nullptr) : SqlValue(scores), question, answer, feedback, score,
                 year_time(5 * 86'400 + a * kSpacing + static_cast<std::int64_t>(src.rng.below(kSpacing / 2)))});
  }
}

}  // namespace

void write_year_rows(SqliteFile& db, const YearPlan& plan) {
  db.exec("BEGIN");
  write_courses(db, plan);
  write_books(db, plan);
  write_sessions(db, plan);
  write_attempts(db, plan);
  db.exec("COMMIT");
}

void point_at_model(SqliteFile& db, const std::string& base_url) {
  db.exec("UPDATE courses SET base_url = '" + base_url + "'");
  db.exec("UPDATE model_configs SET base_url = '" + base_url + "'");
}

}  // namespace tessaro::bench::year
