#include "modeling/least_squares.h"

#include <algorithm>
#include <vector>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "control/store.h"
#include "control/timers.h"
#include "modeling/lsei/xerbla.h"
#include "modeling/clr.h"
#include "util/numfmt.h"

// Reference LAPACK (Fortran calling convention: every argument by address, the length of each
// character argument appended).
extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a,
                       const int* lda, double* b, const int* ldb, double* work, const int* lwork,
                       int* info, std::size_t trans_len);
extern "C" void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
                        const int* lwork, int* info);
extern "C" void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k,
                        const double* a, const int* lda, const double* tau, double* c, const int* ldc,
                        double* work, const int* lwork, int* info, std::size_t side_len, std::size_t trans_len);
extern "C" void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
                        const double* a, const int* lda, double* b, const int* ldb, int* info, std::size_t uplo_len,
                        std::size_t trans_len, std::size_t diag_len);
extern "C" double dlamch_(const char* cmach, std::size_t cmach_len);
extern "C" void dlarfg_(const int* n, double* alpha, double* x, const int* incx, double* tau);
extern "C" void dlarf_(const char* side, const int* m, const int* n, const double* v, const int* incv, const double* tau,
                       double* c, const int* ldc, double* work, std::size_t side_len);
extern "C" void dlarft_(const char* direct, const char* storev, const int* n, const int* k, const double* v,
                        const int* ldv, const double* tau, double* t, const int* ldt, std::size_t direct_len,
                        std::size_t storev_len);
extern "C" void dlarfb_(const char* side, const char* trans, const char* direct, const char* storev, const int* m,
                        const int* n, const int* k, const double* v, const int* ldv, const double* t, const int* ldt,
                        double* c, const int* ldc, double* work, const int* ldwork, std::size_t side_len,
                        std::size_t trans_len, std::size_t direct_len, std::size_t storev_len);
extern "C" int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
                       const int* n3, const int* n4, std::size_t name_len, std::size_t opts_len);

