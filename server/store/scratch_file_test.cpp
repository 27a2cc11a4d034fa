/*
 * Checks one scratch file from creation through writing, emptying and closing, with its folder
 * staying empty, and that a missing folder throws.
 */
#include "server/store/scratch_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_db.h"

namespace tessaro::store {
namespace {

namespace fs = std::filesystem;

TEST(ScratchFile, HoldsWhatIsWrittenWithoutANameInItsFolder) {
  testing::TempDb temp;
  const fs::path dir = temp.dir() / "scratch";
  fs::create_directories(dir);
  {
    ScratchFile file(dir);
    EXPECT_TRUE(fs::is_empty(dir));
    file.append("abc");
    file.append(std::string(70000, 'x'));
    EXPECT_EQ(file.size(), 70003u);
    EXPECT_EQ(file.read(0, 3), "abc");
    // The file is 3 + 70000 = 70003 bytes long, so only 3 remain from offset 70000.
    EXPECT_EQ(file.read(70000, 100), "xxx");  // fewer only at the end
    file.clear();
    file.append("again");
    EXPECT_EQ(file.read(0, 100), "again");
  }
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_THROW(ScratchFile(dir / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace tessaro::store
