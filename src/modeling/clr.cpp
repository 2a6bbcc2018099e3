#include "modeling/clr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "control/store.h"
#include "control/timers.h"
#include "modeling/bounding.h"
#include "modeling/least_squares.h"
#include "modeling/lsei/lsei.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Location number stored with code 51 (memory exhausted) by every allocation of the fit.
constexpr int where_clr = 64;

// The bounds the rows hold an output's model to. An integer output's value is the model rounded:
// where a bound is not a whole number the model must stay beyond the rounding threshold of the
// first whole number within it (by `threshold_margin`).
bool integer_output(const Store& s, int k) { return k <= s.zisint.extent() && s.zisint(k); }
double row_lower_bound(const Store& s, int k) {
  if (!integer_output(s, k)) return s.zmin(k);
  const double t = std::ceil(s.zmin(k) - s.crtol) - 0.5;
  return std::max(s.zmin(k), t + threshold_margin(t));
}
double row_upper_bound(const Store& s, int k) {
  if (!integer_output(s, k)) return s.zmax(k);
  const double t = std::floor(s.zmax(k) + s.crtol) + 0.5;
  return std::min(s.zmax(k), t - threshold_margin(t));
}

// Bits of a bounding point's kind that give it an inequality row.
constexpr int below_zmin = 1;
constexpr int above_zmax = 2;

// The solver's option vectors: no options; every column scaled to unit length (key 2); scaled
// columns and a rank tolerance of the least-squares rows (key 5) near rounding.
constexpr double no_options[1] = {1.0};
constexpr double unit_columns[4] = {4.0, 2.0, 1.0, 1.0};
constexpr double fine_rank_tolerance = 1e-13;
constexpr double unit_columns_fine_rank[7] = {4.0, 2.0, 1.0, 7.0, 5.0, fine_rank_tolerance, 1.0};

bool debugging(const Store& s) { return s.debug && s.listing_open; }

void listing_line(Store& s, const FreeLine& line) { s.listing << line.str() << '\n'; }

// Column j of a column-major matrix as a pointer to its row 1.
const double* column(const Array2<double>& a, int j) {
  return a.data() + static_cast<std::ptrdiff_t>(j - 1) * a.ld();
}

// The solver's work lengths with no equality rows. The data-point count stands in for the used
// rows, so that the work vectors settle at their size over an enumeration.
struct Lengths {
  long long lw, lip;
};
Lengths lengths(int ndata, int mg, int k) {
  return {(static_cast<long long>(k) + 7) * (static_cast<long long>(mg) + 2) +
              std::max(static_cast<long long>(ndata) + mg, static_cast<long long>(k)) + 2LL * k,
          static_cast<long long>(mg) + 2LL * k + 2};
}

// Solves the problem that `lay_out` writes into `a` (leading dimension ldw; m used rows, then mg
// inequality rows, k columns and the right-hand side), with the solution in x. The solver's mode
// (0: solved).
int solve_laid_out(double* a, int ldw, int m, int mg, int k, double* x, double* work, int* ip, Lengths len,
                   const std::function<void(double*, std::ptrdiff_t)>& lay_out) {
  double rnorml = 0;  // the residual norm of the least-squares rows at the last solution
  auto solve_once = [&](const double* options, int& mode) {
    // The solver overwrites its matrix: it is laid out before each solve.
    lay_out(a, ldw);
    ip[0] = static_cast<int>(len.lw);
    ip[1] = static_cast<int>(len.lip);
    double rnorme = 0;
    rnorml = 0;
    mode = 0;
    LSEI(a, ldw, 0, m, mg, k, options, x, rnorme, rnorml, mode, work, ip);
    return ip[1];  // the rank the solver found for the least-squares rows
  };

  int mode = 0;
  int rank = solve_once(no_options, mode);
  // The solver's rank test is relative to the largest column: a basis whose values are some 1e-8
  // of another's ((c/10.) beside (a/0.5)^3 with a up to 50) falls below it and gets no share of
  // the fit, which then errs as if the basis were not there (a subset the best-subset program
  // fits to an error of 77 came back with 1706, its coefficients near 0). Where the rank falls
  // short, the columns are scaled to unit length and the problem solved again; that solution is
  // taken where it finds more of the columns independent.
  if (rank < k && (mode == 0 || mode == 2)) {
    std::vector<double> kept(x, x + k);
    double kept_rnorml = rnorml;
    int scaled_mode = 0;
    const int scaled_rank = solve_once(unit_columns, scaled_mode);
    if (scaled_mode == 0 && scaled_rank > rank) {
      mode = 0;
      rank = scaled_rank;
      kept.assign(x, x + k);
      kept_rnorml = rnorml;
    }
    // Bases that are nearly dependent over the points (x, ln(x), x^0.5 and 1 over x in [1000,
    // 1010]) stay below the default tolerance even on unit columns: the fit then spans fewer of
    // them and errs far more than their least-squares fit (a squared error of 1.2e-6, no better
    // than three of the four bases, against 2.0e-9), so a bounded output never takes the subset
    // that the best-subset program found best. They are solved once more with the rank tolerance
    // near rounding; that solution is taken where it finds more columns independent and fits the
    // points better, so columns dependent to rounding keep the solution that leaves them out.
    if (rank < k && mode == 0) {
      int fine_mode = 0;
      const int fine_rank = solve_once(unit_columns_fine_rank, fine_mode);
      if (fine_mode == 0 && fine_rank > rank && std::isfinite(rnorml) && rnorml < kept_rnorml * (1 - 1e-9)) {
        kept.assign(x, x + k);
      }
    }
    std::copy(kept.begin(), kept.end(), x);
  }
  return mode;
}