namespace trv {
namespace {

// Location numbers stored with code 51 (memory exhausted).
constexpr int where_fitrows = 1;
constexpr int where_check = 2;
constexpr int where_dgels = 14;

// Thresholds of the fit check: a difference counts only when it exceeds both the absolute one
// and the relative one times the larger of the compared magnitudes (and 1).
constexpr double check_abs = 0.001;
constexpr double check_rel = 0.01;

// The time budget is asked after every this many sweeps.
constexpr long long gsi_time_check_sweeps = 1024;

// A DGELS fit whose factoring takes at least this many multiply-adds (rows times columns
// squared) keeps its factor for a later fit of the same matrix, while the matrix holds at most
// kept_most_entries entries (the factor and the matrix it came from are both kept).
constexpr double kept_least_work = 16777216.0;
constexpr double kept_most_entries = 16777216.0;

// DGEQRF factors a matrix of at most this many columns column by column (through DGEQR2), so the
// first columns of its factor depend on the first columns of the matrix only. A fit of such a
// matrix of at least last_least_work multiply-adds keeps its factor for the next one.
constexpr int columnwise_most = 128;
constexpr double last_least_work = 1048576.0;

// A fit of a matrix of at least this many entries looks at the time budget between its columns
// while it copies and factors them: one such fit of many points takes seconds.
constexpr double budget_look_entries = 1048576.0;

// DGEQR2 of the m x n matrix at `a` (columns lda apart, m >= n) taken a column at a time: the
// same reflector and update of each column in the same order, so the same factor bit for bit.
// `stop` is asked before each column; false (the factor unfinished) when it answered true.
bool factor_by_columns(int m, int n, double* a, int lda, double* tau, double* work,
                       const std::function<bool()>& stop) {
  const int one = 1;
  for (int i = 0; i < n; ++i) {
    if (stop()) return false;
    double* v = a + static_cast<std::ptrdiff_t>(i) * lda + i;
    const int rows = m - i, rest = n - i - 1;
    dlarfg_(&rows, v, v + (i + 1 < m ? 1 : 0), &one, tau + i);
    if (rest > 0) {
      const double diagonal = *v;
      *v = 1;
      dlarf_("L", &rows, &rest, v, &one, tau + i, v + lda, &lda, work, 1);
      *v = diagonal;
    }
  }
  return true;
}

// A diagonal entry of DGELS's factor at most this fraction of its column's length (its row's, for
// fewer rows than columns) stands for zero. The rounding of a column that repeats, scales or sums
// others of like magnitude leaves an entry of a few units of roundoff there (some 35 at most in
// trials of up to 20000 rows); a genuine column of that little weight of its own would have
// coefficients some 1e13 times its share of the output, whose products cancel to rounding noise.
constexpr double dependent_fraction = 128 * std::numeric_limits<double>::epsilon();

// The magnitudes below and above which DGELS scales a matrix or right-hand side first.
double dgels_small() {
  static const double v = dlamch_("S", 1) / dlamch_("P", 1);
  return v;
}

// True when DGELS would take the m x k matrix at `a` (columns lda apart) as it is: every entry
// finite and the largest magnitude within its limits (a zero matrix is answered apart, and a
// right-hand side, `allow_zero`, may be all zero).
bool unscaled(const double* a, int lda, int m, int k, bool allow_zero) {
  double most = 0;
  for (int c = 0; c < k; ++c) {
    const double* x = a + static_cast<std::ptrdiff_t>(c) * lda;
    for (int r = 0; r < m; ++r) {
      const double v = std::fabs(x[r]);
      if (!(v <= std::numeric_limits<double>::max())) return false;
      most = std::max(most, v);
    }
  }
  const double small = dgels_small();
  return (allow_zero && most == 0) || (most >= small && most <= 1 / small);
}

// Room in `kept` for an m x k matrix and its factor, keeping the first `shared` columns held
// (their row count is m); false, with nothing kept, when there is no memory for it. The room
// made is not written: its first writes are the column copies, which look at the time budget.
bool make_room(LeastSquaresWork::KeptFactor& kept, int m, int k, int shared) {
  try {
    kept.m = m;
    kept.k = shared;
    // A block's triangular factor stays only while all of its reflectors do.
    kept.blocks = kept.block > 0 ? std::min(kept.blocks, shared / kept.block) : 0;
    // The vectors only grow: a fit of fewer columns then more fills nothing it does not write.
    const std::size_t entries = static_cast<std::size_t>(m) * k;
    if (kept.matrix.size() < entries) kept.matrix.resize(entries);
    if (kept.factor.size() < entries) kept.factor.resize(entries);
    if (kept.tau.size() < static_cast<std::size_t>(k)) kept.tau.resize(static_cast<std::size_t>(k));
    return true;
  } catch (const std::bad_alloc&) {
    kept = {};
    return false;
  }
}

// The number of leading columns of the m x k matrix `a` (columns lda apart) that are those of
// the matrix kept.
int shared_columns(const LeastSquaresWork::KeptFactor& kept, const double* a, int lda, int m, int k) {
  if (kept.m != m) return 0;
  int p = 0;
  while (p < std::min(k, kept.k) &&
         std::equal(a + static_cast<std::ptrdiff_t>(p) * lda, a + static_cast<std::ptrdiff_t>(p) * lda + m,
                    kept.matrix.data() + static_cast<std::ptrdiff_t>(p) * m))
    ++p;
  return p;
}

// DORMQR ("L", "T") of the factor of `kept` (m x k, in `a`, columns lda apart) on the column `b`,
// with the work length `lwork`: the same steps in the same order, so the same result bit for bit,
// except that the triangular factor of a whole block of reflectors that `kept` still holds is taken
// from it instead of being formed again (each one is kept as it is formed).
void apply_qt(LeastSquaresWork::KeptFactor& kept, int m, int k, const double* a, int lda, double* b, int ldb,
              double* work, int lwork, int& info) {
  constexpr int nbmax = 64, ldt = nbmax + 1, tsize = ldt * nbmax;
  const int nrhs = 1, one = 1, two = 2, none = -1;
  int nb = std::min(nbmax, ilaenv_(&one, "DORMQR", "LT", &m, &nrhs, &k, &none, 6, 2));
  int nbmin = 2;
  const int ldwork = nrhs;
  if (nb > 1 && nb < k && lwork < ldwork * nb + tsize) {
    nb = (lwork - tsize) / ldwork;
    nbmin = std::max(2, ilaenv_(&two, "DORMQR", "LT", &m, &nrhs, &k, &none, 6, 2));
  }
  if (nb < nbmin || nb >= k || m <= 0 || k <= 0) {
    dormqr_("L", "T", &m, &nrhs, &k, a, &lda, kept.tau.data(), b, &ldb, work, &lwork, &info, 1, 1);
    return;
  }
  info = 0;
  if (kept.block != nb) {
    kept.block = nb;
    kept.blocks = 0;
  }
  const std::size_t block_size = static_cast<std::size_t>(ldt) * nb;
  double* formed = work + static_cast<std::ptrdiff_t>(ldwork) * nb;
  for (int i = 0; i < k; i += nb) {
    const int ib = std::min(nb, k - i), rows = m - i, b_index = i / nb;
    const double* v = a + static_cast<std::ptrdiff_t>(i) * lda + i;
    const double* t = formed;
    if (ib == nb && b_index < kept.blocks) {
      t = kept.t.data() + b_index * block_size;
    } else {
      dlarft_("F", "C", &rows, &ib, v, &lda, kept.tau.data() + i, formed, &ldt, 1, 1);
      if (ib == nb && b_index == kept.blocks && (b_index + 1) * nb <= kept.k) {
        try {
          if (kept.t.size() < (b_index + 1) * block_size) kept.t.resize((b_index + 1) * block_size);
          std::copy_n(formed, block_size, kept.t.data() + b_index * block_size);
          ++kept.blocks;
        } catch (const std::bad_alloc&) {
        }
      }
    }
    dlarfb_("L", "T", "F", "C", &rows, &nrhs, &ib, v, &lda, t, &ldt, b + i, &ldb, work, &ldwork, 1, 1, 1, 1);
  }
}

// DGELS (no transpose, m >= k) of the m x k matrix `a` and the column `b` for a matrix and column
// it does not scale, with the factor of `a` kept in `kept` or taken from it when `a` is the
// matrix kept: the same steps as DGELS takes, so the same solution bit for bit. False when the
// fit is not for this route (DGELS is to be called); `info` then is untouched. `stop` answering
// true before the room is made or before a column is copied or factored ends the fit unfinished
// (info 1, nothing of it kept).
bool solve_with_kept_factor(LeastSquaresWork::KeptFactor& kept, double* a, int lda, double* b, int ldb, int m, int k,
                            double* work, int lwork, int& info, const std::function<bool()>& stop) {
  const double entries = static_cast<double>(m) * k;
  const double cost = entries * k;
  if (m < k || cost < kept_least_work || entries > kept_most_entries || lwork <= k) return false;
  const bool same = kept.k == k && shared_columns(kept, a, lda, m, k) == k;
  if (!same && cost < static_cast<double>(kept.m) * kept.k * kept.k) return false;
  if (!unscaled(b, ldb, m, 1, true)) return false;
  const int nrhs = 1, rest = lwork - k;
  if (!same) {
    if (!unscaled(a, lda, m, k, false)) return false;
    const auto cut = [&] {
      kept = {};
      info = 1;
      return true;
    };
    if (stop()) return cut();
    if (!make_room(kept, m, k, 0)) return false;
    for (int c = 0; c < k; ++c) {
      if (stop()) return cut();
      std::copy_n(a + static_cast<std::ptrdiff_t>(c) * lda, m, kept.matrix.data() + static_cast<std::ptrdiff_t>(c) * m);
    }
    if (k <= columnwise_most) {
      // DGEQRF takes such a matrix column by column as well.
      if (!factor_by_columns(m, k, a, lda, kept.tau.data(), work, stop)) return cut();
    } else {
      dgeqrf_(&m, &k, a, &lda, kept.tau.data(), work, &rest, &info);
    }
    if (info != 0) {
      kept = {};
      return true;
    }
    for (int c = 0; c < k; ++c) {
      if (stop()) return cut();
      std::copy_n(a + static_cast<std::ptrdiff_t>(c) * lda, m, kept.factor.data() + static_cast<std::ptrdiff_t>(c) * m);
    }
    kept.k = k;
  }
  apply_qt(kept, m, k, kept.factor.data(), m, b, ldb, work, rest, info);
  if (info == 0) dtrtrs_("U", "N", "N", &k, &nrhs, kept.factor.data(), &m, b, &ldb, &info, 1, 1, 1);
  return true;
}

// DGELS (no transpose, m >= k, k at most columnwise_most) of a matrix and column it does not
// scale, the columns it shares at its start with the last such fit taken from that fit's factor:
// the rest are reflected by those columns' reflectors and factored as DGEQR2 goes on, then DORMQR
// and DTRTRS as DGELS, so the same solution bit for bit. False when the fit is not for this route
// (DGELS is to be called); `info` then is untouched. `stop` answering true before the room is made
// or before a column is copied, reflected or factored ends the fit unfinished (info 1, nothing
// kept).
bool solve_with_last_factor(LeastSquaresWork::KeptFactor& last, double* a, int lda, double* b, int ldb, int m, int k,
                            double* work, int lwork, int& info, const std::function<bool()>& stop) {
  const double entries = static_cast<double>(m) * k;
  if (m < k || k > columnwise_most || entries * k < last_least_work || entries > kept_most_entries || lwork <= k)
    return false;
  if (!unscaled(b, ldb, m, 1, true)) return false;
  // The shared columns were part of a matrix DGELS takes as it is (finite, not beyond its
  // limit): the other columns decide unless all of them are below its lower limit.
  const int p = shared_columns(last, a, lda, m, k);
  const double* rest_of_a = a + static_cast<std::ptrdiff_t>(p) * lda;
  if (p < k && !unscaled(rest_of_a, lda, m, k - p, false) && (p == 0 || !unscaled(a, lda, m, k, false))) return false;
  const auto cut = [&] {
    last = {};
    info = 1;
    return true;
  };
  if (stop()) return cut();
  if (!make_room(last, m, k, p)) return false;
  const auto col = [](double* base, int ld, int c) { return base + static_cast<std::ptrdiff_t>(c) * ld; };
  for (int c = 0; c < p; ++c) std::copy_n(col(last.factor.data(), m, c), m, col(a, lda, c));
  if (p < k) {
    for (int c = p; c < k; ++c) {
      if (stop()) return cut();
      std::copy_n(col(a, lda, c), m, col(last.matrix.data(), m, c));
    }
    const int n = k - p, one = 1;
    // DGEQR2's step i reflects the columns after i by the reflector of column i, v(i) = 1.
    for (int i = 0; i < p; ++i) {
      if (stop()) return cut();
      double* v = col(a, lda, i) + i;
      const double diagonal = *v;
      *v = 1;
      const int rows = m - i;
      dlarf_("L", &rows, &n, v, &one, last.tau.data() + i, col(a, lda, p) + i, &lda, work, 1);
      *v = diagonal;
    }
    if (!factor_by_columns(m - p, n, col(a, lda, p) + p, lda, last.tau.data() + p, work, stop)) return cut();
    for (int c = p; c < k; ++c) {
      if (stop()) return cut();
      std::copy_n(col(a, lda, c), m, col(last.factor.data(), m, c));
    }
  }
  last.k = k;
  const int nrhs = 1, rest = lwork - k;
  apply_qt(last, m, k, a, lda, b, ldb, work, rest, info);
  if (info == 0) dtrtrs_("U", "N", "N", &k, &nrhs, a, &lda, b, &ldb, &info, 1, 1, 1);
  return true;
}

// DGELS (no transpose, m >= k, k at most columnwise_most) of a large matrix and column it does
// not scale that neither kept factor takes: DGEQRF's factoring a column at a time, then DORMQR and
// DTRTRS as DGELS, with DGELS's work vector (`work`, `lwork` long: the reflectors' scalars
// first), so the same solution bit for bit, and `stop` asked before each column. False when the
// fit is not for this route; `info` then is untouched.
bool solve_by_columns(double* a, int lda, double* b, int ldb, int m, int k, double* work, int lwork, int& info,
                      bool large, const std::function<bool()>& stop) {
  if (!large || m < k || k > columnwise_most || lwork < 2 * k || !unscaled(b, ldb, m, 1, true) ||
      !unscaled(a, lda, m, k, false))
    return false;
  info = 0;
  if (!factor_by_columns(m, k, a, lda, work, work + k, stop)) {
    info = 1;
    return true;
  }
  const int nrhs = 1, rest = lwork - k;
  dormqr_("L", "T", &m, &nrhs, &k, a, &lda, work, b, &ldb, work + k, &rest, &info, 1, 1);
  if (info == 0) dtrtrs_("U", "N", "N", &k, &nrhs, a, &lda, b, &ldb, &info, 1, 1, 1);
  return true;
}

bool debugging(const Store& s) { return s.debug && s.listing_open; }

// The length of the n values at `v`, `step` apart, scaled by their largest magnitude so that
// no square overflows or underflows (not a number when one of them is not finite).
double scaled_length(const double* v, int n, std::ptrdiff_t step) {
  double most = 0;
  for (int i = 0; i < n; ++i) most = std::max(most, std::fabs(v[i * step]));
  if (!(most > 0) || !(most <= std::numeric_limits<double>::max())) return most == 0 ? 0.0 : std::nan("");
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double r = v[i * step] / most;
    sum += r * r;
  }
  return most * std::sqrt(sum);
}

void listing_line(Store& s, const FreeLine& line) { s.listing << line.str() << '\n'; }
void listing_text(Store& s, std::string_view text) { listing_line(s, FreeLine().text(text)); }

// Column j of a points-by-bases matrix as a pointer to its row 1.
const double* column(const Array2<double>& a, int j) {
  return a.data() + static_cast<std::ptrdiff_t>(j - 1) * a.ld();
}

// The sum of squared errors of the chosen coefficients over the used rows (debug blocks only).
double recomputed_sse(const Array2<double>& xij, int ndata, std::span<const int> cols,
                      const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
                      const Array1<double>& beta) {
  if (fitrows.extent() < ndata) return 0;
  double sse = 0;
  for (int i = 1; i <= ndata; ++i) {
    if (!fitrows(i)) continue;
    double p = 0;
    for (const int j : cols) p += beta(j) * xij(i, j);
    const double r = zdata(i, iout) - p;
    sse += r * r;
  }
  return sse;
}

void chain_entry_block(Store& s, const Array2<double>& xij, int ndata, int nbas,
                       const Array1<std::uint8_t>& chosen, const Array1<std::uint8_t>& rows,
                       const Array2<double>& zdata, int iout) {
  listing_text(s, ">>> Entering trvolr with");
  listing_line(s, FreeLine().text("    ndata     = ").integer(ndata));
  listing_line(s, FreeLine().text("    nbas      = ").integer(nbas));
  listing_text(s, "    xij       = ");
  for (int i = 1; i <= ndata; ++i) {
    FreeLine line;
    for (int j = 1; j <= nbas; ++j) line.real(xij(i, j));
    listing_line(s, line);
  }
  FreeLine chosen_line;
  chosen_line.text("    chosen    = ");
  for (int j = 1; j <= nbas; ++j) chosen_line.logical(chosen(j) != 0);
  listing_line(s, chosen_line);
  FreeLine rows_line;
  rows_line.text("    rows      = ");
  for (int i = 1; i <= rows.extent(); ++i) rows_line.logical(rows(i) != 0);
  listing_line(s, rows_line);
  listing_line(s, FreeLine().text("    k         = ").integer(iout));
  listing_text(s, "    zdata     = ");
  for (int i = 1; i <= ndata; ++i) listing_line(s, FreeLine().real(zdata(i, iout)));
}

// The methods of the chain after the used rows are known. Leaves `failed` and, for the fit it
// keeps, the sum of squared errors the method reported (if any) in `reported_sse`.
void run_chain(Store& s, const Array2<double>& xij, int ndata, int nbas,
               const Array1<std::uint8_t>& chosen, std::span<const int> cols,
               const Array2<double>& zdata, int iout, Array1<double>& beta, bool& failed,
               std::optional<double>& reported_sse) {
  LeastSquaresWork& w = s;
  const Array1<std::uint8_t>& fitrows = w.fitrows;
  const int k = static_cast<int>(cols.size());

  // A rejected fit: counted, and the chain stops when a status is set or time is up (which
  // sets code 68). The status is tested first so that a code already set is not replaced.
  auto reject_stops_chain = [&](std::int64_t& fails) {
    fails += 1;
    failed = true;
    return s.trvstatus != 0 || trv_time_exceeded(s);
  };

  if (s.olrone && k == 1) {
    w.trv_olrone_calls += 1;
    const int j = cols[0];
    beta(j) = olr_one_term(xij, ndata, j, fitrows, zdata, iout);
    failed = olr_residuals(s, xij, ndata, cols, fitrows, zdata, iout, beta);
    if (!failed) return;
    if (reject_stops_chain(w.trv_olrone_fails)) return;
  }

  if (s.olrdgels) {
    w.trv_olrdgels_calls += 1;
    double sse = 0;
    // A DGELS failure leaves no fit to judge: it is a rejection, and the next method runs.
    failed = trvdgels(s, xij, ndata, cols, nbas, fitrows, zdata, iout, beta, sse) ||
             olr_residuals(s, xij, ndata, cols, fitrows, zdata, iout, beta, sse);
    if (!failed) {
      reported_sse = sse;
      return;
    }
    if (reject_stops_chain(w.trv_olrdgels_fails)) return;
  }

  if (s.olrclr) {
    w.trv_olrclr_calls += 1;
    // The chain's use of the constrained solver counts as least squares: its time and the
    // output's count of constrained fits are put back afterwards.
    const double time_clr = s.trv_time_clr;
    const bool per_output = iout <= s.clrtime.extent() && iout <= s.numclrs.extent();
    const double clrtime = per_output ? s.clrtime(iout) : 0.0;
    olr_constrained_fit(s, xij, ndata, nbas, chosen, cols, fitrows, zdata, iout, beta);
    s.trv_time_clr = time_clr;
    if (per_output) {
      s.clrtime(iout) = clrtime;
      s.numclrs(iout) -= 1;
    }
    failed = olr_residuals(s, xij, ndata, cols, fitrows, zdata, iout, beta);
    if (!failed) return;
    if (reject_stops_chain(w.trv_olrclr_fails)) return;
  }

  if (s.olrgsi) {
    w.trv_olrgsi_calls += 1;
    // Its own verdict is replaced by the check: a sweep that stopped short may still be good.
    (void)trvolrgsi(s, xij, ndata, cols, nbas, fitrows, zdata, iout, beta);
    failed = olr_residuals(s, xij, ndata, cols, fitrows, zdata, iout, beta);
    if (!failed) return;
    if (reject_stops_chain(w.trv_olrgsi_fails)) return;
  }

  if (s.olrpno || s.olrgms) {
    // The last resort's fit is kept even when the check rejects it; only the failure count shows
    // that. Without coefficients from it there is no fit at all.
    const bool pno = s.olrpno;
    std::int64_t& calls = pno ? w.trv_olrpno_calls : w.trv_olrgms_calls;
    std::int64_t& fails = pno ? w.trv_olrpno_fails : w.trv_olrgms_fails;
    calls += 1;
    double sse = 0;
    bool has_coefficients = false;
    if (pno) {
      (void)trvolrpno(s, xij, ndata, nbas, chosen, cols, fitrows, zdata, iout, beta, sse,
                      has_coefficients);
    } else {
      (void)trvolrgms(s, xij, ndata, nbas, chosen, cols, fitrows, zdata, iout, beta, sse,
                      has_coefficients);
    }
    if (!has_coefficients) {
      fails += 1;
      failed = true;
      return;
    }
    if (olr_residuals(s, xij, ndata, cols, fitrows, zdata, iout, beta, sse)) fails += 1;
    failed = false;
    reported_sse = sse;
  }
}

}  // namespace

