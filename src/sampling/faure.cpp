#include "sampling/faure.h"

#include <algorithm>
#include <new>
#include <vector>

#include "util/random.h"

namespace trv {
namespace {

// The 250000th prime: the largest base the sequence uses.
constexpr int kLargestPrime = 3497861;
// Seed of the fall-back random stream (a stream of its own, so the main one is left alone).
constexpr int kFallbackSeed = 19631963;
constexpr int kMaxSeed = 2147483647;

struct FaureState {
  int seq_dim = -1;  // -1 not started, 1 van der Corput, d >= 2 Faure
  int vdc_seed = 0;
  int dim = 0;
  int base = 0;
  int seed = 0;       // the next point is that of seed + 1
  int digit_cap = 0;  // highest digit position the work arrays hold
  int table_top = -1; // highest digit position of the binomial table held; -1: none
  bool failed = false;
  bool beyond_table = false;
  // Digits of the seed, rewritten coordinate by coordinate, and C(n, k) mod base as a
  // (table_top+1)^2 matrix, column by column. Values are below the base; sums of their products
  // are taken in 64 bits.
  std::vector<std::int64_t> digits;
  std::vector<std::int64_t> binom;
};

FaureState g;

void free_arrays() {
  std::vector<std::int64_t>().swap(g.digits);
  std::vector<std::int64_t>().swap(g.binom);
}

// Sizes the work arrays for positions 0..cap; false when memory runs out.
bool allocate_arrays(int cap) {
  free_arrays();
  try {
    const std::size_t n = static_cast<std::size_t>(cap) + 1;
    g.digits.assign(n, 0);
    g.binom.assign(n * n, 0);
  } catch (const std::bad_alloc&) {
    free_arrays();
    return false;
  }
  return true;
}

void random_fill(double* x, int from, int to) {
  for (int k = from; k <= to; ++k) x[k - 1] = rand_mcg2(kFallbackSeed);
}

bool is_prime(int n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (int f = 3; static_cast<long long>(f) * f <= n; f += 2)
    if (n % f == 0) return false;
  return true;
}

void faure_init(int d) {
  free_arrays();
  g.base = faure_prime_base(d);
  g.beyond_table = d > kLargestPrime;
  g.dim = d;
  const int m = std::min(g.base, 10);
  g.seed = m * m * m * m - 1;
  g.digit_cap = 10;
  g.table_top = -1;
  g.failed = !allocate_arrays(g.digit_cap);
  if (g.failed) g.beyond_table = false;
}

void faure_next(double* x) {
  const int d = g.dim;
  g.seed = g.seed == kMaxSeed ? 0 : g.seed + 1;
  if (g.failed) return random_fill(x, 1, d);
  const std::int64_t b = g.base;
  const std::int64_t s = g.seed;
  const int t = faure_ilog(s, b);
  if (t > g.digit_cap) {
    const int cap = std::max(2 * g.digit_cap, t + 1);
    if (!allocate_arrays(cap)) {
      g.failed = true;
      g.beyond_table = false;
      return random_fill(x, 1, d);
    }
    g.digit_cap = cap;
    g.table_top = -1;
  }
  // Digits of the seed, least significant first.
  std::int64_t k = 1;
  for (int i = 0; i <= t; ++i) k *= b;
  std::int64_t l = s;
  for (int i = t; i >= 0; --i) {
    k /= b;
    g.digits[i] = l / k;
    l %= k;
  }
  // Binomial coefficients modulo the base, rebuilt only when the seed gains a digit.
  const std::size_t n = static_cast<std::size_t>(t) + 1;
  auto table = [&](int row, int col) -> std::int64_t& { return g.binom[static_cast<std::size_t>(col) * n + row]; };
  if (g.table_top < t) {
    std::fill(g.binom.begin(), g.binom.begin() + static_cast<std::ptrdiff_t>(n * n), 0);
    for (int r = 0; r <= t; ++r) {
      table(r, 0) = 1;
      table(r, r) = 1;
    }
    for (int c = 1; c <= t; ++c)
      for (int r = c + 1; r <= t; ++r) table(r, c) = (table(r - 1, c) + table(r - 1, c - 1)) % b;
    g.table_top = t;
  }
  // First coordinate: the radical inverse of the seed, from the top digit down.
  double r = static_cast<double>(g.digits[t]);
  for (int i = t - 1; i >= 0; --i) r = r / static_cast<double>(b) + static_cast<double>(g.digits[i]);
  x[0] = r / static_cast<double>(b);
  // Each further coordinate multiplies the digit vector by the binomial matrix modulo the base.
  const int top_coord = std::min(d, kLargestPrime);
  for (int c = 2; c <= top_coord; ++c) {
    double v = 0.0;
    double w = 1.0;
    for (int j = 0; j <= t; ++j) {
      std::int64_t z = 0;
      for (int m = j; m <= t; ++m) z += g.digits[m] * table(m, j);
      w /= static_cast<double>(b);
      g.digits[j] = z % b;
      v += static_cast<double>(g.digits[j]) * w;
    }
    x[c - 1] = v;
  }
  if (g.beyond_table && d > kLargestPrime) random_fill(x, kLargestPrime + 1, d);
}

}  // namespace

int faure_ilog(std::int64_t n, std::int64_t b) {
  n = n < 0 ? -n : n;
  b = b < 0 ? -b : b;
  if (n < 2 || b < 2 || n < b) return 0;
  int k = 0;
  std::int64_t p = 1;
  while (p <= n / b) {
    p *= b;
    ++k;
  }
  return k;
}

int faure_prime_base(int d) {
  if (d <= 2) return 2;
  if (d >= kLargestPrime) return kLargestPrime;
  int p = d;
  while (!is_prime(p)) ++p;
  return p;
}

bool trv_faure_start(int d) {
  if (d < 1) return true;
  if (d == 1) {
    free_arrays();
    g.vdc_seed = 0;
    g.seq_dim = 1;
    return false;
  }
  faure_init(d);
  g.seq_dim = d;
  return false;
}

void trv_faure_next_point(double* x) {
  if (g.seq_dim == -1) return;
  if (g.seq_dim >= 2) return faure_next(x);
  // Van der Corput in base 2, summed from the lowest digit up.
  g.vdc_seed = g.vdc_seed == kMaxSeed ? 0 : g.vdc_seed + 1;
  double value = 0.0, w = 1.0;
  for (int n = g.vdc_seed; n > 0; n /= 2) {
    w /= 2.0;
    value += (n % 2) * w;
  }
  x[0] = value;
}

void trv_faure_release() {
  free_arrays();
  g.seq_dim = -1;
  g.table_top = -1;
}

int trv_faure_dimension() { return g.seq_dim; }

}  // namespace trv
