#include "modeling/screening.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "control/messages.h"
#include "util/random.h"
#include "util/sort.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// A column whose standard deviation is this small is only centred, never scaled up.
constexpr double tiny_deviation = 1e-8;
// Lasso coefficients this small (times the output's unit) count as zero: the basis leaves the set
// and is not active.
constexpr double zero_coefficient = 1e-8;
// The coordinate sweeps of one penalty stop when no coefficient moves relatively by this much
// (a single-precision constant, kept as such); a move is relative to the coefficient's magnitude,
// or to the output's unit where that is larger.
constexpr double sweep_tolerance = static_cast<double>(0.001f);
// The smallest penalty of the path, relative to the largest.
constexpr double path_ratio = 0.001;
// Score of a basis that sure independence screening must never keep.
constexpr double no_score = -1e51;

// Whether point i holds a value of output k (k 0: every point counts).
bool holds_output(const Store& s, int i, int k) {
  return k < 1 || k > s.simulated.extent(2) || i > s.simulated.extent(1) || s.simulated(i, k) != 0;
}

// The number of points 1..n that hold a value of output k.
int points_holding(const Store& s, int n, int k) {
  int c = 0;
  for (int i = 1; i <= n; ++i) c += holds_output(s, i, k);
  return c;
}

// Mean and standard deviation of column j of xij over the points of 1..n that hold a value of
// output k (k 0: all of them) by the rules of the standardized matrix.
void column_stats(const Store& s, int j, int n, int k, double& mean, double& sd) {
  double sum = 0;
  int used = 0;
  for (int i = 1; i <= n; ++i) {
    if (!holds_output(s, i, k)) continue;
    sum += s.xij(i, j);
    ++used;
  }
  mean = used > 0 ? sum / used : 0.0;
  sd = 1.0;
  if (used >= 2) {
    double ss = 0;
    for (int i = 1; i <= n; ++i) {
      if (!holds_output(s, i, k)) continue;
      const double d = s.xij(i, j) - mean;
      ss += d * d;
    }
    sd = std::sqrt(ss / (used - 1));
    if (!(sd > tiny_deviation)) sd = 1.0;  // a NaN deviation counts as 1 too
  }
}

int count_true(const Array1<std::uint8_t>& v, int n) {
  int c = 0;
  for (int j = 1; j <= n; ++j) c += v(j) != 0;
  return c;
}

void listing_line(Store& s, const FreeLine& line) { s.listing << line.str() << '\n'; }

// Largest relative change of the lasso coefficients since `lasso_bold`, kept per basis in
// `lasso_relchg`.
double largest_relative_change(Store& s, double unit) {
  double worst = 0;
  for (int j = 1; j <= s.nbas_lasso; ++j) {
    const double b = s.lasso_b(j), old = s.lasso_bold(j);
    const double r = std::fabs(b - old) / std::max(unit, std::min(std::fabs(b), std::fabs(old)));
    s.lasso_relchg(j) = r;
    if (r > worst) worst = r;
  }
  return worst;
}

// The number of penalties the path can hold: `npenl`, at least 1, within the arrays sized for it.
int penalty_count(const Store& s) {
  return std::min({std::max(s.npenl, 1), s.lasso_lambda.extent(), s.lasso_active.extent(1)});
}

}  // namespace

// ---- Shared preparation ----------------------------------------------------------------------------