double olr_one_term(const Array2<double>& xij, int ndata, int j, const Array1<std::uint8_t>& mask,
                    const Array2<double>& zdata, int iout) {
  const double* x = column(xij, j);
  const double* z = column(zdata, iout);
  double xz = 0, xx = 0;
  for (int i = 0; i < ndata; ++i) {
    if (!mask(i + 1)) continue;
    xz += x[i] * z[i];
    xx += x[i] * x[i];
  }
  return xx == 0 ? 0.0 : xz / xx;
}

int factor_dependence(const double* f, int ld, int m, int k) {
  const int n = std::min(m, k);
  for (int c = 0; c < n; ++c) {
    const double diagonal = std::fabs(f[c + static_cast<std::ptrdiff_t>(c) * ld]);
    // R's column c runs down from row 0; L's row c runs across from column 0.
    const double length = m >= k ? scaled_length(f + static_cast<std::ptrdiff_t>(c) * ld, c + 1, 1)
                                 : scaled_length(f + c, c + 1, ld);
    if (!(diagonal > dependent_fraction * length)) return c + 1;
  }
  return 0;
}

void listing_subset_beta(Store& s, const Array1<double>& beta, int nbas, std::span<const int> cols) {
  std::vector<double> shown(static_cast<size_t>(std::max(nbas, 0)), 0.0);
  for (const int j : cols)
    if (j >= 1 && j <= nbas) shown[static_cast<size_t>(j - 1)] = beta(j);
  listing_text(s, "    beta      = ");
  for (const double b : shown) listing_line(s, FreeLine().real(b));
}

