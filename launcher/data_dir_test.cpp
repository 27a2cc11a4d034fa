/*
 * Checks how the launcher picks, creates and remembers its folders by running the real functions
 * against a throwaway home directory. The fixture redirects the environment there and restores it
 * afterwards. The first tests cover the parts: the state directory, reading and writing the
 * preference file, and the check whether a folder can be used. The last one runs resolve_data_dir
 * over a table that combines them, with lambdas in place of the folder chooser and the warning.
 * Tests that loop over the preference file share one home, so each round first clears what the
 * previous one left.
 */
#include "launcher/data_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

// HOME points at a fresh directory; TESSARO_DATA_DIR and XDG_DATA_HOME are unset unless
// a test sets them.
class DataDirPreference : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::make_temp_dir("home");
    // The old values must be recorded before the changes below, or TearDown would restore the
    // test's own settings.
    save("HOME");
    save("TESSARO_DATA_DIR");
    save("XDG_DATA_HOME");
    setenv("HOME", home_.c_str(), 1);
    unsetenv("TESSARO_DATA_DIR");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    // A variable that was unset before is unset again, not set to an empty string, since getenv
    // tells the two apart.
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }
  void save(const std::string& name) {
    const char* value = getenv(name.c_str());
    // Copied into a string at once, because a later setenv or unsetenv may invalidate the pointer
    // from getenv.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // The expected location while XDG_DATA_HOME is unset, built by hand so that it does not depend
  // on the function under test.
  fs::path state_dir() const { return home_ / ".local" / "share" / STATE_DIR_NAME; }
  fs::path pref() const { return state_dir() / PREFERENCE_FILE_NAME; }
  // Replaces any earlier content and writes the bytes unchanged. The directory is made first
  // because a test may call this before the launcher has created it.
  void write_pref(const std::string& bytes) {
    fs::create_directories(state_dir());
    std::ofstream(pref(), std::ios::binary) << bytes;
  }
  // Keeps a missing file (nothing) apart from an empty one (""). ResolveCases depends on the
  // difference: an empty file stands for the default folder, a missing one leads to the prompt.
  std::optional<std::string> read_pref() const {
    std::ifstream in(pref(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataDirPreference, StateDirIsCreatedUnderHomeForTheUserAlone) {
  // Reads the mode afresh on each call. The mask keeps only the rwx bits, so a set-group-ID bit
  // inherited from the parent would not upset the comparison.
  auto mode = [&] { return fs::status(state_dir()).permissions() & fs::perms::all; };
  EXPECT_EQ(launcher_state_dir(), state_dir());
  EXPECT_TRUE(fs::is_directory(state_dir()));
  EXPECT_EQ(mode(), fs::perms::owner_all);
  // One from an earlier version, open to others, is closed.
  fs::permissions(state_dir(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec, fs::perm_options::add);
  // The directory went from 0700 to 0755 above; a second call has to bring an existing directory
  // back to 0700, not just create new ones correctly.
  EXPECT_EQ(launcher_state_dir(), state_dir());
  EXPECT_EQ(mode(), fs::perms::owner_all);
}

TEST_F(DataDirPreference, StateDirGoesUnderXdgDataHomeUnlessItExistsAlready) {
  setenv("XDG_DATA_HOME", (home_ / "xdg").c_str(), 1);
  EXPECT_EQ(launcher_state_dir(), home_ / "xdg" / STATE_DIR_NAME);
  // XDG_DATA_HOME stays set, so the changed answer below comes from this directory's existence
  // alone.
  fs::create_directories(state_dir());  // an installation from before
  EXPECT_EQ(launcher_state_dir(), state_dir());
}

TEST_F(DataDirPreference, StateDirFallsBackToTempWhenItCannotBeCreated) {
  // A regular file in the path makes creation fail for root too, which a permission bit would not.
  std::ofstream(home_ / ".local") << "a file where a directory should be";
  const fs::perms shared = fs::status(fs::temp_directory_path()).permissions();
  EXPECT_EQ(launcher_state_dir(), fs::temp_directory_path());
  EXPECT_EQ(fs::status(fs::temp_directory_path()).permissions(), shared);  // not made private
}

TEST_F(DataDirPreference, ReadingTheSavedFile) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    std::optional<std::string> read;
  };
  // Nothing is expected both for a missing file and for invalid UTF-8, whereas a file of blanks
  // reads as an empty string.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"plain path", "/data/tutor", "/data/tutor"},
      {"byte-order mark and line break", "\xEF\xBB\xBF/data/tutor\r\n", "/data/tutor"},
      {"blanks around, inner blank kept", "  /data/my tutor \t", "/data/my tutor"},
      {"non-ASCII path", "/数据/教材", "/数据/教材"},
      {"empty file", "", ""},
      {"only blanks", " \n", ""},
      {"not UTF-8", "/data/\xFF\xFE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pref());
    if (c.bytes) write_pref(*c.bytes);
    EXPECT_EQ(_read_saved_data_dir(), c.read);
  }
}

TEST_F(DataDirPreference, SavingWritesExactTextAndIgnoresFailures) {
  _save_data_dir("/data/教材");
  EXPECT_EQ(read_pref(), "/data/教材");
  // Saving no folder leaves an empty file instead of deleting it, so the next read gives "" and
  // not nothing.
  _save_data_dir(std::nullopt);
  EXPECT_EQ(read_pref(), "");
  // A directory in the file's place: the write fails quietly and reading gives nothing.
  fs::remove(pref());
  fs::create_directories(pref());
  _save_data_dir("/x");
  EXPECT_EQ(_read_saved_data_dir(), std::nullopt);
}

TEST_F(DataDirPreference, UsableFolders) {
  fs::create_directories(home_ / "kept");
  std::ofstream(home_ / "a file") << "x";
  struct Case {
    const char* name;
    fs::path dir;
    bool usable;
  };
  // The parent decides for a missing folder: "kept" exists, so "kept/new" passes, but "media/usb"
  // does not, so "Tessaro" below it fails. A parent that is a file fails as well.
  const Case cases[] = {
      {"existing folder", home_ / "kept", true},
      {"missing folder whose parent exists: the server makes it", home_ / "kept" / "new", true},
      {"folder on a drive that is not mounted", home_ / "media" / "usb" / "Tessaro", false},
      {"a file in the folder's place", home_ / "a file", false},
      {"below a file", home_ / "a file" / "Tessaro", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_dir_usable(c.dir), c.usable);
  }
  if (geteuid() != 0) {  // root may write anywhere
    fs::create_directories(home_ / "locked");
    // Mode 0500: the folder can be listed and entered, but nothing can be created in it, so both
    // it and a new child must be refused.
    fs::permissions(home_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(data_dir_usable(home_ / "locked"));
    EXPECT_FALSE(data_dir_usable(home_ / "locked" / "new"));
    fs::permissions(home_ / "locked", fs::perms::owner_all);
  }
}

TEST_F(DataDirPreference, ResolveCases) {
  const std::string saved = (home_ / "saved").string();
  const std::string gone = (home_ / "media" / "usb" / "Tessaro").string();
  const std::string warning = "无法使用已保存的数据目录：" + gone;
  fs::create_directories(saved);
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<std::string> file;  // nothing: no file
    bool allow_prompt;
    // Rows that expect no prompt still carry "/chosen" in most cases, so an unwanted prompt would
    // also show in the result.
    std::optional<std::string> answer;  // what the prompt gives
    std::optional<std::string> result;
    bool prompted;
    std::optional<std::string> file_after;
    std::string warned = "";
    // False makes the prompt return a default PromptAnswer. On a first start a real cancel saves
    // "", while a prompt that could not be shown saves nothing.
    bool shown = true;  // whether the prompt could show a chooser
  };
  // The order of precedence is environment, saved folder, prompt, then the default, given as
  // nothing. When the saved folder is unusable, only a new choice replaces it in the file; a
  // cancel keeps the old path.
  const Case cases[] = {
      {"environment wins, file untouched", "  /env/dir ", saved, true, "/chosen", "/env/dir", false, saved},
      {"environment of blanks is ignored", "  ", saved, true, "/chosen", saved, false, saved},
      {"saved path, no prompt", std::nullopt, saved, true, "/chosen", saved, false, saved},
      {"saved empty means default, no prompt", std::nullopt, "", true, "/chosen", std::nullopt, false, ""},
      {"first start: choice saved", std::nullopt, std::nullopt, true, "/chosen", "/chosen", true, "/chosen"},
      {"first start: cancel saves empty", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, true, ""},
      {"first start: empty answer is a cancel", std::nullopt, std::nullopt, true, "", std::nullopt, true, ""},
      {"first start without a display: nothing saved, asked next time", std::nullopt, std::nullopt, true,
       std::nullopt, std::nullopt, true, std::nullopt, "", false},
      {"unreadable file counts as missing", std::nullopt, "\xFF", true, "/chosen", "/chosen", true, "/chosen"},
      {"server-only: default, nothing saved", std::nullopt, std::nullopt, false, "/chosen", std::nullopt, false,
       std::nullopt},
      {"server-only with saved path", std::nullopt, saved, false, std::nullopt, saved, false, saved},
      {"saved folder unusable: warned, asked again, the new choice saved", std::nullopt, gone, true, "/chosen",
       "/chosen", true, "/chosen", warning},
      {"saved folder unusable, cancel: default this time, the folder tried again next time", std::nullopt, gone,
       true, std::nullopt, std::nullopt, true, gone, warning},
      {"saved folder unusable without a display: warned, default, file kept", std::nullopt, gone, true,
       std::nullopt, std::nullopt, true, gone, warning, false},
      {"saved folder unusable, server-only: warned, default, no prompt", std::nullopt, gone, false, "/chosen",
       std::nullopt, false, gone, warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the "choice saved" row would find the empty file of the row before it, take
    // that as the default and never prompt.
    fs::remove_all(state_dir());
    if (c.env) setenv("TESSARO_DATA_DIR", c.env->c_str(), 1);
    else unsetenv("TESSARO_DATA_DIR");
    if (c.file) write_pref(*c.file);
    bool prompted = false;
    // The callback appends, so a warning given twice would appear as doubled text and fail the
    // comparison.
    std::string warned;
    auto result = resolve_data_dir(
        c.allow_prompt,
        [&] {
          prompted = true;
          return c.shown ? PromptAnswer{true, c.answer} : PromptAnswer{};
        },
        [&](const std::string& text) { warned += text; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(prompted, c.prompted);
    EXPECT_EQ(read_pref(), c.file_after);
    EXPECT_EQ(warned, c.warned);
  }
}

}  // namespace
}  // namespace tessaro::launcher
