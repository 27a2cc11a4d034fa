#pragma once
// open_window: the front end in the desktop window, or in the default browser when the
// window cannot be shown (no display, or the WebKitGTK module does not load).
#include <filesystem>
#include <functional>
#include <string>

#include "launcher/webview.h"

namespace tessaro::launcher {

struct WindowSettings {
  std::filesystem::path module_dir;  // where tessaro-webview.so lies
  bool developer_extras = false;     // the web inspector; never in the installed build
  // The launcher's own work while the window is open (keeping the server alive, taking
  // handed-over bundles), every quarter second; also in the browser fallback, whose
  // page cannot be told anything.
  std::function<WindowTick()> tick;
};

enum class WindowEnd { closed, interrupted };

// Returns when the window has been closed (interrupted: closed by a stop signal). In the
// browser fallback it prints the missing-component notice, asks the browser to open
// `url` (saying so with the address without its query, which holds the token) and
// returns `closed` at a stop signal.
WindowEnd open_window(const std::string& url, const WindowSettings& settings);

}  // namespace tessaro::launcher
