#pragma once
// A private X display for window tests (Xvfb on a display number it picks itself), and
// what a test needs to see and close top-level windows from outside their program.
#include <optional>
#include <string>
#include <vector>

namespace tessaro::testing {

// Starts Xvfb and points DISPLAY at it for this process and its children; stops it
// and restores DISPLAY on destruction.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
  std::optional<std::string> old_display_;
};

struct TopWindow {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;  // from WM_NORMAL_HINTS; 0 when not set
  int pid = 0;                        // _NET_WM_PID; 0 when not set
};

// The mapped top-level windows on DISPLAY.
std::vector<TopWindow> top_windows();
// Waits for a mapped window whose title is `title` (of process `pid` when not 0).
std::optional<TopWindow> wait_for_window(const std::string& title, double seconds, int pid = 0);
// Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
void request_close(unsigned long window);
// Saves what `window` shows (0: the whole screen) as <shots>/<name>.png, where <shots> is
// TESSARO_SHOT_DIR, else screenshots/ in the build directory. Gives the file written,
// or nothing when the capture failed.
std::optional<std::string> save_screenshot(unsigned long window, const std::string& name);

}  // namespace tessaro::testing
