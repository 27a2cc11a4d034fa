/*
 * Starts a headless X server for tests and works on its windows as an outside client. The variable
 * DISPLAY links the parts: the Xvfb constructor sets it once the server answers, and the listing,
 * closing and screenshot code find the server through it. Listing and closing open a fresh
 * connection per call and drop it on return, so no X state is carried over between calls. A test
 * usually waits for a window by title, which polls the list, and then passes the id it got to the
 * close or screenshot function.
 */
#include "tests/launcher/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/launcher/child.h"

extern char** environ;

namespace tessaro::testing {

namespace {

struct Connection {
  // A null name makes Xlib take the server from DISPLAY. The result is null when no server
  // answers, so users must test it before any other Xlib call.
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

// Reads _NET_WM_NAME as UTF-8, at most 1024 units of four bytes. A property that is missing, empty
// or of another type leaves the title empty, and the older WM_NAME is tried.
std::string window_title(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

int window_pid(Display* display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  int pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1) {
    // Xlib returns items of format 32 as an array of long, even where long has 64 bits, so the
    // value is read at that width and then narrowed.
    pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

}  // namespace

Xvfb::Xvfb() {
  // An unset DISPLAY stays nullopt, apart from one set to an empty string, so the destructor can
  // choose between setenv and unsetenv.
  if (const char* old = getenv("DISPLAY")) old_display_ = old;
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Pipe descriptors survive exec by default, so the child holds the write end under the same
  // number and can be told it as text.
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn is over.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a server that exits early gives end of file at once
  // instead of letting the poll run out.
  close(fds[1]);
  if (rc != 0) throw std::runtime_error("cannot start Xvfb");
  pid_ = pid;
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  // The ten seconds apply to each byte. Reading "99" and a newline gives the display ":99"; a
  // timeout or end of file ends the loop too.
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  // Reaping the child leaves no zombie and makes sure the server has ended before DISPLAY changes
  // back.
  waitpid(pid_, nullptr, 0);
  if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
  else unsetenv("DISPLAY");
}

std::vector<TopWindow> top_windows() {
  Connection x;
  std::vector<TopWindow> found;
  if (!x.display) return found;
  Window root = DefaultRootWindow(x.display), parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display, root, &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // IsViewable needs the window and its ancestors to be mapped, so windows created but not yet
    // shown are passed over.
    if (!XGetWindowAttributes(x.display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    TopWindow window;
    window.id = children[i];
    window.title = window_title(x.display, children[i]);
    window.width = attributes.width;
    window.height = attributes.height;
    window.pid = window_pid(x.display, children[i]);
    XSizeHints hints;
    long supplied = 0;
    // The minimum size counts only if the program set PMinSize; otherwise the zeros of TopWindow
    // stay.
    if (XGetWMNormalHints(x.display, children[i], &hints, &supplied) && (hints.flags & PMinSize)) {
      window.min_width = hints.min_width;
      window.min_height = hints.min_height;
    }
    found.push_back(window);
  }
  if (children) XFree(children);
  return found;
}

std::optional<TopWindow> wait_for_window(const std::string& title, double seconds, int pid) {
  std::optional<TopWindow> match;
  // The match is copied out because the list lives only for one pass. It stays empty if no pass
  // finds the window.
  eventually(
      [&] {
        for (const TopWindow& window : top_windows()) {
          if (window.title == title && (pid == 0 || window.pid == pid)) {
            match = window;
            return true;
          }
        }
        return false;
      },
      seconds);
  return match;
}

void request_close(unsigned long window) {
  Connection x;
  if (!x.display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the message to the client that created the window, whatever events
  // it selected. That program decides whether to close, so a caller has to wait for the window to
  // go.
  XSendEvent(x.display, window, False, NoEventMask, &event);
  XFlush(x.display);
}

}  // namespace tessaro::testing

namespace tessaro::testing {

std::optional<std::string> save_screenshot(unsigned long window, const std::string& name) {
  const char* env = std::getenv("TESSARO_SHOT_DIR");
  std::filesystem::path dir = env && *env ? env : std::string(TESSARO_BUILD_DIR_DEFAULT) + "/screenshots";
  // The error_code form does not throw; a directory that cannot be made shows up as a failed
  // capture below.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::string path = (dir / (name + ".png")).string();
  std::vector<std::string> args{"/usr/bin/import", "-window", window ? std::to_string(window) : "root", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return path;
}

}  // namespace tessaro::testing
