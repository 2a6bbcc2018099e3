/*
 * Proposes a point from a quadratic model fitted around point j. The K points nearest x0 give the
 * steps S, each weighted by its leverage, and a weighted least-squares solve yields the gradient g
 * and the symmetric matrix G. minq minimizes the model in [u, v] cut down to half-widths rad
 * around x0; the result is rounded to the grid dx and redrawn at random if it lands too close to
 * an evaluated point. f1 is the model value at the returned y; ifail is -1 for bad sizes, 100 when
 * memory runs out, or a routine's nonzero status.
 */
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "linalg/matrix.h"
#include "linalg/minq.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/sort.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {
namespace {

// Most random redraws of a proposed point that falls within dx of an evaluated one.
constexpr int kRedraws = 10;

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The leverage weight of every row of the steps S (K × n, K >= n): the cube of the Euclidean norm
// of row k of S R^-1, R the leading block of the triangular factor of S. Returns a status.
int leverage(const MATRIX& S, std::vector<double>& sc) {
  // qr leaves the triangular factor in the top n rows of R; only that n × n block is inverted, and
  // it is nonsingular only when the steps span all n directions.
  const int K = S.m, n = S.n;
  MATRIX R, Rn, Ri, Z, M;
  int info = 0;
  create_mat(R, K, n, info);
  if (info == 0) create_mat(Rn, n, n, info);
  if (info == 0) create_mat(Ri, n, n, info);
  if (info == 0) create_mat(Z, K, n, info);
  if (info == 0) create_mat(M, K, n, info);
  if (info == 0) qr(S, R, info);
  if (info != 0) return info;
  for (int l = 1; l <= n; ++l)
    for (int i = 1; i <= n; ++i) mat_set(Rn, i, l, mat_get(R, i, l));
  inv(Rn, Ri, info);
  if (info != 0) return info;
  gemm(1.0, 0.0, 'N', 'N', S, Ri, Z, M);
  for (int k = 1; k <= K; ++k) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += mat_get(M, k, i) * mat_get(M, k, i);
    // Rows with high leverage get large weights and, divided by them in the fit, pull less on the
    // coefficients.
    sc[static_cast<std::size_t>(k - 1)] = std::pow(s, 1.5);
  }
  return 0;
}

}  // namespace

