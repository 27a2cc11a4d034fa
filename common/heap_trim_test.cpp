#include "common/heap_trim.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <vector>

namespace tessaro {
namespace {

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Small blocks stay in the arenas once freed, held resident between the few that are
// still in use, until the helper gives their pages back.
TEST(HeapTrim, FreedSmallBlocksGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
  std::vector<std::unique_ptr<char[]>> blocks(96 * 1024);
  for (auto& b : blocks) {
    b = std::make_unique<char[]>(1000);
    b[0] = b[999] = 1;  // touched, so resident
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i % 64 != 0) blocks[i].reset();  // one in 64 stays: no arena can shrink by itself
  const long before = resident_kib();
  EXPECT_GT(give_back_freed_memory(), kTrimAboveBytes);
  EXPECT_LT(resident_kib(), before - 48 * 1024) << "resident before: " << before << " KiB";
}

}  // namespace
}  // namespace tessaro