namespace {
// Output k's own timer of least-squares time, where it has one.
double* olr_output_time(Store& s, int k) {
  return k >= 1 && k <= s.olrtime.extent() && k <= s.numolrs.extent() ? &s.olrtime(k) : nullptr;
}
}  // namespace

LeastSquaresStretch::LeastSquaresStretch(Store& s, int k) : s_(s) {
  LeastSquaresWork& w = s;
  if (w.olr_stretch_output != 0 || k < 1) return;
  olr_timers_start(s, k);
  w.olr_stretch_output = k;
  owner_ = true;
}

LeastSquaresStretch::~LeastSquaresStretch() {
  if (!owner_) return;
  LeastSquaresWork& w = s_;
  const int k = w.olr_stretch_output;
  w.olr_stretch_output = 0;
  olr_timers_stop(s_, k);
}

void olr_timers_start(Store& s, int k) {
  const int held = static_cast<LeastSquaresWork&>(s).olr_stretch_output;
  if (held == k) return;
  trv_timers_start({held == 0 ? &s.trv_time_olr : nullptr, olr_output_time(s, k)});
}

void olr_timers_stop(Store& s, int k) {
  const int held = static_cast<LeastSquaresWork&>(s).olr_stretch_output;
  if (held == k) return;
  trv_timers_stop({held == 0 ? &s.trv_time_olr : nullptr, olr_output_time(s, k)});
}

