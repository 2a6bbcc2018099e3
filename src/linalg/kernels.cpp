/*
 * Strided vector kernels in BLAS element order, and a division that never overflows. at turns an
 * element number into an offset, and each_pair and the fills walk vectors in that order. Scaling
 * by one shared factor and the unguarded maximum go to BLAS. The guarded scans loop themselves so
 * they can stop at the first element above huge or not a number.
 */
#include "linalg/kernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "linalg/lapack.h"

namespace trv {
namespace {

constexpr double tiny = 2.2251e-308;
constexpr double huge = 1.7977e307;

// Offset of the i-th element (from 0) of a strided vector of n elements, BLAS order.
std::ptrdiff_t at(int i, int n, int inc) {
  // A negative increment starts at the far end: n = 3, inc = -2 gives offsets 4, 2, 0, while inc =
  // 0 gives 0 each time.
  const std::ptrdiff_t first = inc < 0 ? static_cast<std::ptrdiff_t>(1 - n) * inc : 0;
  return first + static_cast<std::ptrdiff_t>(i) * inc;
}

template <class T, class F>
void each_pair(int n, const T* x, int incx, T* y, int incy, F f) {
  for (int i = 0; i < n; ++i) f(x[at(i, n, incx)], y[at(i, n, incy)]);
}

}  // namespace

double dtiny() { return tiny; }
double dbig() { return huge; }

double dsafe_div(double a, double b, int& info) {
  info = 0;
  if (a == 0.0) {
    if (b == 0.0) info = -1;
    return 0.0;
  }
  if (b == 0.0) {
    info = -1;
    return a < 0.0 ? -huge : huge;
  }
  const double ab = std::fabs(b);
  // With |b| >= 1 the quotient cannot grow, only underflow: a = 1e-300, b = 1e10 gives 0 with info
  // 0.
  if (ab >= 1.0) return std::fabs(a) < ab * tiny ? 0.0 : a / b;
  if (ab < 1.0 && std::fabs(a) <= ab * huge) return a / b;
  info = -1;
  // On overflow the substitute takes the quotient's sign, which is negative only when a and b have
  // opposite signs.
  return (a < 0.0 && 0.0 < b) || (b < 0.0 && 0.0 < a) ? -huge : huge;
}

void dvcopy(int n, const double* x, int incx, double* y, int incy) {
  each_pair(n, x, incx, y, incy, [](double v, double& t) { t = v; });
}

void ivcopy(int n, const std::int32_t* ix, int incx, std::int32_t* iy, int incy) {
  each_pair(n, ix, incx, iy, incy, [](std::int32_t v, std::int32_t& t) { t = v; });
}

void dvfill(int n, double alpha, double* x, int incx) {
  for (int i = 0; i < n; ++i) x[at(i, n, incx)] = alpha;
}

void ivfill(int n, std::int32_t ival, std::int32_t* ix, int incx) {
  for (int i = 0; i < n; ++i) ix[at(i, n, incx)] = ival;
}

void dvdiv(int n, const double* d, int incd, double* x, int incx) {
  if (n <= 0) return;
  if (incd == 0 && incx != 0) {
    const double s = 1.0 / d[0];
    // Reference dscal does nothing for an increment <= 0, and scaling every element needs no
    // order, so the magnitude suffices.
    const int inc = incx < 0 ? -incx : incx;
    dscal_(&n, &s, x, &inc);
    return;
  }
  for (int i = 0; i < n; ++i) x[at(i, n, incx)] /= d[at(i, n, incd)];
}

void dvmul(int n, const double* d, int incd, double* x, int incx) {
  if (n <= 0) return;
  if (incd == 0 && incx != 0) {
    const int inc = incx < 0 ? -incx : incx;
    dscal_(&n, d, x, &inc);
    return;
  }
  for (int i = 0; i < n; ++i) x[at(i, n, incx)] *= d[at(i, n, incd)];
}

double dvmaxabs(int n, const double* x, int incx) {
  if (n <= 0 || incx <= 0) return 0.0;
  const int k = idamax_(&n, x, &incx);
  return std::fabs(x[static_cast<std::ptrdiff_t>(k - 1) * incx]);
}

double dvmaxabs_guarded(int n, const double* x, int incx) {
  if (n <= 0 || incx <= 0) return 0.0;
  double best = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = std::fabs(x[static_cast<std::ptrdiff_t>(i) * incx]);
    // The negated test is also true for NaN, whose comparisons are all false.
    if (!(a <= huge)) return huge;
    if (a > best) best = a;
  }
  return best;
}

int idmaxabs_guarded(int n, const double* x, int incx) {
  if (n <= 0 || incx <= 0) return 0;
  int best_pos = 1;
  // Starting below every magnitude makes the first element win even when all are zero. The strict
  // > keeps the first of equal magnitudes, so {0, 3, -3} with incx 1 gives 2.
  double best = -1.0;
  for (int i = 0; i < n; ++i) {
    const int pos = 1 + i * incx;
    const double a = std::fabs(x[pos - 1]);
    if (!(a <= huge)) return -pos;
    if (a > best) {
      best = a;
      best_pos = pos;
    }
  }
  return best_pos;
}

double dvasum_sqrtn(int n, const double* x, int incx) {
  if (n <= 0) return 0.0;
  return dasum_(&n, x, &incx) / std::sqrt(static_cast<double>(n));
}

void ipack24(std::int32_t& out1, std::int32_t& out2, std::int32_t a, std::int32_t b, std::int32_t c) {
  const std::uint32_t shift = 1u << 24;
  // Unsigned arithmetic makes the wrap-around defined. For example, a = 1, b = 2, c = 3 gives out2
  // = 16777218 and out1 = 33554435, because a's term falls out of the 32 bits.
  const std::uint32_t o2 = static_cast<std::uint32_t>(a) * shift + static_cast<std::uint32_t>(b);
  out2 = static_cast<std::int32_t>(o2);
  out1 = static_cast<std::int32_t>(o2 * shift + static_cast<std::uint32_t>(c));
}

}  // namespace trv
