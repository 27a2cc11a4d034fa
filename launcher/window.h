#pragma once
// open_window: the front end in the desktop window, or in the default browser when the
// window cannot be shown (no display, or the WebKitGTK module does not load).
#include <filesystem>
#include <string>

namespace tessaro::launcher {

struct WindowSettings {
  std::filesystem::path module_dir;  // where tessaro-webview.so lies
  bool developer_extras = false;     // the web inspector; never in the installed build
};

enum class WindowEnd { closed, interrupted };

// Returns when the window has been closed (interrupted: closed by Ctrl+C). In the browser
// fallback it prints the missing-component notice, asks the browser to open `url` and
// returns `closed` at Ctrl+C.
WindowEnd open_window(const std::string& url, const WindowSettings& settings);

}  // namespace tessaro::launcher
