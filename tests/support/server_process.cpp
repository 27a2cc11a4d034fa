/*
 * Starts the server as a child process with its own port, environment and log files, and ends it
 * with the object. The constructor gathers arguments and environment, forks, and then by default
 * polls over HTTP until the server answers. The output goes to files, so a test can read it at any
 * time without draining a pipe. exit_status_ stays -1 until wait_exit has reaped the child, and
 * kill_now and the destructor go by that.
 */
#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/http_client.h"

extern char** environ;

namespace tessaro::testing {

// Binds to port 0, which lets the kernel choose, and asks getsockname which port it became. The
// socket never listens; the caller owns it and ends the reservation by closing it.
int reserve_free_port(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

int free_port() {
  int port = 0;
  ::close(reserve_free_port(port));
  return port;
}

std::filesystem::path server_binary() {
  // The environment variable wins over the path compiled in; an empty value counts as unset.
  if (const char* b = std::getenv("TESSARO_SERVER_BINARY"); b && *b) return b;
  return TESSARO_SERVER_BINARY;
}

std::filesystem::path source_dir() {
  if (const char* s = std::getenv("TESSARO_SOURCE_DIR"); s && *s) return s;
  return TESSARO_SOURCE_DIR_DEFAULT;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so `templ` then holds the real path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

bool wait_for(const std::function<bool()>& cond, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look, for a condition that came true during the final sleep; with `seconds` 0 it is
  // the only one.
  return cond();
}

namespace {
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

ServerProcess::ServerProcess(ServerOptions o) {
  if (o.data_dir.empty()) {
    data_dir_ = make_temp_dir("tessaro-data");
    own_data_dir_ = true;
  } else {
    data_dir_ = o.data_dir;
  }
  auto logs = make_temp_dir("tessaro-log");
  out_path_ = logs / "stdout";
  err_path_ = logs / "stderr";
  std::filesystem::path bin = o.binary.empty() ? server_binary() : o.binary;
  // A port the test chose itself is used as it is, without a reservation.
  if (o.port)
    port_ = o.port;
  else
    port_reservation_ = reserve_free_port(port_);
  std::vector<std::string> args = {bin.string()};
  if (o.add_port_arg) {
    args.push_back("--port");
    args.push_back(std::to_string(port_));
  }
  args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());
  // Later entries replace earlier ones: the inherited environment, then the two settings below,
  // then the test's own `env`, which can thus override even the token.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["TESSARO_DATA_DIR"] = data_dir_.string();
  env["TESSARO_TOKEN"] = kTestToken;
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> env_kv;
  for (const auto& [k, v] : env) env_kv.push_back(k + "=" + v);

  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int nul = ::open("/dev/null", O_RDONLY);
    ::dup2(nul, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Set after the fork, so the test process keeps its own limit, and after the dup2 calls, so
    // the message below lands in the stderr file.
    if (o.open_files) {
      rlimit r{o.open_files->soft, o.open_files->hard};
      if (::setrlimit(RLIMIT_NOFILE, &r) != 0) {
        static const char msg[] = "cannot set RLIMIT_NOFILE for the server\n";
        ssize_t ignored = ::write(2, msg, sizeof msg - 1);
        (void)ignored;
        ::_exit(127);
      }
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_kv) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (!o.wait_ready) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A zero wait checks just once. A server that could not be executed shows up here as status
    // 127, without waiting out the 20 seconds.
    if (wait_exit(0) >= 0) throw std::runtime_error("server exited early: " + stderr_text());
    try {
      // 401: up, with a token of its own choosing.
      const int status = http_get(port_, "/api/version").status;
      if (status == 200 || status == 401) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("server did not become ready: " + stderr_text());
}

ServerProcess::~ServerProcess() {
  // The process has to be gone before its directories are removed, or it could still write into
  // them. The port stays reserved until then too.
  kill_now();
  if (port_reservation_ >= 0) ::close(port_reservation_);
  std::error_code ec;
  std::filesystem::remove_all(out_path_.parent_path(), ec);
  if (own_data_dir_) std::filesystem::remove_all(data_dir_, ec);
}

std::string ServerProcess::stdout_text() const { return slurp(out_path_); }
std::string ServerProcess::stderr_text() const { return slurp(err_path_); }

int ServerProcess::wait_exit(double seconds) {
  // A child can be reaped only once, so its status is kept and later calls answer from it.
  if (exit_status_ >= 0 || pid_ <= 0) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is given as 128 plus its number, so SIGKILL (9) reads as 137.
      exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return exit_status_;
    }
    // Checked after waitpid, so that even a wait of 0 seconds notices a finished process.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServerProcess::kill_now() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (pid_ > 0 && exit_status_ < 0) {
    ::kill(pid_, SIGKILL);
    wait_exit(10);
  }
}

}  // namespace tessaro::testing
