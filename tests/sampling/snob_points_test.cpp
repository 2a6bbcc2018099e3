// Merging repeated points and placing points on the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sampling/snobfit/common.h"
#include "sampling/snobfit/points.h"
#include "sampling/snob_fixture.h"

namespace trv::snob {
namespace {

TEST(SnobMerge, RepeatsBecomeOneRowWithMeanAndSpread) {
  DMat x = rows({{1, 2}, {3, 4}, {1, 2}});
  DMat f = rows({{5, 0.1, 11}, {7, 0.2, 12}, {9, 0.3, 13}});
  IVec np;
  DVec t;
  int ifail = -7;
  snob_merge_duplicates(x, f, np, t, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(x, rows({{1, 2}, {3, 4}}));
  ASSERT_EQ(f.rows(), 2);
  EXPECT_EQ(f(1, 1), 7.0);
  EXPECT_DOUBLE_EQ(f(1, 2), 2.0124611797498106);
  EXPECT_EQ(f(1, 3), 11.0);
  EXPECT_EQ(f(2, 1), 7.0);
  EXPECT_EQ(f(2, 2), 0.2);
  EXPECT_EQ(np, (IVec{2, 1}));
  EXPECT_EQ(t, (DVec{8, 0}));
}

TEST(SnobMerge, MissingValuesAndRemovedRows) {
  struct Case {
    DMat x, f;
    DMat want_x, want_f;
    IVec np;
    DVec t;
  } cases[] = {
      // values 1e100, 4, 6: mean of those present, uncertainty sqrt((0.25 + 0.25 + 2) / 2)
      {rows({{1}, {1}, {1}}), rows({{kMissing, 0.3}, {4, 0.5}, {6, 0.5}}), rows({{1}}),
       rows({{5, std::sqrt(1.25)}}), IVec{2}, DVec{2}},
      // all missing: the first row stays as it is
      {rows({{2, 2}, {2, 2}}), rows({{kMissing, 1}, {kMissing, 3}}), rows({{2, 2}}), rows({{kMissing, 1}}),
       IVec{1}, DVec{0}},
      // a row entering with the removal mark is dropped; rows closer than any resolution are kept
      {rows({{1}, {1 + 1e-12}, {5}}), rows({{1, 1}, {2, 1}, {kRemoved, 0}}), rows({{1}, {1 + 1e-12}}),
       rows({{1, 1}, {2, 1}}), IVec{1, 1}, DVec{0, 0}},
      // NaN coordinates never merge
      {rows({{NAN}, {NAN}}), rows({{1, 1}, {2, 1}}), rows({{NAN}, {NAN}}), rows({{1, 1}, {2, 1}}), IVec{1, 1},
       DVec{0, 0}},
  };
  for (auto& c : cases) {
    IVec np;
    DVec t;
    int ifail = -7;
    snob_merge_duplicates(c.x, c.f, np, t, ifail);
    EXPECT_EQ(ifail, 0);
    ASSERT_EQ(c.x.rows(), c.want_x.rows());
    for (int i = 1; i <= c.x.rows(); ++i) {
      for (int j = 1; j <= c.x.cols(); ++j) {
        if (std::isnan(c.want_x(i, j))) EXPECT_TRUE(std::isnan(c.x(i, j)));
        else EXPECT_EQ(c.x(i, j), c.want_x(i, j));
      }
      EXPECT_DOUBLE_EQ(c.f(i, 1), c.want_f(i, 1));
      EXPECT_DOUBLE_EQ(c.f(i, 2), c.want_f(i, 2));
    }
    EXPECT_EQ(np, c.np);
    EXPECT_EQ(t, c.t);
  }
}

TEST(SnobMerge, ManyRowsMergeAsEveryPairIsCompared) {
  // Rows drawn from a few values, so that repeats are many and interleaved, with -0 and 0, NaN
  // coordinates, missing values and rows entering removed; against the pairwise definition:
  // each row not yet merged gathers every later row equal to it in every coordinate.
  std::mt19937 gen(3);
  const double values[] = {0.0, -0.0, 1.0, 2.5, NAN};
  const int m = 400, n = 3;
  DMat x(m, n), f(m, 2);
  for (int i = 1; i <= m; ++i) {
    for (int c = 1; c <= n; ++c) x(i, c) = values[gen() % (c == 2 ? 5 : 4)];
    f(i, 1) = gen() % 17 == 0 ? kMissing : gen() % 23 == 0 ? kRemoved : static_cast<double>(gen() % 100);
    f(i, 2) = 0.01 * static_cast<double>(gen() % 10);
  }
  DMat want_x(0, n), want_f(0, 2);
  IVec want_np;
  DVec want_t;
  std::vector<bool> merged(m + 1, false);
  std::vector<DVec> kept_x, kept_f;
  for (int i = 1; i <= m; ++i) {
    if (merged[i] || f(i, 1) == kRemoved) continue;
    std::vector<int> group{i};
    for (int j = i + 1; j <= m; ++j) {
      bool same = f(j, 1) != kRemoved && !merged[j];
      for (int c = 1; c <= n; ++c) same = same && x(j, c) == x(i, c);
      if (same) {
        group.push_back(j);
        merged[j] = true;
      }
    }
    double sum = 0, dev = 0, unc = 0;
    int k = 0;
    for (int g : group)
      if (f(g, 1) != kMissing) sum += f(g, 1), ++k;
    DVec row = f.row(i);
    if (group.size() > 1 && k > 0) {
      for (int g : group)
        if (f(g, 1) != kMissing) dev += (f(g, 1) - sum / k) * (f(g, 1) - sum / k), unc += f(g, 2) * f(g, 2);
      row = DVec{sum / k, std::sqrt((unc + dev) / k)};
    }
    kept_x.push_back(x.row(i));
    kept_f.push_back(row);
    want_np.push_back(group.size() > 1 && k > 0 ? k : 1);
    want_t.push_back(group.size() > 1 && k > 0 ? dev : 0.0);
  }
  IVec np;
  DVec t;
  int ifail = -7;
  snob_merge_duplicates(x, f, np, t, ifail);
  EXPECT_EQ(ifail, 0);
  ASSERT_EQ(x.rows(), static_cast<int>(kept_x.size()));
  for (int i = 1; i <= x.rows(); ++i) {
    for (int c = 1; c <= n; ++c) {
      const double got = x(i, c), want = kept_x[static_cast<std::size_t>(i - 1)](c);
      EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : got == want && std::signbit(got) == std::signbit(want)) << i;
    }
    EXPECT_EQ(f.row(i), kept_f[static_cast<std::size_t>(i - 1)]) << i;
  }
  EXPECT_EQ(np, want_np);
  EXPECT_EQ(t, want_t);
}

TEST(SnobMerge, NoRows) {
  DMat x(0, 3), f(0, 3);
  IVec np{1};
  DVec t{1};
  int ifail = -7;
  snob_merge_duplicates(x, f, np, t, ifail);
  EXPECT_EQ(ifail, 0);
  EXPECT_EQ(x.rows(), 0);
  EXPECT_EQ(x.cols(), 3);
  EXPECT_EQ(np.size(), 0);
  EXPECT_EQ(t.size(), 0);
}

TEST(SnobGrid, ClipRoundAndStepBack) {
  struct Case {
    double x, u, v, dx, want;
  } cases[] = {
      {0.5, 0, 3, 1, 1},        // half away from zero
      {2.4, 0, 3, 1, 2},
      {5, 0, 3, 1, 3},          // clipped, then on the grid
      {-0.5, -3, 3, 1, -1},
      {0.1, 0.25, 1.75, 1, 1},  // clipped to 0.25, rounds to 0, steps up
      {1.7, 0.25, 1.75, 1, 1},  // rounds to 2, steps down
      {0.3, 0.2, 0.4, 1, 0},    // up to 1, then down to 0: outside the box, as it stands
      {NAN, 2, 4, 1, 2},        // NaN becomes the lower bound
      // beyond 2^31 steps of the grid: the rounding stays exact in doubles
      {10000.05, 1e4, 1e4 + 0.1, 1e-6, std::round(10000.05 / 1e-6) * 1e-6},
      {3e9 + 0.5, 0, 4e9, 1, 3e9 + 1},
  };
  for (const auto& c : cases) {
    DVec xr{99, 99};
    snob_round_to_grid(DVec{c.x}, DVec{c.u}, DVec{c.v}, DVec{c.dx}, xr);
    ASSERT_EQ(xr.size(), 1);
    EXPECT_EQ(xr(1), c.want) << c.x << " in [" << c.u << ", " << c.v << "] dx " << c.dx;
  }
  DVec xr;
  snob_round_to_grid(DVec{10000.05}, DVec{1e4}, DVec{1e4 + 0.1}, DVec{1e-6}, xr);
  EXPECT_NEAR(xr(1), 10000.05, 1e-6);
}

}  // namespace
}  // namespace trv::snob
