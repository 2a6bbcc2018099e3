// The Faure sequence against the values of its definition and an independent closed form.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/random.h"
#include "sampling/faure.h"

namespace trv {
namespace {

struct FaureFresh : ::testing::Test {
  void SetUp() override { trv_faure_release(); }
  void TearDown() override { trv_faure_release(); }
};

std::vector<double> next_point(int d) {
  std::vector<double> x(static_cast<std::size_t>(d), -1.0);
  trv_faure_next_point(x.data());
  return x;
}

// Coordinate c (1-based) of the Faure point of seed n in base b, from the closed form of the
// c-1st power of the Pascal matrix: y_j = sum_{i >= j} C(i, j) (c-1)^(i-j) a_i mod b.
double closed_form(std::int64_t n, int b, int c) {
  std::vector<std::int64_t> a;
  for (std::int64_t m = n; m > 0; m /= b) a.push_back(m % b);
  const std::size_t t = a.size();
  double x = 0.0, w = 1.0;
  for (std::size_t j = 0; j < t; ++j) {
    std::int64_t y = 0;
    std::int64_t binom = 1;  // C(i, j) mod b, i from j up
    std::int64_t power = 1;  // (c-1)^(i-j) mod b
    for (std::size_t i = j; i < t; ++i) {
      if (i > j) {
        // C(i, j) = C(i-1, j) * i / (i-j): kept exact below b^... by recomputing from scratch.
        std::int64_t cb = 1;
        for (std::size_t k = 0; k < j; ++k) cb = cb * static_cast<std::int64_t>(i - k) / static_cast<std::int64_t>(k + 1);
        binom = cb % b;
        power = power * (c - 1) % b;
      }
      y = (y + binom * power % b * a[i]) % b;
    }
    w /= b;
    x += static_cast<double>(y) * w;
  }
  return x;
}

TEST(FaureBase, SmallestPrimeNotBelowTheDimension) {
  const int cases[][2] = {{1, 2}, {2, 2},   {3, 3},   {4, 5},   {5, 5},       {6, 7},      {7, 7},
                          {8, 11}, {11, 11}, {12, 13}, {13, 13}, {3497860, 3497861}, {2000000000, 3497861}};
  for (const auto& c : cases) EXPECT_EQ(faure_prime_base(c[0]), c[1]) << c[0];
  EXPECT_EQ(faure_ilog(15, 2), 3);
  EXPECT_EQ(faure_ilog(16, 2), 4);
  EXPECT_EQ(faure_ilog(1, 2), 0);
  EXPECT_EQ(faure_ilog(2147483647, 2), 30);
  EXPECT_EQ(faure_ilog(2147483647, 3497861), 1);
}

TEST_F(FaureFresh, VanDerCorputInOneDimension) {
  ASSERT_FALSE(trv_faure_start(1));
  for (double v : {0.5, 0.25, 0.75, 0.125, 0.625, 0.375, 0.875}) EXPECT_EQ(next_point(1)[0], v);
}

TEST_F(FaureFresh, FirstPointsOfTheDefinition) {
  ASSERT_FALSE(trv_faure_start(2));
  const double two[3][2] = {{0.03125, 0.53125}, {0.53125, 0.03125}, {0.28125, 0.28125}};
  for (const auto& p : two) {
    const auto x = next_point(2);
    EXPECT_EQ(x[0], p[0]);
    EXPECT_EQ(x[1], p[1]);
  }
  ASSERT_FALSE(trv_faure_start(3));
  auto x = next_point(3);
  EXPECT_DOUBLE_EQ(x[0], 1.0 / 243.0);
  EXPECT_DOUBLE_EQ(x[1], 112.0 / 243.0);
  ASSERT_FALSE(trv_faure_start(5));
  EXPECT_DOUBLE_EQ(next_point(5)[0], 0.00032);
  // Bases of 11 and above start at seed 9999, not base^4 - 1.
  ASSERT_FALSE(trv_faure_start(8));
  EXPECT_DOUBLE_EQ(next_point(8)[0], closed_form(10000, 11, 1));
}

TEST_F(FaureFresh, SixteenPointsInTwoDimensionsFormANet) {
  // The first 16 points (seeds 16..31) form a (0,4,2)-net in base 2: every box of area 1/16 with
  // sides 2^-a and 2^-(4-a) holds exactly one point.
  ASSERT_FALSE(trv_faure_start(2));
  std::vector<std::vector<double>> pts;
  for (int i = 0; i < 16; ++i) pts.push_back(next_point(2));
  for (int a = 0; a <= 4; ++a) {
    const int nx = 1 << a, ny = 1 << (4 - a);
    std::vector<int> count(16, 0);
    for (const auto& p : pts) ++count[static_cast<int>(p[0] * nx) * ny + static_cast<int>(p[1] * ny)];
    for (int c : count) EXPECT_EQ(c, 1) << "a = " << a;
  }
}

TEST_F(FaureFresh, AgreesWithTheClosedFormAcrossGrowthOfTheDigits) {
  // Base 2 passes seed 2048, where the digit arrays grow beyond the 11 positions of the start.
  const int dims[] = {2, 3, 4, 7, 12};
  for (int d : dims) {
    ASSERT_FALSE(trv_faure_start(d));
    const int b = faure_prime_base(d);
    const int m = b < 10 ? b : 10;
    const std::int64_t first = static_cast<std::int64_t>(m) * m * m * m;
    const int count = d == 2 ? 2100 : 400;
    for (int i = 0; i < count; ++i) {
      const auto x = next_point(d);
      for (int c = 1; c <= d; ++c)
        ASSERT_DOUBLE_EQ(x[static_cast<std::size_t>(c - 1)], closed_form(first + i, b, c))
            << "d " << d << " point " << i + 1 << " coordinate " << c;
    }
  }
}

TEST_F(FaureFresh, NotStartedWritesNothingAndRestartsFromItsFirstPoint) {
  EXPECT_EQ(trv_faure_dimension(), -1);
  EXPECT_EQ(next_point(2)[0], -1.0);
  EXPECT_TRUE(trv_faure_start(0));
  EXPECT_EQ(next_point(2)[0], -1.0);
  ASSERT_FALSE(trv_faure_start(2));
  const auto first = next_point(2);
  next_point(2);
  ASSERT_FALSE(trv_faure_start(2));
  EXPECT_EQ(next_point(2), first);
  // After the release the sequence is unstarted: nothing is drawn from freed arrays.
  trv_faure_release();
  EXPECT_EQ(trv_faure_dimension(), -1);
  EXPECT_EQ(next_point(2)[0], -1.0);
  ASSERT_FALSE(trv_faure_start(2));
  EXPECT_EQ(next_point(2), first);
}

}  // namespace
}  // namespace trv
