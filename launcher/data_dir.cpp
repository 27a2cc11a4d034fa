#include "launcher/data_dir.h"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace

fs::path user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

fs::path launcher_state_dir() {
  fs::path dir = user_home_dir() / ".local" / "share" / STATE_DIR_NAME;
  std::error_code error;
  fs::create_directories(dir, error);
  if (!error && fs::is_directory(dir, error)) return dir;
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

std::optional<std::string> resolve_data_dir(bool allow_prompt, const FolderPrompt& prompt) {
  if (const char* env = std::getenv("TESSARO_DATA_DIR")) {
    std::string_view value = is_valid_utf8(env) ? trim(env) : std::string_view(env);
    if (!value.empty()) return std::string(value);
  }
  if (auto saved = _read_saved_data_dir()) {
    if (saved->empty()) return std::nullopt;
    return saved;
  }
  if (!allow_prompt) return std::nullopt;
  std::optional<std::string> chosen = prompt ? prompt() : std::nullopt;
  if (chosen && chosen->empty()) chosen.reset();
  _save_data_dir(chosen);
  return chosen;
}

}  // namespace tessaro::launcher