// Lays out the problem in the store's work, solves it and writes the chosen coefficients.
// The bounding points give the inequality rows `rows_of_points`; `m` rows are used. True on failure.
bool solve(Store& s, const Array2<double>& xij, int ndata, const Array2<double>& crxij,
           const std::vector<ClrRow>& rows_of_points, std::span<const int> cols, const Array2<double>& zdata, int iout,
           int m, Array1<double>& beta) {
  LeastSquaresWork& w = s;
  const int k = static_cast<int>(cols.size());
  const int mg = static_cast<int>(rows_of_points.size());
  const long long rows = static_cast<long long>(m) + mg;
  const Lengths len = lengths(ndata, mg, k);
  const long long lw = len.lw, lip = len.lip;
  // Each extent grows on its own, so fits of changing shape settle on the largest one.
  if (rows > INT_MAX || lw > INT_MAX ||
      w.lsei_w.ensure({std::max<long long>(rows, w.lsei_w.extent(1)), std::max(k + 1, w.lsei_w.extent(2))}) != 0 ||
      w.ls_x.ensure({std::max(k, w.ls_x.extent(1)), 1}) != 0 || trv_mem_ensure_i4(w.lsei_ip, lip) != 0 ||
      trv_mem_ensure_r8(s.rwork, lw) != 0) {
    fail(s, 51, where_clr);
    return true;
  }

  const int mode = solve_laid_out(
      w.lsei_w.data(), w.lsei_w.ld(), m, mg, k, w.ls_x.data(), s.rwork.data(), w.lsei_ip.data(), len,
      [&](double* a, std::ptrdiff_t ldw) {
        // Rows 1..m: the used points in increasing order, each basis value and then the output value.
        for (int c = 0; c <= k; ++c) {
          const double* x = c < k ? column(xij, cols[c]) : column(zdata, iout);
          double* ac = a + c * ldw;
          int r = 0;
          for (int i = 0; i < ndata; ++i) {
            if (w.fitrows(i + 1)) ac[r++] = x[i];
          }
        }
        // Rows m+1..m+mg: per bounding point, "model >= zmin" and then "-model >= -zmax". The bounds
        // hold exactly at the points, without the margin that picked them.
        std::ptrdiff_t r = m;
        for (const ClrRow& row : rows_of_points) {
          for (int c = 0; c < k; ++c) a[r + c * ldw] = row.sign * crxij(row.point, cols[c]);
          a[r + k * ldw] = row.sign * row.bound;
          ++r;
        }
      });
  if (mode != 0) {
    if (debugging(s)) listing_line(s, FreeLine().text("Warning: Error in LSEI in TRVCLR:").integer(mode));
    return true;
  }
  for (int c = 0; c < k; ++c) beta(cols[c]) = w.ls_x(c + 1, 1);
  return false;
}

}  // namespace

