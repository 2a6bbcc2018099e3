// Set-up of the candidate bases and the arrays of model building: family counts, test-set
// arrays, the basis-indexed arrays, texts and groups, the safety eliminations, the basis values
// at the given points, and the lasso and least-squares work arrays.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "basis/candidates.h"
#include "basis/evaluate.h"
#include "basis/groups.h"
#include "control/store.h"
#include "control/timers.h"
#include "basis/power_safety.h"
#include "input/setup.h"
#include "input/work_arrays.h"

namespace trv {
namespace {

// Every allocation here fails the same way: code 51 at its own location.
bool no_memory(Store& s, int detail) { return fail(s, 51, detail); }

template <class T>
void fill(TrackedArray<T, 1>& a, T v) {
  for (T& e : a) e = v;
}
template <class T>
void fill(TrackedArray<T, 2>& a, T v) {
  for (T& e : a) e = v;
}

// The arrays of the given and sampled test points and of the per-set metrics.
bool test_set_arrays(Store& s) {
  const int n = s.ninputs, m = s.noutputs;
  const std::int64_t total = static_cast<std::int64_t>(s.ntestdata) + s.ntestsample;
  if (s.ntestsample > 0) {
    if (trv_mem_ensure_r8(s.xsave, n) != 0) return no_memory(s, 283);
    if (trv_mem_ensure_r8(s.zsave, m) != 0) return no_memory(s, 284);
    if (trv_mem_resize_r8_2d(s.xtestdata, total, n) != 0) return no_memory(s, 285);
    if (trv_mem_resize_r8_2d(s.ztestdata, total, m) != 0) return no_memory(s, 286);
    if (trv_mem_ensure_r8_2d(s.trv_test_error, total, m) != 0) return no_memory(s, 287);
    if (trv_mem_ensure_r8_2d(s.trv_test_abserror, total, m) != 0) return no_memory(s, 288);
    fill(s.trv_test_error, 0.0);
    fill(s.trv_test_abserror, 0.0);
    if (s.ntestdata == 0) {
      if (trv_mem_ensure_i4(s.ntestdata_set, s.ntestsets) != 0) return no_memory(s, 289);
      fill(s.ntestdata_set, 0);
    }
  }
  if (s.ntestsets > 0) {
    const int k = s.ntestsets;
    Array2<double>* metrics[] = {&s.sse_test, &s.mad_test, &s.r2_test,  &s.rmse_test, &s.aicc_test, &s.bic_test,
                                 &s.cp_test,  &s.mse_test, &s.ric_test, &s.hqc_test,  &s.ssep_test};
    int detail = 290;
    for (Array2<double>* a : metrics) {
      if (trv_mem_ensure_r8_2d(*a, k, m) != 0) return no_memory(s, detail);
      ++detail;
    }
    if (trv_mem_ensure_r8_2d(s.zmodel_test, total, m) != 0) return no_memory(s, 301);
  }
  return true;
}

// The text arrays and the model arrays indexed by basis.
bool basis_arrays(Store& s) {
  const int nb = s.nbas, m = s.noutputs;
  s.nbas_lasso = nb > 1 ? nb - 1 : 1;
  if (trv_mem_ensure_c712(s.bastext_f, nb) != 0) return no_memory(s, 305);
  if (trv_mem_ensure_c712(s.bastext_gms, nb) != 0) return no_memory(s, 306);
  if (trv_mem_ensure_c712(s.bastext_pno, nb) != 0) return no_memory(s, 307);
  if (trv_mem_ensure_c712(s.bastext_out, nb) != 0) return no_memory(s, 308);
  if (trv_mem_ensure_log(s.active, nb) != 0) return no_memory(s, 309);
  if (trv_mem_ensure_log(s.screened, nb) != 0) return no_memory(s, 310);
  if (trv_mem_ensure_log_2d(s.best_choice, m, nb) != 0) return no_memory(s, 311);
  fill(s.best_choice, std::uint8_t{0});
  if (trv_mem_ensure_r8_2d(s.best_beta, m, nb) != 0) return no_memory(s, 312);
  if (trv_mem_ensure_r8(s.thisbeta, nb) != 0) return no_memory(s, 313);
  if (trv_mem_ensure_r8(s.backbeta, nb) != 0) return no_memory(s, 314);
  if (s.scalebases && trv_mem_ensure_r8(s.basscale, nb) != 0) return no_memory(s, 316);
  if (trv_mem_ensure_log(s.thischoice, nb) != 0) return no_memory(s, 317);
  fill(s.thischoice, std::uint8_t{0});
  if (trv_mem_ensure_log(s.backchoice, nb) != 0) return no_memory(s, 318);
  fill(s.backchoice, std::uint8_t{0});
  if (trv_mem_ensure_r8(s.fullbeta, nb) != 0) return no_memory(s, 319);
  if (trv_mem_ensure_log(s.fullchoice, nb) != 0) return no_memory(s, 320);
  fill(s.fullchoice, std::uint8_t{0});
  return true;
}

// Divides input i of rows 1..rows of a point matrix by its scale factor.
void scale_points(const Store& s, Array2<double>& x, int rows) {
  rows = std::min(rows, x.extent(1));
  const int n = std::min({s.ninputs, x.extent(2), s.xfactors.extent()});
  for (int i = 1; i <= n; ++i) {
    const double f = s.xfactors(i);
    for (int k = 1; k <= rows; ++k) x(k, i) /= f;
  }
}

}  // namespace

void trv_setup_bases(Store& s) {
  // The family counts, all in 64 bits, refused before anything is allocated when the
  // candidate set cannot be held.
  if (!trv_count_bases(s)) return;
  if (!test_set_arrays(s)) return;

  // Input pair and triple products of one point, for the product families.
  const bool pairs_needed = s.multi2_defined || s.multi3_defined;
  if (pairs_needed && trv_mem_ensure_r8(s.xpairprod, s.npairs) != 0) return void(no_memory(s, 302));
  if (s.multi3_defined && trv_mem_ensure_r8(s.xtripleprod, s.ntriples) != 0) return void(no_memory(s, 303));

  if (!basis_arrays(s)) return;
  if (trv_time_exceeded(s)) return;

  // Texts of every basis, then the groups resolved onto them.
  if (s.trv_ngroups_read == 0) s.ngroups = 0;
  trv_basis_text(s);
  if (trv_time_exceeded(s)) return;
  if (s.ngroups != 0) {
    if (trv_mem_ensure_log_2d(s.grpbas, s.ngroups, s.nbas) != 0) return void(no_memory(s, 321));
    if (trv_mem_ensure_log_2d(s.grpgrp, s.ngroups, s.ngroups) != 0) return void(no_memory(s, 322));
    if (trv_basis_groups(s)) return;
  }

  // Screening statistics.
  if (s.screener != 0) {
    if (trv_mem_ensure_r8(s.zmean, s.noutputs) != 0) return void(no_memory(s, 323));
    if (trv_mem_ensure_r8(s.xijmean, s.nbas_lasso) != 0) return void(no_memory(s, 324));
    if (trv_mem_ensure_r8(s.xijsd, s.nbas_lasso) != 0) return void(no_memory(s, 325));
  }

  // Bases that would overflow or be undefined somewhere in the box.
  trv_power_eliminations(s);
}

void trv_setup_basis_values(Store& s) {
  const int nd = s.ndata;
  if (nd > 0) {
    if (trv_mem_ensure_r8_2d(s.xij, nd, s.nbas) != 0) return void(no_memory(s, 328));
    if (trv_mem_ensure_r8_2d(s.trv_point_error, nd, s.noutputs) != 0) return void(no_memory(s, 329));
    if (trv_mem_ensure_r8_2d(s.trv_point_abserror, nd, s.noutputs) != 0) return void(no_memory(s, 330));
    // The values start as the missing-value mark. A large matrix takes long to write the first
    // time (the system hands its pages over as they are first written: seconds for a few hundred
    // megabytes on a busy machine), so it is written a column at a time, looking at the time
    // budget in between.
    BudgetChecks budget;
    for (Array2<double>* a : {&s.xij, &s.trv_point_error, &s.trv_point_abserror}) {
      const std::size_t rows = static_cast<std::size_t>(a->ld());
      for (int j = 1; j <= a->extent(2); ++j) {
        double* column = a->data() + static_cast<std::size_t>(j - 1) * rows;
        std::fill(column, column + rows, s.preset);
        if (budget.exceeded(s)) return;
      }
    }
  }
  // From here on the stored points are in the scaled coordinates the bases see.
  if (s.xscaling) {
    scale_points(s, s.xdata, nd);
    scale_points(s, s.xtestdata, s.ntestdata);
  }
  for (int k = 1; k <= nd; ++k) {
    trv_eval_bases(s, s.xdata, s.xij, k, true);
    if (k % 64 == 0 && trv_time_exceeded(s)) return;
  }

  if (s.nbank > 0) {
    if (trv_mem_ensure_r8_2d(s.xijbank, 1, s.nbas) != 0) return void(no_memory(s, 331));
    if (trv_mem_ensure_log(s.bank_null, s.nbas) != 0) return void(no_memory(s, 341));
    fill(s.bank_null, std::uint8_t{1});
    if (s.xscaling) scale_points(s, s.xbank, s.nbank);
    trv_bank_null_scan(s);
  }
  trv_eliminate_null_bases(s);
}

void trv_setup_work_arrays(Store& s) {
  const int nb = s.nbas, m = s.noutputs;
  s.nterms = INT_MAX;
  if (s.lassopath) {
    if (s.screener == 0) s.npenl = std::min(s.npenl, nb);
    if (trv_mem_ensure_r8(s.lasso_beta, nb) != 0) return void(no_memory(s, 338));
    if (trv_mem_ensure_log(s.lassochoice, nb) != 0) return void(no_memory(s, 339));
  }
  if (s.screener < 0 || s.screener == 1) {
    // The penalties and the active sets of the path, refused together before either is made.
    if (!trv_mem_fits(static_cast<double>(s.npenl) * (sizeof(double) + std::max(s.nbas_lasso, 1))))
      return void(no_memory(s, 340));
    if (trv_mem_ensure_r8(s.lasso_lambda, s.npenl) != 0) return void(no_memory(s, 340));
    if (trv_alloc_work_arrays(s)) return;
  }
  if (trv_mem_ensure_r8(s.lassored_sum, m) != 0) return void(no_memory(s, 342));
  fill(s.lassored_sum, 0.0);
  // Any metric a fit computes is below the starting value.
  if (trv_mem_ensure_r8(s.metric1lasso, m) != 0) return void(no_memory(s, 343));
  fill(s.metric1lasso, std::numeric_limits<double>::max());
  if (trv_mem_ensure_r8(s.metric2lasso, m) != 0) return void(no_memory(s, 344));
  fill(s.metric2lasso, std::numeric_limits<double>::max());
  if (trv_mem_ensure_log(s.lassosuccess, m) != 0) return void(no_memory(s, 345));
  fill(s.lassosuccess, std::uint8_t{0});

  if (s.olrgsi) {
    s.gsi_maxbas = std::min(1000, s.nbas_usable);
    const int g = s.gsi_maxbas;
    if (trv_mem_ensure_r8_2d(s.gsimatrix, g, g) != 0) return void(no_memory(s, 346));
    if (trv_mem_ensure_r8(s.gsi_rhs, g) != 0) return void(no_memory(s, 347));
    if (trv_mem_ensure_i4(s.gsi_pos, nb) != 0) return void(no_memory(s, 348));
    if (trv_mem_ensure_i4(s.gsi_bas, g) != 0) return void(no_memory(s, 349));
  }
  if (s.olrgsi || s.olrone) {
    if (trv_mem_ensure_i4(s.basidx, nb) != 0) return void(no_memory(s, 350));
    for (int j = 1; j <= nb; ++j) s.basidx(j) = j;
  }
  s.nbasinitact = s.nbas_usable;
}

}  // namespace trv
