#pragma once
// The launcher's GTK dialogs and the default browser. Every function here works, or
// quietly does nothing, when no display is available.
#include <optional>
#include <string>
#include <vector>

#include "launcher/data_dir.h"
#include "launcher/desktop_api.h"

namespace tessaro::launcher {

inline constexpr const char* DATA_DIR_PROMPT_TITLE = "选择数据存储目录（取消将使用默认位置）";

// Whether GTK could be initialised (a display is reachable). Initialises it once.
bool gui_available();

// The folder chooser, starting in the home directory. Not shown without a display or
// once the launcher has been asked to stop; a stop request while it is open cancels it.
PromptAnswer prompt_data_dir();

// The warning box of a second instance: titled with the product name. A failure is ignored.
void show_refusal_box();

// A warning box with `text`, titled with the product name; waits for the learner.
// Nothing without a display.
void show_warning_box(const std::string& text);

// The save dialog for DesktopApi: starts in request.folder with request.suggested_name,
// asks before replacing a file. The chosen path, or nothing on cancel.
std::vector<std::string> run_save_dialog(const SaveDialogRequest& request);

// Asks the desktop to open `url` in the default browser (GIO, else xdg-open). False only
// when neither could even be asked.
bool open_in_browser(const std::string& url);

}  // namespace tessaro::launcher
