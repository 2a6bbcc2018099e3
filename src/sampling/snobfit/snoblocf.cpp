/*
 * Makes the local fit at one evaluated point: a weighted least-squares gradient from its K
 * neighbours, then a proposed point and its estimated value. fit_gradient solves the fit by SVD
 * and returns g and the error factor sigma. snoblocf uses these as the linear and quadratic
 * coefficients of a per-coordinate model and minimises it over a step box around x0 cut to [u, v].
 * It rounds the result to the dx grid and redraws at random while the point lies too close to an
 * evaluated one.
 */
#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "linalg/matrix.h"
#include "sampling/snobfit/common.h"
#include "sampling/snobfit/local.h"
#include "sampling/snobfit/points.h"
#include "sampling/snobfit/uniform.h"

namespace trv::snob {
namespace {

// Most random redraws of a proposed point that falls within dx of an evaluated one.
constexpr int kRedraws = 5;

// The rows of the least-squares problem, the gradient, the residual and the error factor. Returns
// a status (0, 100 or the decomposition's); g and sigma are set on success.
int fit_gradient(const DMat& x, const DMat& f, const IVec& p, const DVec& x0, double f0, const DVec& D,
                 DVec& g, double& sigma) {
  const int n = x0.size(), K = p.size();
  std::vector<double> c(static_cast<std::size_t>(K)), b(c.size());
  for (int k = 1; k <= K; ++k) {
    double s = 0.0;
    for (int i = 1; i <= n; ++i) s += D(i) * (x(p(k), i) - x0(i)) * (x(p(k), i) - x0(i));
    // Each neighbour's row is divided by c, its scaled squared distance plus its own uncertainty,
    // so far or noisy neighbours weigh less.
    c[k - 1] = s + f(p(k), 2);
  }
  MATRIX A, U, S, VT;
  int info = 0;
  create_mat(A, K, n, info);
  if (info != 0) return info;
  for (int k = 1; k <= K; ++k) {
    for (int i = 1; i <= n; ++i) mat_set(A, k, i, (x(p(k), i) - x0(i)) / c[k - 1]);
    b[k - 1] = (f(p(k), 1) - f0) / c[k - 1];
  }
  create_mat(U, K, K, info);
  if (info == 0) create_mat(S, K, n, info);
  if (info == 0) create_mat(VT, n, n, info);
  if (info == 0) svd(A, U, S, VT, info);
  if (info != 0) return info;

  std::vector<double> s(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(K)), w(s.size()),
      gv(s.size()), res(t.size());
  get_diag(S, s);
  // Singular values below 1e-4 of the first, which is the largest, are raised to that floor; this
  // bounds the gradient when the neighbours span little of some direction.
  const double floor = 1e-4 * s[0];
  for (double& si : s) si = si >= floor ? si : floor;
  gemv(1.0, 0.0, 'T', U, b, t, t);
  // g = V S^-1 U^T b is the least-squares solution. Only the first n entries of U^T b enter it,
  // since S has n singular values.
  for (int i = 0; i < n; ++i) w[i] = t[i] / s[i];
  gemv(1.0, 0.0, 'T', VT, w, gv, gv);
  gemv(1.0, -1.0, 'N', A, gv, b, res);
  double ss = 0.0;
  for (double r : res) ss += r * r;
  // snoblocf requires K > n, so K - n is positive.
  sigma = std::sqrt(ss / (K - n));
  for (int i = 1; i <= n; ++i) g(i) = gv[i - 1];
  return 0;
}

}  // namespace

double quad_min_interval(double a, double b, double lo, double hi) {
  // Minimises a h^2 + b h over [lo, hi]: a 1 and b -4 on [-1, 1] has its vertex at 2 and gives 1.
  // With a <= 0 the cheaper end is taken, and hi wins a tie.
  if (a > 0.0) {
    double h = -0.5 * b / a;
    if (h <= lo) h = lo;
    if (h > hi || std::isnan(h)) h = hi;
    return h;
  }
  const double qlo = (a * lo + b) * lo, qhi = (a * hi + b) * hi;
  return qhi <= qlo ? hi : lo;
}

void snoblocf(int j, const DMat& x, const DMat& f, const IMat& near, const DVec& dx, const DVec& u, const DVec& v,
              DVec& y, double& f1, DVec& g, double& sigma, int& ifail) {
  ifail = 0;
  const int n = u.size();
  const char* problem = nullptr;
  if (v.size() != n) problem = "snoblocf: dimensions of u & v do not match!";
  else if (dx.size() != n) problem = "snoblocf: wrong dimension of dx vector!";
  else if (y.size() != n) problem = "snoblocf: wrong dimension of y vector!";
  else if (g.size() != n) problem = "snoblocf: wrong dimension of g vector!";
  else if (x.cols() != n) problem = "snoblocf: wrong second dimension of x array!";
  else if (x.rows() != f.rows()) problem = "snoblocf: dimensions of x & f do not match!";
  else if (near.rows() != x.rows()) problem = "snoblocf: first dimension of near does not match to the first dimension of x!";
  else if (j < 1 || j > x.rows()) problem = "snoblocf: j is outside the first dimension of x & f!";
  else if (near.cols() <= n) problem = "snoblocf: algorithm error: K <= n!";
  if (problem) {
    snob_say(problem);
    ifail = -1;
    return;
  }
  look_for_stop();
  try {
    const int K = near.cols();
    const DVec x0 = x.row(j);
    const double f0 = f(j, 1), e0 = f(j, 2);
    DVec D(n), rad(n), pl(n), pu(n), h(n), z(n);
    IVec p(K);
    for (int k = 1; k <= K; ++k) p(k) = near(j, k);
    for (int i = 1; i <= n; ++i) {
      // D scales each coordinate by the point's uncertainty over dx squared. rad is at least dx
      // and at least half the farthest neighbour's offset in that coordinate.
      D(i) = e0 / (dx(i) * dx(i));
      rad(i) = dx(i);
      for (int k = 1; k <= K; ++k) {
        const double half = 0.5 * std::fabs(x(p(k), i) - x0(i));
        if (half > rad(i)) rad(i) = half;
      }
    }
    ifail = fit_gradient(x, f, p, x0, f0, D, g, sigma);
    if (ifail != 0) return;

    for (int i = 1; i <= n; ++i) {
      const double lo = u(i) - x0(i), hi = v(i) - x0(i);
      // The step range is the box [u, v] cut to ±rad around x0.
      pl(i) = lo >= -rad(i) ? lo : -rad(i);
      pu(i) = hi <= rad(i) ? hi : rad(i);
      h(i) = quad_min_interval(sigma * D(i), g(i), pl(i), pu(i));
      z(i) = x0(i) + h(i);
    }
    snob_round_to_grid(z, u, v, dx, y);
    // There are at most kRedraws uniform redraws inside the step range, and the last point is kept
    // even if it is still too close.
    for (int draw = 1; draw <= kRedraws && snob_spacing(x, 1, x.rows(), y, dx) < 0.0; ++draw) {
      for (int i = 1; i <= n; ++i) {
        h(i) = pl(i) + snob_uniform() * (pu(i) - pl(i));
        z(i) = x0(i) + h(i);
      }
      snob_round_to_grid(z, u, v, dx, y);
    }
    double lin = 0.0, quad = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double step = y(i) - x0(i);
      lin += g(i) * step;
      quad += D(i) * step * step;
    }
    // The estimate adds to the linear model the term sigma (e0 + sum D step^2), which grows with
    // the step.
    f1 = f0 + lin + sigma * (e0 + quad);
  } catch (const std::bad_alloc&) {
    ifail = 100;
  }
}

}  // namespace trv::snob
