/*
 * Tests the Windows trash logic without Windows, by handing it a FakeShell in place of the
 * platform calls. A test sets the short form, error code or shell result that the fake should
 * answer with, runs one of the functions, and then compares the returned text or exception message
 * and what the fake recorded. The prefix and message helpers need no shell and are called
 * directly.
 */
#include "delete_guard/windows_trash.h"

#include <gtest/gtest.h>

namespace tessaro::guard::win {
namespace {

// A stand-in for kernel32 and shell32 that answers from its fields and keeps what it
// was given.
struct FakeShell : ShellCalls {
  std::u16string short_form;  // what GetShortPathNameW gives; empty: it fails
  std::uint32_t error = 2;
  int shell_result = 0;
  std::vector<std::u16string> asked;
  ShFileOp seen;
  std::u16string seen_from;

  std::uint32_t get_short_path_name(const char16_t* long_path, char16_t* buffer, std::uint32_t length) override {
    // Recorded before any early return, so the length query and the filling call each leave an
    // entry.
    asked.emplace_back(long_path);
    if (short_form.empty()) return 0;
    auto needed = static_cast<std::uint32_t>(short_form.size() + 1);
    // Follows GetShortPathNameW: a missing or too small buffer gets the size including the NUL,
    // while success gives the length without it.
    if (buffer == nullptr || length < needed) return needed;
    std::copy(short_form.begin(), short_form.end(), buffer);
    buffer[short_form.size()] = u'\0';
    return needed - 1;
  }
  std::uint32_t last_error() override { return error; }
  std::string error_text(std::uint32_t) override { return "系统找不到指定的文件。"; }
  int sh_file_operation(ShFileOp& op) override {
    // Copies the record's pointers but not the text behind pFrom, which belongs to the caller and
    // is gone once platform_trash returns. That is why the list is copied into seen_from below.
    seen = op;
    // The list runs up to its two NUL units.
    const char16_t* p = op.pFrom;
    while (p[0] != u'\0' || p[1] != u'\0') ++p;
    // p stops on the first of the two NULs, so p + 2 takes both into the copy.
    seen_from.assign(op.pFrom, p + 2);
    return shell_result;
  }
};

TEST(WindowsTrash, LongPathPrefixOnAndOff) {
  struct Case {
    std::u16string in, prefixed;
  } cases[] = {
      {u"C:\\Users\\me\\a.txt", u"\\\\?\\C:\\Users\\me\\a.txt"},
      {u"\\\\server\\share\\a.txt", u"\\\\?\\UNC\\server\\share\\a.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_long_path_prefix(c.in), c.prefixed);
    EXPECT_EQ(strip_long_path_prefix(c.prefixed), c.in);
  }
  EXPECT_EQ(strip_long_path_prefix(u"C:\\PROGRA~1"), u"C:\\PROGRA~1");
}

TEST(WindowsTrash, ShortPathOfANetworkShare) {
  FakeShell shell;
  // The fake answers with the prefix still on, as it was asked; the caller must get the path
  // without it.
  shell.short_form = u"\\\\?\\UNC\\server\\share\\LONGNA~1.TXT";
  EXPECT_EQ(get_short_path(shell, u"\\\\server\\share\\long name.txt"), u"\\\\server\\share\\LONGNA~1.TXT");
  // Two equal entries: the size query and the filling call both pass the prefixed path.
  EXPECT_EQ(shell.asked, (std::vector<std::u16string>(2, u"\\\\?\\UNC\\server\\share\\long name.txt")));
}

TEST(WindowsTrash, ShortPathFailureCarriesCodeTextAndPath) {
  // short_form stays empty, so the size query returns 0 and the error path runs with the fake's
  // code 2.
  FakeShell shell;
  try {
    get_short_path(shell, u"C:\\gone\\Übung.txt");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "[WinError 2] 系统找不到指定的文件。: 'C:\\gone\\Übung.txt'");
  }
}

TEST(WindowsTrash, ShellRecordAndResult) {
  FakeShell shell;
  shell.short_form = u"\\\\?\\C:\\DOCS~1\\A.TXT";
  platform_trash(shell, u"C:\\docs folder\\a.txt");
  EXPECT_EQ(shell.seen.hwnd, nullptr);
  EXPECT_EQ(shell.seen.wFunc, 3u);
  EXPECT_EQ(shell.seen.pTo, nullptr);
  // 0x400 + 0x40 + 0x10 + 0x04, the same value as the 1108 asserted in the header.
  EXPECT_EQ(shell.seen.fFlags, 0x454);
  EXPECT_EQ(shell.seen.fAnyOperationsAborted, 0);
  EXPECT_EQ(shell.seen.hNameMappings, nullptr);
  EXPECT_EQ(shell.seen.lpszProgressTitle, nullptr);
  // The explicit length, 15 characters of path plus two NULs, keeps the constructor from stopping
  // at the first NUL.
  EXPECT_EQ(shell.seen_from, std::u16string(u"C:\\DOCS~1\\A.TXT\0\0", 17));

  // Any non-zero result counts as a failure and is printed in lower-case hexadecimal.
  shell.shell_result = 0x7c;
  try {
    platform_trash(shell, u"C:\\docs folder\\a.txt");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "SHFileOperationW 失败: 0x7c");
  }
}

TEST(WindowsTrash, FailClosedMessage) {
  // Backslashes and quotes are escaped for JSON, while the Chinese characters stay as plain UTF-8.
  EXPECT_EQ(fail_closed_message("C:\\学习\\a \"b\".txt"),
            "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": \"C:\\\\学习\\\\a \\\"b\\\".txt\", "
            "\"reason\": \"windows-sandbox-recycle-bin-unavailable\"}");
}

}  // namespace
}  // namespace tessaro::guard::win
