/*
 * Pins round_places to the exact binary value of its input, with real ties going to the even
 * digit, then covers zeros, huge values and non-finite ones.
 */
#include "common/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro {
namespace {

TEST(RoundPlaces, NearestToTheBinaryValueTiesToEven) {
  const struct {
    // 0.35 is stored slightly below the half and gives 0.3, 0.45 slightly above and gives 0.5;
    // 0.125 is exact, so its tie goes to 0.12.
    double x;
    int places;
    double want;
  } cases[] = {
      {2.5, 0, 2.0},       {3.5, 0, 4.0},      {-2.5, 0, -2.0},    {2.4999999999999996, 0, 2.0},
      {0.25, 1, 0.2},      {0.35, 1, 0.3},     {0.45, 1, 0.5},     {-0.05, 1, -0.1},
      {1.005, 2, 1.0},     {1.015, 2, 1.01},   {1.025, 2, 1.02},   {0.125, 2, 0.12},
      {0.00005, 4, 0.0001}, {0.00015, 4, 0.0001}, {0.03125, 4, 0.0312}, {0.99995, 4, 1.0},
      {1e300, 1, 1e300},   {-1e-300, 4, -0.0}, {123456789.123456789, 3, 123456789.123},
  };
  for (const auto& c : cases) EXPECT_EQ(round_places(c.x, c.places), c.want) << c.x << " at " << c.places;
}

TEST(RoundPlaces, SignOfZeroAndNonFiniteValuesStay) {
  // Needs signbit, since -0.0 == 0.0 would let a lost sign pass in the table above.
  EXPECT_TRUE(std::signbit(round_places(-0.04, 1)));
  EXPECT_FALSE(std::signbit(round_places(0.04, 1)));
  EXPECT_EQ(round_places(std::numeric_limits<double>::infinity(), 1), std::numeric_limits<double>::infinity());
  EXPECT_EQ(round_places(-std::numeric_limits<double>::max(), 4), -std::numeric_limits<double>::max());
  // NaN is unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(round_places(std::numeric_limits<double>::quiet_NaN(), 4)));
}

}  // namespace
}  // namespace tessaro
