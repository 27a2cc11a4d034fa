#pragma once
// Black-box test support: the built tessaro-server started on a free loopback port
// with a data directory of its own, stopped (SIGKILL) and cleaned up on destruction.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::testing {

// The access token every test server gets through TESSARO_TOKEN unless a test's `env`
// says otherwise (an empty value makes the server choose its own); the requests of
// http_client.h carry it.
inline constexpr const char* kTestToken = "tessaro-test-token-0123456789abcdefghijklm";

// A port that was free a moment ago on 127.0.0.1.
int free_port();
// A free port on 127.0.0.1 that stays reserved while the descriptor given is open: no
// other bind to any port, and no outgoing connection, takes it meanwhile, yet a server
// that binds it with SO_REUSEADDR can. With tests run in parallel, a port that was only
// free a moment ago can go to two servers, and a test may then talk to another's.
int reserve_free_port(int& port);
// The built server executable.
std::filesystem::path server_binary();
// The source tree (for fixtures).
std::filesystem::path source_dir();
// A fresh empty directory under the system temp dir, removed by the caller or left for inspection.
std::filesystem::path make_temp_dir(const std::string& prefix);
// Checks `cond` every 20 ms for up to `seconds`; gives whether it came true.
bool wait_for(const std::function<bool()>& cond, double seconds);

// RLIMIT_NOFILE for the server process.
struct OpenFilesLimit {
  unsigned long soft = 0, hard = 0;
};

struct ServerOptions {
  std::vector<std::string> extra_args;             // after "--port N"
  bool add_port_arg = true;                        // pass "--port N" first
  int port = 0;                                    // N; 0 picks a free port
  std::map<std::string, std::string> env;          // added to the inherited environment
  std::filesystem::path data_dir;                  // default: a fresh temp dir
  std::filesystem::path binary;                    // default: server_binary()
  bool wait_ready = true;                          // poll GET /api/version until it answers (20 s)
  std::optional<OpenFilesLimit> open_files;        // set in the child before exec
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Everything the server wrote to stdout / stderr so far.
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Waits up to `seconds` for the process to exit; gives its exit status or -1 (still running).
  int wait_exit(double seconds);
  void kill_now();

 private:
  int port_ = 0;
  int pid_ = -1;
  int exit_status_ = -1;
  std::filesystem::path data_dir_, out_path_, err_path_;
  bool own_data_dir_ = false;
  int port_reservation_ = -1;  // see reserve_free_port
};

}  // namespace tessaro::testing
