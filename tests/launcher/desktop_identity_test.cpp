// The window as a desktop sees it: the class that the desktop entry's StartupWMClass names
// (so the panel groups the window under its menu entry) and an icon of its own.
#include <sys/wait.h>

#include <fstream>

#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/x11_session.h"
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessaro::testing {
namespace {

struct WindowLook {
  std::string wm_class;
  long icon_width = 0, icon_height = 0;  // the first image of _NET_WM_ICON
};

WindowLook look_of(unsigned long window) {
  WindowLook look;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return look;
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    look.wm_class = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && format == 32 && count == 2) {
    const long* size = reinterpret_cast<const long*>(data);
    look.icon_width = size[0];
    look.icon_height = size[1];
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return look;
}

std::string desktop_key(const std::string& key) {
  std::ifstream in(source_dir() / "launcher" / "data" / "tessaro.desktop");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

using DesktopIdentity = LauncherSandbox;

TEST_F(DesktopIdentity, WindowHasTheEntrysClassAndAnIcon) {
  ChildOptions o = options({"--multi"});
  o.env["LSAN_OPTIONS"] = "detect_leaks=0";  // the web view's threads, as in the other window tests
  Child launcher(launcher_binary(), o);
  auto window = wait_for_window("Veltora", 40, launcher.pid());
  ASSERT_TRUE(window) << launcher.out() << launcher.err();

  WindowLook look = look_of(window->id);
  EXPECT_EQ(look.wm_class, desktop_key("StartupWMClass"));
  EXPECT_EQ(desktop_key("Icon"), "tessaro");
  // Found by that name among the PNGs drawn at build time.
  EXPECT_GT(look.icon_width, 0);
  EXPECT_EQ(look.icon_width, look.icon_height);

  request_close(window->id);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace tessaro::testing