void trvolr(Store& s, const Array2<double>& xij, int ndata, int nbas,
            const Array1<std::uint8_t>& chosen, std::span<const int> cols,
            const Array1<std::uint8_t>& rows, const Array2<double>& zdata, int iout,
            Array1<double>& beta, bool& failed) {
  LeastSquaresWork& w = s;
  s.trv_nolr += 1;
  const bool per_output = iout >= 1 && iout <= s.olrtime.extent() && iout <= s.numolrs.extent();
  olr_timers_start(s, iout);
  if (per_output) s.numolrs(iout) += 1;
  failed = false;
  const bool debug = debugging(s);
  if (debug) chain_entry_block(s, xij, ndata, nbas, chosen, rows, zdata, iout);

  std::optional<double> reported_sse;
  const int m = mark_fit_rows(s, rows, ndata, iout);
  if (m < 0) {
    fail(s, 51, where_fitrows);
  } else {
    if (!cols.empty() && m > 0) {
      for (const int j : cols) beta(j) = 0;
      run_chain(s, xij, ndata, nbas, chosen, cols, zdata, iout, beta, failed, reported_sse);
    }
  }

  if (debug) {
    listing_text(s, ">>> Exiting trvOLR with ");
    listing_line(s, FreeLine().text("    failed    = ").logical(failed));
    listing_line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
    if (!failed) {
      // Methods that report no sum of squared errors show the one their coefficients give.
      const double sse = reported_sse ? *reported_sse
                                      : recomputed_sse(xij, ndata, cols, w.fitrows, zdata, iout,
                                                       beta);
      listing_line(s, FreeLine().text("    sse       = ").real(sse));
      listing_subset_beta(s, beta, nbas, cols);
    }
  }

  olr_timers_stop(s, iout);
}

