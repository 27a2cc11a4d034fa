#pragma once
// The desktop window: a GTK window with a WebKit view on the front end and the page's
// save-file bridge. Built into a loadable module, so that the launcher still starts
// (and falls back to the browser) on a system without WebKitGTK.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

// Bumped whenever WebviewConfig changes, so that a stale module is refused.
inline constexpr int WEBVIEW_ABI = 3;
inline constexpr const char* WEBVIEW_MODULE_FILE = "tessaro-webview.so";
inline constexpr const char* WEBVIEW_ENTRY = "tessaro_webview_run";
// The name of the page's bridge: window.tessaroDesktop, backed by the script message
// handler of the same name.
inline constexpr const char* BRIDGE_NAME = "tessaroDesktop";
// The page learns of the launcher's news (the server restarting, an imported bundle)
// through window events of this type, whose `detail` is the notice's JSON value.
// The page sets window.<NOTICES_READY> once it listens for them.
inline constexpr const char* NOTICE_EVENT = "tessaro-desktop";
inline constexpr const char* NOTICES_READY = "tessaroDesktopListening";

// What the launcher has for the window at one tick of the toolkit's loop.
struct WindowTick {
  std::vector<std::string> notices;  // JSON texts, dispatched to the page in order
  bool present = false;              // bring the window to the front
};

struct WebviewConfig {
  int abi = WEBVIEW_ABI;
  // The front end, "http://127.0.0.1:PORT/?token=TOKEN" (the server answers with the
  // token's cookie and a redirect to "/"). The view navigates only within this origin;
  // user-initiated links elsewhere go to open_external.
  std::string url;
  std::string title;
  int width = 1280, height = 820, min_width = 960, min_height = 640;
  bool developer_extras = false;
  // Where the page's cookies are kept between starts (empty: in memory only). The port
  // changes at every start, so cookies, shared by all ports of a host, are what carries
  // the page's own settings (its interface language) from one start to the next.
  std::string cookie_file;
  int interrupt_fd = -1;  // readable on Ctrl+C: the window closes
  // Called once with the GtkWindow* before the page loads.
  std::function<void(void* window)> attach_window;
  // The bridge's save_file; runs on the toolkit's thread, may show a modal dialog.
  std::function<std::optional<std::string>(const std::string& filename, const std::string& b64)> save_file;
  // A download the page started: where to put it (nothing cancels it).
  std::function<std::optional<std::string>(const std::string& suggested_name)> choose_download;
  std::function<void(const std::string& uri)> open_external;
  // Called every tick_ms on the toolkit's loop. Notices that come while the page is
  // loading wait until it has loaded (its listeners exist only then).
  std::function<WindowTick()> tick;
  int tick_ms = 250;
  // After every finished load of the main frame (tests drive the page from here).
  std::function<void(void* window, void* web_view)> on_loaded;
};

enum class WebviewEnd { closed = 0, interrupted = 1 };

// Shows the window and runs the toolkit's loop until it is closed. REQUIRES: GTK is
// initialised (gtk_init_check succeeded) on this thread.
WebviewEnd run_webview(const WebviewConfig& config);

}  // namespace tessaro::launcher

// The module's entry point (WEBVIEW_ENTRY): run_webview, or -1 for a config of another ABI.
extern "C" int tessaro_webview_run(const tessaro::launcher::WebviewConfig* config);