void snobqfit(int j, const DMat& x, const DVec& f, const IMat& near, const DVec& dx, const DVec& u, const DVec& v,
              DVec& y, double& f1, int& ifail) {
  ifail = 0;
  const int n = u.size();
  const int npts = x.rows();
  const char* problem = nullptr;
  if (v.size() != n) problem = "snobqfit: dimensions of u & v do not match!";
  else if (dx.size() != n) problem = "snobqfit: wrong dimension of dx vector!";
  else if (y.size() != n) problem = "snobqfit: wrong dimension of y vector!";
  else if (x.cols() != n) problem = "snobqfit: wrong second dimension of x array!";
  else if (f.size() != npts) problem = "snobqfit: dimensions of x & f do not match!";
  else if (near.rows() != npts) problem = "snobqfit: dimension of near does not match to the first dimension of x!";
  else if (near.cols() < n) problem = "snobqfit: nneigh is less than the problem dimension!";
  else if (j < 1 || j > npts) problem = "snobqfit: j is outside the first dimension of x & f!";
  // The leverage weights need n steps from x0 that the triangular factor can hold.
  else if (npts - 1 < n) problem = "snobqfit: x holds fewer than n + 1 points!";
  if (problem) {
    snob_say(problem);
    ifail = -1;
    return;
  }
  try {
    // K is capped at n(n+3), twice the q coefficients; for n = 2, q = 5 (two linear, two diagonal,
    // one cross term) and K is at most 10.
    const int K = npts - 1 < n * (n + 3) ? npts - 1 : n * (n + 3);
    const int q = n * (n + 3) / 2;
    const DVec x0 = x.row(j);
    const double f0 = f(j);
    const auto nn = static_cast<std::size_t>(n);

    // The K points nearest to x0, x0 itself (the first in the order) left out.
    DVec dist2(npts);
    for (int k = 1; k <= npts; ++k) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += (x(k, i) - x0(i)) * (x(k, i) - x0(i));
      dist2(k) = s;
    }
    IVec perm;
    sort_real_perm(dist2, perm);
    IVec p(K);
    // perm(1) is taken as x0 itself at distance zero, so the fit uses the next K points.
    for (int k = 1; k <= K; ++k) p(k) = perm(k + 1);

    DVec rad(n);
    for (int i = 1; i <= n; ++i) {
      // The trust half-width per coordinate is the largest offset of j's listed neighbours from
      // x0, never below dx(i).
      rad(i) = dx(i);
      for (int k = 1; k <= near.cols(); ++k) {
        const double e = std::fabs(x(near(j, k), i) - x0(i));
        if (e > rad(i)) rad(i) = e;
      }
    }

    MATRIX S, A, G;
    create_mat(S, K, n, ifail);
    if (ifail != 0) return;
    for (int k = 1; k <= K; ++k)
      for (int i = 1; i <= n; ++i) mat_set(S, k, i, x(p(k), i) - x0(i));
    std::vector<double> sc(static_cast<std::size_t>(K)), b(sc.size()), coef(static_cast<std::size_t>(q));
    ifail = leverage(S, sc);
    if (ifail != 0) return;

    create_mat(A, K, q, ifail);
    if (ifail != 0) return;
    for (int k = 1; k <= K; ++k) {
      const double w = sc[static_cast<std::size_t>(k - 1)];
      // Each equation asks that the model change over step k equal f(p(k)) - f0; both sides are
      // divided by the same weight w.
      b[static_cast<std::size_t>(k - 1)] = (f(p(k)) - f0) / w;
      int cnt = 0;
      for (int i = 1; i <= n; ++i) mat_set(A, k, ++cnt, mat_get(S, k, i));
      for (int i = 1; i <= n; ++i) mat_set(A, k, ++cnt, 0.5 * mat_get(S, k, i) * mat_get(S, k, i));
      for (int i = 1; i <= n; ++i)
        for (int l = i + 1; l <= n; ++l) mat_set(A, k, ++cnt, mat_get(S, k, i) * mat_get(S, k, l));
      for (int c = 1; c <= q; ++c) mat_set(A, k, c, mat_get(A, k, c) / w);
    }
    backslash(A, b, coef, ifail);
    if (ifail != 0) return;

    // The model f0 + g s + s'G s / 2, s = z - x0, written for minq in z itself.
    std::vector<double> g(coef.begin(), coef.begin() + n), xv(x0.begin(), x0.end()), Gx(nn), c(nn), xu(nn),
        xo(nn), xx(nn, 0.0), z(nn), s(nn), Gs(nn);
    create_mat(G, n, n, ifail);
    if (ifail != 0) return;
    // coef holds g first, then the diagonal of G from index n, then the off-diagonal entries from
    // 2n in the same i < l order as the columns of A.
    for (int i = 1; i <= n; ++i) mat_set(G, i, i, coef[static_cast<std::size_t>(n + i - 1)]);
    int cnt = 2 * n;
    for (int i = 1; i <= n; ++i) {
      for (int l = i + 1; l <= n; ++l) {
        const double e = coef[static_cast<std::size_t>(cnt++)];
        mat_set(G, i, l, e);
        mat_set(G, l, i, e);
      }
    }
    gemv(1.0, 0.0, 'N', G, xv, Gx, Gx);
    // With c = g - G x0 and gam = f0 - g'x0 + x0'G x0 / 2, gam + c'z + z'G z / 2 equals the model
    // at s = z - x0.
    const double gam = f0 - dot(g, xv) + 0.5 * dot(xv, Gx);
    for (std::size_t i = 0; i < nn; ++i) {
      const int k = static_cast<int>(i) + 1;
      c[i] = g[i] - Gx[i];
      const double lo = x0(k) - rad(k), hi = x0(k) + rad(k);
      xu[i] = u(k) >= lo ? u(k) : lo;
      xo[i] = v(k) <= hi ? v(k) : hi;
    }
    int nsub = 0;
    minq(gam, c, G, xu, xo, 0, xx, z, f1, ifail, nsub);
    if (ifail != 0) return;

    DVec zv(n);
    for (int i = 1; i <= n; ++i) zv(i) = z[static_cast<std::size_t>(i - 1)];
    snob_round_to_grid(zv, u, v, dx, y);
    // The last rounded y is kept even when all kRedraws draws still land too close.
    for (int draw = 1; draw <= kRedraws && snob_spacing(x, 1, npts, y, dx) < -kEps; ++draw) {
      for (int i = 1; i <= n; ++i) zv(i) = xu[i - 1] + snob_uniform() * (xo[i - 1] - xu[i - 1]);
      snob_round_to_grid(zv, u, v, dx, y);
    }
    for (int i = 1; i <= n; ++i) s[i - 1] = y(i) - x0(i);
    gemv(1.0, 0.0, 'N', G, s, Gs, Gs);
    // f1 is recomputed from the model at the rounded y, replacing the minimum that minq reported.
    f1 = f0 + dot(g, s) + 0.5 * dot(s, Gs);
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
