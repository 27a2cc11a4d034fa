#pragma once
// The local date a number of days from now, "YYYY-MM-DD": the day the server calls today
// (the date part of its timestamps), for tests and benchmarks of what falls due when.
#include <string>

namespace tessaro::testing {

std::string local_day(int offset_days = 0);

}  // namespace tessaro::testing
