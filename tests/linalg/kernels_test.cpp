// The strided vector kernels and the guarded quotient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "linalg/kernels.h"

namespace trv {
namespace {

using Vec = std::vector<double>;

// Each case checks both the quotient and info. {1e300, 1e-10} would give 1e310, so it is clipped
// to big with info -1, while {1e-300, 1e10} underflows to 0 with info 0. A NaN operand gives +big
// whatever the sign of the other operand.
TEST(KernelsTest, SafeDivision) {
  const double big = dbig();
  struct Case {
    double a, b, result;
    int info;
  };
  const Case cases[] = {
      {1, 0, big, -1},       {-1, 0, -big, -1},      {0, 0, 0, -1},         {0, 5, 0, 0},
      {1e300, 1e-10, big, -1}, {-1e300, 1e-10, -big, -1}, {1e-300, 1e10, 0, 0}, {6, 3, 2, 0},
      {NAN, 0, big, -1},     {1, NAN, big, -1},      {-1, NAN, big, -1},
  };
  for (const Case& c : cases) {
    // Preset to 5, a value no case expects, so a call that never writes info fails.
    int info = 5;
    EXPECT_EQ(dsafe_div(c.a, c.b, info), c.result) << c.a << "/" << c.b;
    EXPECT_EQ(info, c.info) << c.a << "/" << c.b;
  }
  EXPECT_EQ(dtiny(), 2.2251e-308);
  EXPECT_EQ(big, 1.7977e307);
}

TEST(KernelsTest, LargestMagnitudes) {
  const Vec a = {1, -3, 2}, b = {1, 2e307, 5}, zero = {0, 0, 0};
  EXPECT_EQ(dvmaxabs(3, a.data(), 1), 3.0);
  EXPECT_EQ(dvmaxabs_guarded(3, a.data(), 1), 3.0);
  // 2e307 lies above dbig(), so the guarded maximum is clipped to it and the guarded index comes
  // back negated, -2.
  EXPECT_EQ(dvmaxabs_guarded(3, b.data(), 1), dbig());
  EXPECT_EQ(idmaxabs_guarded(3, a.data(), 1), 2);
  EXPECT_EQ(idmaxabs_guarded(3, b.data(), 1), -2);
  // All zeros give the first index; n = 0 gives 0.
  EXPECT_EQ(idmaxabs_guarded(3, zero.data(), 1), 1);
  EXPECT_EQ(idmaxabs_guarded(0, zero.data(), 1), 0);
  const Vec strided = {1, 99, -4, 99, 2};
  EXPECT_EQ(dvmaxabs(3, strided.data(), 2), 4.0);
  // Stride 2 visits 1, -4, 2; -4 is the second element visited but sits at array position 3, which
  // is what is returned.
  EXPECT_EQ(idmaxabs_guarded(3, strided.data(), 2), 3);  // position in the array
  const Vec s = {3, -4};
  EXPECT_DOUBLE_EQ(dvasum_sqrtn(2, s.data(), 1), 7 / std::sqrt(2.0));
}

TEST(KernelsTest, CopiesFillsProductsQuotients) {
  Vec x = {1, 2, 3}, y(3, 0.0);
  dvcopy(3, x.data(), 1, y.data(), -1);  // a negative increment walks backwards
  EXPECT_EQ(y, (Vec{3, 2, 1}));
  std::vector<std::int32_t> ix = {4, 5}, iy(4, 0);
  ivcopy(2, ix.data(), 1, iy.data(), 2);
  EXPECT_EQ(iy, (std::vector<std::int32_t>{4, 0, 5, 0}));
  ivfill(2, 7, iy.data(), 1);
  EXPECT_EQ(iy[1], 7);
  dvfill(2, 0.5, x.data(), 2);
  EXPECT_EQ(x, (Vec{0.5, 2, 0.5}));
  Vec d = {2, 4, 8}, v = {2, 4, 8};
  dvdiv(3, d.data(), 1, v.data(), 1);
  EXPECT_EQ(v, (Vec{1, 1, 1}));
  // Increment 0 reuses d[0] = 2 for every quotient.
  dvdiv(3, d.data(), 0, v.data(), 1);  // every element by d(1)
  EXPECT_EQ(v, (Vec{0.5, 0.5, 0.5}));
  Vec w = {8, 1};
  // 8 / 2 / 2 / 2 = 1; w[1] is never touched.
  dvdiv(3, d.data(), 0, w.data(), 0);  // x(1) divided three times
  EXPECT_EQ(w[0], 1.0);
  dvmul(3, d.data(), 1, v.data(), 1);
  EXPECT_EQ(v, (Vec{1, 2, 4}));
  dvmul(3, d.data(), 0, v.data(), 1);
  EXPECT_EQ(v, (Vec{2, 4, 8}));
}

TEST(KernelsTest, Pack24) {
  std::int32_t out1 = 0, out2 = 0;
  ipack24(out1, out2, 1, 2, 3);
  EXPECT_EQ(out2, (1 << 24) + 2);
  EXPECT_EQ(out1, (1 << 25) + 3);
}

}  // namespace
}  // namespace trv