void assign_cv_folds(Store& s) {
  // The fold of each point is held for the point capacity; a point beyond it is not dealt. The
  // fold count is at most `ncvf` (which the input checks hold to 2 or more).
  const int n = std::min(s.ndata, s.cvfold.extent());
  int nf = s.ndata < 10 ? 2 : s.ncvf;
  nf = std::min(std::max(nf, 1), s.ncvf);
  if (nf < 1) return;
  for (auto& v : s.cvfold) v = 0;

  for (int i = 1; i <= n; ++i) {
    const double u = rand_mcg(s.seed);
    int f = static_cast<int>(std::ceil(u * nf));
    if (f < 2) f = 1;
    if (f > nf) f = nf;
    s.cvfold(i) = f;
  }

  // Balance: every fold short of q points takes points from the folds holding at least cap,
  // scanning the donors once from the first fold on. With more folds than points no fold is short.
  const int q = n / nf;
  if (q < 1) return;
  const int cap = q * nf < n ? q + 1 : q;
  std::vector<int> count(static_cast<std::size_t>(nf) + 1, 0);
  for (int i = 1; i <= n; ++i) ++count[static_cast<std::size_t>(s.cvfold(i))];
  int d = 1;
  for (int f = 1; f <= nf; ++f) {
    while (count[f] < q) {
      while (d <= nf && count[d] < cap) ++d;
      if (d > nf) return;  // no donor left; the counts make this unreachable
      int i = 1;
      while (i <= n && s.cvfold(i) != d) ++i;
      if (i > n) return;
      s.cvfold(i) = f;
      --count[d];
      ++count[f];
    }
  }
}

void standardize_bases(Store& s, int k) {
  const int n = s.ndata;
  const int nb = s.nbas_lasso;
  if (n < 1 || s.xijstd.extent(1) < n || s.xijstd.extent(2) < nb || s.xijmean.extent() < nb ||
      s.xijsd.extent() < nb || s.xij.extent(1) < n || s.xij.extent(2) < nb || s.active.extent() < nb)
    return;
  for (int j = 1; j <= nb; ++j) {
    if (!s.active(j)) {
      for (int i = 1; i <= n; ++i) s.xijstd(i, j) = 0.0;
      s.xijmean(j) = 0.0;
      s.xijsd(j) = 1.0;
      continue;
    }
    double mean = 0, sd = 1;
    column_stats(s, j, n, k, mean, sd);
    s.xijmean(j) = mean;
    s.xijsd(j) = sd;
    for (int i = 1; i <= n; ++i) s.xijstd(i, j) = holds_output(s, i, k) ? (s.xij(i, j) - mean) / sd : 0.0;
  }
}

// ---- Screening -------------------------------------------------------------------------------------

void screen_bases(Store& s, int k) {
  const int n = s.ndata;
  const int nb = s.nbas;
  for (int j = 1; j <= nb; ++j) s.screened(j) = s.active(j);

  // A basis that no point lifts above the null tolerance carries no information.
  for (int j = 1; j <= nb; ++j) {
    if (!s.active(j)) continue;
    bool seen = false;
    for (int i = 1; i <= n && !seen; ++i) seen = s.xij(i, j) * s.xij(i, j) > s.nulltol;
    if (!seen) s.screened(j) = 0;
  }
  if (s.screener == 0) return;

  // A point without a value of the output (the missing-value marker stands there) is no data of
  // it: its centred value is 0, and its row of the standardized matrix too while this output is
  // screened, so that it adds nothing to any sum the screeners take.
  const int held = points_holding(s, n, k);
  double sum = 0;
  for (int i = 1; i <= n; ++i)
    if (holds_output(s, i, k)) sum += s.zdata(i, k);
  const double mean = held > 0 ? sum / held : 0.0;
  s.zmean(k) = mean;
  for (int i = 1; i <= n; ++i) s.zcentred(i, k) = holds_output(s, i, k) ? s.zdata(i, k) - mean : 0.0;

  const int nbasactive = count_true(s.screened, nb);
  const bool debug = s.debug && s.listing_open;
  if (debug) listing_line(s, FreeLine().text("before screening nbasactive = ").integer(nbasactive));

  if (s.screener == 1) {
    screen_lasso(s, k);
  } else if (s.screener == 2) {
    // The standardized matrix of the step covers every point; an output that some points lack
    // takes its own for the time of its screen.
    const bool own = held < n;
    if (own) standardize_bases(s, k);
    screen_sis(s, k, nbasactive);
    if (own) standardize_bases(s);
  }

  s.nbasscreened = count_true(s.screened, nb);
  const int removed = nbasactive - s.nbasscreened;
  if (removed <= 0) {
    trv_message(s, "Screener eliminated none out of " + int_text(nbasactive) + " active bases");
  } else {
    trv_message(s, "Screener eliminated " + int_text(removed) + " out of " + int_text(nbasactive) +
                       " active bases");
    s.lassored_sum(k) += 100.0 * removed / nbasactive;
  }
  if (debug) listing_line(s, FreeLine().text("after screening nbasscreened = ").integer(s.nbasscreened));
}

