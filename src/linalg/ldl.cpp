/*
 * Modifies an L diag(d) L' factor in place with rank-one sweeps. ldlrk1 makes one forward pass
 * over the columns, carrying a reduced copy w of u and a changing weight alp. ldldown folds row
 * and column j into the trailing block as a positive ldlrk1 update. ldlup solves with the leading
 * block for the new row and pivot, then removes the new column's share from the trailing block by
 * a negative ldlrk1. Direction outputs start as linalg_empty, so a return without a direction
 * reports none.
 */
#include "linalg/ldl.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "linalg/work.h"

namespace trv {
namespace {

using linalg_detail::copy_block;
using linalg_detail::put_block;
using linalg_detail::work_alloc;

// Machine epsilon; pivots are compared with n eps, about 2.2e-15 for n = 10.
constexpr double eps = 0x1p-52;

std::size_t z(int i) { return static_cast<std::size_t>(i - 1); }  // 1-based to 0-based

bool is_empty(std::span<const double> p) {
  return std::all_of(p.begin(), p.end(), [](double v) { return v == linalg_empty; });
}

}  // namespace

void ldlrk1(MATRIX& L, std::span<double> d, double alp, std::span<const double> u,
            std::span<double> p, int& info) {
  info = 0;
  const int n = static_cast<int>(u.size());
  if (n == 0) return;
  if (L.m != n || L.n != n || d.size() != u.size() || p.size() != u.size())
    linalg_error("ldlrk1: dimensions do not match!");
  std::fill(p.begin(), p.end(), linalg_empty);
  if (alp == 0.0) return;

  std::vector<double> w, d0;
  MATRIX L0;
  // The entry values are kept so that a give-up can restore L and d exactly.
  if (!work_alloc(w, u.size()) || !work_alloc(d0, d.size())) {
    info = linalg_no_memory;
    return;
  }
  create_mat(L0, n, n, info);
  if (info != 0) return;
  std::copy(u.begin(), u.end(), w.begin());
  L0 = L;
  std::copy(d.begin(), d.end(), d0.begin());
  const double neps = n * eps;

  // The sweep skips a column whose current entry of w is zero: it would change nothing there.
  for (int k = 1; k <= n; ++k) {
    const double wk = w[z(k)];
    if (wk == 0.0) continue;
    // One step of the sweep: d = 2, w_k = 1, alp = -1 give delta = 1, q = 2, and the next alp =
    // -2.
    const double delta = (wk * wk) * alp + d[z(k)];
    // Only a negative alp can lower a pivot; with alp > 0, delta >= d_k.
    if (alp < 0.0 && delta <= neps) {
      // Give up: the direction solves L(1..k,1..k)' x = e_k with the block as the sweep left it.
      std::fill(p.begin(), p.end(), 0.0);
      p[z(k)] = 1.0;
      MATRIX M;
      create_mat(M, k, k, info);
      std::vector<double> rhs;
      if (info == 0 && !work_alloc(rhs, z(k) + 1)) info = linalg_no_memory;
      if (info == 0) {
        copy_block(L, 1, 1, M);
        // The right-hand side e_k goes to its own array so that it does not share storage with the
        // solution p(1..k); the entries after k stay 0.
        std::copy_n(p.begin(), rhs.size(), rhs.begin());
        gesv('T', M, rhs, p.first(rhs.size()), info);
      }
      // The factor goes back to its state on entry on every outcome.
      L = L0;
      std::copy(d0.begin(), d0.end(), d.begin());
      return;
    }
    const double q = d[z(k)] / delta;
    d[z(k)] = delta;
    if (k < n) {
      const double r = 1.0 / delta;
      for (int i = k + 1; i <= n; ++i) {
        // The old L(i, k) is needed by both updates, so it is saved before the entry is
        // overwritten.
        const double c = L(i, k) * wk;
        L(i, k) = L(i, k) * q + ((wk * alp) * w[z(i)]) * r;
        w[z(i)] = w[z(i)] - c;
      }
    }
    alp = alp * q;
    if (alp == 0.0) break;
  }
}

void ldldown(MATRIX& L, std::span<double> d, int j, int& info) {
  info = 0;
  const int n = static_cast<int>(d.size());
  if (L.m != n || L.n != n) linalg_error("ldldown: dimensions do not match!");
  if (j == n) {
    for (int c = 1; c < n; ++c) L(n, c) = 0.0;
    d[z(n)] = 1.0;
    return;
  }
  // Deleting row and column j leaves the trailing block with the extra term d_j c c', where c =
  // L(j+1..n, j). That is a rank-one update of weight d_j > 0, for which ldlrk1 never gives up.
  const int m = n - j;
  MATRIX LKK;
  std::vector<double> dK, c, direction;
  if (!work_alloc(dK, z(m) + 1) || !work_alloc(c, z(m) + 1) || !work_alloc(direction, z(m) + 1)) {
    info = linalg_no_memory;
    return;
  }
  create_mat(LKK, m, m, info);
  if (info != 0) return;
  copy_block(L, j + 1, j + 1, LKK);
  std::copy_n(d.begin() + j, m, dK.begin());
  for (int r = 1; r <= m; ++r) c[z(r)] = L(j + r, j);
  ldlrk1(LKK, dK, d[z(j)], c, direction, info);
  if (info != 0) return;
  std::copy(dK.begin(), dK.end(), d.begin() + j);
  for (int col = 1; col <= n; ++col) L(j, col) = 0.0;
  for (int r = j + 1; r <= n; ++r) L(r, j) = 0.0;
  put_block(LKK, L, j + 1, j + 1);
  L(j, j) = 1.0;
  d[z(j)] = 1.0;
}

void ldlup(MATRIX& L, std::span<double> d, int j, std::span<const double> g, std::span<double> p,
           int& info) {
  info = 0;
  const int n = static_cast<int>(d.size());
  if (L.m != n || L.n != n || g.size() != d.size() || p.size() != d.size())
    linalg_error("ldlup: dimensions do not match!");
  std::fill(p.begin(), p.end(), linalg_empty);
  const int m = n - j;
  const int lead = j - 1;
  std::vector<double> z_, v, w, t, dK, q, x, s;
  MATRIX LII, LKI, LKK;
  const std::size_t mm = static_cast<std::size_t>(m), ll = static_cast<std::size_t>(lead);
  if (!work_alloc(z_, ll) || !work_alloc(v, ll) || !work_alloc(x, ll) || !work_alloc(s, ll) ||
      !work_alloc(w, mm) || !work_alloc(t, mm) || !work_alloc(dK, mm) || !work_alloc(q, mm)) {
    info = linalg_no_memory;
    return;
  }
  const double neps = n * eps;

  // Leading block and the new pivot.
  double delta = g[z(j)];
  if (j > 1) {
    create_mat(LII, lead, lead, info);
    if (info != 0) return;
    copy_block(L, 1, 1, LII);
    // z solves L_II z = g(1..j-1); v = z / d(1..j-1) becomes row j of L, and delta = g_j - v'z is
    // the new pivot. For example, j = 2, L_II = 1, d_1 = 2, g = (4, 3) give z = 4, v = 2, delta =
    // 3 - 8 = -5.
    gesv('N', LII, g.first(ll), z_, info);
    if (info != 0) return;
    double sum = 0.0;
    for (std::size_t r = 0; r < ll; ++r) {
      v[r] = z_[r] / d[r];
      sum += v[r] * z_[r];
    }
    delta = g[z(j)] - sum;
  }

  // Not positive definite at the new pivot: return the direction, the factor untouched.
  if (delta <= neps) {
    std::fill(p.begin(), p.end(), 0.0);
    if (j == 1) {
      p[0] = 1.0;
      return;
    }
    // The direction is (x, -1, 0, ..., 0) with L_II' x = v.
    gesv('T', LII, v, x, info);
    if (info != 0) {
      // A failed solve must not leave a partial x that reads as a direction.
      std::fill(p.begin(), p.end(), linalg_empty);
      return;
    }
    std::copy(x.begin(), x.end(), p.begin());
    p[z(j)] = -1.0;
    return;
  }

  // The new column below the diagonal.
  const double rdelta = 1.0 / delta;
  if (j == 1) {
    for (int r = 1; r <= m; ++r) w[z(r)] = g[z(1 + r)] * rdelta;
  } else {
    create_mat(LKI, m, lead, info);
    if (info != 0) return;
    copy_block(L, j + 1, 1, LKI);
    std::vector<double> zeros;
    if (!work_alloc(zeros, mm)) {
      info = linalg_no_memory;
      return;
    }
    // t = L_KI z, and beta = 0 makes the zero array contribute nothing, so w = (g(j+1..n) - t) /
    // delta.
    gemv(1.0, 0.0, 'N', LKI, z_, zeros, t);
    for (int r = 1; r <= m; ++r) w[z(r)] = (g[z(j + r)] - t[z(r)]) * rdelta;
  }

  // Downdate of the trailing block by the new column.
  create_mat(LKK, m, m, info);
  if (info != 0) return;
  copy_block(L, j + 1, j + 1, LKK);
  std::copy_n(d.begin() + j, m, dK.begin());
  // The new column adds delta w w' to the trailing block of A, so the old trailing factor must
  // lose that term; inside ldlrk1 the pivots are tested against m eps.
  ldlrk1(LKK, dK, -delta, w, q, info);
  if (info != 0) return;
  // If ldlrk1 gave up it restored dK, so d keeps its entry values.
  std::copy(dK.begin(), dK.end(), d.begin() + j);

  if (m == 0 || is_empty(q)) {
    for (int c = 1; c < j; ++c) L(j, c) = v[z(c)];
    L(j, j) = 1.0;
    for (int r = 1; r <= m; ++r) L(j + r, j) = w[z(r)];
    put_block(LKK, L, j + 1, j + 1);
    d[z(j)] = delta;
    return;
  }

  // The trailing block would lose definiteness: ldlrk1 left it unchanged and gave a direction.
  double sigma = 0.0;
  // The direction is (x, -sigma, q) with sigma = q'w and L_II' x = sigma v - L_KI' q.
  for (std::size_t r = 0; r < mm; ++r) sigma += q[r] * w[r];
  if (j > 1) {
    std::vector<double> sv;
    if (!work_alloc(sv, ll)) {
      info = linalg_no_memory;
      return;
    }
    for (std::size_t r = 0; r < ll; ++r) sv[r] = sigma * v[r];
    gemv(-1.0, 1.0, 'T', LKI, q, sv, s);
    gesv('T', LII, s, x, info);
    // p has not been written yet, so a failed solve leaves it all linalg_empty.
    if (info != 0) return;
    std::copy(x.begin(), x.end(), p.begin());
  }
  p[z(j)] = -sigma;
  std::copy(q.begin(), q.end(), p.begin() + j);
}

}  // namespace trv