bool olr_residuals(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols,
                   const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
                   const Array1<double>& beta, std::optional<double> sse) {
  if (trv_mem_ensure_r8(s.rwork, ndata) != 0) {
    fail(s, 51, where_check);
    return true;
  }
  double* p = s.rwork.data();  // p[i - 1]: prediction at row i
  const double* z = column(zdata, iout);

  std::fill(p, p + ndata, 0.0);
  for (const int j : cols) {
    const double b = beta(j);
    const double* x = column(xij, j);
    for (int i = 0; i < ndata; ++i) {
      if (fitrows(i + 1)) p[i] += b * x[i];
    }
  }
  for (int i = 0; i < ndata; ++i) {
    // Coefficients whose predictions overflow or are not numbers are never a fit.
    if (fitrows(i + 1) && !std::isfinite(p[i])) return true;
  }

  if (sse) {
    double ss = 0;
    for (int i = 0; i < ndata; ++i) {
      if (!fitrows(i + 1)) continue;
      const double r = z[i] - p[i];
      ss += r * r;
    }
    // A difference that is not a number passes here (the comparisons are false).
    const double d = std::fabs(ss - *sse);
    if (d > check_abs && d > check_rel * std::max({ss, 1.0, *sse})) return true;
  }

  for (const int j : cols) {
    const double* x = column(xij, j);
    double g = 0;
    for (int i = 0; i < ndata; ++i) {
      if (fitrows(i + 1)) g += (z[i] - p[i]) * x[i];
    }
    // Written so that a residual or a difference that is not a number rejects the fit.
    if (std::fabs(g) <= check_abs) continue;
    double a = 0, b = 0;
    for (int i = 0; i < ndata; ++i) {
      if (!fitrows(i + 1)) continue;
      a += x[i] * z[i];
      b += x[i] * p[i];
    }
    const double d = std::fabs(a - b);
    if (!(d <= check_abs) && !(d <= check_rel * std::max({std::fabs(b), 1.0, std::fabs(a)})))
      return true;
  }
  return false;
}

