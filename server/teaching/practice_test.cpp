#include "server/teaching/practice.h"

#include <gtest/gtest.h>

namespace tessaro::teaching {
namespace {

TEST(WeakChapter, LowestMeanEarliestOnTies) {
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
    for (const auto& a : c.attempts) desc += "[" + a.chapters + ":" + std::to_string(a.score) + "]";
    EXPECT_EQ(weak_chapter(c.attempts, cat), c.weak) << desc;
  }
}

}  // namespace
}  // namespace tessaro::teaching