int clr_rows(const Store& s, const Array2<double>& crxij, int crndata, int iout, int last,
             std::vector<ClrRow>* rows) {
  if (rows != nullptr) rows->clear();
  // The kinds come from the output's record, the values from `crxij`. Points that either of
  // them lacks, or bounds that are not there, cannot be held: the fit fails rather than
  // dropping them.
  const int npoints = std::max(crndata, 0);
  if (npoints == 0) return 0;
  const Array1<int>* crtype =
      iout >= 1 && iout <= static_cast<int>(s.crset.size()) ? &s.crset[iout - 1].crtype : nullptr;
  if (crtype == nullptr || crtype->extent() < npoints || crxij.extent(1) < npoints || crxij.extent(2) < last)
    return -1;
  // Each row needs its own bound only: an output bounded above alone has no zmin.
  int mg = 0;
  for (int q = 1; q <= npoints; ++q) {
    const int kind = (*crtype)(q);
    for (const int bit : {below_zmin, above_zmax}) {
      if ((kind & bit) == 0) continue;
      const bool lower = bit == below_zmin;
      if (iout > (lower ? s.zmin.extent() : s.zmax.extent())) return -1;
      ++mg;
      if (rows != nullptr)
        rows->push_back(ClrRow{q, lower ? 1.0 : -1.0, lower ? row_lower_bound(s, iout) : row_upper_bound(s, iout)});
    }
  }
  return mg;
}

void trvclr(Store& s, const Array2<double>& xij, int ndata, int nbas, const Array2<double>& crxij, int crndata,
            const Array1<std::uint8_t>& /*chosen*/, std::span<const int> cols, const Array1<std::uint8_t>& rows,
            const Array2<double>& zdata, int iout, Array1<double>& beta, bool& failed) {
  const bool debug = debugging(s);
  if (debug) listing_line(s, FreeLine().text(">>> Entered trvclr"));
  s.trv_nclr += 1;
  failed = false;
  const bool timed = iout >= 1 && iout <= s.clrtime.extent();
  double* const output_time = timed ? &s.clrtime(iout) : nullptr;
  trv_timers_start({&s.trv_time_clr, output_time});
  if (iout >= 1 && iout <= s.numclrs.extent()) s.numclrs(iout) += 1;

  const int m = mark_fit_rows(s, rows, ndata, iout);
  if (m < 0) {
    fail(s, 51, where_clr);
    failed = true;
  } else {
    for (const int j : cols) beta(j) = s.preset;

    const int k = static_cast<int>(cols.size());
    if (k > 0) {
      // (One list a thread: a program may fit on several at once.)
      static thread_local std::vector<ClrRow> rows_of_points;
      const int mg = clr_rows(s, crxij, crndata, iout, cols.back(), &rows_of_points);
      // Neither a used row nor a bounding row: nothing determines the coefficients, which is a
      // failure, not a fit.
      failed = mg < 0 || m + mg == 0 || solve(s, xij, ndata, crxij, rows_of_points, cols, zdata, iout, m, beta);
      if (!failed && debug) {
        listing_line(s, FreeLine().text(">>> Exiting trvclr with"));
        listing_line(s, FreeLine().text("    failed    = ").logical(false));
        listing_line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
        listing_subset_beta(s, beta, nbas, cols);
      }
    }
  }

  trv_timers_stop({&s.trv_time_clr, output_time});
}

bool clr_fit_fails(ClrWork& work, int ndata, int m, int mg, int k,
                   const std::function<void(double*, std::ptrdiff_t)>& lay_out) {
  if (k < 1) return false;
  if (mg < 0 || m + mg == 0) return true;
  const Lengths len = lengths(ndata, mg, k);
  const std::size_t rows = static_cast<std::size_t>(m) + static_cast<std::size_t>(mg);
  if (len.lw > INT_MAX || rows > INT_MAX) throw std::bad_alloc();
  work.a.resize(rows * static_cast<std::size_t>(k + 1));
  work.x.resize(static_cast<std::size_t>(k));
  work.rwork.resize(static_cast<std::size_t>(len.lw));
  work.ip.resize(static_cast<std::size_t>(len.lip));
  return solve_laid_out(work.a.data(), static_cast<int>(rows), m, mg, k, work.x.data(), work.rwork.data(),
                        work.ip.data(), len, lay_out) != 0;
}

}  // namespace trv