namespace {

// The budget looked at during a fit (when `look`): true from the first look that finds it used up.
struct OutOfTime {
  Store& s;
  bool look;
  BudgetChecks budget{};
  bool seen = false;
  bool operator()() { return seen = seen || (look && budget.exceeded(s)); }
};

}  // namespace

bool trvdgels(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols, int nbas,
              const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
              Array1<double>& beta, double& sse) {
  LeastSquaresWork& w = s;
  const bool debug = debugging(s);
  if (debug) listing_text(s, ">>> Entered trvdgels");
  sse = 0;
  int m = 0;
  for (int i = 1; i <= ndata; ++i) m += fitrows(i) != 0;
  const int k = static_cast<int>(cols.size());
  const int nb = std::max(k, m);

  // Both arrays only grow, in each extent separately, so fits of changing shape settle on the
  // largest one instead of reallocating back and forth.
  if (w.dgels_a.ensure({std::max(m, w.dgels_a.extent(1)), std::max(k, w.dgels_a.extent(2))}) != 0 ||
      w.ls_x.ensure({std::max(nb, w.ls_x.extent(1)), 1}) != 0) {
    fail(s, 51, where_dgels);
    return true;
  }
  const int lda = w.dgels_a.ld();
  const int ldb = w.ls_x.ld();
  double* a = w.dgels_a.data();
  double* b = w.ls_x.data();
  // A large fit stops between its columns once the time budget is used up (code 68), unless the
  // run has already ended and the fit is one of its closing figures.
  const bool look = s.trvstatus == 0 && static_cast<double>(m) * k >= budget_look_entries;
  OutOfTime out_of_time{s, look};
  const std::function<bool()> stop = std::ref(out_of_time);
  for (int c = 0; c < k; ++c) {
    if (stop()) return true;
    const double* x = column(xij, cols[c]);
    double* ac = a + static_cast<std::ptrdiff_t>(c) * lda;
    int r = 0;
    for (int i = 0; i < ndata; ++i) {
      if (fitrows(i + 1)) ac[r++] = x[i];
    }
  }
  {
    const double* z = column(zdata, iout);
    int r = 0;
    for (int i = 0; i < ndata; ++i) {
      if (fitrows(i + 1)) b[r++] = z[i];
    }
    std::fill(b + m, b + nb, 0.0);
  }

  const int nrhs = 1;
  int info = 0;
  // The workspace query answers in a local value: the shared work vector may not exist yet.
  double best_lwork = 0;
  int lwork = -1;
  dgels_("N", &m, &k, &nrhs, a, &lda, b, &ldb, &best_lwork, &lwork, &info, 1);
  if (info != 0 || !(best_lwork < 2147483647.0) ||
      trv_mem_ensure_r8(s.rwork, std::max(static_cast<int>(best_lwork), 1)) != 0) {
    fail(s, 51, where_dgels);
    return true;
  }
  lwork = s.rwork.extent();
  // Where the factor ends up: in `a`, except for the fit that keeps it.
  const double* factor = a;
  int factor_ld = lda;
  if (solve_with_kept_factor(w.dgels_kept, a, lda, b, ldb, m, k, s.rwork.data() + k, lwork, info, stop)) {
    factor = w.dgels_kept.factor.data();
    factor_ld = m;
  } else if (!solve_with_last_factor(w.dgels_last, a, lda, b, ldb, m, k, s.rwork.data() + k, lwork, info, stop) &&
             !solve_by_columns(a, lda, b, ldb, m, k, s.rwork.data(), lwork, info, look, stop)) {
    dgels_("N", &m, &k, &nrhs, a, &lda, b, &ldb, s.rwork.data(), &lwork, &info, 1);
  }
  if (out_of_time.seen) return true;
  // A zero on the diagonal of the triangular factor, exact or up to rounding: the chosen columns
  // are rank deficient on the used rows.
  if (info == 0) info = factor_dependence(factor, factor_ld, m, k);
  if (info != 0) {
    if (debug) listing_line(s, FreeLine().text("Warning: Error in DGELS in TRVOLR:").integer(info));
    return true;
  }
  for (int c = 0; c < k; ++c) beta(cols[c]) = b[c];
  for (int r = k; r < m; ++r) sse += b[r] * b[r];

  if (debug) {
    listing_text(s, ">>> Exiting trvdgels with");
    listing_line(s, FreeLine().text("    failed    = ").logical(false));
    listing_line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
    listing_line(s, FreeLine().text("    sse       = ").real(sse));
    listing_subset_beta(s, beta, nbas, cols);
  }
  return false;
}

