#include "server/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/access_token.h"
#include "common/data_home.h"

namespace tessaro::app {

ServerArgs parse_args(const std::vector<std::string>& args) {
  ServerArgs out;
  bool port_seen = false, pid_seen = false, port_file_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_next = i + 1 < args.size();
    if (a == "--port" && !port_seen) {
      port_seen = true;
      if (has_next) out.port = args[i + 1];
    } else if (a == "--parent-pid" && !pid_seen) {
      pid_seen = true;
      if (has_next) out.parent_pid = args[i + 1];
    } else if (a == "--port-file" && !port_file_seen) {
      port_file_seen = true;
      if (has_next) out.port_file = args[i + 1];
    } else if (a == "--seed-only") {
      out.seed_only = true;
    } else if (a == "--reseed") {
      out.reseed = true;
    } else if (a == "--no-token") {
      out.no_token = true;
    }
  }
  return out;
}

namespace {

// Parents get the default mode; the directory itself is owner-only when made here.
bool make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

std::filesystem::path get_data_dir() {
  std::filesystem::path candidate;
  if (const char* env = std::getenv("TESSARO_DATA_DIR"); env && *env) {
    candidate = env;
  } else {
    candidate = user_data_dir("Tessaro");
  }
  if (make_dirs(candidate)) return candidate;
  std::filesystem::path fallback = user_home_dir() / "Tessaro";
  if (make_dirs(fallback)) return fallback;
  throw std::runtime_error("cannot create data directory " + candidate.string() + " or " + fallback.string());
}

bool warm_indexes_enabled() {
  const char* env = std::getenv("TESSARO_WARM_INDEXES");
  return !(env && std::string_view(env) == "0");
}

double head_timeout_seconds(double fallback) {
  static constexpr char kEnv[] = "TESSARO_HEAD_TIMEOUT_SECONDS";
  const char* env = std::getenv(kEnv);
  if (!env || !*env) return fallback;
  const std::string_view text(env);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The upper bound keeps the deadline's arithmetic far from overflow; NaN fails both tests.
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds > 0 && seconds <= 86400))
    throw std::runtime_error(std::string(kEnv) + " must be a number of seconds above 0 and at most 86400, not \"" +
                             std::string(text) + "\"");
  return seconds;
}

AccessToken take_access_token() {
  if (const char* env = std::getenv(kTokenEnv); env && *env) {
    std::string token = env;
    if (!well_formed_token(token))
      throw std::runtime_error(std::string(kTokenEnv) + " must be 16 to 256 of A-Z, a-z, 0-9, '-' and '_'");
    ::unsetenv(kTokenEnv);
    return {token, false};
  }
  return {make_access_token(), true};
}

std::string banner(int port, const std::filesystem::path& data_dir, BannerToken shown, std::string_view token) {
  const std::string rule(56, '=');
  const std::string address = shown == BannerToken::made_here ? tokenised_url(port, token)
                                                              : "http://127.0.0.1:" + std::to_string(port);
  std::string out = rule + "\nVeltora · 本地服务器已启动\n请打开浏览器访问：  " + address + "\n数据目录（课程/教材库）：" +
                    data_dir.string() + "\n按 Ctrl+C 停止\n";
  if (shown == BannerToken::off) out += "[warn] 访问令牌检查已关闭（--no-token）：本机的任何程序和用户都能读取、修改和删除你的课程\n";
  return out + rule + "\n";
}

}  // namespace tessaro::app
