/*
 * Makes the whole year from two fixed seeds, so each call gives the same plan. plan_year draws the
 * courses and books first, then the message counts, then the sessions in time order along one
 * running clock. All of these share one random stream, so an added, removed or moved draw changes
 * everything after it and calls for a new kYearDbVersion. The lookups at the end return references
 * into the plan, which must outlive them.
 */
#include "bench/year/year_plan.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "bench/retrieval/synthetic_course.h"

namespace tessaro::bench::year {
namespace {

constexpr std::int64_t kEpoch = 1'735'689'600;  // 2025-01-01 00:00:00 UTC
// chapter_at divides by this number and indexes with the result, so each book must hold exactly
// this many chapters.
constexpr int kChaptersPerBook = 12;
constexpr int kLongSessionMessages = 400;  // one per course

// One name per course: raising kCourses without adding a name would leave a null pointer here.
const char* const kCourseNames[kCourses] = {"信号与系统", "线性代数", "数据库系统概论", "计算机网络",
                                            "概率论与数理统计"};

// Raises only ASCII a to z at the start and after a space, so "linear maps" becomes "Linear Maps"
// and other bytes pass unchanged.
std::string title_case(std::string words) {
  bool start = true;
  for (char& c : words) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return words;
}

Book plan_book(ProseGenerator& gen, Rng& rng, int course, int j) {
  Book b;
  // Numbers run through all courses from 1 to 30: the first book of the second course is 1 * 6 + 0
  // + 1 = 7.
  b.id = fixed_id('b', static_cast<std::uint64_t>(course * kBooksPerCourse + j + 1));
  b.chinese = j == kBooksPerCourse - 1;  // each course has one Chinese textbook
  const std::string title = b.chinese ? gen.chinese(6) : title_case(gen.english_query(3));
  b.filename = title + ".pdf";
  const int index = course * kBooksPerCourse + j;
  // The remainder goes to the first books so that the sum is exactly kChunks: 43,355 over 30 books
  // is 1,445 each with 5 left, so books 0 to 4 get 1,446.
  b.chunks = kChunks / (kCourses * kBooksPerCourse) + (index < kChunks % (kCourses * kBooksPerCourse) ? 1 : 0);
  for (int c = 1; c <= kChaptersPerBook; ++c) {
    // Two to four words, or four to eight characters in a Chinese book. The leading number keeps
    // chapter names distinct within a book.
    const int words = 2 + static_cast<int>(rng.below(3));
    b.chapters.push_back(std::to_string(c) + " " +
                         (b.chinese ? gen.chinese(static_cast<std::size_t>(2 * words)) : title_case(gen.english_query(words))));
  }
  return b;
}

// Message counts: the long session of each course, and the rest between 2 and 40 so
// that the whole year holds exactly kMessages.
std::vector<int> message_counts(Rng& rng) {
  std::vector<int> counts(kSessions);
  int total = 0;
  for (int s = 0; s < kSessions; ++s) {
    // Always even, from 2 to 36 for an ordinary session, so each session ends with a tutor turn.
    counts[s] = s < kCourses ? kLongSessionMessages : 2 * (1 + static_cast<int>(rng.below(18)));
    total += counts[s];
  }
  // Moves the total by 2 at a time, going round the ordinary sessions and leaving the long ones
  // alone; a session at its limit is passed over with a step of 0. The loop ends only if kMessages
  // is even and within reach, here from 5,990 to 81,800.
  for (int s = kCourses; total != kMessages; s = s + 1 < kSessions ? s + 1 : kCourses) {
    const int step = total < kMessages && counts[s] < 40 ? 2 : total > kMessages && counts[s] > 2 ? -2 : 0;
    counts[s] += step;
    total += step;
  }
  return counts;
}

}  // namespace

// Works in UTC, so the machine's time zone has no effect. Negative values fall before the year:
// -12 days plus 9 hours gives "2024-12-20 09:00:00".
std::string year_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(kEpoch + seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// One kind digit and 31 zero-padded hexadecimal digits: 'b' and 10 give "b", 29 zeros and "0a".
// Different kinds can never collide, whatever their numbers.
std::string fixed_id(char kind, std::uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%031llx", kind, static_cast<unsigned long long>(n));
  return buf;
}

const std::string& chapter_at(const Book& book, int i) {
  // Static, because the function returns a reference that must stay valid after the call.
  static const std::string none;
  const int front = book.chunks / 25;
  if (i < front) return none;
  // Rounded up, so the index stays below 12. For 1,445 chunks, 57 are front matter and 1,388
  // remain, in runs of 116; the last chunk, 1,444, gives 1,387 / 116 = 11, and the last chapter
  // gets only 112.
  const int per = (book.chunks - front + kChaptersPerBook - 1) / kChaptersPerBook;
  return book.chapters[static_cast<std::size_t>((i - front) / per)];
}

YearPlan plan_year() {
  ProseGenerator gen(7);
  Rng rng(2025);
  YearPlan plan;
  for (int k = 0; k < kCourses; ++k) {
    Course c;
    c.id = fixed_id('c', static_cast<std::uint64_t>(k + 1));
    c.name = kCourseNames[k];
    const std::int64_t created = -12 * 86'400 + k * 86'400 + 9 * 3'600;  // late December
    c.created_at = year_time(created);
    for (int j = 0; j < kBooksPerCourse; ++j) {
      Book b = plan_book(gen, rng, k, j);
      b.added_at = year_time(created + (j + 1) * 3'600);
      // Copied before the book is moved away on the next line.
      c.catalogue.insert(c.catalogue.end(), b.chapters.begin(), b.chapters.end());
      c.books.push_back(std::move(b));
    }
    plan.courses.push_back(std::move(c));
  }

  // Sessions one after another from 5 January, a few hours apart; a turn takes about
  // two minutes. The long ones are spread over the year.
  const std::vector<int> counts = message_counts(rng);
  std::vector<int> order;
  for (int s = kCourses; s < kSessions; ++s) order.push_back(s);
  // Inserting in rising order leaves the earlier long sessions where they are: they end up at
  // positions 1, 401, 801, 1,201 and 1,601.
  for (int k = 0; k < kCourses; ++k) order.insert(order.begin() + 1 + k * (kSessions / kCourses), k);
  std::int64_t cursor = 4 * 86'400 + 8 * 3'600;
  for (int s : order) {
    Session x;
    x.id = fixed_id('d', static_cast<std::uint64_t>(s + 1));
    // Long session k belongs to course k, so each course has exactly one; the ids follow s too,
    // not the order in time.
    x.course = s < kCourses ? s : static_cast<int>(rng.below(kCourses));
    x.messages = counts[static_cast<std::size_t>(s)];
    x.start = cursor;
    const auto& catalogue = plan.courses[static_cast<std::size_t>(x.course)].catalogue;
    x.chapter = rng.below(10) == 0 ? "" : catalogue[rng.below(catalogue.size())];
    static const char* const kModes[] = {"socratic", "lecture", "qa"};
    static const char* const kPhases[] = {"explain", "classwork", "qa"};
    x.teaching_mode = kModes[rng.below(3)];
    x.phase = x.teaching_mode == std::string("lecture") ? kPhases[rng.below(3)] : "explain";
    // 130 seconds a message is more than the writer uses (at most 180 for a learner and tutor
    // pair), so sessions never overlap. A 20-message session moves the clock on by 12,600 to
    // 16,599 seconds.
    cursor += static_cast<std::int64_t>(x.messages) * 130 + 10'000 + static_cast<std::int64_t>(rng.below(4'000));
    plan.sessions.push_back(std::move(x));
  }
  // The random gaps average out to an end around day 342, but larger draws or constants could pass
  // the limit.
  if (cursor > 364 * 86'400) throw std::logic_error("the year's sessions run past its end");
  return plan;
}

const Session& twenty_message_session(const YearPlan& plan) {
  for (const Session& s : plan.sessions)
    if (s.course == 0 && s.messages == 20) return s;
  throw std::logic_error("no session of 20 messages in the first course");
}

// The strict comparison keeps the earliest session when several are equally long.
const Session& longest_session(const YearPlan& plan, int course) {
  const Session* best = nullptr;
  for (const Session& s : plan.sessions)
    if (s.course == course && (!best || s.messages > best->messages)) best = &s;
  if (!best) throw std::logic_error("a course without sessions");
  return *best;
}

}  // namespace tessaro::bench::year
