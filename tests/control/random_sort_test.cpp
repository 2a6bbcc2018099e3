#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "util/random.h"
#include "util/sort.h"

namespace trv {
namespace {

constexpr double kScale = 0x1p-31;

class Random : public ::testing::Test {
 protected:
  void SetUp() override { rand_reset_states(); }
  void TearDown() override { rand_reset_states(); }
};

TEST_F(Random, SequenceFromSeedAndReset) {
  EXPECT_EQ(rand_mcg(1), 65539 * kScale);
  EXPECT_EQ(rand_mcg(1), 393225 * kScale);  // 65539^2 mod 2^31
  EXPECT_EQ(rand_mcg(1, true), 65539 * kScale);
  EXPECT_EQ(rand_mcg(12345), 393225 * kScale);  // a running state ignores the seed
}

TEST_F(Random, DefaultSeedSequence) {
  const double want[] = {316517905, 1722419763, 1043406489, 1496079307, 1733301089};
  for (double w : want) EXPECT_EQ(rand_mcg(19631963), w * kScale);
}

TEST_F(Random, SecondGeneratorHasItsOwnState) {
  EXPECT_EQ(rand_mcg(1), 65539 * kScale);
  EXPECT_EQ(rand_mcg2(7), (7 * 65539) * kScale);
  EXPECT_EQ(rand_mcg2(7), ((7LL * 65539 * 65539) & 0x7fffffff) * kScale);
  EXPECT_EQ(rand_mcg(1), 393225 * kScale);
}

TEST_F(Random, ZeroAndNegativeSeeds) {
  EXPECT_EQ(rand_mcg(0), 0.0);
  EXPECT_EQ(rand_mcg(0), 0.0);  // the state stays 0 and restarts from the seed
  EXPECT_EQ(rand_mcg(-1, true), 2147418109 * kScale);  // 32-bit wrap, low 31 bits
  EXPECT_EQ(rand_mcg2(INT_MIN), 0.0);
}

using RealSort = void (*)(const double*, int*, int, int&);
using IntSort = void (*)(const int*, int*, int, int&);
constexpr RealSort real_desc = qsort_real_desc, real_asc = qsort_real_asc;
constexpr IntSort int_desc = qsort_int_desc, int_asc = qsort_int_asc;

std::vector<int> iota_index(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 1);
  return v;
}

// The permutations of the kernel are part of what callers see.
TEST(IndexSort, PermutationsOfEqualAndSmallKeys) {
  struct Case {
    std::vector<double> key;
    bool ascending;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{5, 5, 5, 5}, false, {1, 3, 2, 4}},
      {{5, 5, 5, 5, 5, 5, 5}, false, {1, 6, 5, 4, 3, 2, 7}},
      {{5, 5, 5, 5}, true, {1, 3, 2, 4}},
      {{5, 5, 5, 5, 5, 5, 5}, true, {1, 6, 5, 4, 3, 2, 7}},
      {{3, 1, 2}, true, {2, 3, 1}},
      {{3, 1, 2}, false, {1, 3, 2}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.key.size());
    std::vector<int> idx = iota_index(n);
    int status = -1;
    (c.ascending ? real_asc : real_desc)(c.key.data(), idx.data(), n, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(idx, c.want);
    std::vector<int> ikey(c.key.begin(), c.key.end());
    idx = iota_index(n);
    (c.ascending ? int_asc : int_desc)(ikey.data(), idx.data(), n, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(idx, c.want);
  }
}

TEST(IndexSort, ShortVectorsUntouched) {
  const double key[] = {2.0};
  int idx[] = {7, 9};  // even entries that are no positions stay as they are
  int status = -1;
  qsort_real_desc(key, idx, 1, status);
  EXPECT_EQ(status, 0);
  qsort_real_asc(key, idx, 0, status);
  EXPECT_EQ(status, 0);
  qsort_int_asc(nullptr, idx, -3, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(idx[0], 7);
  EXPECT_EQ(idx[1], 9);
}

// Ascending sorts give the descending kernel's permutation on the negated keys, and order the
// keys; the integer one also for the most negative integer, which has no negation.
TEST(IndexSort, AscendingIsDescendingOnNegatedKeys) {
  std::vector<int> ik(500);
  std::vector<double> rk(500);
  unsigned s = 12345;
  for (std::size_t i = 0; i < ik.size(); ++i) {
    s = s * 1103515245u + 12345u;
    ik[i] = static_cast<int>((s >> 16) % 41) - 20;  // many equal keys
    rk[i] = ik[i] * 0.25;
  }
  std::vector<int> neg_i(ik.size());
  std::vector<double> neg_r(rk.size());
  for (std::size_t i = 0; i < ik.size(); ++i) {
    neg_i[i] = -ik[i];
    neg_r[i] = -rk[i];
  }
  const int n = static_cast<int>(ik.size());
  int status = 0;
  std::vector<int> a = iota_index(n), b = iota_index(n), c = iota_index(n), d = iota_index(n);
  qsort_int_asc(ik.data(), a.data(), n, status);
  qsort_int_desc(neg_i.data(), b.data(), n, status);
  qsort_real_asc(rk.data(), c.data(), n, status);
  qsort_real_desc(neg_r.data(), d.data(), n, status);
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, d);
  EXPECT_EQ(a, c);
  for (int p = 1; p < n; ++p) EXPECT_LE(ik[a[p - 1] - 1], ik[a[p] - 1]);

  const int extremes[] = {0, INT_MIN, INT_MAX, -1, INT_MIN, 5};
  std::vector<int> e = iota_index(6);
  qsort_int_asc(extremes, e.data(), 6, status);
  EXPECT_EQ(extremes[e[0] - 1], INT_MIN);
  EXPECT_EQ(extremes[e[1] - 1], INT_MIN);
  EXPECT_EQ(extremes[e[5] - 1], INT_MAX);
  for (int p = 1; p < 6; ++p) EXPECT_LE(extremes[e[p - 1] - 1], extremes[e[p] - 1]);
}

// With NaN keys the median of three no longer guarantees the sentinels the scans rely on; the
// scans must stay inside the vector (checked by the address sanitizer on exact-size vectors).
TEST(IndexSort, NaNKeysStayInBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::vector<double>> keys = {{nan, 1, 2}, {2, 1, nan}, {nan, nan, nan}, {1, nan, 2, nan, 3}};
  unsigned s = 99;
  for (int t = 0; t < 200; ++t) {
    std::vector<double> k(static_cast<std::size_t>(2 + t % 37));
    for (double& v : k) {
      s = s * 1103515245u + 12345u;
      const unsigned r = (s >> 16) % 10;
      v = r < 3 ? nan : static_cast<double>(r);
    }
    keys.push_back(k);
  }
  for (const auto& k : keys) {
    const int n = static_cast<int>(k.size());
    for (RealSort sort : {real_desc, real_asc}) {
      std::vector<int> idx = iota_index(n);
      int status = -1;
      sort(k.data(), idx.data(), n, status);
      EXPECT_EQ(status, 0);
      std::vector<int> sorted = idx;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, iota_index(n));  // still a permutation
    }
  }
}

TEST(IndexSort, TrackedArraysAndStackFailure) {
  Array1<double> key;
  Array1<int> idx;
  ASSERT_EQ(trv_mem_ensure_r8(key, 4), 0);
  ASSERT_EQ(trv_mem_ensure_i4(idx, 4), 0);
  for (int i = 1; i <= 4; ++i) {
    key(i) = i;
    idx(i) = i;
  }
  int status = -1;
  qsort_real_desc(key, idx, 4, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<int>(idx.begin(), idx.end()), (std::vector<int>{4, 3, 2, 1}));

  // A stack that cannot grow: status 1, the index vector untouched.
  sort_release();
  const double before = trv_mem_total;
  trv_mem_limit[2] = 0;  // integer arrays: no size above 0 MB
  qsort_real_asc(key, idx, 4, status);
  trv_mem_reset_limits();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::vector<int>(idx.begin(), idx.end()), (std::vector<int>{4, 3, 2, 1}));
  EXPECT_DOUBLE_EQ(trv_mem_total, before);

  // The stacks are counted while they exist and given back by the release.
  qsort_real_asc(key, idx, 4, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::vector<int>(idx.begin(), idx.end()), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(trv_mem_total, before + 2 * 4 * 4 / 1048576.0);
  sort_release();
  EXPECT_DOUBLE_EQ(trv_mem_total, before);
}

}  // namespace
}  // namespace trv
