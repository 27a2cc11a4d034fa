/*
 * Translates between the review tables and the structs the scheduler and endpoints use. Whole
 * cards are read and written through one column list, which both the SELECT and the upsert are
 * built from, while counts and statistics select just the columns they need. A card's two
 * schedules share one reader, told apart by a column prefix. Days are text in "YYYY-MM-DD" form,
 * so comparing and sorting them as strings follows the calendar. Nothing here begins or commits a
 * transaction, so functions that issue several statements rely on the caller's.
 */
#include "server/teaching/review_cards_rows.h"

#include <string_view>

namespace tessaro::teaching {

namespace {

// save_card binds its values in this order and splits the list at ", ", so a new column needs the
// same separator, a value at the same place in the array there and one more placeholder.
constexpr const char* kColumns =
    "id, course_id, question, chapters, last_score, last_feedback, stability, difficulty, last_review, due, reps, "
    "lapses, prev_stability, prev_difficulty, prev_last_review, prev_due, prev_reps, prev_lapses, fuzz_seed, "
    "suspended, last_rating, created_at";

// An empty prefix reads the current schedule, "prev_" the one before the last review.
CardSchedule schedule_of(const store::Stmt& st, const std::string& prefix) {
  CardSchedule s;
  // NULL stability marks a card with no memory state yet. Difficulty is read only beside a
  // stability, so the two have to be stored together, as save_card does.
  if (!st.is_null(prefix + "stability"))
    s.memory = fsrs::Memory{st.col(prefix + "stability").get<double>(), st.col(prefix + "difficulty").get<double>()};
  s.last_review = st.text(prefix + "last_review");
  s.due = st.text(prefix + "due");
  s.reps = st.is_null(prefix + "reps") ? 0 : st.integer(prefix + "reps");
  s.lapses = st.is_null(prefix + "lapses") ? 0 : st.integer(prefix + "lapses");
  return s;
}

ReviewCard card_of(const store::Stmt& st) {
  ReviewCard c;
  c.id = st.text("id");
  c.course_id = st.text("course_id");
  c.question = st.text("question");
  c.chapters = st.text("chapters");
  c.last_score = st.is_null("last_score") ? 0 : st.integer("last_score");
  c.last_feedback = st.text("last_feedback");
  c.now = schedule_of(st, "");
  c.before = schedule_of(st, "prev_");
  // The seed goes through a signed column; new_fuzz_seed drops one bit so that it fits without
  // turning negative.
  if (!st.is_null("fuzz_seed")) c.fuzz_seed = static_cast<std::uint64_t>(st.integer("fuzz_seed"));
  c.suspended = st.integer("suspended") != 0;
  c.last_rating = static_cast<int>(st.integer("last_rating"));
  c.created_at = st.text("created_at");
  return c;
}

// Takes the statement by value and steps it to its end, so callers can pass a fresh query straight
// in.
std::vector<ReviewCard> cards_of(store::Stmt st) {
  std::vector<ReviewCard> out;
  while (st.step()) out.push_back(card_of(st));
  return out;
}

Json stability_of(const CardSchedule& s) { return s.memory ? Json(s.memory->stability) : Json(); }
Json difficulty_of(const CardSchedule& s) { return s.memory ? Json(s.memory->difficulty) : Json(); }
// Days that aren't set yet, such as those of a new card's earlier schedule, are stored as NULL,
// not as empty text.
Json text_or_null(const std::string& s) { return s.empty() ? Json() : Json(s); }

// `tail` becomes part of the SQL, so it holds fixed text with placeholders; values are bound
// separately.
std::string select(const std::string& tail) { return std::string("SELECT ") + kColumns + " FROM review_cards " + tail; }

}  // namespace

std::optional<ReviewCard> card_by_id(store::Db& db, const std::string& card_id) {
  auto st = db.query(select("WHERE id=?"), card_id);
  if (!st.step()) return std::nullopt;
  return card_of(st);
}

std::optional<ReviewCard> card_by_question(store::Db& db, const std::string& course_id, const std::string& question) {
  auto st = db.query(select("WHERE course_id=? AND question=?"), course_id, question);
  if (!st.step()) return std::nullopt;
  return card_of(st);
}

void save_card(store::Db& db, const ReviewCard& c) {
  // An update in place keeps the card's rowid, the order the due list breaks ties by.
  std::string set;
  // Builds "course_id=excluded.course_id, question=excluded.question, ..." from the column list,
  // where `excluded` is the row that failed to insert. The id is left out because it is the
  // conflict key. At the last name find gives npos, so substr takes all that is left and `rest`
  // becomes empty, which ends the loop.
  for (std::string_view rest = kColumns; !rest.empty();) {
    const auto comma = rest.find(", ");
    const std::string_view name = rest.substr(0, comma);
    if (name != "id") set += (set.empty() ? "" : ", ") + std::string(name) + "=excluded." + std::string(name);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  auto st = db.prepare(std::string("INSERT INTO review_cards (") + kColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT(id) DO UPDATE SET " + set);
  // Same order as kColumns: a swapped pair would still run but land in the wrong columns.
  const Json values[] = {c.id,
                         c.course_id,
                         c.question,
                         c.chapters,
                         c.last_score,
                         c.last_feedback,
                         stability_of(c.now),
                         difficulty_of(c.now),
                         text_or_null(c.now.last_review),
                         c.now.due,
                         c.now.reps,
                         c.now.lapses,
                         stability_of(c.before),
                         difficulty_of(c.before),
                         text_or_null(c.before.last_review),
                         text_or_null(c.before.due),
                         c.before.reps,
                         c.before.lapses,
                         c.fuzz_seed ? Json(static_cast<std::int64_t>(*c.fuzz_seed)) : Json(),
                         c.suspended ? 1 : 0,
                         c.last_rating,
                         c.created_at};
  // SQL parameters count from 1, hence the increment before the bind.
  int i = 0;
  for (const Json& v : values) st.bind(++i, v);
  // The statement runs only when stepped; it returns no rows, so the body is empty.
  while (st.step()) {
  }
}

// The result counts the card row alone: with no such card it is false, whether or not log rows
// went.
bool delete_card(store::Db& db, const std::string& card_id) {
  db.run("DELETE FROM review_log WHERE card_id=?", card_id);
  return db.run("DELETE FROM review_cards WHERE id=?", card_id) > 0;
}

// Only the flag changes. The due day stays, so a card released after a long pause is at once due
// if that day has passed.
bool set_suspended(store::Db& db, const std::string& card_id, bool suspended) {
  return db.run("UPDATE review_cards SET suspended=? WHERE id=?", suspended ? 1 : 0, card_id) > 0;
}

std::vector<ReviewCard> due_cards(store::Db& db, const std::string& course_id, const std::string& today,
                                  std::int64_t limit) {
  return cards_of(db.query(select("WHERE course_id=? AND suspended=0 AND due<=? ORDER BY due, rowid LIMIT ?"),
                           course_id, today, limit));
}

// Takes no limit, so it can exceed the number of cards due_cards returns.
std::int64_t due_count(store::Db& db, const std::string& course_id, const std::string& today) {
  return db.scalar("SELECT COUNT(*) FROM review_cards WHERE course_id=? AND suspended=0 AND due<=?", course_id, today)
      .get<std::int64_t>();
}

// Both ends are included. Days with no due card have no entry, so a caller that wants every day
// listed has to fill the gaps.
std::vector<std::pair<std::string, std::int64_t>> due_by_day(store::Db& db, const std::string& course_id,
                                                             const std::string& first, const std::string& last) {
  auto st = db.query(
      "SELECT due, COUNT(*) AS n FROM review_cards WHERE course_id=? AND suspended=0 AND due>=? AND due<=? "
      "GROUP BY due ORDER BY due",
      course_id, first, last);
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (st.step()) out.emplace_back(st.text("due"), st.integer("n"));
  return out;
}

// SQLite lets WHERE use the alias `n`, which is how courses with nothing due drop out.
std::vector<std::pair<std::string, std::int64_t>> due_counts_by_course(store::Db& db, const std::string& today) {
  // One range of the due index per course, never a walk over every card.
  auto st = db.query(
      "SELECT id AS course_id, (SELECT COUNT(*) FROM review_cards r WHERE r.course_id=c.id AND r.suspended=0 "
      "AND r.due<=?) AS n FROM courses c WHERE n > 0 ORDER BY c.created_at, c.rowid",
      today);
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (st.step()) out.emplace_back(st.text("course_id"), st.integer("n"));
  return out;
}

std::vector<RecallRow> recall_rows(store::Db& db, const std::string& course_id) {
  auto st = db.query(
      "SELECT chapters, last_review, stability FROM review_cards WHERE course_id=? AND suspended=0 "
      "AND stability IS NOT NULL",
      course_id);
  std::vector<RecallRow> out;
  while (st.step()) {
    // Column 2 is stability, counted from 0 in the SELECT above, so reordering that list would
    // break this read.
    const Json s = st.col(2);
    out.push_back({st.text("chapters"), st.text("last_review"), s.is_number() ? s.get<double>() : 0.0});
  }
  return out;
}

void insert_review_log(store::Db& db, const ReviewLogEntry& e) {
  db.run("INSERT INTO review_log (card_id, course_id, day, rating, score, first) VALUES (?, ?, ?, ?, ?, ?)", e.card_id,
         e.course_id, e.day, e.rating, e.score, e.first ? 1 : 0);
}

// The highest id is the card's newest log row. For a card without log rows MAX gives NULL, which
// equals no id, so nothing is updated.
void rerate_last_review(store::Db& db, const std::string& card_id, int rating) {
  db.run("UPDATE review_log SET rating=? WHERE id=(SELECT MAX(id) FROM review_log WHERE card_id=?)", rating, card_id);
}

// In SQLite `rating > 1` is 1 or 0, so the sum counts the recalled cards: ratings 1, 3 and 4 on
// one day give n=3 and ok=2. First reviews are left out, since there was nothing to recall yet.
std::vector<DayRetention> retention_by_day(store::Db& db, const std::string& course_id) {
  auto st = db.query(
      "SELECT day, COUNT(*) AS n, SUM(rating > 1) AS ok FROM review_log WHERE course_id=? AND first=0 "
      "GROUP BY day ORDER BY day",
      course_id);
  std::vector<DayRetention> out;
  while (st.step()) out.push_back({st.text("day"), st.integer("n"), st.integer("ok")});
  return out;
}

// A result that isn't a number means no setting; the default is applied by the callers, not here.
std::optional<double> desired_retention(store::Db& db, const std::string& course_id) {
  const Json v = db.scalar("SELECT desired_retention FROM course_review_settings WHERE course_id=?", course_id);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// REPLACE removes a conflicting row and inserts a new one, so a column added to this table later
// would be reset here unless it is listed too.
void set_desired_retention(store::Db& db, const std::string& course_id, double retention) {
  db.run("INSERT OR REPLACE INTO course_review_settings (course_id, desired_retention) VALUES (?, ?)", course_id,
         retention);
}

}  // namespace tessaro::teaching
