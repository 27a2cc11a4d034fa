#include "launcher/cli.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace tessaro::launcher {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<long long> parse_whole_number(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  // Accumulate as a negative number so that LLONG_MIN fits.
  long long value = 0;
  char previous = 0;
  for (char c : text) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      int digit = c - '0';
      if (value < (LLONG_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  if (!negative) {
    if (value == LLONG_MIN) return std::nullopt;
    value = -value;
  }
  return value;
}

LauncherOptions parse_args(const std::vector<std::string>& args) {
  LauncherOptions options;
  options.server_only = std::find(args.begin(), args.end(), "--server-only") != args.end();
  options.multi = std::find(args.begin(), args.end(), "--multi") != args.end();
  auto flag = std::find(args.begin(), args.end(), "--port");
  if (flag != args.end() && flag + 1 != args.end()) {
    const std::string& text = *(flag + 1);
    auto value = parse_whole_number(text);
    if (!value || *value < INT_MIN || *value > INT_MAX) {
      throw std::invalid_argument("--port 的值不是有效的整数：'" + text + "'");
    }
    options.port = static_cast<int>(*value);
  }
  return options;
}

}  // namespace tessaro::launcher
