/*
 * Has the model write and grade practice questions and keeps the results. A generating handler
 * settles on a chapter, retrieves excerpts, asks the model, matches the chapters it names and
 * records the excerpts under the question's text. Grading looks those excerpts up again by the
 * same text, so the trimmed question is what ties the two requests together. Database connections
 * are opened in short blocks that close before retrieval or the model call, and a submitted answer
 * is written only after grading has succeeded.
 */
#include "server/teaching/practice.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "server/gateway/answer.h"
#include "server/gateway/upstream_call.h"
#include "server/retrieval/chapters.h"
#include "server/retrieval/context.h"
#include "server/store/db.h"
#include "server/teaching/book_context.h"
#include "server/teaching/chapter_list.h"
#include "server/teaching/fields.h"
#include "server/teaching/prompts.h"
#include "server/teaching/question_sources_rows.h"
#include "server/teaching/review_cards.h"
#include "server/teaching/scores.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

namespace {

constexpr int kHits = 6;
constexpr std::string_view kUnconfigured = "课程未配置大模型";
constexpr std::string_view kWholeCourseQuery = "核心概念 重点";

// A body that is not JSON counts as an empty object here.
Json lenient_body(http::Handler& h) {
  http::BodyJson b = h._read_json();
  return b.is_error() ? Json::object() : std::move(b.value);
}

std::optional<std::string> opt(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// The system message is the line, the citation line of a course of several books
// (book_context.h) and the language directive.
Json ask_model(const library::ModelSettings& cfg, std::string_view system_line, const ModelContext& context,
               std::string_view lang, std::string user) {
  const gateway::ModelCall call = model_call(
      cfg, system_and_user(std::string(system_line) + cite_line(context) + lang_directive(lang), std::move(user)));
  return gateway::upstream_call([&] { return gateway::call_llm_json(call); });
}

// The model's chapter names: `chapters` when it counts as true, else `chapter`.
const Json* chapter_candidates(const Json& reply) {
  // The result points into `reply`, which has to outlive it, and is null when neither field is
  // there. A null `chapters` beside `chapter` "2 Systems" yields "2 Systems".
  const Json* chapters = find_field(reply, "chapters");
  if (chapters && !counts_false(*chapters)) return chapters;
  return find_field(reply, "chapter");
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string question_prompt(const std::vector<std::string>& catalogue, const ModelContext& context) {
  return fill(SYS_PRACTICE_GEN, {{"chapters", catalogue_text(catalogue)}, {"context", context.context.text}});
}

// The chapter practice_chapter picks from the course's attempts and today's questions,
// read in one snapshot.
std::string pick_chapter(const store::Store& store, const std::string& course_id,
                         const std::vector<std::string>& catalogue) {
  store::Db db(store);
  db.exec("BEGIN");  // ends with the connection
  std::vector<ChapterTally> tallies = attempt_tallies(db, course_id);
  // Attempts and generated questions are listed side by side, so one chapter may stand in both;
  // practice_chapter adds them up. The first 10 characters of a time such as "2024-01-03 09:00:00"
  // are its day, "2024-01-03".
  for (ChapterTally& t : questions_generated_on(db, course_id, store::now_iso(db).substr(0, 10)))
    tallies.push_back(std::move(t));
  return practice_chapter(tallies, catalogue);
}

// Records the excerpts a question was written from, under its trimmed text as its review
// card keys it. A reply without a question of text records nothing, and so does a course
// deleted meanwhile.
void record_question(const store::Store& store, const std::string& course_id, const Json& reply,
                     const std::string& chapter, const std::vector<retrieval::ChunkHit>& hits) {
  const Json* question = find_field(reply, "question");
  if (!question || !question->is_string() || hits.empty()) return;
  // grade_answer trims the submitted question the same way before it looks the excerpts up.
  // Changing the trim on one side only would leave them unfound.
  const std::string text(trim(question->get<std::string>()));
  if (text.empty()) return;
  std::vector<std::int64_t> ids;
  for (const retrieval::ChunkHit& c : hits) ids.push_back(c.id);
  store::Db db(store);
  if (!store::begin_course_write(db, course_id)) return;
  record_question_sources(db, course_id, text, chapter, ids, store::now_iso(db));
  db.commit();
}

Json question_answer(const Json& reply, const std::vector<std::string>& matched) {
  const Json* question = find_field(reply, "question");
  return Json{{"question", question ? *question : Json("")},
              {"chapter", join(matched, "、")},
              {"chapters", matched}};
}

// The first chapter the learner's request names, as retrieval's chapter hint.
std::optional<std::string> chapter_hint(const Json& chapters, const Json& chapter) {
  // Only a list with entries takes precedence over `chapter`, and then its first entry decides
  // alone: [null, "2 Systems"] gives no hint, and neither the second entry nor `chapter` is tried.
  // A number such as 3 becomes the text "3".
  const Json& hint = chapters.is_array() && !chapters.empty() ? chapters.front() : chapter;
  if (counts_false(hint)) return std::nullopt;
  return hint.is_string() ? hint.get<std::string>() : write_json(hint);
}

// A graded answer's request, read once. The course is checked before this, so an
// unknown course answers 404 whatever the body holds.
struct Submission {
  GradeRequest grade;
  AsSent session_id;  // stored as sent (null when absent)
};

Submission read_submission(const Json& body) {
  const Json& question = member(body, "question");
  const Json& answer = member(body, "answer");
  if (counts_false(question) || counts_false(answer)) throw HttpError(ErrorCode::bad_request, "缺少题目或作答");
  // Each is stored with the attempt as sent (`chapter` when no chapter of the course matches).
  require_short_fields(body, {"question", "answer", "chapter", "session_id"});
  return Submission{grade_request(text_value(question, "question"), text_value(answer, "answer"),
                                  member(body, "chapters"), member(body, "chapter"), lang_tag(body)),
                    as_sent(member(body, "session_id"))};
}

}  // namespace

// The names to match and the text kept when none matches come from different fields: the first
// from `chapters` unless it counts as false, the second from `chapter` alone. With `chapters`
// ["Unknown"] and no `chapter`, an attempt that matches nothing is stored with "" rather than
// "Unknown".
GradeRequest grade_request(std::string question, std::string answer, const Json& chapters, const Json& chapter,
                           std::string lang) {
  return GradeRequest{std::move(question),
                      std::move(answer),
                      chapter_hint(chapters, chapter),
                      retrieval::chapter_names(counts_false(chapters) ? &chapter : &chapters),
                      chapter.is_null() ? AsSent{Scalar("")} : as_sent(chapter),
                      std::move(lang)};
}

// Works in two passes: the tallies are added up per chapter, then the whole catalogue is walked,
// so that a chapter without a tally takes part with a count of 0. Names that match no chapter drop
// out in the first pass.
std::string practice_chapter(const std::vector<ChapterTally>& tallies, const std::vector<std::string>& catalogue) {
  struct Standing {
    std::int64_t count = 0;
    std::string last;  // "" sorts first: never attempted is the oldest
  };
  std::map<std::string, Standing> standing;
  for (const ChapterTally& t : tallies) {
    std::set<std::string> named;
    for (std::string_view piece : chapter_match_parts(t.chapters))
      if (auto ch = retrieval::match_chapter(piece, catalogue)) named.insert(std::move(*ch));
    for (const std::string& ch : named) {
      Standing& s = standing[ch];
      s.count += t.count;
      // Times are compared as text, which follows the clock only while they are all written in one
      // fixed-width form. A tally of generated questions has "" here, so it raises the count
      // without moving the last attempt.
      s.last = std::max(s.last, t.last);
    }
  }
  const std::string* best = nullptr;
  Standing best_standing;
  for (const std::string& ch : catalogue) {
    const auto it = standing.find(ch);
    const Standing s = it == standing.end() ? Standing{} : it->second;
    // Strict comparisons keep the earlier catalogue chapter on a full tie. With counts 2, 2, 2 and
    // last attempts on the 3rd, the 3rd and the 2nd of a month, the first chapter stays best past
    // the second, which only equals it, and then loses to the third.
    if (!best || s.count < best_standing.count || (s.count == best_standing.count && s.last < best_standing.last)) {
      best = &ch;
      best_standing = s;
    }
  }
  return best ? *best : std::string();
}

std::string weak_chapter(const std::vector<ScoredAttempt>& attempts, const std::vector<std::string>& catalogue) {
  // `totals` is sorted by name, so walking it instead would give a tie to the name that sorts
  // first, not to the chapter scored first.
  std::vector<std::string> order;  // chapters in order of their first score
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals;  // sum, count
  for (const auto& a : attempts) {
    for (std::string_view piece : chapter_match_parts(a.chapters)) {
      // Unlike in practice_chapter, a name repeated within one attempt is not merged, so its score
      // enters the mean once per mention.
      const auto ch = retrieval::match_chapter(piece, catalogue);
      if (!ch) continue;
      auto [it, fresh] = totals.try_emplace(*ch, 0, 0);
      if (fresh) order.push_back(*ch);
      it->second.first += a.score;
      it->second.second += 1;
    }
  }
  std::string weak;
  double lowest = 0;
  for (const auto& ch : order) {
    // Each name in `order` got its entry in `totals` above together with a score, so this lookup
    // adds nothing and `n` is never 0.
    const auto& [sum, n] = totals[ch];
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    // `lowest` starts at 0, so without the test for an empty `weak` a first mean of 60 would not
    // be taken. The strict comparison then leaves an equal later mean aside: "2 Systems" 60
    // followed by "1 Intro" 60 stays "2 Systems".
    if (weak.empty() || mean < lowest) {
      weak = ch;
      lowest = mean;
    }
  }
  return weak;
}

void api_practice_gen(http::Handler& h, const store::Store& store, app::Services& services, const std::string& course_id) {
  const Json body = lenient_body(h);
  const auto cfg = require_model(store, course_id, kUnconfigured);
  std::string chapter = text_field(body, "chapter");
  require_short_text(chapter, "chapter");  // kept with the question's excerpts
  const std::string lang = lang_tag(body);
  const std::vector<std::string> catalogue = retrieval::course_chapters(store, course_id);

  // Without a chapter the least practised one is asked for, as though the learner had
  // named it.
  const bool picked = trim(chapter).empty() && !catalogue.empty();
  if (picked) chapter = pick_chapter(store, course_id, catalogue);
  const auto hits = retrieval::retrieve_chapter_first(*services.indexes, store, course_id,
                                                      chapter.empty() ? std::string(kWholeCourseQuery) : chapter,
                                                      opt(chapter), kHits);
  const ModelContext context = model_context(store, services, course_id, hits);
  const Json reply = ask_model(cfg, SYS_LINE_PRACTICE, context, lang, question_prompt(catalogue, context));
  // For a picked chapter the hits are not handed to the matching; a reply whose names match
  // nothing is then filed under the chapter that was asked for.
  auto matched = retrieval::normalize_chapters(store, course_id, chapter_candidates(reply), picked ? nullptr : &hits);
  if (picked && matched.empty()) matched = {chapter};
  const Json answer = question_answer(reply, matched);
  // Kept under the chapter asked for, not those matched from the reply, and before the response is
  // sent, so that an answer submitted at once can find its excerpts.
  record_question(store, course_id, reply, chapter, hits);
  h._send_json(200, answer);
}

Graded grade_answer(const store::Store& store, app::Services& services, const library::ModelSettings& cfg,
                    const std::string& course_id, const GradeRequest& g) {
  std::vector<retrieval::ChunkHit> hits;
  {
    store::Db db(store);
    hits = question_excerpts(db, course_id, std::string(trim(g.question)));
  }
  // If 4 of the question's excerpts still exist, ranked hits fill the rest up to 6. With 6 or
  // more, retrieval is left out and the resize only cuts.
  if (hits.size() < static_cast<std::size_t>(kHits))
    hits = retrieval::join_hits(
        std::move(hits),
        retrieval::retrieve_for(*services.indexes, store, course_id, g.question, g.chapter_hint, kHits), kHits);
  else
    hits.resize(kHits);
  // Matched before the prompt is built, because chapters_block asks the model to score exactly
  // these names and chapter_scores gets the same list to read the reply with.
  const auto matched = retrieval::normalize_chapters(store, course_id, g.chapter_names, &hits);
  const ModelContext context = model_context(store, services, course_id, hits);
  const std::string prompt = fill(SYS_PRACTICE_GRADE, {{"question", g.question},
                                                       {"answer", g.answer},
                                                       {"context", context.context.text},
                                                       {"chapters_block", chapters_block(matched)}});
  const Json reply = ask_model(cfg, SYS_LINE_GRADE, context, g.lang, prompt);

  Graded out;
  out.score = overall_score(find_field(reply, "score"));
  const Json* feedback = find_field(reply, "feedback");
  // A list or object cannot be kept as a Scalar, so it ends grading here, before anything is
  // written; a missing feedback is let through as "".
  if (feedback && is_structured(*feedback)) throw std::runtime_error("批改反馈不是文本，无法保存");
  out.feedback = feedback ? to_scalar(*feedback, "feedback") : Scalar("");
  const Json* reply_cs = find_field(reply, "chapter_scores");
  out.per_chapter = chapter_scores(reply_cs ? *reply_cs : Json(), matched, out.score);
  // The "|" is what the stored names are split on when weak_chapter and practice_chapter read them
  // back, so both sides have to stay in step.
  out.stored_chapters = !matched.empty() ? AsSent{Scalar(join(matched, "|"))} : g.unmatched_chapters;
  out.matched = matched;
  return out;
}

StoredAnswer store_graded_answer(store::Db& db, app::Services& services, const std::string& course_id,
                                 const AsSent& session_id, const GradeRequest& g, const Graded& graded) {
  // Read once, so that the attempt and the review of its card carry the same time.
  const std::string now = store::now_iso(db);
  const std::optional<std::string> stored_scores =
      graded.per_chapter.empty() ? std::nullopt : std::optional(write_json(graded.per_chapter));
  StoredAnswer out{store::uid(), std::nullopt};
  // The attempt and the card are written in the caller's transaction, so its commit keeps both or,
  // without it, neither is kept.
  insert_attempt(db, Attempt{out.attempt_id, course_id, session_id, graded.stored_chapters, stored_scores, g.question,
                             g.answer, graded.feedback, graded.score, now});
  out.card = review_graded_answer(db, *services.review_fuzz, course_id, g.question, graded.stored_chapters.value, graded.score,
                                  graded.feedback, now);
  return out;
}

void api_practice_submit(http::Handler& h, const store::Store& store, app::Services& services, const std::string& course_id) {
  const Json body = lenient_body(h);
  const auto cfg = require_model(store, course_id, kUnconfigured);
  const Submission s = read_submission(body);
  // No course write is open while the model is asked. That leaves time for the course to be
  // deleted, which the check below answers with 404.
  const Graded graded = grade_answer(store, services, cfg, course_id, s.grade);
  std::string id;
  {
    store::Db db(store);
    if (!store::begin_course_write(db, course_id)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
    id = store_graded_answer(db, services, course_id, s.session_id, s.grade, graded).attempt_id;
    db.commit();
  }
  h._send_json(200, Json{{"id", id},
                         {"score", graded.score},
                         {"feedback", to_json(graded.feedback)},
                         {"chapters", graded.matched},
                         {"chapter_scores", graded.per_chapter}});
}

void api_practice_list(http::Handler& h, const store::Store& store, const std::string& course_id) {
  const Page page = read_page(h._qs());
  Json items = Json::array();
  {
    store::Db db(store);
    for (AttemptRow& a : course_attempts(db, course_id, page)) {
      Json chapters = chapter_items(a.chapters);
      Json scores;
      // An attempt stored without chapter scores has empty text here and keeps the null that
      // `scores` starts with.
      if (const std::string& text = a.chapter_scores; !text.empty()) {
        try {
          scores = parse_json(text);
        } catch (const std::exception&) {
          scores = nullptr;  // only this server writes the column; an unreadable value shows as none
        }
      }
      items.push_back(Json{{"id", std::move(a.id)},
                           {"chapters", std::move(chapters)},
                           {"chapter_scores", std::move(scores)},
                           {"question", std::move(a.question)},
                           {"answer", std::move(a.answer)},
                           {"feedback", std::move(a.feedback)},
                           {"score", std::move(a.score)},
                           {"created_at", std::move(a.created_at)}});
    }
  }
  h._send_json(200, Json{{"practice", std::move(items)}});
}

void api_review_gen(http::Handler& h, const store::Store& store, app::Services& services, const std::string& course_id) {
  const Json body = lenient_body(h);
  const auto cfg = require_model(store, course_id, kUnconfigured);
  const std::string lang = lang_tag(body);

  // Kept in storage order, since weak_chapter settles equal means by which chapter was scored
  // first.
  std::vector<ScoredAttempt> attempts;
  {
    store::Db db(store);
    // The attempts that name chapters, in storage order.
    for (GradedAttempt& g : graded_attempts(db, course_id))
      if (!g.chapters.empty()) attempts.push_back({std::move(g.chapters), g.score});
  }
  const std::vector<std::string> catalogue = retrieval::course_chapters(store, course_id);
  const std::string weak = weak_chapter(attempts, catalogue);

  // Without a weak chapter the whole course is searched with no hint. Otherwise the extra words go
  // into the search text alone, and the hint stays the bare catalogue name.
  const auto hits = weak.empty()
                        ? retrieval::retrieve_for(*services.indexes, store, course_id, std::string(kWholeCourseQuery), std::nullopt, kHits)
                        : retrieval::retrieve_chapter_first(*services.indexes, store, course_id, weak + " 重点 易错", weak, kHits);
  const ModelContext context = model_context(store, services, course_id, hits);
  const Json reply = ask_model(cfg, SYS_LINE_REVIEW, context, lang, question_prompt(catalogue, context));
  // Here the hits are always handed to the matching, unlike practice generation with a picked
  // chapter; the weak chapter is the last resort.
  auto matched = retrieval::normalize_chapters(store, course_id, chapter_candidates(reply), &hits);
  if (matched.empty() && !weak.empty()) matched = {weak};
  Json answer = question_answer(reply, matched);
  answer["weak_chapter"] = weak;
  record_question(store, course_id, reply, weak, hits);
  h._send_json(200, answer);
}

}  // namespace tessaro::teaching
