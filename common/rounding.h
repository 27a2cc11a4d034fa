#pragma once
// Rounding to decimal places, as the answers print their figures.

namespace tessaro {

// `x` rounded to `places` decimal places: of the numbers with that many decimals, the
// one nearest to the exact binary value of `x`, an exact tie going to the even digit,
// read back as the nearest double. So 0.25 gives 0.2 at one place (an exact tie), while
// 1.45 gives 1.4 (its binary value lies below the half). Infinities and NaN come back
// as they are. REQUIRES: 0 <= places <= 30.
double round_places(double x, int places);

}  // namespace tessaro
