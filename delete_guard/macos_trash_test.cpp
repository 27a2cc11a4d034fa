/*
 * Drives platform_trash against a fake that records its two file calls as text and answers with
 * preset statuses. One test checks the calls and options of a successful move, the other how
 * nonzero statuses become exception messages.
 */
#include "delete_guard/macos_trash.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tessaro::guard::mac {
namespace {

struct FakeCoreServices : CoreServicesCalls {
  std::int32_t make_ref_status = 0, move_status = 0;
  std::vector<std::string> calls;
  bool ref_was_zeroed = false;

  std::int32_t path_make_ref(const std::string& path, std::uint32_t options, FSRef* ref, bool* is_dir) override {
    ref_was_zeroed = std::all_of(std::begin(ref->hidden), std::end(ref->hidden), [](unsigned char b) { return b == 0; });
    calls.push_back("make_ref " + path + " options=" + std::to_string(options) + (is_dir ? " is_dir" : ""));
    // Marks the reference, so that "move ref=42" proves the move received the one filled here. The
    // zero check above has to come first.
    ref->hidden[0] = 42;
    return make_ref_status;
  }
  std::int32_t move_object_to_trash_sync(const FSRef& source, FSRef* target, std::uint32_t options) override {
    calls.push_back("move ref=" + std::to_string(source.hidden[0]) + " options=" + std::to_string(options) +
                    (target ? " target" : ""));
    return move_status;
  }
  const char* status_comment(std::int32_t status) override {
    // The byte FF is never valid UTF-8, so the message must carry U+FFFD in its place, the bytes
    // EF BF BD in the case table.
    return status == -43 ? "File not found" : status == -5000 ? "denied \xFF" : nullptr;
  }
};

TEST(MacTrash, ReferenceWithoutFollowingTheLastLinkThenMove) {
  FakeCoreServices cs;
  platform_trash(cs, "/Users/me/链接");
  EXPECT_TRUE(cs.ref_was_zeroed);
  EXPECT_EQ(cs.calls, (std::vector<std::string>{"make_ref /Users/me/链接 options=1", "move ref=42 options=0"}));
}

// A failed make_ref leaves one recorded call, because no move may follow it; a failed move leaves
// two.
TEST(MacTrash, StatusesBecomeTheSystemsComment) {
  struct Case {
    std::int32_t make_ref, move;
    const char* message;
    std::size_t calls;
  } cases[] = {
      {-43, 0, "File not found", 1},
      {0, -5000, "denied \xEF\xBF\xBD", 2},
      {0, -1, "OSStatus -1", 2},
  };
  for (const Case& c : cases) {
    FakeCoreServices cs;
    cs.make_ref_status = c.make_ref;
    cs.move_status = c.move;
    try {
      platform_trash(cs, "/x");
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(cs.calls.size(), c.calls);
  }
}

}  // namespace
}  // namespace tessaro::guard::mac
