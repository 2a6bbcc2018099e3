// Quadratic programs with linear constraints, solved through their dual (a bound-constrained
// problem in the multipliers), and bounded least squares; all of them through `minq`.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "linalg/minq.h"
#include "linalg/work.h"

namespace trv {
namespace {

using linalg_detail::Record;
using linalg_detail::work_alloc;

constexpr double eps = 0x1p-52;

void line(std::string_view text) { Record().text(text).write(); }

bool wrong(std::size_t length, int n) { return static_cast<long long>(length) != n; }

// The first failing argument check: its message, ier = -1, the solution set to 1e100.
struct ArgumentCheck {
  std::span<double> x, y;
  int& ier;
  bool failed = false;
  bool operator()(bool bad, std::string_view message) {
    if (failed || !bad) return failed;
    line(message);
    ier = -1;
    std::fill(x.begin(), x.end(), 1.0e100);
    std::fill(y.begin(), y.end(), 1.0e100);
    failed = true;
    return true;
  }
};

// Creates each matrix with its sizes; false (ier set) at the first failure.
bool create_all(std::initializer_list<std::tuple<MATRIX*, int, int>> list, int& ier) {
  for (const auto& [M, m, n] : list) {
    create_mat(*M, m, n, ier);
    if (ier != 0) return false;
  }
  return true;
}

// The constraint residuals of x: r = A x - b, and the same clipped to 0 where an inequality
// holds; the rounding tolerance t = k eps (|A| |x| + |b|) with k the nonzeros of A.
struct Residual {
  std::vector<double> raw, clipped, tol, ax, ab;
  bool init(std::size_t m, std::size_t n) {
    return work_alloc(raw, m) && work_alloc(clipped, m) && work_alloc(tol, m) && work_alloc(ax, n) &&
           work_alloc(ab, m);
  }
  void form(const MATRIX& A, std::span<const double> b, std::span<const int> eq,
            std::span<const double> x) {
    std::copy(b.begin(), b.end(), raw.begin());
    for (double& v : raw) v = -v;  // A x - b also when A has no columns
    gemv(1.0, -1.0, 'N', A, x, b, raw);
    const double keps = matrix_nnz(A) * eps;
    for (std::size_t j = 0; j < ax.size(); ++j) ax[j] = std::fabs(x[j]);
    for (std::size_t i = 0; i < ab.size(); ++i) ab[i] = std::fabs(b[i]);
    for (std::size_t i = 0; i < tol.size(); ++i) tol[i] = keps * ab[i];
    gemv(keps, keps, 'A', A, ax, ab, tol);
    for (std::size_t i = 0; i < raw.size(); ++i) clipped[i] = eq[i] ? raw[i] : std::min(raw[i], 0.0);
  }
  bool within(double factor) const {
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (!(std::fabs(clipped[i]) <= factor * tol[i])) return false;
    return true;
  }
};

// The common end of both programs: the residual test of (x, y) and, when it fails, one
// refinement step. `step` turns a change dy of the multipliers into the change of x (returns a
// status). H, l, u are the dual problem handed to minq.
void test_and_refine(const MATRIX& A, std::span<const double> b, std::span<const int> eq, int prt,
                     const MATRIX& H, std::span<const double> l, std::span<const double> u,
                     std::span<double> x, std::span<double> y, int& ier,
                     const std::function<int(std::span<const double>, std::span<double>)>& step) {
  const std::size_t m = b.size(), n = x.size();
  Residual res;
  std::vector<double> dl, du, dy, dx, start;
  if (!res.init(m, n) || !work_alloc(dl, m) || !work_alloc(du, m) || !work_alloc(dy, m) ||
      !work_alloc(dx, n) || !work_alloc(start, m)) {
    ier = linalg_no_memory;
    return;
  }
  ier = 0;
  res.form(A, b, eq, x);
  if (prt != 0) {
    line("residual (first row) small if comparable to second row:");
    Record().reals(res.clipped).write();
    Record().reals(res.tol).write();
  }
  if (res.within(1.0)) return;
  if (prt != 0) line("one step of iterative refinement:");
  // The correction minimises the dual objective around y, whose gradient there is the
  // unclipped residual A x - b.
  for (std::size_t i = 0; i < m; ++i) {
    dl[i] = l[i] - y[i];
    du[i] = u[i] - y[i];
  }
  double fct = 0.0;
  int nsub = 0;
  minq(0.0, res.raw, H, dl, du, prt, start, dy, fct, ier, nsub);
  if (ier != 0 && ier != 1) return;
  ier = step(dy, dx);
  if (ier != 0) return;
  for (std::size_t j = 0; j < n; ++j) x[j] += dx[j];
  for (std::size_t i = 0; i < m; ++i) y[i] += dy[i];
  res.form(A, b, eq, x);
  ier = res.within(std::sqrt(matrix_nnz(A) * 1.0)) ? 0 : 1;
}

// Bounds of the dual: multipliers of inequality rows are nonnegative, the others free.
bool dual_bounds(std::span<const int> eq, std::vector<double>& l, std::vector<double>& u) {
  if (!work_alloc(l, eq.size()) || !work_alloc(u, eq.size())) return false;
  for (std::size_t i = 0; i < eq.size(); ++i) {
    u[i] = linalg_inf;
    l[i] = eq[i] ? -linalg_inf : 0.0;
  }
  return true;
}

// Without variables the constraints read 0 >= b_i or 0 = b_i: the multipliers are zero and the
// residual test says whether they hold (ier 0) or not (1).
void no_variables(const MATRIX& A, std::span<const double> b, std::span<const int> eq,
                  std::span<double> y, int& ier) {
  std::fill(y.begin(), y.end(), 0.0);
  Residual res;
  if (!res.init(b.size(), 0)) {
    ier = linalg_no_memory;
    return;
  }
  res.form(A, b, eq, {});
  ier = res.within(1.0) ? 0 : 1;
}

}  // namespace

void minqsep(std::span<const double> c, std::span<const double> d, const MATRIX& A,
             std::span<const double> b, std::span<const int> eq, int prt,
             std::span<const double> x0, std::span<double> x, std::span<double> y, int& ier) {
  ier = 0;
  const int m = A.m, n = A.n;
  ArgumentCheck bad{x, y, ier};
  if (bad(wrong(c.size(), n), "minqsep: wrong dimension of c vector!") ||
      bad(wrong(d.size(), n), "minqsep: wrong dimension of d vector!") ||
      bad(wrong(b.size(), m), "minqsep: wrong dimension of b vector!") ||
      bad(eq.size() != b.size(), "minqsep: wrong dimension of eq vector!") ||
      bad(wrong(x0.size(), n), "minqsep: wrong dimension of x0 vector!") ||
      bad(wrong(x.size(), n), "minqsep: wrong dimension of x vector!") ||
      bad(y.size() != b.size(), "minqsep: wrong dimension of y vector!") ||
      bad(std::any_of(d.begin(), d.end(), [](double v) { return !(v > 0); }),
          "minqsep: diagonal must be positive!"))
    return;
  const std::size_t nn = x.size(), mm = y.size();
  if (m <= 0) {  // no constraints: the free minimiser
    for (std::size_t j = 0; j < nn; ++j) x[j] = -c[j] / d[j];
    return;
  }
  if (n <= 0) return no_variables(A, b, eq, y, ier);

  MATRIX D, At, E, Z, H;
  if (!create_all({{&D, n, n}, {&At, n, m}, {&E, n, m}, {&Z, m, m}, {&H, m, m}}, ier)) return;
  set_diag(D, d);
  trans(A, At);
  mldivide(D, At, E, ier);
  if (ier != 0) return;
  gemm(1.0, 0.0, 'N', 'N', A, E, Z, H);

  std::vector<double> w, q, l, u, start;
  if (!work_alloc(w, nn) || !work_alloc(q, mm) || !work_alloc(start, mm) || !dual_bounds(eq, l, u)) {
    ier = linalg_no_memory;
    return;
  }
  ier = 0;
  for (std::size_t j = 0; j < nn; ++j) w[j] = c[j] / d[j];
  gemv(-1.0, -1.0, 'N', A, w, b, q);
  double fct = 0.0;
  int nsub = 0;
  minq(0.0, q, H, l, u, prt, start, y, fct, ier, nsub);
  if (ier != 0 && ier != 1) return;
  gemv(1.0, -1.0, 'T', A, y, c, w);
  for (std::size_t j = 0; j < nn; ++j) x[j] = w[j] / d[j];

  std::vector<double> zeros;
  if (!work_alloc(zeros, nn)) {
    ier = linalg_no_memory;
    return;
  }
  test_and_refine(A, b, eq, prt, H, l, u, x, y, ier,
                  [&](std::span<const double> dy, std::span<double> dx) {
                    gemv(1.0, 0.0, 'T', A, dy, zeros, dx);
                    for (std::size_t j = 0; j < nn; ++j) dx[j] = dx[j] / d[j];
                    return 0;
                  });
}

void minqdef(std::span<const double> c, const MATRIX& G, const MATRIX& A, std::span<const double> b,
             std::span<const int> eq, int prt, std::span<const double> x0, std::span<double> x,
             std::span<double> y, int& ier) {
  ier = 0;
  const int m = A.m, n = A.n;
  ArgumentCheck bad{x, y, ier};
  if (bad(wrong(c.size(), n), "minqdef: wrong dimension of c vector!") ||
      bad(G.m != n || G.n != n || !G.created(), "minqdef: wrong dimensions of G matrix!") ||
      bad(wrong(b.size(), m), "minqdef: wrong dimension of b vector!") ||
      bad(eq.size() != b.size(), "minqdef: wrong dimension of eq vector!") ||
      bad(wrong(x0.size(), n), "minqdef: wrong dimension of x0 vector!") ||
      bad(wrong(x.size(), n), "minqdef: wrong dimension of x vector!") ||
      bad(y.size() != b.size(), "minqdef: wrong dimension of y vector!"))
    return;
  const std::size_t nn = x.size(), mm = y.size();
  if (n <= 0) return no_variables(A, b, eq, y, ier);

  MATRIX R;
  if (!create_all({{&R, n, n}}, ier)) return;
  chol(G, R, ier);
  std::vector<double> w, v;
  if (!work_alloc(w, nn) || !work_alloc(v, nn)) {
    ier = linalg_no_memory;
    return;
  }
  gesv('T', R, c, w, ier);  // R' w = c
  if (ier != 0) return;
  if (m <= 0) {  // no constraints: x = -G^-1 c
    for (double& e : w) e = -e;
    gesv('N', R, w, x, ier);
    return;
  }

  MATRIX B, Z, H;
  if (!create_all({{&B, m, n}}, ier)) return;
  mrdivide(A, R, B, ier);
  if (ier != 0) return;
  if (!create_all({{&Z, m, m}, {&H, m, m}}, ier)) return;
  gemm(1.0, 0.0, 'N', 'T', B, B, Z, H);

  std::vector<double> q, l, u, start, zeros;
  if (!work_alloc(q, mm) || !work_alloc(start, mm) || !work_alloc(zeros, nn) || !dual_bounds(eq, l, u)) {
    ier = linalg_no_memory;
    return;
  }
  ier = 0;
  gemv(-1.0, -1.0, 'N', B, w, b, q);
  double fct = 0.0;
  int nsub = 0;
  minq(0.0, q, H, l, u, prt, start, y, fct, ier, nsub);
  if (ier != 0 && ier != 1) return;
  gemv(1.0, -1.0, 'T', B, y, w, v);
  gesv('N', R, v, x, ier);
  if (ier != 0) return;

  test_and_refine(A, b, eq, prt, H, l, u, x, y, ier,
                  [&](std::span<const double> dy, std::span<double> dx) {
                    gemv(1.0, 0.0, 'T', B, dy, zeros, v);
                    int status = 0;
                    gesv('N', R, v, dx, status);
                    return status;
                  });
}

void rls(const MATRIX& A, std::span<const double> b, std::span<double> x, double& relstep, int& ier,
         std::optional<std::span<const double>> x0, std::optional<std::span<const double>> r) {
  ier = 0;
  const int m = A.m, n = A.n;
  const auto argument_error = [&](std::string_view message) {
    line(message);
    ier = -1;
    std::fill(x.begin(), x.end(), 1.0e100);
    relstep = 1.0e100;
  };
  if (wrong(b.size(), m)) return argument_error("rls: wrong dimension of b vector!");
  if (wrong(x.size(), n)) return argument_error("rls: wrong dimension of x vector!");
  if (x0 && wrong(x0->size(), n)) return argument_error("rls: wrong dimension of x0 vector!");
  if (r && wrong(r->size(), n)) return argument_error("rls: wrong dimension of r vector!");
  if (!x0) r.reset();  // half-widths count only around a given centre

  const std::size_t mm = b.size(), nn = x.size();
  std::vector<double> w, s, f, d;
  if (!work_alloc(w, mm) || !work_alloc(s, nn) || !work_alloc(f, nn)) {
    ier = linalg_no_memory;
    return;
  }
  std::copy(b.begin(), b.end(), w.begin());
  if (x0 && r) {
    std::copy(x0->begin(), x0->end(), s.begin());
    gemv(-1.0, 1.0, 'N', A, *x0, b, w);
  } else if (x0) {
    std::copy(x0->begin(), x0->end(), f.begin());
  } else {
    std::fill(f.begin(), f.end(), 1000.0);
  }
  std::copy(s.begin(), s.end(), x.begin());

  // Squared column norms; a matrix without rows has none (and BLAS takes no empty product).
  if (!work_alloc(d, nn)) {
    ier = linalg_no_memory;
    return;
  }
  if (m > 0 && n > 0) {
    MATRIX Z, AtA;
    if (!create_all({{&Z, n, n}, {&AtA, n, n}}, ier)) return;
    gemm(1.0, 0.0, 'T', 'N', A, A, Z, AtA);
    get_diag(AtA, d);
  }
  std::vector<int> J;
  for (int j = 1; j <= n; ++j)
    if (d[static_cast<std::size_t>(j - 1)] > 0) J.push_back(j);
  const int nz = static_cast<int>(J.size());
  relstep = 1.0;
  if (n <= 0 || nz == 0) return;

  double ww = 0.0;
  for (double v : w) ww += v * v;
  if (m <= 0 || ww == 0.0) return;

  MATRIX A1, Z1, G;
  if (!create_all({{&A1, m, nz}}, ier)) return;
  for (int k = 1; k <= nz; ++k)
    for (int i = 1; i <= m; ++i) mat_set(A1, i, k, mat_get(A, i, J[static_cast<std::size_t>(k - 1)]));
  const std::size_t kz = J.size();
  std::vector<double> h, lo, start, c, y;
  if (!work_alloc(h, kz) || !work_alloc(lo, kz) || !work_alloc(start, kz) || !work_alloc(c, kz) ||
      !work_alloc(y, kz)) {
    ier = linalg_no_memory;
    return;
  }
  ier = 0;
  for (std::size_t k = 0; k < kz; ++k) {
    const std::size_t j = static_cast<std::size_t>(J[k] - 1);
    h[k] = r ? (*r)[j] : std::sqrt(ww / d[j]) * f[j];
    lo[k] = -h[k];
  }
  if (!create_all({{&Z1, nz, nz}, {&G, nz, nz}}, ier)) return;
  gemm(1.0, 0.0, 'T', 'N', A1, A1, Z1, G);
  gemv(-1.0, 0.0, 'T', A1, w, start, c);
  double fct = 0.0;
  int nsub = 0;
  minq(0.0, c, G, lo, h, 0, start, y, fct, ier, nsub);

  // A zero half-width pins its component: it takes no part in the ratio.
  relstep = 0.0;
  for (std::size_t k = 0; k < kz; ++k) {
    if (h[k] != 0.0) relstep = std::max(relstep, std::fabs(y[k]) / h[k]);
    x[static_cast<std::size_t>(J[k] - 1)] += y[k];
  }
}

}  // namespace trv
