/*
 * Turns the command line and the environment into the values the server starts with, and composes
 * the texts it prints. parse_args only records what it finds: it neither throws nor ends the
 * process, and it leaves numbers as text for the caller to judge. The functions that read the
 * environment treat an empty variable as unset. Two of the steps leave traces: get_data_dir may
 * create directories, and take_access_token removes its variable, so it belongs before other
 * threads use the environment and is called once per start.
 */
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
#include "common/app_info.h"
#include "common/data_home.h"

namespace tessaro::app {

// One pass in which each argument is judged on its own place, without skipping values. For "--port
// --parent-pid 5", i = 0 stores "--parent-pid" as the port, and i = 1 reads the same word as an
// option and stores "5".
ServerArgs parse_args(const std::vector<std::string>& args) {
  ServerArgs out;
  bool port_seen = false, pid_seen = false, port_file_seen = false;
  // "--host" is listed only so that the word after it counts as a value and is not reported as
  // unknown; no branch below stores it.
  auto takes_value = [](const std::string& a) {
    return a == "--port" || a == "--parent-pid" || a == "--port-file" || a == "--host";
  };
  auto known = [&](const std::string& a) {
    return takes_value(a) || a == "--seed-only" || a == "--reseed" || a == "--no-token" || a == "--help" ||
           a == "--version";
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_next = i + 1 < args.size();
    // Looks at the preceding argument alone, so the value of a repeated option is spared too, even
    // though it is not stored.
    const bool is_value = i > 0 && takes_value(args[i - 1]);
    // Keeps the first unknown word and reads on, so "--help" is still seen on either side of it.
    if (!out.unknown && a.starts_with("--") && !known(a) && !is_value) out.unknown = a;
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
    } else if (a == "--help") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    }
  }
  return out;
}

// The limits in this text are written out by hand: 86400 repeats the bound in
// head_timeout_seconds, and a change there has to be made here too.
std::string usage_text() {
  return std::string("用法：tessaro-server [选项]\n") + APP_NAME +
         " 的本地服务器：只在 127.0.0.1 上提供学习界面和 JSON 接口，记录保存在数据目录的 tutor.db 中。\n"
         "通常由启动器 tessaro 启动。\n"
         "\n"
         "选项：\n"
         "  --port N          监听端口 N（默认 8000；0 由系统选择）\n"
         "  --port-file 文件  开始监听后把所绑定的端口写入该文件（十进制，以换行结尾，仅本人可读）\n"
         "  --parent-pid PID  进程 PID 不再是父进程时退出\n"
         "  --seed-only       准备数据库，没有课程时添加默认课程，然后退出\n"
         "  --reseed          与 --seed-only 同用：已有课程时也添加默认课程\n"
         "  --no-token        不检查访问令牌（本机任何程序都能读取、修改和删除你的课程）\n"
         "  --host 地址       不起作用：始终只监听 127.0.0.1\n"
         "  --help            显示本说明后退出\n"
         "  --version         显示名称和版本后退出\n"
         "\n"
         "环境变量：\n"
         "  TESSARO_DATA_DIR              数据目录（默认 ~/.local/share/Tessaro）\n"
         "  XDG_DATA_HOME                 新安装时默认数据目录放在其下（已有的目录不变）\n"
         "  TESSARO_TOKEN                 访问令牌（16 到 256 个 A-Z、a-z、0-9、- 和 _）；未设置时自动生成\n"
         "  TESSARO_HEAD_TIMEOUT_SECONDS  等待完整请求头的秒数（默认 30，至多 86400）\n"
         "  TESSARO_WARM_INDEXES          为 0 时启动后不预建最近课程的检索索引\n"
         "  TESSARO_OCR_WORKERS           同时识别扫描页的进程数（默认为处理器核数减一，至少 1）\n"
         "  TESSDATA_PREFIX               Tesseract 语言数据所在目录\n"
         "  TESSARO_REVIEW_FUZZ           为 off 时复习间隔不加随机偏移；为数字时作为随机种子\n"
         "  TESSARO_CLOCK                 供测试用：把时钟停在该时刻（YYYY-MM-DD HH:MM:SS）\n"
         "  TESSARO_PLAN_TIMEOUT_SECONDS  等待模型给出检索词的秒数（默认 8，至多 600）\n";
}

std::string version_text() { return std::string(APP_NAME) + " " + APP_VERSION + "\n"; }

namespace {

// Parents get the default mode; the directory itself is owner-only when made here.
bool make_dirs(const std::filesystem::path& dir) {
  // The error_code overloads report failure without throwing, so get_data_dir can go on to its
  // fallback.
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // A bare name such as "data" has an empty parent, and "/" is its own parent; neither leaves
  // anything to create above it. An error in the next call is not examined, because mkdir then
  // fails as well.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  // EEXIST is let through in case another process made the directory since the first check. The
  // name may also belong to a file, which the last line turns into false.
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
  // The fallback also applies to a directory named by TESSARO_DATA_DIR, so callers have to use the
  // returned path and not the variable.
  if (make_dirs(candidate)) return candidate;
  std::filesystem::path fallback = user_home_dir() / "Tessaro";
  if (make_dirs(fallback)) return fallback;
  throw std::runtime_error("cannot create data directory " + candidate.string() + " or " + fallback.string());
}

double head_timeout_seconds(double fallback) {
  static constexpr char kEnv[] = "TESSARO_HEAD_TIMEOUT_SECONDS";
  const char* env = std::getenv(kEnv);
  if (!env || !*env) return fallback;
  const std::string_view text(env);
  double seconds = 0;
  // from_chars ignores the locale and accepts neither leading blanks nor a "+". It stops at the
  // first character that does not fit, so "2s" yields 2 with `end` before the "s", which the check
  // below refuses.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The upper bound keeps the deadline's arithmetic far from overflow; NaN fails both tests.
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds > 0 && seconds <= 86400))
    throw std::runtime_error(std::string(kEnv) + " must be a number of seconds above 0 and at most 86400, not \"" +
                             std::string(text) + "\"");
  return seconds;
}

AccessToken take_access_token() {
  if (const char* env = std::getenv(kTokenEnv); env && *env) {
    // Copied before unsetenv, since env points into the environment itself. A malformed token
    // throws before the removal and stays set.
    std::string token = env;
    if (!well_formed_token(token))
      throw std::runtime_error(std::string(kTokenEnv) + " must be 16 to 256 of A-Z, a-z, 0-9, '-' and '_'");
    ::unsetenv(kTokenEnv);
    return {token, false};
  }
  return {make_access_token(), true};
}

std::string banner(int port, const std::filesystem::path& data_dir, BannerToken shown, std::string_view token) {
  // The parentheses matter: with braces this would be a string of two characters.
  const std::string rule(56, '=');
  // The token is used for made_here alone; with the other kinds it is ignored, even when passed.
  const std::string address = shown == BannerToken::made_here ? tokenised_url(port, token)
                                                              : "http://127.0.0.1:" + std::to_string(port);
  std::string out = rule + "\nVeltora · 本地服务器已启动\n请打开浏览器访问：  " + address + "\n数据目录（课程/教材库）：" +
                    data_dir.string() + "\n按 Ctrl+C 停止\n";
  if (shown == BannerToken::off) out += "[warn] 访问令牌检查已关闭（--no-token）：本机的任何程序和用户都能读取、修改和删除你的课程\n";
  return out + rule + "\n";
}

}  // namespace tessaro::app
