#include "launcher/cli.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "common/app_info.h"
#include "common/int_text.h"

namespace tessaro::launcher {

LauncherOptions parse_args(const std::vector<std::string>& args) {
  LauncherOptions options;
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  options.server_only = has("--server-only");
  options.multi = has("--multi");
  options.help = has("--help");
  options.version = has("--version");
  auto flag = std::find(args.begin(), args.end(), "--port");
  // A "--port" at the very end has no value and is treated as if it were absent.
  auto value = flag != args.end() && flag + 1 != args.end() ? flag + 1 : args.end();
  if (value != args.end()) {
    auto number = read_int(*value, Digits::ascii);
    // Checked before the cast, so 99999999999 is refused rather than cut down to some other port.
    if (!number || *number < INT_MIN || *number > INT_MAX) {
      throw std::invalid_argument("--port 的值不是有效的整数：'" + *value + "'");
    }
    options.port = static_cast<int>(*number);
  }
  for (std::size_t i = 0; i < args.size() && !options.bundle; ++i) {
    // In "--port 9001 a.tutorbundle" the 9001 is passed over and a.tutorbundle is taken; without
    // this test the port would become the bundle.
    bool port_value = i > 0 && args[i - 1] == "--port";  // of any "--port", counted or not
    if (!port_value && !args[i].empty() && !args[i].starts_with("-")) options.bundle = args[i];
  }
  return options;
}

std::string usage_text() {
  return std::string("用法：tessaro [选项] [课程包.tutorbundle]\n") + APP_NAME +
         " 桌面程序：启动本地服务，并在窗口中打开学习界面。\n"
         "给出课程包时，启动后导入它；若已有实例在运行，则交给该实例导入。\n"
         "\n"
         "选项：\n"
         "  --server-only  不打开窗口，只运行本地服务，按 Ctrl+C 停止\n"
         "  --multi        不检查是否已有实例在运行\n"
         "  --port N       本地服务使用端口 N（默认由系统分配空闲端口）\n"
         "  --help         显示本说明后退出\n"
         "  --version      显示名称和版本后退出\n"
         "\n"
         "环境变量：\n"
         "  TESSARO_DATA_DIR  数据目录；设置后不再询问，也不读取已保存的选择\n"
         "  XDG_DATA_HOME     新安装时，默认数据目录与启动器状态目录放在其下（已有的目录不变）\n"
         "  XDG_RUNTIME_DIR   单实例锁与交接文件所在目录；须为当前用户独有（权限 0700），否则放在启动器状态目录\n";
}

// The leading std::string makes each + a concatenation of strings.
std::string version_text() { return std::string(APP_NAME) + " " + APP_VERSION + "\n"; }

}  // namespace tessaro::launcher