void screen_sis(Store& s, int k, int nbasactive) {
  const int n = s.ndata;
  const int nb = s.nbas;
  // The points holding a value of the output.
  const int held = points_holding(s, n, k);
  if (held < 2) return;
  // Worked in reals: a huge or odd `sismult` must not overflow the conversion to a count.
  const double keep = std::floor(s.sismult * held / std::log(static_cast<double>(held)));
  if (!(keep < nbasactive)) return;
  const int m = keep < 0 ? 0 : static_cast<int>(keep);

  for (int j = 1; j <= nb; ++j) {
    s.sisindex(j) = j;
    if (!s.screened(j)) {
      s.siscorr(j) = no_score;
      continue;
    }
    double c = 0;
    if (j <= s.nbas_lasso) {
      for (int i = 1; i <= n; ++i) c += s.xijstd(i, j) * s.zcentred(i, k);
    } else {
      // The standardized matrix stops before the last basis; standardize its column here by the
      // same rules rather than read a column nobody wrote.
      double mean = 0, sd = 1;
      column_stats(s, j, n, k, mean, sd);
      for (int i = 1; i <= n; ++i)
        if (holds_output(s, i, k)) c += (s.xij(i, j) - mean) / sd * s.zcentred(i, k);
    }
    s.siscorr(j) = std::fabs(c);
  }

  int status = 0;
  qsort_real_desc(s.siscorr.data(), s.sisindex.data(), nb, status);
  if (status != 0) return;
  for (int p = m + 1; p <= nb; ++p) s.screened(s.sisindex(p)) = 0;
}

void screen_lasso(Store& s, int k) {
  if (s.nbas < 1) return;
  double timer = trv_timer_start(s.trv_time_lasso);
  if (s.lassopath) {
    for (int j = 1; j <= s.nbas; ++j) s.lasso_beta(j) = 0.0;
  }
  standardize_data(s, k);
  // The path is scored before the noise estimate: a criterion that divides by sigma needs one.
  warn_sigma_fallback(s, k);
  int penalty = 1;
  lasso_path(s, k, penalty);

  if (s.screener == 1) {
    // The lasso judges its own bases only; the last basis keeps the flag the null test gave it,
    // so an inactive or null last basis is never revived.
    const bool last = s.screened(s.nbas) != 0;
    for (int j = 1; j <= s.nbas_lasso; ++j) s.screened(j) = s.lasso_active(penalty, j);
    s.screened(s.nbas) = last;
  }
  s.trv_time_lasso = trv_elapsed(timer);
}

bool standardize_data(Store& s, int k) {
  // Over the points holding a value of the output; the others add nothing to any sum below.
  standardize_bases(s, k);
  const int n = s.ndata;
  const int held = std::max(points_holding(s, n, k), 1);
  double cmax = 0;
  for (int j = 1; j <= s.nbas_lasso; ++j) {
    if (!s.screened(j)) continue;  // the null test's verdict stands: see lasso_kkt
    double c = 0;
    for (int i = 1; i <= n; ++i) c += s.xijstd(i, j) * s.zcentred(i, k);
    cmax = std::max(cmax, std::fabs(c));
    if (std::isnan(c)) cmax = c;
  }
  const double lmax = held > 0 ? cmax / held : 0.0;
  const int np = penalty_count(s);
  // Without a positive finite largest penalty (an output constant on the points, no data) the
  // logarithms below do not exist: no path.
  if (!(lmax > 0) || !std::isfinite(lmax)) {
    for (int p = 1; p <= np; ++p) s.lasso_lambda(p) = 0.0;
    return false;
  }
  const double a = std::log(lmax);
  const double b = std::log(path_ratio * lmax);
  s.lasso_lambda(1) = std::exp(a);
  if (np > 1) {
    const double step = (b - a) / (np - 1);
    double e = a;
    for (int p = 2; p <= np; ++p) {
      e += step;
      s.lasso_lambda(p) = std::exp(e);
    }
  }
  return true;
}

