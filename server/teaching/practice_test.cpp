/*
 * Checks weak_chapter and practice_chapter with tables of cases over one small catalogue. Both
 * take plain values and return a name, so no store, server or model is set up.
 */
#include "server/teaching/practice.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

// In the fourth case "1 Intro" has 60 and 61, mean 60.5, and "2 Systems" has 60 and 90, mean 75,
// so the lower one wins though both were first scored by the same attempt.
TEST(WeakChapter, LowestMeanEarliestOnTies) {
  // "1" occurs in both "1 Intro" and "11 Summary" and so matches neither, whereas "Summary"
  // without its number matches one chapter alone.
  const std::vector<std::string> cat = {"1 Intro", "2 Systems", "11 Summary"};
  const struct {
    std::vector<ScoredAttempt> attempts;
    std::string weak;
  } cases[] = {
      {{}, ""},
      {{{"1", 10}, {"Unknown", 5}}, ""},  // "1" is in two chapters: no match
      {{{"2 Systems", 60}, {"1 Intro", 60}}, "2 Systems"},
      {{{"1 Intro|2 Systems", 60}, {"2 Systems", 90}, {"1 Intro", 61}}, "1 Intro"},
      // Equal means after different counts: 60 and 120/2; the one scored first wins.
      {{{"Summary", 60}, {"1 Intro", 50}, {"1 Intro", 70}}, "11 Summary"},
      // A chapter named twice in one attempt counts that score twice: (40 + 40 + 100) / 3 = 60 < 61.
      {{{"1 Intro| Intro ", 40}, {"1 Intro", 100}, {"2 Systems", 61}}, "1 Intro"},
      {{{"||", 0}, {"2 Systems", 99}}, "2 Systems"},
  };
  for (const auto& c : cases) {
    std::string desc;
    // These cases have no label, so a failure is described by its attempts, as in [2 Systems:60][1
    // Intro:60].
    for (const auto& a : c.attempts) desc += "[" + a.chapters + ":" + std::to_string(a.score) + "]";
    EXPECT_EQ(weak_chapter(c.attempts, cat), c.weak) << desc;
  }
}

// Tallies are attempts per stored chapters text (with their latest time) and the day's
// generated questions per chapter (no time).
TEST(PracticeChapter, FewestThenOldestAttemptThenCatalogueOrder) {
  const std::vector<std::string> cat = {"1 Intro", "2 Systems", "11 Summary"};
  // Times in a form whose text order is also their order in time, which the oldest-attempt rule
  // relies on.
  const std::string mon = "2024-01-01 09:00:00", tue = "2024-01-02 09:00:00", wed = "2024-01-03 09:00:00";
  const struct {
    const char* label;
    std::vector<ChapterTally> tallies;
    std::string want;
  } cases[] = {
      {"nothing practised: catalogue order", {}, "1 Intro"},
      {"fewest", {{"1 Intro", 2, wed}, {"2 Systems", 1, mon}, {"11 Summary", 3, mon}}, "2 Systems"},
      {"equal counts: oldest last attempt", {{"1 Intro", 1, wed}, {"2 Systems", 1, mon}, {"Summary", 1, tue}},
       "2 Systems"},
      {"latest of a chapter's tallies is its last attempt",
       {{"1 Intro", 1, mon}, {"1 Intro|2 Systems", 1, wed}, {"2 Systems", 1, tue}, {"11 Summary", 2, tue}},
       "11 Summary"},
      {"generated today counts; never attempted is oldest",
       {{"1 Intro", 1, mon}, {"2 Systems", 1, ""}, {"11 Summary", 1, tue}}, "2 Systems"},
      {"generated questions outnumber an attempt", {{"1 Intro", 2, ""}, {"2 Systems", 1, wed}, {"11 Summary", 1, wed}},
       "2 Systems"},
      {"one tally names a chapter once however often it repeats it",
       {{"1 Intro| Intro ", 1, mon}, {"2 Systems", 2, mon}, {"11 Summary", 1, tue}}, "1 Intro"},
      {"a name that fits two chapters counts for none", {{"1", 5, mon}, {"2 Systems", 1, mon}, {"Summary", 1, mon}},
       "1 Intro"},
  };
  for (const auto& c : cases) EXPECT_EQ(practice_chapter(c.tallies, cat), c.want) << c.label;
  // With no catalogue nothing can match, so a tally does not bring its own chapter name back.
  EXPECT_EQ(practice_chapter({{"1 Intro", 1, mon}}, {}), "");
}

}  // namespace
}  // namespace tessaro::teaching
