// Sorting, index utilities and the uniform stream of the sampling method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {
namespace {

// Copies an IVec into a std::vector so gtest can compare and print it and std::sort can run over a
// permutation.
std::vector<int> as_std(const IVec& v) { return {v.begin(), v.end()}; }

// Keys are taken by value, so whatever the kernel does to them stays local; ier starts at -5 so
// the check proves the kernel wrote it.
IVec kernel_perm(std::vector<double> keys, int kflag) {
  IVec perm(static_cast<int>(keys.size()));
  int ier = -5;
  sort_real_perm_kernel(keys.data(), static_cast<int>(keys.size()), perm.data(), kflag, ier);
  EXPECT_EQ(ier, 0);
  return perm;
}

// For each prefix length, sort_real_perm_first must match the full sort in its first count
// entries, even inside runs of ties, and its whole output must still hold each index once.
TEST(SnobSort, FirstEntriesAreThoseOfTheFullSortTiesIncluded) {
  // Keys with few distinct values (long runs of ties, whose order the kernel scrambles), with a
  // NaN among them, and all equal; every prefix length.
  std::mt19937 gen(7);
  // The all-equal set of 40 is the extreme tie case, and the three random sets of 300 draw from 2,
  // 5 and 30 values.
  std::vector<std::vector<double>> key_sets = {std::vector<double>(40, 3.0)};
  for (int distinct : {2, 5, 30}) {
    std::vector<double> keys(300);
    // gen() % distinct gives integer keys 0..distinct-1; with distinct 2, roughly half of the 300
    // keys tie at 0.
    for (double& k : keys) k = static_cast<double>(gen() % static_cast<unsigned>(distinct));
    key_sets.push_back(keys);
  }
  // Only the last set, the one with 30 values, gets a NaN, at 0-based position 17.
  key_sets.back()[17] = NAN;
  for (const auto& keys : key_sets) {
    DVec a(static_cast<int>(keys.size()));
    // DVec is 1-based, so a(i) takes keys[i - 1].
    for (int i = 1; i <= a.size(); ++i) a(i) = keys[static_cast<std::size_t>(i - 1)];
    IVec full, first;
    sort_real_perm(a, full);
    for (int count = 1; count <= a.size(); ++count) {
      sort_real_perm_first(a, count, first);
      ASSERT_EQ(first.size(), a.size());
      for (int i = 1; i <= count; ++i) ASSERT_EQ(first(i), full(i)) << "count " << count << " entry " << i;
      // Sorting a copy and finding exactly 1..n proves every index appears once, including past
      // count.
      std::vector<int> all = as_std(first);
      std::sort(all.begin(), all.end());
      for (int i = 1; i <= a.size(); ++i) ASSERT_EQ(all[static_cast<std::size_t>(i - 1)], i);
    }
  }
}

// The exact permutations pin the kernel's handling of ties. For example, six equal keys give
// 1,5,4,3,2,6 rather than the identity. With kflag 1, {3,1,2} gives 2,3,1, which reads keys 1,2,3;
// with kflag -1 it gives 1,3,2, which reads 3,2,1.
TEST(SnobSort, PermutationsOfTheKernel) {
  struct Case {
    std::vector<double> keys;
    int kflag;
    std::vector<int> perm;
  } cases[] = {
      {{3, 1, 2}, 1, {2, 3, 1}},
      {{3, 1, 2}, -1, {1, 3, 2}},
      {{2, 1, 2, 1}, 1, {2, 4, 3, 1}},
      {{7, 7, 7, 7, 7, 7}, 1, {1, 5, 4, 3, 2, 6}},
      {{5, 5}, 1, {1, 2}},
      {{4}, -2, {1}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, -1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_std(kernel_perm(c.keys, c.kflag)), c.perm) << "kflag " << c.kflag;
  }
}

// The same keys, mod 7 so ties abound, are given to the int and double kernels, which must return
// identical permutations at every size.
TEST(SnobSort, IntegerKernelAgreesOnSmallSegments) {
  std::mt19937 gen(7);
  for (int n : {1, 2, 3, 10, 100, 1000}) {
    std::vector<int> ik(static_cast<std::size_t>(n));
    std::vector<double> rk(ik.size());
    // rk[i] receives the same int converted to double, so both kernels see equal keys.
    for (std::size_t i = 0; i < ik.size(); ++i) rk[i] = ik[i] = static_cast<int>(gen() % 7);
    IVec pi(n), pr(n);
    int ier = 0;
    sort_int_perm_kernel(ik.data(), n, pi.data(), 1, ier);
    sort_real_perm_kernel(rk.data(), n, pr.data(), 1, ier);
    EXPECT_EQ(as_std(pi), as_std(pr)) << n;
  }
}

// sort_real_perm must leave a unchanged and return a permutation of 1..n; when asked, it also
// fills sorted with a(perm(i)) in ascending order.
TEST(SnobSort, RandomKeysComeOutOrderedWithAPermutation) {
  std::mt19937 gen(3);
  for (int n : {2, 5, 17, 400, 5000}) {
    DVec a(n);
    // Keys run from -25 to 24, so ties are frequent at sizes 400 and 5000.
    for (int i = 1; i <= n; ++i) a(i) = static_cast<double>(gen() % 50) - 25.0;
    const DVec before = a;
    IVec perm;
    DVec sorted;
    sort_real_perm(a, perm, &sorted);
    EXPECT_EQ(a, before);
    std::vector<int> seen(static_cast<std::size_t>(n), 0);
    for (int i = 1; i <= n; ++i) {
      ASSERT_GE(perm(i), 1);
      ASSERT_LE(perm(i), n);
      ++seen[static_cast<std::size_t>(perm(i) - 1)];
      EXPECT_EQ(sorted(i), a(perm(i)));
      if (i > 1) {
        EXPECT_LE(sorted(i - 1), sorted(i));
      }
    }
    for (int s : seen) EXPECT_EQ(s, 1);
    IVec perm2;
    // Leaving out the sorted output must not change the permutation, ties included.
    sort_real_perm(a, perm2);
    EXPECT_EQ(perm2, perm);
  }
}

// With kflag -2 the kernel rearranges the keys themselves into descending order. memcmp compares
// raw bits, so 0.0 and -0.0, which compare equal, must each land exactly where perm says.
TEST(SnobSort, DescendingRearrangementKeepsEveryBit) {
  std::vector<double> x = {0.0, -0.0, 3.5, -1e-300, 2.0};
  std::vector<double> copy = x;
  IVec perm(5);
  int ier = 0;
  sort_real_perm_kernel(x.data(), 5, perm.data(), -2, ier);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(std::memcmp(&x[static_cast<std::size_t>(i - 1)], &copy[static_cast<std::size_t>(perm(i) - 1)], 8), 0);
    if (i > 1) {
      EXPECT_GE(x[static_cast<std::size_t>(i - 2)], x[static_cast<std::size_t>(i - 1)]);
    }
  }
}

