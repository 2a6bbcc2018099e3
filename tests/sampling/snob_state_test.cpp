// The state file and the parameters of the sampling method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <unistd.h>

#include "support/console_capture.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/state.h"

namespace trv::snob {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory under the temp path, keyed by process id, and the directory is
// removed afterwards; console_ captures printed messages so tests can compare them.
class SnobStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("snob_state_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // Reads the whole file as raw bytes, for size and content checks.
  static std::vector<unsigned char> bytes(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
  ConsoleCapture console_;
};

// Builds a state with no points for n inputs. Per-point matrices have zero rows but keep their
// column counts (f 3, near n + 5). xbest, u, v and dx have n entries each, giving bounds [0, 1],
// dx 1e-5 and xbest of kMissing.
State empty_state(int n) {
  State s;
  s.x = DMat(0, n);
  s.f = DMat(0, 3);
  s.xbest = DVec(n, kMissing);
  s.xl = DMat(0, n);
  s.xu = DMat(0, n);
  s.nsplit = IMat(0, n);
  s.near = IMat(0, n + 5);
  s.u = DVec(n, 0.0);
  s.v = DVec(n, 1.0);
  s.dx = DVec(n, 1e-5);
  s.y = DMat(0, n);
  s.g = DMat(0, n);
  return s;
}

// Compares every field by shape and raw bytes rather than by ==, so NaN, -0.0 and special markers
// must survive bit for bit; empty arrays are equal by size alone, as they have no bytes to
// compare.
void expect_same_bits(const State& a, const State& b) {
  auto same = [](const auto& p, const auto& q) {
    return p.size() == q.size() && (p.size() == 0 || std::memcmp(p.data(), q.data(), p.size() * sizeof(*p.data())) == 0);
  };
  auto same_m = [](const auto& p, const auto& q) {
    return p.rows() == q.rows() && p.cols() == q.cols() &&
           (p.count() == 0 || std::memcmp(p.data(), q.data(), p.count() * sizeof(*p.data())) == 0);
  };
  EXPECT_TRUE(same_m(a.x, b.x));
  EXPECT_TRUE(same_m(a.f, b.f));
  EXPECT_TRUE(same(a.xbest, b.xbest));
  EXPECT_TRUE(same_m(a.xl, b.xl));
  EXPECT_TRUE(same_m(a.xu, b.xu));
  EXPECT_TRUE(same_m(a.nsplit, b.nsplit));
  EXPECT_TRUE(same(a.small, b.small));
  EXPECT_TRUE(same_m(a.near, b.near));
  EXPECT_TRUE(same(a.d, b.d));
  EXPECT_TRUE(same(a.np, b.np));
  EXPECT_TRUE(same(a.t, b.t));
  EXPECT_TRUE(same(a.fnan, b.fnan));
  EXPECT_TRUE(same(a.u, b.u));
  EXPECT_TRUE(same(a.v, b.v));
  EXPECT_TRUE(same(a.dx, b.dx));
  EXPECT_TRUE(same_m(a.y, b.y));
  EXPECT_TRUE(same_m(a.g, b.g));
  EXPECT_TRUE(same(a.sigma, b.sigma));
}

TEST_F(SnobStateFile, EmptyStateForTwoInputs) {
  const State s = empty_state(2);
  int ifail = -7;
  save_data(path("test.snob"), s, ifail);
  ASSERT_EQ(ifail, 0);
  // 36 records of 8 framing bytes; shapes: 8 matrices × 8 + 10 vectors × 4; data: xbest, u, v,
  // dx with 2 doubles each.
  const auto b = bytes(path("test.snob"));
  // Worked: 288 framing bytes + 64 matrix-shape bytes + 40 vector-shape bytes + 64 data bytes =
  // 456 bytes.
  EXPECT_EQ(b.size(), 36u * 8 + 8 * 8 + 10 * 4 + 4 * 16);
  // The first records: x's shape (0, 2), then its empty data record.
  const unsigned char head[] = {8, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_GE(b.size(), sizeof head);
  EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);

  State back;
  load_data(path("test.snob"), back, ifail);
  ASSERT_EQ(ifail, 0);
  expect_same_bits(s, back);
  // With n = 2, near has n + 5 = 7 columns, and f has 3; both survive a round trip with zero rows.
  EXPECT_EQ(back.near.cols(), 7);
  EXPECT_EQ(back.f.cols(), 3);
}

// Fills every field with values that == handles badly or that sit next to others: NaN, infinity,
// kMissing, kHuge, kRemoved, -0.0, 1e-300 and nextafter neighbours. Only a byte-exact writer and
// reader pass.
TEST_F(SnobStateFile, FullStateRoundTripsBitForBit) {
  const int n = 3, nx = 4;
  State s = empty_state(n);
  s.x = DMat(nx, n);
  s.f = DMat(nx, 3);
  s.xl = DMat(nx, n);
  s.xu = DMat(nx, n);
  s.nsplit = IMat(nx, n);
  s.near = IMat(nx, n + 5);
  s.y = DMat(nx, n);
  s.g = DMat(nx, n);
  double k = 0.1;
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= n; ++j) {
      // k grows by 0.37 per entry, so every coordinate differs, and y holds the next double below
      // k toward zero.
      s.x(i, j) = k += 0.37;
      s.xl(i, j) = -k;
      s.xu(i, j) = k * 3;
      s.nsplit(i, j) = i * 10 + j;
      s.y(i, j) = std::nextafter(k, 0.0);
      s.g(i, j) = -0.0;
    }
    s.f(i, 1) = i == 2 ? kMissing : k;
    s.f(i, 2) = std::numeric_limits<double>::quiet_NaN();
    s.f(i, 3) = std::numeric_limits<double>::infinity();
    // near entries cycle through 1..nx.
    for (int j = 1; j <= n + 5; ++j) s.near(i, j) = (i + j) % nx + 1;
  }
  s.small = IVec{1, 2, 3, -4};
  s.d = DVec{kHuge, 1, 2, 3};
  s.np = IVec{1, 1, 2, 1};
  s.t = DVec{0, 0, 0.5, 0};
  s.fnan = IVec{2, 2};
  s.sigma = DVec{0.25, 1e-300, 7, kRemoved};
  int ifail = -7;
  save_data(path("s.snob"), s, ifail);
  ASSERT_EQ(ifail, 0);
  State back;
  load_data(path("s.snob"), back, ifail);
  ASSERT_EQ(ifail, 0);
  expect_same_bits(s, back);

