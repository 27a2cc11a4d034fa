/*
 * Runs save_file against real files with a scripted dialog in place of GTK. The fixture moves HOME
 * to a temporary directory, so the folder offered to the dialog can be predicted, and the dialog
 * records each request in asked_ for the tests to inspect. Together the tests separate three
 * outcomes: bytes written, a silent cancel, and a failure that prints a message and leaves the
 * existing file unchanged.
 */
#include "launcher/desktop_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte value, so that a text-mode write or a lossy decode shows.
std::string all_bytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Each piece is at most 76 characters, and the last one gets a line break too. The 768 bytes of
// all_bytes encode to 1024 characters: 13 full lines and one of 36.
std::string with_line_breaks(const std::string& b64) {
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

class BridgeSaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("save");
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A dialog that records what it was asked and answers `answer`.
  DesktopApi api_answering(std::vector<std::string> answer) {
    // The answer is captured by value because the returned object outlives this function's
    // parameter; the fixture is captured through this so that requests end up in asked_.
    return DesktopApi([this, answer](const SaveDialogRequest& request) {
      asked_.push_back(request);
      return answer;
    });
  }
  int window_ = 0;  // stands in for the GTK window
  fs::path dir_;
  std::string old_home_;
  std::vector<SaveDialogRequest> asked_;
};

TEST_F(BridgeSaveFile, WritesTheExactBytesWhereTheDialogSays) {
  fs::path target = dir_ / "course.tutorbundle";
  // The second path is there to show that it is ignored.
  DesktopApi api = api_answering({target.string(), (dir_ / "second").string()});
  api.set_window(&window_);
  std::string bytes = all_bytes();
  // Line breaks every 76 characters, as MIME encoders write it: skipped when decoding.
  EXPECT_EQ(api.save_file("course.tutorbundle", with_line_breaks(base64_encode(bytes))), target.string());
  EXPECT_EQ(read_all(target), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "second"));  // only the first path counts
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].window, &window_);
  EXPECT_EQ(asked_[0].folder, dir_ / "Downloads");
  EXPECT_EQ(asked_[0].suggested_name, "course.tutorbundle");

  // Replacing an existing file's content.
  EXPECT_EQ(api.save_file("x", base64_encode("short")), target.string());
  // The new content is far shorter than the 768 bytes before it, so leftovers would show if the
  // file were not truncated.
  EXPECT_EQ(read_all(target), "short");
}

TEST_F(BridgeSaveFile, NothingSavedWithoutAWindowOrAPath) {
  fs::path target = dir_ / "out.bin";
  {
    DesktopApi api = api_answering({target.string()});
    EXPECT_EQ(api.save_file("a.txt", base64_encode("x")), std::nullopt);  // no window attached yet
    // The window check comes before the dialog, so the learner is not asked for a path that could
    // not be used.
    EXPECT_TRUE(asked_.empty());
  }
  struct Case {
    const char* name;
    std::vector<std::string> answer;
  };
  const Case cancels[] = {{"empty list", {}}, {"empty path", {""}}};
  for (const Case& c : cancels) {
    SCOPED_TRACE(c.name);
    DesktopApi api = api_answering(c.answer);
    api.set_window(&window_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(api.save_file("", base64_encode("x")), std::nullopt);
    // A cancel is not an error, so nothing may be printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(asked_.back().suggested_name, DEFAULT_EXPORT_NAME);  // an empty name suggests export.bin
  }
  DesktopApi failing([](const SaveDialogRequest&) -> std::vector<std::string> { throw std::runtime_error("no"); });
  failing.set_window(&window_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(failing.save_file("a", base64_encode("x")), std::nullopt);  // a failing dialog is a cancel
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(BridgeSaveFile, FailuresAreReportedAndLeaveTheFileAlone) {
  fs::path existing = dir_ / "keep.bin";
  std::ofstream(existing, std::ios::binary) << "old content";
  // Only the start of the message is compared, since the rest comes from the decoder or from the
  // system's error text.
  struct Case {
    const char* name;
    fs::path path;
    std::string b64;
    std::string error_start;
  };
  const Case cases[] = {
      {"missing padding", existing, "QUI", "保存文件失败："},
      {"length of 4n+1", existing, "QUJDR", "保存文件失败："},
      {"folder that does not exist", dir_ / "no" / "such" / "file.bin", base64_encode("x"),
       "保存文件失败：无法写入 " + (dir_ / "no" / "such" / "file.bin").string() + "："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApi api = api_answering({c.path.string()});
    api.set_window(&window_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(api.save_file("keep.bin", c.b64), std::nullopt);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(c.error_start)) << err;
    EXPECT_TRUE(err.ends_with("\n"));
    // Holds for the bad payloads because decoding throws before the file is opened with
    // truncation; the last row aims at another path altogether.
    EXPECT_EQ(read_all(existing), "old content");
  }
}

}  // namespace
}  // namespace tessaro::launcher