void lasso_step(Store& s, double lambda, int k, Array1<std::uint8_t>& set) {
  const int n = s.ndata;
  const int held = std::max(points_holding(s, n, k), 1);
  const int nb = s.nbas_lasso;
  for (int i = 1; i <= n; ++i) s.lasso_resid(i) = s.zcentred(i, k);
  for (int j = 1; j <= nb; ++j) {
    if (!set(j)) continue;
    const double b = s.lasso_b(j);
    for (int i = 1; i <= n; ++i) s.lasso_resid(i) -= s.xijstd(i, j) * b;
  }
  for (int j = 1; j <= nb; ++j) {
    if (!set(j)) continue;
    const double old = s.lasso_b(j);
    double rho = 0;
    for (int i = 1; i <= n; ++i) {
      s.lasso_partres(i) = s.lasso_resid(i) + s.xijstd(i, j) * old;
      rho += s.xijstd(i, j) * s.lasso_partres(i);
    }
    rho /= held;
    // The standardized columns count as having unit mean square: no division by it.
    const double b = rho > lambda ? rho - lambda : rho < -lambda ? rho + lambda : 0.0;
    if (std::fabs(b) <= zero_coefficient * output_unit(s, k)) set(j) = 0;
    const double delta = b - old;
    for (int i = 1; i <= n; ++i) s.lasso_resid(i) -= s.xijstd(i, j) * delta;
    s.lasso_b(j) = b;
  }
}

void lasso_kkt(Store& s, double lambda, int k) {
  const int n = s.ndata;
  const int held = std::max(points_holding(s, n, k), 1);
  const int nb = s.nbas_lasso;
  for (int i = 1; i <= n; ++i) s.lasso_kktres(i) = s.zcentred(i, k);
  for (int j = 1; j <= nb; ++j) {
    if (!s.lasso_actset(j)) continue;
    const double b = s.lasso_b(j);
    for (int i = 1; i <= n; ++i) s.lasso_kktres(i) -= s.xijstd(i, j) * b;
  }
  for (int j = 1; j <= nb; ++j) {
    double g = 0;
    for (int i = 1; i <= n; ++i) g += s.xijstd(i, j) * s.lasso_kktres(i);
    g /= held;
    // A basis enters the lasso only through this check, and only when it is still screened: a
    // null basis, scaled up to unit variance by the standardization, would otherwise come back
    // with a huge coefficient.
    s.lasso_kktviol(j) = s.screened(j) && std::fabs(g) > lambda;
  }
}

