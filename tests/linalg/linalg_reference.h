#pragma once
// Independent references for the linear-algebra tests: plain dense arithmetic, Gaussian
// elimination, and the exact minimiser of a convex box-constrained quadratic by enumeration of
// its active sets. Nothing here calls the library under test except to build its inputs.
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "linalg/matrix.h"

namespace trv::ref {

using Vec = std::vector<double>;

// A dense row-major matrix for the references.
struct Dense {
  int m = 0, n = 0;
  std::vector<double> a;
  Dense(int rows, int cols) : m(rows), n(cols), a(static_cast<std::size_t>(rows) * cols, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
};

// A MATRIX holding the dense values.
inline void to_matrix(const Dense& D, MATRIX& M) {
  int info = 0;
  create_mat(M, D.m, D.n, info);
  if (info != 0) throw std::runtime_error("create_mat");
  for (int i = 0; i < D.m; ++i)
    for (int j = 0; j < D.n; ++j) M(i + 1, j + 1) = D(i, j);
}

inline Dense from_matrix(const MATRIX& M) {
  Dense D(M.m, M.n);
  for (int i = 0; i < M.m; ++i)
    for (int j = 0; j < M.n; ++j) D(i, j) = M(i + 1, j + 1);
  return D;
}

inline Vec mul(const Dense& A, const Vec& x) {
  Vec y(static_cast<std::size_t>(A.m), 0.0);
  for (int i = 0; i < A.m; ++i)
    for (int j = 0; j < A.n; ++j) y[i] += A(i, j) * x[j];
  return y;
}

inline double dotv(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// x'Ax / 2 + c'x
inline double quad(const Dense& A, const Vec& c, const Vec& x) {
  return 0.5 * dotv(x, mul(A, x)) + dotv(c, x);
}

// Solves A x = b by Gaussian elimination with partial pivoting; nullopt when singular.
inline std::optional<Vec> solve(Dense A, Vec b) {
  const int n = A.m;
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A(i, k)) > std::fabs(A(p, k))) p = i;
    if (std::fabs(A(p, k)) < 1e-13) return std::nullopt;
    for (int j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const double f = A(i, k) / A(k, k);
      for (int j = k; j < n; ++j) A(i, j) -= f * A(k, j);
      b[i] -= f * b[k];
    }
  }
  Vec x(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= A(i, j) * x[j];
    x[i] = s / A(i, i);
  }
  return x;
}

// The minimiser of c'x + x'Gx/2 (G positive definite) over lo <= x <= hi, found by trying every
// assignment of each variable to its lower bound, its upper bound or free (3^n active sets) and
// keeping the one whose point is feasible and satisfies the sign conditions. `at` reports the
// assignment: -1 lower, +1 upper, 0 free.
inline Vec box_qp(const Dense& G, const Vec& c, const Vec& lo, const Vec& hi, std::vector<int>* at = nullptr) {
  const int n = G.m;
  long long total = 1;
  for (int i = 0; i < n; ++i) total *= 3;
  Vec best;
  double fbest = std::numeric_limits<double>::infinity();
  for (long long code = 0; code < total; ++code) {
    std::vector<int> s(static_cast<std::size_t>(n));
    long long c3 = code;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
      s[i] = static_cast<int>(c3 % 3) - 1;
      c3 /= 3;
      if ((s[i] == -1 && !std::isfinite(lo[i])) || (s[i] == 1 && !std::isfinite(hi[i]))) ok = false;
    }
    if (!ok) continue;
    Vec x(static_cast<std::size_t>(n), 0.0);
    std::vector<int> F;
    for (int i = 0; i < n; ++i) {
      if (s[i] == -1) x[i] = lo[i];
      else if (s[i] == 1) x[i] = hi[i];
      else F.push_back(i);
    }
    const int nf = static_cast<int>(F.size());
    if (nf > 0) {
      Dense GF(nf, nf);
      Vec rhs(static_cast<std::size_t>(nf));
      for (int a = 0; a < nf; ++a) {
        double r = -c[F[a]];
        for (int j = 0; j < n; ++j)
          if (s[j] != 0) r -= G(F[a], j) * x[j];
        rhs[a] = r;
        for (int b = 0; b < nf; ++b) GF(a, b) = G(F[a], F[b]);
      }
      auto xf = solve(GF, rhs);
      if (!xf) continue;
      for (int a = 0; a < nf; ++a) x[F[a]] = (*xf)[a];
    }
    const Vec g = [&] {
      Vec gg = mul(G, x);
      for (int i = 0; i < n; ++i) gg[i] += c[i];
      return gg;
    }();
    const double tol = 1e-9;
    for (int i = 0; i < n && ok; ++i) {
      if (s[i] == 0) ok = x[i] >= lo[i] - tol && x[i] <= hi[i] + tol;
      if (s[i] == -1) ok = g[i] >= -tol;
      if (s[i] == 1) ok = g[i] <= tol;
    }
    if (!ok) continue;
    const double f = quad(G, c, x);
    if (f < fbest) {
      fbest = f;
      best = x;
      if (at) *at = s;
    }
  }
  return best;
}

// A random symmetric positive definite matrix B'B + shift I.
inline Dense random_spd(int n, std::mt19937& rng, double shift = 0.1) {
  std::normal_distribution<double> N(0.0, 1.0);
  Dense B(n, n), G(n, n);
  for (double& v : B.a) v = N(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? shift : 0.0;
      for (int k = 0; k < n; ++k) s += B(k, i) * B(k, j);
      G(i, j) = s;
    }
  return G;
}

}  // namespace trv::ref
