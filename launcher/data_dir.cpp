#include "launcher/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/unicode.h"
#include "common/utf8.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

fs::path preference_path() { return launcher_state_dir() / PREFERENCE_FILE_NAME; }

bool writable_dir(const fs::path& dir) {
  std::error_code error;
  return fs::is_directory(dir, error) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// An empty folder becomes a cancel here, while shown is passed out separately so that the caller
// can tell a cancel from a chooser that never appeared.
std::optional<std::string> ask(const FolderPrompt& prompt, bool& shown) {
  PromptAnswer answer = prompt ? prompt() : PromptAnswer{};
  shown = answer.shown;
  if (answer.folder && answer.folder->empty()) answer.folder.reset();
  return answer.folder;
}

}  // namespace

fs::path launcher_state_dir() {
  fs::path dir = user_data_dir(STATE_DIR_NAME);
  std::error_code error;
  fs::create_directories(dir.parent_path(), error);
  // Its own mode rather than the umask's: it may hold the lock, the hand-off secret and
  // the page's cookies.
  ::mkdir(dir.c_str(), 0700);
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (info.st_uid == ::getuid() && (info.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
    return dir;
  }
  return fs::temp_directory_path(error);
}

std::optional<std::string> _read_saved_data_dir() {
  fs::path path = preference_path();
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return std::nullopt;  // e.g. a directory in the file's place
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return std::string(trim(text));
}

void _save_data_dir(const std::optional<std::string>& value) {
  std::ofstream out(preference_path(), std::ios::binary | std::ios::trunc);
  if (out) out << value.value_or("");
}

bool data_dir_usable(const fs::path& dir) {
  std::error_code error;
  if (fs::exists(dir, error)) return writable_dir(dir);
  if (error && error != std::errc::no_such_file_or_directory) return false;
  // Made absolute first so that a bare relative name has a parent to test: "tutor" is checked
  // against the current directory.
  fs::path parent = fs::absolute(dir, error).parent_path();
  return !error && writable_dir(parent);
}

std::optional<std::string> resolve_data_dir(bool allow_prompt, const FolderPrompt& prompt, const Warning& warn) {
  if (const char* env = std::getenv("TESSARO_DATA_DIR")) {
    std::string_view value = is_valid_utf8(env) ? trim(env) : std::string_view(env);
    if (!value.empty()) return std::string(value);
  }
  bool shown = false;
  if (auto saved = _read_saved_data_dir()) {
    if (saved->empty()) return std::nullopt;
    if (data_dir_usable(*saved)) return saved;
    // Going on silently would put the learner's data somewhere else than the folder
    // they chose, without telling them.
    std::string text = UNUSABLE_SAVED_DIR;
    text.replace(text.find("%s"), 2, *saved);
    if (warn) warn(text);
    if (!allow_prompt) return std::nullopt;
    auto chosen = ask(prompt, shown);
    // Unlike on a first start, a cancel is not saved here: that would replace the path with the
    // empty text, and the folder would not be tried again.
    if (chosen) _save_data_dir(chosen);
    return chosen;
  }
  if (!allow_prompt) return std::nullopt;
  auto chosen = ask(prompt, shown);
  if (shown) _save_data_dir(chosen);
  return chosen;
}

}  // namespace tessaro::launcher
