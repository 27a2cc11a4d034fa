#include "launcher/cli.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "common/int_text.h"

namespace tessaro::launcher {

LauncherOptions parse_args(const std::vector<std::string>& args) {
  LauncherOptions options;
  options.server_only = std::find(args.begin(), args.end(), "--server-only") != args.end();
  options.multi = std::find(args.begin(), args.end(), "--multi") != args.end();
  auto flag = std::find(args.begin(), args.end(), "--port");
  if (flag != args.end() && flag + 1 != args.end()) {
    const std::string& text = *(flag + 1);
    auto value = read_int(text, Digits::ascii);
    if (!value || *value < INT_MIN || *value > INT_MAX) {
      throw std::invalid_argument("--port 的值不是有效的整数：'" + text + "'");
    }
    options.port = static_cast<int>(*value);
  }
  return options;
}

}  // namespace tessaro::launcher
