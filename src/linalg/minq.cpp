// The bound-constrained quadratic minimiser: coordinate searches alternate with subspace steps
// along the Newton direction of the free variables, whose factor is kept up to date by row and
// column updates instead of being recomputed.
#include "linalg/minq.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "linalg/ldl.h"
#include "linalg/work.h"

namespace trv {
namespace {

using linalg_detail::Record;
using linalg_detail::work_alloc;

// Infinite bounds and steps are written as plus or minus big, so tests such as alpu == -big or
// fabs(alp) == big detect an open end.
constexpr double big = linalg_inf;
// 1 + 100 * 2^-52: the diagonal of the working Hessian is moved up by about 100 units in the
// last place, which keeps a semidefinite free part factorable.
constexpr double diag_scale = 1.0000000000000222;
// Consecutive refinement passes allowed; once nitref exceeds this, the main loop stops with status
// 0.
constexpr int nitrefmax = 3;

// Maps an infinity to ±big with its sign kept; finite values and NaN pass through unchanged.
double finite_end(double v) { return std::isinf(v) ? std::copysign(big, v) : v; }

void line(std::string_view text) { Record().text(text).write(); }

// The largest and smallest diagonal entries of W in one record.
void diag_record(const MATRIX& W) {
  // Both extremes start beyond any finite entry, so the first diagonal entry replaces them; an
  // empty W records big and -big.
  double lo = big, hi = -big;
  for (int i = 1; i <= W.rows(); ++i) {
    if (W(i, i) < lo) lo = W(i, i);
    if (W(i, i) > hi) hi = W(i, i);
  }
  Record().text("min_diag_G =").real(lo).text("max_diag_G =").real(hi).write();
}

}  // namespace

// Worked case: gTp = -2, pTGp = 1 on [-5, 1] gives the free minimiser -(-2)/1 = 2; since 2 >= 1,
// uba is set and alp becomes the upper end 1. On status 1 the function returns before the final
// logging.
void getalp(double alpu, double alpo, double gTp, double pTGp, double& alp, bool& lba, bool& uba,
            int& ier) {
  alpu = finite_end(alpu);
  alpo = finite_end(alpo);
  lba = false;
  uba = false;
  ier = 0;
  // q decreases without limit toward -infinity when curvature is negative, or when it is zero with
  // a positive slope; down_right is the mirror case.
  const bool down_left = pTGp < 0 || (pTGp == 0 && gTp > 0);
  const bool down_right = pTGp < 0 || (pTGp == 0 && gTp < 0);
  // q is unbounded only on a side that is open and descending. With negative curvature and both
  // ends infinite, both flags are set.
  if (alpu == -big && down_left) {
    ier = 1;
    lba = true;
    if (alpo == big && down_right) uba = true;
  } else if (alpo == big && down_right) {
    ier = 1;
    uba = true;
  }
  if (ier == 1) {
    alp = 1.0e100;
    return;
  }
  // q is identically zero here, so alp = 0 is returned with both flags false.
  if (pTGp == 0 && gTp == 0) {
    alp = 0.0;
  } else {
    // With positive curvature the free minimiser is clipped to whichever end it passes; inside the
    // interval both flags stay false.
    if (pTGp > 0) {
      alp = -gTp / pTGp;
      lba = alpu >= alp;
      uba = alp >= alpo;
    } else if (alpu == -big) {
      uba = true;
    } else if (alpo == big) {
      lba = true;
    } else {
      // The sign of q(alpo) - q(alpu): the lower end wins only when strictly better.
      lba = (alpo + alpu) * pTGp + (gTp + gTp) > 0;
      uba = !lba;
    }
    if (lba) alp = alpu;
    if (uba) alp = alpo;
  }
  if (std::fabs(alp) == big) {
    Record()
        .text("getalp: ")
        .real(gTp)
        .real(pTGp)
        .real(alpu)
        .real(alpo)
        .real(alp)
        .logical(lba)
        .logical(uba)
        .integer(0)
        .write();
  }
}

// Any nonzero byte prints as '1' and is counted.
int minq_print_pattern(std::string_view label, std::span<const std::uint8_t> flags) {
  std::string text = std::string(label) + ": ";
  int count = 0;
  for (std::uint8_t f : flags) {
    text += f ? '1' : '0';
    count += f ? 1 : 0;
  }
  Record().text(text).text(" array has").integer(count).text("nonzeros").write();
  return count;
}

// Each pass of the outer loop evaluates the objective at xx, then runs a coordinate search over x
// and g, then takes a subspace step along a Newton direction of the free variables. L and d hold
// the factor used for that direction, and K marks the indices it covers.
void minq(double gam, std::span<const double> c, const MATRIX& G, std::span<const double> xu_in,
          std::span<const double> xo_in, int prt, std::span<const double> xx_in, std::span<double> x,
          double& fct, int& ier, int& nsub) {
  // Sets the status -1 of a rejected argument and fills every output with 1e100.
  auto size_error = [&](std::string_view message) {
    line(message);
    ier = -1;
    std::fill(x.begin(), x.end(), 1.0e100);
    fct = 1.0e100;
    nsub = -1;
  };

  // Set-up. A G without values cannot be read: it counts as one of the wrong dimensions.
  ier = 0;
  const int n = G.m;
  if (G.n != n || !G.created()) return size_error("minq: Hessian has wrong dimensions");
  MATRIX W;
  create_mat(W, n, n, ier);
  // A failed allocation of W returns with the status from create_mat, and outputs are left
  // untouched.
  if (ier != 0) return;
  W = G;
  const auto wrong = [n](std::span<const double> v) { return static_cast<long long>(v.size()) != n; };
  if (wrong(c)) return size_error("minq: linear term has wrong dimension");
  if (wrong(xu_in)) return size_error("minq: lower bound has wrong dimension");
  if (wrong(xo_in)) return size_error("minq: upper bound has wrong dimension");
  if (wrong(xx_in)) return size_error("minq: initial vector has wrong dimension");
  if (wrong(x)) return size_error("minq: solution vector has wrong dimension");

  // Any failed workspace allocation ends the call with linalg_no_memory before any output is
  // written.
  const std::size_t nn = static_cast<std::size_t>(n);
  std::vector<double> xu, xo, xx, g, p, uu, oo, q, column, product, d, direction, y, zeros;
  std::vector<int> ind;
  std::vector<std::uint8_t> free, K;
  MATRIX L;
  bool stored = true;
  for (auto* v : {&xu, &xo, &xx, &g, &p, &uu, &oo, &q, &column, &product, &d, &direction, &y, &zeros})
    stored = stored && work_alloc(*v, nn);
  stored = stored && work_alloc(ind, nn) && work_alloc(free, nn) && work_alloc(K, nn);
  if (!stored) {
    ier = linalg_no_memory;
    return;
  }
  create_mat(L, n, n, ier);
  if (ier != 0) return;
  std::fill(d.begin(), d.end(), 1.0);
  // The diagonal of L is set to ones; d starts as all ones.
  set_diag(L, d);

  // Infinite bounds given as IEEE infinities count as the largest finite double.
  for (std::size_t i = 0; i < nn; ++i) {
    xu[i] = finite_end(xu_in[i]);
    xo[i] = finite_end(xo_in[i]);
    // The start is clipped to xo first and then to xu, so xx = 5 with bounds [0, 3] becomes 3; if
    // xu > xo the lower bound wins.
    const double m = xx_in[i] <= xo[i] ? xx_in[i] : xo[i];
    xx[i] = m <= xu[i] ? xu[i] : m;
  }
  for (int i = 1; i <= n; ++i) W(i, i) = W(i, i) * diag_scale;

  // Starting at big ensures the first evaluated value is accepted as fct.
  fct = big;
  nsub = 0;
  // The limit counts subspace steps, three per variable.
  const int nitermax = 3 * n;
  // nfree_old = -1 can never match a count, so the first pass cannot count as refinement. unfix =
  // true lets the first search visit every index.
  int nfree_old = -1, nitref = 0, nfree = 0;
  bool unfix = true, improvement = true;

  // With g = Wx + c this is (x'Wx + 2c'x)/2, the objective without gam.
  const auto half_sum = [&](std::span<const double> at) {  // sum of (g(i) + c(i)) at(i)
    double s = 0.0;
    for (std::size_t i = 0; i < nn; ++i) s += (g[i] + c[i]) * at[i];
    return s;
  };
  // The reason is printed when prt is nonzero; the final value only when prt is positive.
  const auto stop = [&](std::string_view text, int status) {
    if (prt != 0) line(text);
    ier = status;
    if (prt > 0) Record().text("minq: minimum found fct =").real(fct).write();
  };

  while (true) {
    // A trial point that is no longer finite ends the call: x keeps the last finite point.
    for (double v : xx) {
      // The negated comparison also catches NaN.
      if (!(std::fabs(v) < big)) {
        line("minq: error: infinite value in xx");
        ier = minq_infinite_point;
        return;
      }
    }
    // g is rebuilt from xx on every pass, discarding drift from the incremental updates in the
    // search.
    gemv(1.0, 1.0, 'N', W, xx, c, g);
    const double fctnew = 0.5 * half_sum(xx) + gam;

    // The stop tests run before x is overwritten, so x keeps the point of the previous pass.
    if (!improvement) return stop("terminate: no improvement in coordinate search", 0);
    if (nitref > nitrefmax) return stop("terminate: nitref > nitrefmax", 0);
    if (nfree_old == nfree && fctnew >= fct && nitref > 0)
      return stop("terminate: nitref > 0 and nfree_old == nfree and fctnew >= fct", 0);

    std::copy(xx.begin(), xx.end(), x.begin());
    // Outside refinement fct never increases; during refinement it takes the recomputed value even
    // if larger.
    if (nitref == 0) {
      if (!(fct <= fctnew)) fct = fctnew;
    } else {
      fct = fctnew;
    }
    if (prt >= 2) Record().text("fct =").real(fct).write();
    if (prt >= 3) Record().text("x =").reals(x).text("fct =").real(fct).write();
    // x already holds xx here, so status 99 returns the latest point.
    if (nitref == 0 && nsub >= nitermax)
      return stop("minq: incomplete minimization: maximim number of iterations exceeded", 99);

    // Coordinate search, on x and g in place.
    int count = 0, k = 0;
    // count is the number of visits since the last move onto a bound. A nonzero bound step resets
    // it, so the search ends after n consecutive visits that changed no bound.
    while (true) {
      bool found = false;
      while (count <= n) {
        ++count;
        // k starts at 0 and wraps from n to 1, so the first visit is index 1.
        k = k == n ? 1 : k + 1;
        if (count > n) break;
        // Without unfix, only free indices are searched and variables at bounds stay there.
        if (free[k - 1] || unfix) {
          found = true;
          break;
        }
      }
      if (!found || count > n) break;
      const std::size_t kk = static_cast<std::size_t>(k - 1);
      // q is column k of W, so moving x_k by a step changes g by step * q.
      for (int i = 1; i <= n; ++i) q[static_cast<std::size_t>(i - 1)] = mat_get(W, i, k);
      const double alpu = xu[kk] - x[kk];
      const double alpo = xo[kk] - x[kk];
      double alp = 0.0;
      bool lba = false, uba = false;
      // For the unit direction e_k the slope is g_k and the curvature W_kk.
      getalp(alpu, alpo, g[kk], q[kk], alp, lba, uba, ier);
      if (ier != 0) {
        std::fill(x.begin(), x.end(), 0.0);
        // The unbounded direction is returned as ±e_k, pointing to the side where q decreases
        // without limit.
        x[kk] = lba ? -1.0 : 1.0;
        if (prt != 0) {
          line("minq: function unbounded below in coordinate direction, unbounded direction returned - ");
          line("possibly caused by roundoff.");
          // quot compares W_kk with the largest entry magnitude of W.
          Record().text("gTp =").real(g[kk]).text("pTGp =").real(q[kk]).text("quot =")
              .real(q[kk] / matrix_norm(W, -3)).write();
          if (prt >= 2) {
            line("f(alp*x) = gam + gam1 * alp + gam2 * alp^2 / 2, where:");
            double gam1 = 0.0;
            for (std::size_t i = 0; i < nn; ++i) gam1 += c[i] * x[i];
            gemv(1.0, 0.0, 'N', W, x, zeros, product);
            double gam2 = 0.0;
            for (std::size_t i = 0; i < nn; ++i) gam2 += x[i] * product[i];
            Record().text("gam1 =").real(gam1).write();
            Record().text("gam2 =").real(gam2).write();
            diag_record(W);
          }
        }
        ier = 1;
        return;
      }
      const double xnew = x[kk] + alp;
      if (prt != 0 && nitref > 0) Record().text("xnew =").real(xnew).text("alp =").real(alp).write();
      // A zero step means x_k already sits on that bound, so g and count stay as they are; the
      // free flag is cleared either way.
      const auto move_to_bound = [&](double step, double bound) {
        if (step != 0.0) {
          x[kk] = bound;
          for (std::size_t i = 0; i < nn; ++i) g[i] = g[i] + step * q[i];
          count = 0;
        }
        free[kk] = 0;
      };
      // A step that rounding pushed past a bound is snapped onto the bound exactly.
      if (lba || xnew <= xu[kk]) {
        if (prt > 2) Record().text("k =").integer(k).text("at lower bound").write();
        move_to_bound(alpu, xu[kk]);
      } else if (uba || xnew >= xo[kk]) {
        if (prt > 2) Record().text("k =").integer(k).text("at upper bound").write();
        move_to_bound(alpo, xo[kk]);
      } else {
        if (prt > 2) Record().text("k =").integer(k).text("free").write();
        // A zero step leaves the free flag as it was.
        if (alp != 0.0) {
          if (prt >= 2 && !free[kk])
            Record().text("unfixstep:").text(" x(k) =").real(x[kk]).text(" alp =").real(alp).write();
          x[kk] = xnew;
          for (std::size_t i = 0; i < nn; ++i) g[i] = g[i] + alp * q[i];
          free[kk] = 1;
        }
      }
    }

    // Refinement decision.
    const int nf = static_cast<int>(std::count(free.begin(), free.end(), std::uint8_t{1}));
    // An unrestricted search that ended with the same free count as the last pass is treated as
    // converged; g is recomputed and a refinement pass is counted.
    if (unfix && nfree_old == nf) {
      gemv(1.0, 1.0, 'N', W, x, c, g);
      ++nitref;
      if (prt > 0) line("optimum found, iterative refinement tried");
    } else {
      nitref = 0;
    }
    nfree_old = nf;
    nfree = nf;
    // The gain is the stored best value minus the objective at x; positive means the search
    // improved it.
    const double gain_cs = (fct - gam) - 0.5 * half_sum(x);
    if (prt != 0) {
      minq_print_pattern("csrch ", free);
      Record().text("gain_cs =").real(gain_cs).write();
      if (prt > 2) Record().text("x =").reals(x).write();
    }
    // After a restricted search (unfix false) the result always counts as an improvement.
    improvement = !unfix || gain_cs > 0;
    std::copy(x.begin(), x.end(), xx.begin());

    if (improvement && nitref <= nitrefmax) {
      if (nfree == 0) {
        if (prt > 0) line("no free variables - no subspace step taken");
        unfix = true;
      } else {
        // Subspace step. First the factor follows the free set.
        ++nsub;
        if (prt > 0)
          Record().text("nsub =").integer(nsub).text("fct =").real(fct).text("fct_cs =")
              .real(gam + 0.5 * half_sum(x)).write();
        const auto trace_factor = [&](std::string_view text) {
          if (prt <= 10) return;
          Record r;
          r.text(text);
          for (std::size_t i = 0; i < nn; ++i)
            if (K[i]) r.logical(true);
          r.write();
        };
        // Indices still factored but no longer free are removed first, then newly free ones are
        // added. Afterwards K agrees with free.
        for (int j = 1; j <= n; ++j) {
          const std::size_t jj = static_cast<std::size_t>(j - 1);
          if (free[jj] || !K[jj]) continue;
          ldldown(L, d, j, ier);
          if (ier != 0) return;
          K[jj] = 0;
          trace_factor("downdate: fact_ind =");
        }
        for (int j = 1; j <= n; ++j) {
          const std::size_t jj = static_cast<std::size_t>(j - 1);
          if (!free[jj] || K[jj]) continue;
          // The new column holds W's entries in already factored rows plus the diagonal, with
          // zeros elsewhere.
          std::fill(column.begin(), column.end(), 0.0);
          if (n > 1)
            for (int i = 1; i <= n; ++i)
              if (K[static_cast<std::size_t>(i - 1)]) column[static_cast<std::size_t>(i - 1)] = W(i, j);
          column[jj] = W(j, j);
          // A refused index (direction in `direction`) stays in the set with its unit row.
          ldlup(L, d, j, column, direction, ier);
          if (ier != 0) return;
          K[jj] = 1;
          trace_factor("update: fact_ind =");
        }

        // Reduced Newton direction.
        for (std::size_t i = 0; i < nn; ++i) p[i] = K[i] ? g[i] : 0.0;
        gesv('N', L, p, y, ier);
        if (ier != 0) return;
        for (std::size_t i = 0; i < nn; ++i) y[i] = y[i] / d[i];
        gesv('T', L, y, p, ier);
        if (ier != 0) return;
        for (double& v : p) v = -v;
        trace_factor("reduced Newton step: fact_ind =");
        if (prt >= 3) {
          line("continue with return button...");
          std::string discarded;
          std::getline(std::cin, discarded);
        }
        // ind collects the 1-based indices of nonzero components; only these move.
        ind.clear();
        for (int i = 1; i <= n; ++i)
          if (p[static_cast<std::size_t>(i - 1)] != 0.0) ind.push_back(i);

        if (ind.empty()) {
          if (prt != 0) line("zero direction");
          unfix = true;
        } else {
          // Step bounds and length.
          double alpu = -big, alpo = big;
          // Ratios to each bound give the step range. For example, x = 1, bounds [0, 4], p = -2
          // gives oo = -1.5 and uu = 0.5, so alpu >= -1.5 and alpo <= 0.5.
          for (int i1 : ind) {
            const std::size_t i = static_cast<std::size_t>(i1 - 1);
            const double rp = 1.0 / p[i];
            oo[i] = (xo[i] - x[i]) * rp;
            uu[i] = (xu[i] - x[i]) * rp;
            if (p[i] < 0) {
              alpu = std::max(alpu, oo[i]);
              alpo = std::min(alpo, uu[i]);
            } else {
              alpu = std::max(alpu, uu[i]);
              alpo = std::min(alpo, oo[i]);
            }
          }
          // The range must hold 0 strictly inside; otherwise linalg_error is raised.
          if (alpo <= 0 || alpu >= 0) linalg_error("programming error: no alp found");
          double gTp = 0.0, agTp = 0.0;
          for (std::size_t i = 0; i < nn; ++i) {
            gTp += p[i] * g[i];
            agTp += std::fabs(p[i] * g[i]);
          }
          // A slope tiny against the summed term magnitudes is treated as rounding and set to
          // zero.
          if (std::fabs(gTp) < agTp * 2.220446049250313e-14) gTp = 0.0;
          gemv(1.0, 0.0, 'N', W, p, zeros, product);
          double pTGp = 0.0;
          for (std::size_t i = 0; i < nn; ++i) pTGp += p[i] * product[i];
          double alp = 0.0;
          bool lba = false, uba = false;
          getalp(alpu, alpo, gTp, pTGp, alp, lba, uba, ier);
          if (ier != 0) {
            // The unbounded direction is ±p, pointing to the side where q decreases.
            for (std::size_t i = 0; i < nn; ++i) x[i] = lba ? -p[i] : p[i];
            if (prt != 0) {
              std::vector<double> lam;
              int status = 0;
              if (!work_alloc(lam, nn)) status = linalg_no_memory;
              if (status == 0) syev(W, lam, status);
              if (status != 0) {
                ier = status;
                return;
              }
              line("minq: function unbounded below, unbounded subspace direction returned -");
              line("possibly caused by roundoff: regularize G to avoid this!");
              double s = 0.0;
              for (double v : p) s += std::fabs(v);
              const double mW = matrix_norm(W, -3);
              // qg is the slope relative to sum |p_i g_i|; qG is the curvature relative to max
              // |W_ij| times the squared 1-norm of p.
              Record().text("qg =").real(gTp / agTp).text("qG =").real(pTGp / (mW * s * s)).write();
              double lammax = 0.0;
              for (double v : lam) lammax = std::max(lammax, std::fabs(v));
              Record().text("minlam / maxlam =").real(lam.empty() ? -1.0 : lam.front() / lammax).write();
              if (prt >= 2) {
                line("f(alp*x) = gam + gam1 * alp + gam2 * alp^2 / 2, where:");
                double gam1 = 0.0, acx = 0.0;
                for (std::size_t i = 0; i < nn; ++i) {
                  gam1 += c[i] * x[i];
                  acx += std::fabs(c[i] * x[i]);
                }
                Record().text("gam1 =").real(gam1).write();
                Record().text("rel1 =").real(gam1 / acx).write();
                gemv(1.0, 0.0, 'N', W, x, zeros, product);
                double gam2 = 0.0;
                for (std::size_t i = 0; i < nn; ++i) gam2 += x[i] * product[i];
                Record().text("gam2 =").real(gam2).write();
                std::vector<double> ax(x.begin(), x.end());
                for (double& v : ax) v = std::fabs(v);
                gemv(1.0, 0.0, 'A', W, ax, zeros, product);
                double den = 0.0;
                for (std::size_t i = 0; i < nn; ++i) den += ax[i] * product[i];
                Record().text("rel2 =").real(gam2 / den).write();
                diag_record(W);
              }
            }
            ier = 1;
            return;
          }

          // Move; a bound reached is stored as the bound itself.
          unfix = !(lba || uba);
          for (int i1 : ind) {
            const std::size_t i = static_cast<std::size_t>(i1 - 1);
            // A component whose bound ratio equals alp exactly is placed on that bound and leaves
            // the free set; ties can fix several at once.
            if (alp == uu[i]) {
              xx[i] = xu[i];
              free[i] = 0;
            } else if (alp == oo[i]) {
              xx[i] = xo[i];
              free[i] = 0;
            } else {
              xx[i] = xx[i] + alp * p[i];
            }
            if (std::fabs(xx[i]) == big) {
              Record().text("i = ").integer(i1).text("alp =").real(alp).text("p(i) =").real(p[i]).write();
              linalg_error("infinite xx in minq!");
            }
          }
          // The free count is taken again because the step may have fixed variables.
          nfree = static_cast<int>(std::count(free.begin(), free.end(), std::uint8_t{1}));
        }
      }
    }

    if (prt > 0) {
      minq_print_pattern("ssrch ", free);
      if (unfix && nfree < n) line("bounds may be freed in next csearch");
    }
  }
}

}  // namespace trv
