/*
 * Shifts the current time by 86,400 seconds per day, then takes the local date; negative offsets
 * give past days.
 */
#include "tests/support/local_day.h"

#include <ctime>

namespace tessaro::testing {

std::string local_day(int offset_days) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(offset_days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace tessaro::testing
