#pragma once
// The data-directory preference: asked once, remembered in "datadir.txt" inside the
// launcher's own state directory (never inside a data directory).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/data_home.h"

namespace tessaro::launcher {

inline constexpr const char* STATE_DIR_NAME = "TessaroLauncher";
inline constexpr const char* PREFERENCE_FILE_NAME = "datadir.txt";
inline constexpr const char* UNUSABLE_SAVED_DIR = "无法使用已保存的数据目录：%s";

// user_data_dir("TessaroLauncher"), created when missing; the system's temporary
// directory when it cannot be created. Worked out afresh on every call. Only the user
// may enter it: made with mode 0700, and one of ours with another mode is set to 0700.
std::filesystem::path launcher_state_dir();

// The saved preference, trimmed and without a byte-order mark (possibly empty); nothing
// when the file is missing or cannot be read or decoded as UTF-8.
std::optional<std::string> _read_saved_data_dir();

// Replaces the preference with `value` (nothing is written as the empty text), UTF-8
// without a byte-order mark or line break. A failure is ignored.
void _save_data_dir(const std::optional<std::string>& value);

// Whether the server could keep its data at `dir`: an existing directory we may write
// into, or a missing one whose parent is such a directory (the server creates it). A
// folder on a drive that is not mounted, or one we lost the right to write, is not.
bool data_dir_usable(const std::filesystem::path& dir);

// What a folder prompt did: `shown` is false when no chooser could be shown at all (no
// display), which must not count as the learner's answer.
struct PromptAnswer {
  bool shown = false;
  std::optional<std::string> folder;  // nothing: cancelled
};
using FolderPrompt = std::function<PromptAnswer()>;
// Shows a warning to the learner (the text is complete, placeholders filled in).
using Warning = std::function<void(const std::string& text)>;

// The data directory to hand to the server, or nothing for the server's default:
// 1. TESSARO_DATA_DIR when not blank (the preference is not touched);
// 2. the saved preference: empty means the default; a path that data_dir_usable
//    accepts is used; an unusable one is reported through `warn` and, when
//    `allow_prompt`, the prompt asks again: a choice is saved, a cancel uses the default
//    for this start only and keeps the file, so the folder is tried again next time;
// 3. no preference yet: when `allow_prompt`, the prompt's answer, saved (a cancel saves
//    the empty text) but only when a chooser was actually shown;
// 4. otherwise nothing, saving nothing. A path is passed on as given.
std::optional<std::string> resolve_data_dir(bool allow_prompt, const FolderPrompt& prompt, const Warning& warn = {});

}  // namespace tessaro::launcher
