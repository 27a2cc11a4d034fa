#pragma once
// Locating, starting, waiting for and stopping the server child process.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

// Where the launcher runs; fixed for a given executable when it is built.
struct LaunchLayout {
  // Installed: the server lies in the launcher's directory (see find_server_target).
  // Otherwise a development tree: `dev_server` is the server built beside the launcher.
  bool installed = false;
  std::filesystem::path launcher_dir;  // the directory of the launcher's executable
  std::filesystem::path dev_server;
};

struct ServerTarget {
  std::vector<std::string> command;
  std::optional<std::filesystem::path> working_dir;  // none: inherit the launcher's
};

struct ServerChild {
  pid_t pid = -1;
  std::optional<int> wait_status;  // set once the child has been reaped
};

// The directory of the running executable (symbolic links resolved).
std::filesystem::path executable_dir();

// Installed build: the first existing entry of base/server/tessaro-server.exe,
// base/server/tessaro-server, base/tessaro-server.exe, base/tessaro-server,
// base/server.exe, run without a working directory. Development tree: the built server,
// run in the launcher's directory. Throws std::runtime_error when nothing is found.
ServerTarget find_server_target(const LaunchLayout& layout);

// Starts `target` with "--port", port, then "--port-file", `port_file` when given, then
// "--host", "127.0.0.1", "--parent-pid", our pid appended; standard streams on
// /dev/null, environment inherited except that TESSARO_TOKEN is `token` (whatever the
// launcher itself was given): only the child gets it, never on its command line, which
// every local user can read. Throws std::runtime_error when the process cannot be
// started.
ServerChild start_server(int port, const ServerTarget& target, const std::string& token,
                         const std::optional<std::filesystem::path>& port_file = std::nullopt);
ServerChild start_server(int port, const LaunchLayout& layout, const std::string& token);

// The port a server started with "--port-file" writes to `file` once it listens: given
// as soon as the file, a regular file of ours, holds one; nothing as soon as the child
// has exited (reaped: its status is then in child.wait_status), or after `timeout`
// seconds. Throws Interrupted on Ctrl+C.
std::optional<int> wait_for_port_file(const std::filesystem::path& file, ServerChild& child, double timeout = 30.0);

// Polls GET /api/version on 127.0.0.1:port, carrying `token`, until it answers 200
// (true) or the deadline passes (false). Each request may take 2 s and follows
// redirects; failures (refused, timed out, a final status outside 2xx) are remembered
// and only the last one is written to standard error at the deadline. Throws
// Interrupted on Ctrl+C.
bool wait_for_server(int port, const std::string& token, double timeout = 30.0, double interval = 0.25);

// A server that dies is restarted on its port this many times within a minute; the
// next exit in that minute is final.
inline constexpr int MAX_RESTARTS_PER_MINUTE = 3;

using Clock = std::chrono::steady_clock;

// The server as the launcher keeps it running.
struct Supervision {
  int port = 0;
  std::string token;  // the same for every start, so the window's cookie stays valid
  ServerTarget target;
  ServerChild child;
  std::vector<Clock::time_point> restarts;  // those of the last minute
  bool gave_up = false;
};

enum class ServerEvent { none, restarted, gave_up };

// Whether one more restart fits into the minute before `now`; records it when it does.
bool restart_allowed(std::vector<Clock::time_point>& restarts, Clock::time_point now);

// Starts the server and waits until it answers (wait_for_server). On `port` when given;
// otherwise on port 0, "--port-file" `port_file` (a leftover there is removed first), so
// that the system picks a port no other program can take in between; server.port holds
// it then, and restarts reuse it. False when the child exits before it writes the file,
// or a deadline passes. Throws what start_server and the waits throw.
bool start_and_wait(Supervision& server, std::optional<int> port, const std::filesystem::path& port_file);

// Looks (without waiting) whether the child has exited; if so, restarts it on the same
// port with the same command and token while restart_allowed, else gives up for good. A restart
// that cannot even be started counts as another exit at the next call. Reaps the child.
ServerEvent keep_alive(Supervision& server, Clock::time_point now);

// SIGTERM, up to 5 s for the child to exit, then SIGKILL (not waited for). Does nothing
// without a child; never fails.
void stop_server(ServerChild* child);

}  // namespace tessaro::launcher
