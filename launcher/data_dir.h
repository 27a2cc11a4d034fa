#pragma once
// The data-directory preference: asked once, remembered in "datadir.txt" inside the
// launcher's own state directory (never inside a data directory).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessaro::launcher {

inline constexpr const char* STATE_DIR_NAME = "TessaroLauncher";
inline constexpr const char* PREFERENCE_FILE_NAME = "datadir.txt";

// "~" as the shell expands it: HOME, else the password database.
std::filesystem::path user_home_dir();

// "~/.local/share/TessaroLauncher", created when missing; the system's temporary
// directory when it cannot be created. Worked out afresh on every call.
std::filesystem::path launcher_state_dir();

// The saved preference, trimmed and without a byte-order mark (possibly empty); nothing
// when the file is missing or cannot be read or decoded as UTF-8.
std::optional<std::string> _read_saved_data_dir();

// Replaces the preference with `value` (nothing is written as the empty text), UTF-8
// without a byte-order mark or line break. A failure is ignored.
void _save_data_dir(const std::optional<std::string>& value);

// Asks the learner for a folder; nothing on cancel or when no dialog can be shown.
using FolderPrompt = std::function<std::optional<std::string>()>;

// The data directory to hand to the server, or nothing for the server's default:
// TESSARO_DATA_DIR when not blank; else the saved preference (empty means default);
// else, when `allow_prompt`, the prompt's answer, saved (a cancel saves the empty text);
// else nothing, saving nothing. The path is passed on as given.
std::optional<std::string> resolve_data_dir(bool allow_prompt, const FolderPrompt& prompt);

}  // namespace tessaro::launcher
