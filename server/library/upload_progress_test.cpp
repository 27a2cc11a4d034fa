/*
 * Checks the page counts and stages, the contest between cancelling and committing, and the
 * holding of ids by tickets. The progress tests drive their objects directly from a single thread,
 * with no registry; the last test goes through tickets and lookups. Time is not simulated, so the
 * estimate is checked for being present and not negative rather than for a value.
 */
#include "server/library/upload_progress.h"

#include <gtest/gtest.h>

#include "common/errors.h"

namespace tessaro::library {
namespace {

TEST(UploadProgress, CountsPagesThroughTheStages) {
  UploadProgress p;
  EXPECT_EQ(p.status().stage, UploadStage::receiving);
  p.begin_reading(10);
  for (int i = 0; i < 10; ++i) p.page_read();
  UploadStatus s = p.status();
  EXPECT_EQ(s.stage, UploadStage::reading);
  EXPECT_EQ(s.pages_done, 10);
  EXPECT_FALSE(s.seconds_left);
  // Three pages may need OCR: they are not done until checked.
  p.begin_recognising(3);
  EXPECT_EQ(p.status().pages_done, 7);
  EXPECT_FALSE(p.status().seconds_left);  // no pace yet
  // No work was foretold, so checked pages are enough for an estimate by pages.
  p.page_checked(PageOutcome::recognised);
  p.page_checked(PageOutcome::skipped);
  s = p.status();
  EXPECT_EQ(s.stage, UploadStage::recognising);
  EXPECT_EQ(s.pages_done, 9);
  EXPECT_EQ(s.recognised, 1);
  EXPECT_EQ(s.skipped, 1);
  ASSERT_TRUE(s.seconds_left);
  EXPECT_GE(*s.seconds_left, 0);
  // A kept page counts as done but as neither recognised nor skipped.
  p.page_checked(PageOutcome::kept);
  EXPECT_EQ(p.status().pages_done, 10);
  EXPECT_EQ(p.status().recognised, 1);
  p.begin_indexing();
  EXPECT_EQ(p.status().stage, UploadStage::indexing);
  // The estimate is given during recognising alone, so it is null again here.
  EXPECT_EQ(to_json("abcdefgh", p.status()).dump(),
            R"({"upload_id":"abcdefgh","stage":"indexing","pages_done":10,"pages_total":10,"recognised":1,)"
            R"("skipped":1,"seconds_left":null,"cancelled":false})");
}

TEST(UploadProgress, CancelWinsUntilTheCommitBegins) {
  UploadProgress early;
  EXPECT_TRUE(early.cancel());
  EXPECT_THROW(early.check_cancelled(), UploadCancelled);
  EXPECT_FALSE(early.begin_commit());
  EXPECT_TRUE(early.status().cancelled);

  UploadProgress late;
  EXPECT_NO_THROW(late.check_cancelled());
  // From here the commit has won: cancel() fails and leaves the flag unset.
  EXPECT_TRUE(late.begin_commit());
  EXPECT_FALSE(late.cancel());
  EXPECT_FALSE(late.cancelled());

  UploadProgress finished;
  finished.finish();
  EXPECT_FALSE(finished.cancel());
}

TEST(UploadProgress, AClientGoneCancelsLikeCancelUntilTheCommitBegins) {
  bool gone = false;
  UploadProgress leaving;
  // The lambda reads gone by reference, so setting the variable plays the client leaving.
  leaving.watch_client([&] { return gone; });
  EXPECT_FALSE(leaving.cancelled());
  gone = true;
  EXPECT_THROW(leaving.check_cancelled(), UploadCancelled);
  EXPECT_TRUE(leaving.status().cancelled);
  EXPECT_FALSE(leaving.begin_commit());

  // Gone between the last check and the commit: the commit is refused all the same.
  gone = false;
  UploadProgress at_commit;
  at_commit.watch_client([&] { return gone; });
  EXPECT_FALSE(at_commit.cancelled());
  gone = true;
  EXPECT_FALSE(at_commit.begin_commit());

  // Gone once the commit began: too late, as for cancel().
  gone = false;
  UploadProgress committed;
  committed.watch_client([&] { return gone; });
  EXPECT_TRUE(committed.begin_commit());
  gone = true;
  EXPECT_FALSE(committed.cancelled());
}

TEST(UploadProgress, IdsAreCheckedAndHeldWhileTheUploadRuns) {
  // Lengths 7, 8, 64 and 65 probe both limits. The entries with a space, dot, slash, percent sign
  // or non-ASCII bytes have an allowed length, so the character alone refuses them.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"abcdefg", false},          {"abcdefgh", true},  {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
      {"AZaz09-_", true},          {"abc defg", false}, {"abcdefg.", false},          {"abcdefg/", false},
      {"%41bcdefgh", false},       {"", false},         {"\xe4\xb8\x8a\xe4\xbc\xa0\xe7\xbc\x96\xe5\x8f\xb7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_upload_id(c.id), c.valid) << c.id;

  UploadRegistry uploads;
  EXPECT_EQ(find_upload(uploads, "held-id-1"), nullptr);
  {
    UploadTicket ticket(uploads, "held-id-1");
    ASSERT_EQ(find_upload(uploads, "held-id-1").get(), &ticket.progress());
    try {
      // The constructor throws, so no destructor runs for this ticket and the held upload is not
      // finished by the attempt.
      UploadTicket twice(uploads, "held-id-1");
      ADD_FAILURE() << "an id in use was taken again";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status, 400);
    }
    EXPECT_THROW(UploadTicket(uploads, "bad id"), HttpError);
  }
  // Finished, it stays visible, and its id may be used again.
  ASSERT_NE(find_upload(uploads, "held-id-1"), nullptr);
  // The ticket's destructor, not a call to finish() here, set this stage.
  EXPECT_EQ(find_upload(uploads, "held-id-1")->status().stage, UploadStage::done);
  UploadTicket again(uploads, "held-id-1");
  // A fresh object took the slot, so nothing of the earlier upload shows.
  EXPECT_EQ(again.progress().status().stage, UploadStage::receiving);
}

}  // namespace
}  // namespace tessaro::library