void lasso_path(Store& s, int k, int& penalty) {
  const int n = s.ndata;
  const int held = std::max(points_holding(s, n, k), 1);
  const int nb = s.nbas_lasso;
  const int np = penalty_count(s);
  for (int j = 1; j <= nb; ++j) {
    s.lasso_workset(j) = 0;
    s.lasso_kktviol(j) = 0;
    s.lasso_actset(j) = 0;
    s.lasso_b(j) = 0.0;
  }
  for (auto& v : s.lasso_active) v = 1;

  if (!(s.lasso_lambda(1) > 0)) {
    // No path: the model at the largest penalty, with no basis, is the choice.
    for (int j = 1; j <= nb; ++j) s.lasso_active(1, j) = 0;
  } else {
    double previous = 0;
    // The path may have up to a billion penalties, and on many points one sweep of the coordinates
    // is long: the budget is looked at before every penalty and every sweep (a look reads the
    // clock at most once a tenth of a millisecond).
    BudgetChecks budget;
    bool out_of_time = false;
    for (int p = 1; p <= np; ++p) {
      if (budget.exceeded(s)) break;
      const double lambda = s.lasso_lambda(p);
      // Warm start: coefficients and active set carry over from the previous penalty.
      for (;;) {
        double change = 0;
        do {
          for (int j = 1; j <= nb; ++j) s.lasso_bold(j) = s.lasso_b(j);
          lasso_step(s, lambda, k, s.lasso_actset);
          change = largest_relative_change(s, output_unit(s, k));
        } while (!(out_of_time = budget.exceeded(s)) && change >= sweep_tolerance);
        if (out_of_time) break;

        // One sweep over the active set and every basis that breaks optimality.
        for (int j = 1; j <= nb; ++j) s.lasso_bold(j) = s.lasso_b(j);
        lasso_kkt(s, lambda, k);
        bool violated = false;
        for (int j = 1; j <= nb && !violated; ++j) violated = s.lasso_kktviol(j) != 0;
        if (violated) {
          for (int j = 1; j <= nb; ++j) s.lasso_workset(j) = s.lasso_kktviol(j) || s.lasso_actset(j);
          lasso_step(s, lambda, k, s.lasso_workset);
        } else {
          for (int j = 1; j <= nb; ++j) s.lasso_workset(j) = s.lasso_actset(j);
        }
        change = largest_relative_change(s, output_unit(s, k));

        bool same = true;
        for (int j = 1; j <= nb && same; ++j) same = (s.lasso_workset(j) != 0) == (s.lasso_actset(j) != 0);
        if (same) break;
        if (change >= sweep_tolerance) {
          for (int j = 1; j <= nb; ++j) s.lasso_actset(j) = s.lasso_workset(j);
          continue;
        }
        if (count_true(s.lasso_workset, nb) > count_true(s.lasso_actset, nb)) {
          // The growth moved nothing worth keeping: undo that sweep, keep the active set.
          for (int j = 1; j <= nb; ++j) s.lasso_b(j) = s.lasso_bold(j);
        } else {
          for (int j = 1; j <= nb; ++j) s.lasso_actset(j) = s.lasso_workset(j);
        }
        break;
      }
      if (out_of_time) break;

      if (p > 1) {
        bool all = true;
        for (int j = 1; j <= nb && all; ++j) all = s.lasso_active(p - 1, j) != 0;
        if (all) break;  // every basis is in: smaller penalties cannot change the verdict
      }
      int terms = 0;
      for (int j = 1; j <= nb; ++j) {
        if (std::fabs(s.lasso_b(j)) <= zero_coefficient * output_unit(s, k)) s.lasso_active(p, j) = 0;
        terms += s.lasso_active(p, j) != 0;
      }

      // Residuals of the whole lasso model, column by column, in `lasso_fit`.
      for (int i = 1; i <= n; ++i) s.lasso_fit(i) = s.zcentred(i, k);
      for (int j = 1; j <= nb; ++j) {
        const double b = s.lasso_b(j);
        for (int i = 1; i <= n; ++i) s.lasso_fit(i) -= s.xijstd(i, j) * b;
      }
      double sse = 0;
      for (int i = 1; i <= n; ++i) sse += s.lasso_fit(i) * s.lasso_fit(i);
      const double metric = model_metric(s, sse, terms, held, s.modeler);
      if (p > 1 && metric < previous) {
        penalty = p;
        if (s.lassopath) {
          for (int j = 1; j <= nb; ++j) s.lasso_beta(j) = s.lasso_b(j);
        }
      }
      previous = metric;
    }
  }

  if (s.lassopath) {
    // Back to the units of the bases. The centring goes into an intercept, which only the
    // constant basis (generated last) can carry.
    for (int j = 1; j <= nb; ++j) {
      if (s.active(j)) s.lasso_beta(j) /= s.xijsd(j);
    }
    const int last = s.nbas;
    if (s.constant == 1 && s.active(last)) {
      double c = s.zmean(k);
      for (int j = 1; j <= nb; ++j) c -= s.xijmean(j) * s.lasso_beta(j);
      s.lasso_beta(last) = c;
    }
  }
}

}  // namespace trv