// NaN compares false with everything, so only the permutation property is checked, not the order.
TEST(SnobSort, NaNKeysStayInsideTheArray) {
  DVec a{3, NAN, 1, NAN, 2, 0, NAN};
  IVec perm;
  sort_real_perm(a, perm);
  std::vector<int> p = as_std(perm);
  std::sort(p.begin(), p.end());
  EXPECT_EQ(p, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// Empty input must shrink the outputs to size 0, whatever they held before.
TEST(SnobSort, EmptyWrappers) {
  IVec perm{1, 2};
  DVec sorted{1.0};
  sort_real_perm(DVec(), perm, &sorted);
  EXPECT_EQ(perm.size(), 0);
  EXPECT_EQ(sorted.size(), 0);
  IVec ip{4};
  sort_int_perm(IVec(), ip);
  EXPECT_EQ(ip.size(), 0);
}

// snob_unique sorts and drops duplicates. 0.0 and -0.0 count as one value, while NaN never equals
// itself, so {NaN, 1, NaN} keeps three entries.
TEST(SnobSort, UniqueFindTrueAndStd) {
  DVec u;
  snob_unique(DVec{2, 1, 2, 3, 1}, u);
  EXPECT_EQ(u, (DVec{1, 2, 3}));
  snob_unique(DVec(), u);
  EXPECT_EQ(u.size(), 0);
  snob_unique(DVec{0.0, -0.0, 1.0}, u);
  ASSERT_EQ(u.size(), 2);
  // Only u(2) is checked, since which of the two zeros stays in u(1) is not fixed.
  EXPECT_EQ(u(2), 1.0);
  snob_unique(DVec{NAN, 1.0, NAN}, u);
  EXPECT_EQ(u.size(), 3);

  IVec idx;
  find_true(Vec<unsigned char>{0, 1, 1, 0, 1}, idx);
  EXPECT_EQ(idx, (IVec{2, 3, 5}));
  find_true(Vec<unsigned char>{0, 2, 0}, idx);  // true is the lowest bit
  EXPECT_EQ(idx.size(), 0);

  // Mean 2.5, squared deviations summing to 5, divided by n - 1 = 3.
  EXPECT_DOUBLE_EQ(sample_std(DVec{1, 2, 3, 4}), std::sqrt(5.0 / 3.0));
  // A single value leaves n - 1 = 0, so the result is NaN.
  EXPECT_TRUE(std::isnan(sample_std(DVec{4})));
}

// Two multiplicative congruential generators are stepped beside snob_uniform, and each draw must
// equal their difference, lifted when below 1 and then scaled, bit for bit, for 100000 draws,
// always strictly inside (0, 1).
TEST(SnobUniform, StreamFromItsFixedStart) {
  // Reference: the two multiplicative generators in 64-bit arithmetic.
  std::int64_t s1 = 2147483562, s2 = 2147483398;
  snob_uniform_reset();
  EXPECT_EQ(snob_uniform(), 3.920868194323862e-07);
  snob_uniform_reset();
  for (int k = 0; k < 100000; ++k) {
    s1 = s1 * 40014 % 2147483563;
    s2 = s2 * 40692 % 2147483399;
    std::int64_t z = s1 - s2;
    // Lifting by 2147483562 keeps z at least 1, so no draw is ever 0.
    if (z < 1) z += 2147483562;
    const double r = snob_uniform();
    ASSERT_EQ(r, static_cast<double>(z) * 4.65661305739176e-10) << k;
    ASSERT_GT(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
  // After snob_fixed_seed the seeds are 1 and 2. One step gives 40014 and 81384, whose difference
  // -41370 is below 1 and so is lifted by 2147483562.
  snob_fixed_seed();
  s1 = 1 * 40014 % 2147483563;
  s2 = 2 * 40692 % 2147483399;
  EXPECT_EQ(snob_uniform(), static_cast<double>(s1 - s2 + 2147483562) * 4.65661305739176e-10);
  // Resetting again leaves the stream at its fixed start for later tests.
  snob_uniform_reset();
}

}  // namespace
}  // namespace trv::snob
