#pragma once
// A learner's year as plain records: 5 courses of 6 books, 2,000 tutoring sessions and
// 5,000 practice attempts, with fixed ids and fixed times. The plan holds no text; the
// writer makes the text from the same seed, so plan and rows always agree.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::bench::year {

inline constexpr int kCourses = 5;
inline constexpr int kBooksPerCourse = 6;
inline constexpr int kChunks = 43'355;
inline constexpr int kSessions = 2'000;
inline constexpr int kMessages = 40'000;
inline constexpr int kAttempts = 5'000;
// Bumped whenever the plan or the writer changes what the database holds.
inline constexpr int kYearDbVersion = 1;

struct Book {
  std::string id, filename, added_at;
  bool chinese = false;
  int chunks = 0;
  std::vector<std::string> chapters;  // in page order; front matter has none
};

struct Course {
  std::string id, name, created_at;
  std::vector<Book> books;
  std::vector<std::string> catalogue;  // every book's chapters, in storage order
};

struct Session {
  std::string id;
  int course = 0;
  int messages = 0;               // alternating learner and tutor turns, learner first
  std::int64_t start = 0;         // seconds since the year's epoch
  std::string chapter;            // "" for a session without a chapter
  std::string phase, teaching_mode;
};

struct YearPlan {
  std::vector<Course> courses;
  std::vector<Session> sessions;  // in time order
};

YearPlan plan_year();

// The chapter of chunk `i` (0-based) of `book`: "" for the front matter, then the
// chapters in equal runs.
const std::string& chapter_at(const Book& book, int i);

// "%Y-%m-%d %H:%M:%S" of `seconds` after 2025-01-01 00:00:00, the form the server stores.
std::string year_time(std::int64_t seconds);
// A 32-digit id of the kind tagged by `kind` (one hexadecimal digit) and number `n`.
std::string fixed_id(char kind, std::uint64_t n);

// The sessions the timings use: the first of 20 messages of the first course, and the
// longest of course `course`.
const Session& twenty_message_session(const YearPlan& plan);
const Session& longest_session(const YearPlan& plan, int course = 0);

}  // namespace tessaro::bench::year