bool trvolrgsi(Store& s, const Array2<double>& xij, int ndata, std::span<const int> cols, int nbas,
               const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata, int iout,
               Array1<double>& beta) {
  const bool debug = debugging(s);
  if (debug) listing_text(s, ">>> Entered trvolrgsi");
  const int k = static_cast<int>(cols.size());
  const int capacity = std::min({s.gsi_maxbas, s.gsimatrix.extent(1), s.gsimatrix.extent(2),
                                 s.gsi_rhs.extent(), s.gsi_bas.extent()});
  if (k > capacity) return true;

  const long long maxit = std::max(10LL * k, static_cast<long long>(s.gsimaxi));
  const double* z = column(zdata, iout);

  // Start from each basis fitted alone, and set up the normal equations of the chosen bases.
  const int ldg = s.gsimatrix.ld();
  double* g = s.gsimatrix.data();
  for (int c = 0; c < k; ++c) {
    const int j = cols[c];
    const double* x = column(xij, j);
    double xz = 0;
    for (int i = 0; i < ndata; ++i) {
      if (fitrows(i + 1)) xz += x[i] * z[i];
    }
    for (int c2 = c; c2 < k; ++c2) {
      const double* x2 = column(xij, cols[c2]);
      double xx = 0;
      for (int i = 0; i < ndata; ++i) {
        if (fitrows(i + 1)) xx += x[i] * x2[i];
      }
      g[c + static_cast<std::ptrdiff_t>(c2) * ldg] = xx;
      g[c2 + static_cast<std::ptrdiff_t>(c) * ldg] = xx;
    }
    const double xx = g[c + static_cast<std::ptrdiff_t>(c) * ldg];
    s.gsi_bas(c + 1) = j;
    s.gsi_rhs(c + 1) = xz;
    beta(j) = xx == 0 ? 0.0 : xz / xx;
  }

  for (long long sweep = 1;; ++sweep) {
    bool converged = true;
    for (int r = 0; r < k; ++r) {
      const int j = s.gsi_bas(r + 1);
      const double old = beta(j);
      const double d = g[r + static_cast<std::ptrdiff_t>(r) * ldg];
      double change;
      if (d == 0) {
        beta(j) = 0;
        change = std::fabs(old);
      } else {
        double row = 0;
        for (int c = 0; c < k; ++c)
          row += g[r + static_cast<std::ptrdiff_t>(c) * ldg] * beta(s.gsi_bas(c + 1));
        change = (s.gsi_rhs(r + 1) - row) / d;
        // An update that is not finite never recovers: stop with the last finite values.
        if (!std::isfinite(change) || !std::isfinite(old + change)) {
          if (debug) listing_text(s, ">>> trvolrgsi failed");
          return true;
        }
        beta(j) = old + change;
      }
      if (!(std::fabs(change) <= s.gsiabstol || std::fabs(change) <= s.gsireltol * std::fabs(old)))
        converged = false;
    }
    if (converged) break;
    const bool unlimited = s.gsimaxi < 0;
    // The time budget bounds a system that never settles: without a sweep limit, and under a
    // limit so large (up to 2^31 sweeps) that the budget runs out long before it.
    if ((!unlimited && sweep >= maxit) || (sweep % gsi_time_check_sweeps == 0 && trv_time_exceeded(s))) {
      if (debug) listing_text(s, ">>> trvolrgsi failed");
      return true;
    }
  }

  if (debug) {
    listing_text(s, ">>> Exiting trvolrgsi with");
    listing_line(s, FreeLine().text("    failed    = ").logical(false));
    listing_line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
    listing_subset_beta(s, beta, nbas, cols);
  }
  return false;
}

void olr_constrained_fit(Store& s, const Array2<double>& xij, int ndata, int nbas,
                         const Array1<std::uint8_t>& chosen, std::span<const int> cols,
                         const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata,
                         int iout, Array1<double>& beta) {
  // No bounding points: an empty point matrix and a count of 0. The used rows are handed on as
  // the row mask; the constrained fit derives the same used rows from them.
  static const Array2<double> no_points;
  bool failed = false;
  trvclr(s, xij, ndata, nbas, no_points, 0, chosen, cols, fitrows, zdata, iout, beta, failed);
}

int mark_fit_rows(Store& s, const Array1<std::uint8_t>& rows, int ndata, int iout) {
  LeastSquaresWork& w = s;
  // The mask may be the used rows themselves, already long enough: only another mask may grow them.
  if (&rows != &w.fitrows && trv_mem_ensure_log(w.fitrows, ndata) != 0) return -1;
  int m = 0;
  for (int i = 1; i <= ndata; ++i) {
    const bool used = rows(i) != 0 && s.simulated(i, iout) != 0;
    w.fitrows(i) = used;
    m += used;
  }
  return m;
}

int chosen_columns(const Array1<std::uint8_t>& flags, int nbas, Array1<int>& cols) {
  if (trv_mem_ensure_i4(cols, nbas) != 0) return -1;
  int n = 0;
  for (int j = 1; j <= nbas; ++j) {
    if (flags(j)) cols(++n) = j;
  }
  return n;
}

}  // namespace trv