  // Saving a smaller state replaces the whole file.
  save_data(path("s.snob"), empty_state(n), ifail);
  // Loading must give exactly the empty state, so nothing of the longer earlier file may remain in
  // effect.
  load_data(path("s.snob"), back, ifail);
  ASSERT_EQ(ifail, 0);
  expect_same_bits(empty_state(n), back);
}

// A failed load must set ifail 500 and leave the target cleared rather than holding its previous
// contents. A save into a missing directory also gives 500, and each failure prints one message.
TEST_F(SnobStateFile, FilesThatCannotBeUsed) {
  State back = empty_state(2);
  int ifail = 0;
  load_data(path("missing.snob"), back, ifail);
  EXPECT_EQ(ifail, 500);
  EXPECT_EQ(back.x.cols(), 0);
  EXPECT_EQ(back.u.size(), 0);

  save_data(path("no/such/dir.snob"), empty_state(2), ifail);
  EXPECT_EQ(ifail, 500);
  EXPECT_EQ(console_.text(), " load_data: error: failed to open file! " + path("missing.snob") +
                                 "\n save_data: error: failed to open file! " + path("no/such/dir.snob") + "\n");

  // A short or damaged file is refused, not half read.
  save_data(path("cut.snob"), empty_state(2), ifail);
  auto b = bytes(path("cut.snob"));
  // Files cut to one byte short, to half, and to 3 bytes must each be refused with 500.
  for (std::size_t keep : {b.size() - 1, b.size() / 2, std::size_t{3}}) {
    std::ofstream(path("cut.snob"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(keep));
    load_data(path("cut.snob"), back, ifail);
    EXPECT_EQ(ifail, 500) << keep;
  }
  // A shape far larger than the file: no huge allocation, just a refusal.
  auto big = b;
  big[4] = 0xff;
  big[5] = 0xff;
  big[6] = 0xff;
  big[7] = 0x7f;
  std::ofstream(path("big.snob"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  load_data(path("big.snob"), back, ifail);
  EXPECT_EQ(ifail, 500);
}

// create returns 0 the first time. A second create returns -1, prints a message and keeps the
// first u. destroy zeroes nreq and p and allows a new create, and the loop repeats that cycle
// three times.
TEST(SnobParameters, CreateDestroy) {
  ConsoleCapture console;
  Parameters p;
  p.destroy();  // never created: harmless
  EXPECT_EQ(p.create(DVec{0, 1}, DVec{2, 3}, 5, 0.5), 0);
  EXPECT_EQ(p.u, (DVec{0, 1}));
  EXPECT_EQ(p.nreq, 5);
  EXPECT_EQ(p.create(DVec{0}, DVec{2}, 1, 0.1), -1);
  EXPECT_EQ(p.u, (DVec{0, 1}));
  EXPECT_EQ(console.text(), " create_parameters: (u,v) are already created!\n");
  for (int k = 0; k < 3; ++k) {
    p.destroy();
    EXPECT_EQ(p.nreq, 0);
    EXPECT_EQ(p.p, 0.0);
    EXPECT_EQ(p.create(DVec{1}, DVec{2}, 3, 0.25), 0);
  }
}

}  // namespace
}  // namespace trv::snob
