#include "util/arrays.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

// A request that cannot be met must come back as -1 under the address sanitizer too, instead
// of the sanitizer ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace trv {
namespace {

constexpr double kMB = 1048576.0;

// Each test starts from a known count and limits, and must give back what it took.
class Tracked : public ::testing::Test {
 protected:
  void SetUp() override {
    trv_mem_reset_limits();
    start_ = trv_mem_total;
  }
  void TearDown() override { trv_mem_reset_limits(); }
  double grown() const { return trv_mem_total - start_; }
  double start_ = 0;
};

TEST(TrackedMemory, StartsAtItsStatedValue) {
  EXPECT_DOUBLE_EQ(trv_mem_total, 0.579396);
  for (int l : trv_mem_limit) EXPECT_EQ(l, -1);
}

// One 1-D array of doubles through a sequence of operations: the result, the extent and the
// running total (in elements of 8 bytes added since the start) after each.
TEST_F(Tracked, OperationTable) {
  enum Op { Ensure, Resize, Zero, Free };
  struct Step {
    Op op;
    std::int64_t n;
    int result;
    int extent;
    double counted;  // elements counted in trv_mem_total
  };
  const Step steps[] = {
      {Ensure, 0, 0, 1, 1},     // 0 gives one element
      {Ensure, -1, -1, 1, 1},   // negative: refused, unchanged
      {Ensure, 10, 0, 10, 10},  // grows: old storage released first
      {Ensure, 4, 0, 10, 10},   // smaller: nothing changes
      {Resize, 10, 0, 10, 10},  // same size: nothing
      {Resize, 4, 0, 4, 10},    // shrink: the total never goes down in a resize
      {Resize, 10, 0, 10, 16},  // grow from 4 to 10 adds 6 elements
      {Resize, -2, -1, 10, 16},
      {Zero, 3, 0, 3, 9},       // exact size: frees 10, ensures 3
      {Zero, 3, 0, 3, 9},
      {Free, 0, 0, 0, 6},       // frees 3; the 6 a resize shrank by stay counted
      {Free, 0, 0, 0, 6},       // a second free changes nothing
      {Resize, 5, 0, 5, 11},    // resize of an unallocated array allocates
  };
  Array1<double> a;
  int row = 0;
  for (const auto& s : steps) {
    ++row;
    int r = 0;
    switch (s.op) {
      case Ensure: r = trv_mem_ensure_r8(a, s.n); break;
      case Resize: r = trv_mem_resize_r8(a, s.n); break;
      case Zero: r = trv_mem_zero(a, s.n); break;
      case Free: trv_mem_free(a); break;
    }
    EXPECT_EQ(r, s.result) << "step " << row;
    EXPECT_EQ(trv_mem_extent_r8(a), s.extent) << "step " << row;
    EXPECT_EQ(a.allocated(), s.extent > 0) << "step " << row;
    EXPECT_NEAR(grown(), s.counted * 8 / kMB, 1e-12) << "step " << row;
  }
  trv_mem_free(a);
  trv_mem_total -= 6 * 8 / kMB;  // give back what the shrink left counted
}

TEST_F(Tracked, ContentsKeptOrDropped) {
  Array1<int> a;
  ASSERT_EQ(trv_mem_ensure_i4(a, 10), 0);
  for (int i = 1; i <= 10; ++i) a(i) = i;
  ASSERT_EQ(trv_mem_ensure_i4(a, 5), 0);  // no growth: contents untouched
  EXPECT_EQ(a(10), 10);
  ASSERT_EQ(trv_mem_resize_i4(a, 4), 0);
  ASSERT_EQ(trv_mem_resize_i4(a, 12), 0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(a(i), i);
  ASSERT_EQ(trv_mem_zero(a, 12), 0);
  for (int v : a) EXPECT_EQ(v, 0);
  trv_mem_free(a);
  trv_mem_total -= 6 * 4 / kMB;
  EXPECT_NEAR(grown(), 0, 1e-12);
}

TEST_F(Tracked, MatricesAreColumnMajorWithLeadingDimension) {
  Array2<double> m;
  ASSERT_EQ(trv_mem_ensure_r8_2d(m, 3, 2), 0);
  EXPECT_EQ(m.ld(), 3);
  m(2, 1) = 21;
  m(1, 2) = 12;
  m(3, 2) = 32;
  EXPECT_EQ(m.data()[1], 21);
  EXPECT_EQ(m.data()[m.ld()], 12);
  EXPECT_EQ(m.data()[2 + m.ld()], 32);

  // Ensure where one extent grows and the other shrinks: exactly the requested extents.
  Array2<double> e;
  ASSERT_EQ(trv_mem_ensure_r8_2d(e, 10, 5), 0);
  ASSERT_EQ(trv_mem_ensure_r8_2d(e, 5, 10), 0);
  int n1 = 0, n2 = 0;
  trv_mem_shape2(e, n1, n2);
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(n2, 10);
  ASSERT_EQ(trv_mem_ensure_r8_2d(e, 5, 3), 0);  // no growth in any dimension: unchanged
  trv_mem_shape2(e, n1, n2);
  EXPECT_EQ(n2, 10);

  // Resize keeps the common block at the same indices.
  ASSERT_EQ(trv_mem_resize_r8_2d(m, 2, 4), 0);
  EXPECT_EQ(m(2, 1), 21);
  EXPECT_EQ(m(1, 2), 12);
  EXPECT_EQ(m.ld(), 2);
  m(2, 4) = 24;
  ASSERT_EQ(trv_mem_resize_r8_2d(m, 5, 4), 0);
  EXPECT_EQ(m(2, 4), 24);
  EXPECT_EQ(m(2, 1), 21);

  Array3<double> c;
  ASSERT_EQ(trv_mem_ensure_r8_3d(c, 2, 3, 4), 0);
  c(2, 3, 4) = 234;
  c(1, 2, 3) = 123;
  EXPECT_EQ(c.data()[1 + 2 * 2 + 3 * 6], 234);
  ASSERT_EQ(c.resize({3, 3, 5}), 0);
  EXPECT_EQ(c(2, 3, 4), 234);
  EXPECT_EQ(c(1, 2, 3), 123);
  int c1 = 0, c2 = 0, c3 = 0;
  trv_mem_shape3(c, c1, c2, c3);
  EXPECT_EQ(c1 * 100 + c2 * 10 + c3, 335);
}

TEST_F(Tracked, SizesPerClass) {
  Array1<std::uint8_t> bits;
  ASSERT_EQ(trv_mem_ensure_log(bits, 8388608), 0);
  EXPECT_DOUBLE_EQ(grown(), 1.0);  // one bit per logical
  trv_mem_free(bits);

  TextArray labels(128), bastext(712), exprs(8192);
  ASSERT_EQ(trv_mem_ensure_c128(labels, 8192), 0);
  EXPECT_NEAR(grown(), 1.0, 1e-12);
  ASSERT_EQ(trv_mem_ensure_c712(bastext, 2), 0);
  ASSERT_EQ(trv_mem_ensure_c8192(exprs, 3), 0);
  EXPECT_NEAR(grown(), 1.0 + (2 * 712 + 3 * 8192) / kMB, 1e-12);
  EXPECT_EQ(exprs.length(), 8192);
  exprs(3) = "x1 + x2";
  EXPECT_EQ(exprs(3), "x1 + x2");

  Array2<std::uint8_t> lm;
  ASSERT_EQ(trv_mem_ensure_log_2d(lm, 16, 4), 0);
  ASSERT_EQ(trv_mem_resize_log_2d(lm, 16, 8), 0);  // grows by 64 bits
  Array2<int> im;
  ASSERT_EQ(trv_mem_ensure_i4_2d(im, 2, 2), 0);
  EXPECT_NEAR(grown(), 1.0 + (2 * 712 + 3 * 8192 + 16 + 16) / kMB, 1e-12);
}

// Destroying or replacing an array gives its memory back; a moved-from array holds nothing.
TEST_F(Tracked, MovesAndDestructionKeepTheCount) {
  {
    TextArray t(128);
    ASSERT_EQ(trv_mem_ensure_c128(t, 10), 0);
    t(1) = "x";
    TextArray u = std::move(t);
    EXPECT_FALSE(t.allocated());
    EXPECT_EQ(t.extent(), 0);
    EXPECT_EQ(u(1), "x");
    EXPECT_EQ(u.length(), 128);
    u = TextArray(712);  // as the release of the store replaces a group of arrays
    EXPECT_FALSE(u.allocated());
    EXPECT_EQ(u.length(), 712);
    EXPECT_NEAR(grown(), 0, 1e-12);
    Array1<double> d;
    ASSERT_EQ(trv_mem_ensure_r8(d, 100), 0);
  }
  EXPECT_NEAR(grown(), 0, 1e-12);
}

TEST_F(Tracked, LimitsAndPeaks) {
  Array1<double> a;
  trv_mem_limit[0] = 1;  // doubles: at most 1 MB per array
  EXPECT_EQ(trv_mem_ensure_r8(a, 131073), -1);
  EXPECT_FALSE(a.allocated());
  EXPECT_EQ(trv_mem_ensure_r8(a, 131072), 0);
  EXPECT_DOUBLE_EQ(trv_mem_peak[0], 1.0);
  EXPECT_EQ(trv_mem_resize_r8(a, 131073), -1);
  EXPECT_EQ(a.extent(), 131072);
  Array1<int> i;  // other classes keep their own limit
  EXPECT_EQ(trv_mem_ensure_i4(i, 1000000), 0);
  trv_mem_reset_limits();
  EXPECT_EQ(trv_mem_limit[0], -1);
  EXPECT_EQ(trv_mem_peak[0], 0.0);
  EXPECT_EQ(trv_mem_resize_r8(a, 131073), 0);
}

// Requests beyond what a 32-bit extent, a byte count or the machine allows fail cleanly.
TEST_F(Tracked, HugeRequestsFail) {
  Array1<double> a;
  ASSERT_EQ(trv_mem_ensure_r8(a, 4), 0);
  a(4) = 4;
  EXPECT_EQ(trv_mem_ensure_r8(a, std::int64_t{INT_MAX} + 1), -1);
  EXPECT_EQ(a(4), 4);  // refused before anything was released
  Array2<double> m;
  ASSERT_EQ(trv_mem_ensure_r8_2d(m, 2, 2), 0);
  EXPECT_EQ(trv_mem_ensure_r8_2d(m, INT_MAX, INT_MAX), -1);  // the byte count overflows
  EXPECT_EQ(m.extent(1), 2);
  EXPECT_EQ(trv_mem_resize_r8_2d(m, INT_MAX, INT_MAX), -1);
  Array3<double> c;
  EXPECT_EQ(c.ensure({INT_MAX, INT_MAX, INT_MAX}), -1);

  // About 4.6e18 bytes: representable, but no machine gives it.
  Array2<std::uint8_t> l;
  ASSERT_EQ(trv_mem_ensure_log_2d(l, 3, 3), 0);
  l(3, 3) = 1;
  EXPECT_EQ(trv_mem_resize_log_2d(l, INT_MAX, INT_MAX), -1);
  EXPECT_EQ(l(3, 3), 1);  // a failed resize keeps the old array
  EXPECT_EQ(trv_mem_ensure_log_2d(l, INT_MAX, INT_MAX), -1);
  EXPECT_TRUE(l.allocated());  // more than the machine holds: refused before the old one is let go
  trv_mem_free(a);
  trv_mem_free(m);
  trv_mem_free(l);
  EXPECT_NEAR(grown(), 0, 1e-12);
}

}  // namespace
}  // namespace trv
