#include "common/rounding.h"

#include <charconv>
#include <system_error>

namespace tessaro {

double round_places(double x, int places) {
  // Fixed notation with a precision prints the exact binary value correctly rounded,
  // halves to even (printf semantics); reading it back gives the nearest double.
  char buf[400];  // the largest double has 309 integer digits
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  double out = x;
  if (r.ec == std::errc()) std::from_chars(buf, r.ptr, out);
  return out;
}

}  // namespace tessaro
