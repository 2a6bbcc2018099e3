// Householder transformations (H12) and least squares by Householder triangularisation with
// column pivoting and a pseudorank (HFTI).
#include <algorithm>
#include <cmath>
#include <string_view>

#include "modeling/lsei/blas1.h"
#include "modeling/lsei/lsei.h"

namespace trv {

using lsei_detail::Mat;
using lsei_detail::Vec;
namespace blas = lsei_detail;

// Out of line so that the length test of HFTI sees a difference rounded to double, never an
// expression the compiler could rearrange.
[[gnu::noinline]] double DIFF(double X, double Y) { return X - Y; }

void H12(int MODE, int LPIVOT, int L1, int M, double* U, int IUE, double& UP, double* CC, int ICE,
         int ICV, int NCV) {
  if (LPIVOT <= 0 || LPIVOT >= L1 || L1 > M) return;
  // Element j of the defining vector and element i of vector j of CC, from 1.
  auto u = [&](int j) -> double& { return U[static_cast<std::ptrdiff_t>(j - 1) * IUE]; };
  auto c = [&](int i, int j) -> double& {
    return CC[static_cast<std::ptrdiff_t>(i - 1) * ICE + static_cast<std::ptrdiff_t>(j - 1) * ICV];
  };

  double cl = std::fabs(u(LPIVOT));
  if (MODE == 2) {
    if (cl <= 0.0) return;
  } else {
    for (int j = L1; j <= M; ++j) cl = std::max(std::fabs(u(j)), cl);
    if (cl <= 0.0) return;
    const double clinv = 1.0 / cl;
    double sm = (u(LPIVOT) * clinv) * (u(LPIVOT) * clinv);
    for (int j = L1; j <= M; ++j) sm += (u(j) * clinv) * (u(j) * clinv);
    cl *= std::sqrt(sm);
    if (u(LPIVOT) > 0.0) cl = -cl;
    UP = u(LPIVOT) - cl;
    u(LPIVOT) = cl;
  }

  if (NCV <= 0) return;
  double b = UP * u(LPIVOT);
  if (b >= 0.0) return;  // b is negative for every proper transformation
  b = 1.0 / b;

  const int mml1p2 = M - L1 + 2;
  if (mml1p2 > 20) {
    // Long vectors: with UP parked in the slot just before L1 (and each vector's pivot element
    // moved beside its range) the product is one dot product and one axpy per vector.
    const int l1m1 = L1 - 1;
    const double saved = u(l1m1);
    u(l1m1) = UP;
    if (LPIVOT != l1m1) blas::dswap(NCV, &c(LPIVOT, 1), ICV, &c(l1m1, 1), ICV);
    for (int j = 1; j <= NCV; ++j) {
      double sm = blas::ddot(mml1p2, &u(l1m1), IUE, &c(l1m1, j), ICE);
      if (sm == 0.0) continue;
      sm *= b;
      blas::daxpy(mml1p2, sm, &u(l1m1), IUE, &c(l1m1, j), ICE);
    }
    if (LPIVOT != l1m1) blas::dswap(NCV, &c(LPIVOT, 1), ICV, &c(l1m1, 1), ICV);
    u(l1m1) = saved;
    return;
  }
  for (int j = 1; j <= NCV; ++j) {
    double sm = c(LPIVOT, j) * UP;
    for (int i = L1; i <= M; ++i) sm += c(i, j) * u(i);
    if (sm == 0.0) continue;
    sm *= b;
    c(LPIVOT, j) += sm * UP;
    for (int i = L1; i <= M; ++i) c(i, j) += sm * u(i);
  }
}

void HFTI(double* A, int MDA, int M, int N, double* B, int MDB, int NB, double TAU, int& KRANK,
          double* RNORM, double* H, double* G, int* IP) {
  const int ldiag = std::min(M, N);
  if (ldiag <= 0) {
    KRANK = 0;
    return;
  }
  if (MDA < M) {
    constexpr std::string_view msg = "HFTI MDA.LT.M.. PROBABLE ERROR.";
    XERROR(msg, static_cast<int>(msg.size()), 2, 2);
    return;
  }
  if (NB > 1 && MDB < std::max(M, N)) {
    constexpr std::string_view msg = "HFTI MDB.LT.MAX(M,N).AND.NB.GT.1. PROBABLE ERROR.";
    XERROR(msg, static_cast<int>(msg.size()), 2, 2);
    return;
  }

  const Mat a{A, MDA};
  const Mat b{B, MDB};
  const Vec<double> h{H};
  const Vec<double> g{G};
  const Vec<int> ip{IP};
  const Vec<double> rnorm{RNORM};
  constexpr double kFactor = 0.001;

  double hmax = 0.0;
  for (int j = 1; j <= ldiag; ++j) {
    int lmax = j;
    bool recompute = j == 1;
    if (!recompute) {
      // Downdate the squared column lengths by the row just finished.
      for (int l = j; l <= N; ++l) {
        h(l) -= a(j - 1, l) * a(j - 1, l);
        if (h(l) > h(lmax)) lmax = l;
      }
      recompute = DIFF(hmax + kFactor * h(lmax), hmax) <= 0.0;
    }
    if (recompute) {
      lmax = j;
      for (int l = j; l <= N; ++l) {
        h(l) = 0.0;
        for (int i = j; i <= M; ++i) h(l) += a(i, l) * a(i, l);
        if (h(l) > h(lmax)) lmax = l;
      }
      hmax = h(lmax);
    }
    ip(j) = lmax;
    if (lmax != j) {
      blas::dswap(M, a.at(1, j), 1, a.at(1, lmax), 1);
      h(lmax) = h(j);
    }
    const int i = std::min(j + 1, N);
    H12(1, j, j + 1, M, a.at(1, j), 1, h(j), a.at(1, i), 1, MDA, N - j);
    H12(2, j, j + 1, M, a.at(1, j), 1, h(j), B, 1, MDB, NB);
  }

  int k = ldiag;
  for (int j = 1; j <= ldiag; ++j) {
    if (std::fabs(a(j, j)) <= TAU) {
      k = j - 1;
      break;
    }
  }
  for (int jb = 1; jb <= NB; ++jb) {
    double sum = 0.0;
    for (int i = k + 1; i <= M; ++i) sum += b(i, jb) * b(i, jb);
    rnorm(jb) = k >= M ? 0.0 : std::sqrt(sum);
  }

  if (k == 0) {
    for (int jb = 1; jb <= NB; ++jb) {
      for (int i = 1; i <= N; ++i) b(i, jb) = 0.0;
    }
    KRANK = 0;
    return;
  }

  if (k < N) {
    // Right transformations reduce the first k rows to triangular form (minimal length).
    for (int i = k; i >= 1; --i) {
      H12(1, i, k + 1, N, a.at(i, 1), MDA, g(i), A, MDA, 1, i - 1);
    }
  }

  for (int jb = 1; jb <= NB; ++jb) {
    for (int i = k; i >= 1; --i) {
      double sm = 0.0;
      for (int j = i + 1; j <= k; ++j) sm += a(i, j) * b(j, jb);
      b(i, jb) = (b(i, jb) - sm) / a(i, i);
    }
    if (k < N) {
      for (int j = k + 1; j <= N; ++j) b(j, jb) = 0.0;
      for (int i = 1; i <= k; ++i) {
        H12(2, i, k + 1, N, a.at(i, 1), MDA, g(i), b.at(1, jb), 1, MDB, 1);
      }
    }
    for (int j = ldiag; j >= 1; --j) {
      if (ip(j) != j) std::swap(b(j, jb), b(ip(j), jb));
    }
  }
  KRANK = k;
}

}  // namespace trv
