#pragma once
// Fast exhaustive enumeration of the subsets of one size, with the results of the least-squares
// chain.
//
// The Gram matrix of the used rows (X'X, X'z, z'z, columns scaled to unit length) is formed once
// per size; the subsets are visited in the enumeration's lexicographic order, keeping for the
// prefix a subset shares with the ones around it the projections of every later column, so a
// subset (the last column added to a prefix) is scored in a few operations whatever the number of
// points. Each subset gets an interval that surely holds the fit error the chain would give it
// and a bound on its conditioning; a subset that would need a closer look gets tighter ones from
// its own coefficients (the rounding scales with them, not with their largest possible size,
// which grows with the points). Only subsets that can matter are handed to the reference
// treatment (the chain, the criterion and the take rule, in order): every subset whose interval
// reaches the best criterion value known, every subset whose mean error may be within the
// tolerance (the stop), and every subset whose conditioning leaves the chain's own fit check in
// doubt. The others are certainly not taken and certainly pass the chain with its first method,
// so the stored model, the criterion values, the stop and every count are those of fitting every
// subset by the chain.
//
// Under MADp the fit error is the largest (weighted) error of the chain's model over the used
// rows. The sum of squared errors bounds it from below (every error is at most the largest
// weighted one over its weight), which filters first; a subset that may still matter gets
// coefficients from the kernel and a rigorous bound on how far the chain's model values may lie
// from theirs, measured by what they leave of the normal equations, and its rows are visited,
// those where earlier subsets erred most first, until one shows that its largest error is surely
// too large (the first rows for all the subsets of a batch of passes at once). Only subsets that
// can still decide are handed to the chain.
//
// Whole runs of the sequence are passed over: the subsets that continue a prefix with columns
// from some position on all lie in the set of the prefix and every one of those columns, whose
// least-squares fit (from a Cholesky factor of the Gram matrix in reversed column order, where
// the columns from any position on are a leading block) bounds their fit errors from below and
// their conditioning from above. Where that bound, with its rounding allowance, settles every
// one of them (none can be taken, reach the tolerance or fail the chain's check), the run is
// counted as scanned without being scanned.
//
// A size of many subsets whose first block passed over few of them is then searched in an order
// chosen from the data: the same scan over the columns renumbered so that the last ones,
// together, fit z worst, which passes over far more runs. Where nothing can stop the size, the subset it keeps is the one of least criterion value
// (then fit error, then the first) whatever the order, so only the subsets that scan hands over go
// to the reference treatment, in the enumeration's order; the subsets up to the last one that may
// stop the size before the subset of the best bound are scanned in the enumeration's order first.
//
// The sequence of subsets is cut into blocks, and a block into contiguous chunks that the threads
// take in turn; the chunks collect the subsets to hand over, which are then treated in sequence
// order, so the results never depend on the number of threads. Before that, a subset that can
// only be taken is dropped when a subset of the block, before or after it but before the next
// one that may stop the enumeration, surely has a better value.
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "modeling/clr.h"

namespace trv {

struct Store;

// The reference treatment of one subset (its bases, increasing): fitted by the chain, scored,
// and taken by the enumeration's rules. True when the enumeration stops after it.
using ReferenceSubset = std::function<bool(std::span<const int> bases)>;

// Enumerates the subsets of `size` of the m screened bases search_screened(1..m) of output k,
// calling `reference` for the subsets that need it; `best_metric` is the enumeration's best
// criterion value so far (updated by `reference`). Counts every subset as one fit (subsets,
// least-squares problems, DGELS calls) and the time of the kernel as least-squares time.
// Returns false, having done nothing, when the fast path does not apply; the caller then runs
// the reference loop.
bool enumerate_size_fast(Store& s, int k, int size, int m, const double& best_metric,
                         const ReferenceSubset& reference);

// The threads of an enumeration on every core (the store's enum_threads 0): one per core the
// process may run on (its affinity, as taskset or a container's cpuset sets it), else one per
// core of the machine.
unsigned enumeration_cores();

// From keep_gram(s, true) until keep_gram(s, false), the Gram matrix of the first size
// enumerated is kept for the later sizes of the same output, columns and used rows (the caller
// changes none of the data in between).
void keep_gram(Store& s, bool keep);

// keep_gram for the lifetime of the object, unless the Gram matrix is kept already (the keeper
// that started keeping it ends it).
class KeptGram {
 public:
  explicit KeptGram(Store& s);
  ~KeptGram();
  KeptGram(const KeptGram&) = delete;
  KeptGram& operator=(const KeptGram&) = delete;

 private:
  Store& s_;
  bool owner_;
};

// Counts n subsets of output k that the kernel settled as fits of the chain's DGELS step: in the
// subsets, the least-squares problems of the run and of the output, and the DGELS calls, every
// one a 64-bit count (a size can hold more than 2^31 subsets).
void count_settled(Store& s, int k, long long n);

// The trials of the build-up and the back-step through the same bounds: the Gram matrix of the
// candidate columns over the used rows (its columns computed as the trials need them, so a trial
// that adds a column to a model costs work in the model's size only), and for each trial subset
// a Cholesky factor on it, whatever the number of points. A trial that is surely not accepted
// and surely passes the chain with DGELS need not be fitted; every other trial goes to the chain.
// For a constrained output a trial is settled when the fit error of any coefficients on its
// columns (so that of its constrained fit) is surely too large to be accepted.
class TrialKernel {
 public:
  // For output k, over the bases `columns` (every basis a trial may hold). False when the kernel
  // does not apply (the same cases as the enumeration's); then every trial goes to the chain.
  bool set_up(Store& s, int k, std::span<const int> columns);
  // True when the trial subset `bases` (its size is the number of terms) surely has a criterion
  // value above `best` and surely passes the chain at DGELS. Bases of the current model first,
  // the changing one last, so that only the model's Gram columns are formed.
  bool surely_rejected(const Store& s, std::span<const int> bases, double best);
  // For the enumeration of a size of a constrained output (`terms` terms): true when the subset
  // `bases` surely has a criterion value above `best` and a mean error above the output's
  // tolerance (from its least fit error, or, where its constrained fit surely does not fail, from
  // that fit's move away from the least-squares model), and its constrained fit surely does not
  // fail. The last holds where the fit has no
  // inequality row, where the least-squares fit of the subset keeps every row with room to spare
  // for its rounding (the constrained fit then is that fit), and where the fit's nonnegative
  // problem, followed in the kernel's figures with room for the solver's, surely ends well within
  // its iteration limit at coefficients that hold its rows. Such a subset need not be fitted. A
  // subset settled by value whose fit may fail gets the fit's own solve (not the scoring): it is
  // passed over where that holds. Every other subset goes to the constrained fit.
  bool surely_passed_over(const Store& s, std::span<const int> bases, int terms, double best);
  // What surely_passed_over decides a subset on, none of it depending on the best value: the
  // floors of the fit error of any coefficients on its columns (from the least fit error, then
  // tightened from its own coefficients, then raised by its constrained fit's move), and whether
  // that fit surely does not fail. Not judged: the kernel could not look at it.
  // Where a helper judging ahead ran the constrained fit itself (`fitted`), `holds` tells that it
  // did not fail: the same solve as the enumeration's, bit for bit. `settled`: the helper found
  // the subset passed over against the fit error it judged it at; the best value only falls, so
  // it is passed over whenever it is decided.
  struct Figures {
    bool judged = false, factored = false, cannot_fail = false, fitted = false, holds = false, settled = false;
    double floor = 0, tight = 0, moved = 0;
  };
  // Up to n copies of this kernel in `helpers` (fewer without memory), for judge_ahead.
  void copy_into(std::vector<TrialKernel>& helpers, std::size_t n) const;
  // The figures of the subsets of a constrained output's enumeration whose bases lie one after
  // another in `bases` (`width` each), on as many threads as `helpers` holds copies of one
  // kernel, each judging with its own: figures[i] for subset i. A subset whose floor of its fit
  // error lies above `fit_above` (as it stands when the subset is judged) but whose constrained
  // fit may fail gets that fit on the helper.
  static void judge_ahead(std::vector<TrialKernel>& helpers, std::span<const int> bases, std::size_t width,
                          std::vector<Figures>& figures, const std::atomic<double>& fit_above);
  // The fit error above which a subset of `terms` terms is surely not taken against `best` and
  // does not reach the output's tolerance (best only falls in an enumeration, and so does this).
  double settled_above(const Store& s, int terms, double best);
  // surely_passed_over from a subset's figures (judged).
  bool surely_passed_over(const Store& s, const Figures& f, int terms, double best);
  // For a constrained output without inequality rows (whose constrained fit cannot fail): true.
  // Its subsets are then settled by their least fit error's floor alone.
  bool fits_cannot_fail() const { return ready_ && constrained_ && n_rows_ == 0; }
  // Where fits_cannot_fail: of the subsets that keep all but the last basis of `bases` and take
  // as their last basis, in turn, each column of the kernel from that of `bases` on (the
  // enumeration's next subsets while only its last position moves), how many from the first on
  // are passed over against `best` (`terms` terms) by the floor of their least fit error, the
  // first test of surely_passed_over (a subset that only its coefficients' tighter bound would
  // settle ends the run). The floors come from one factor of the bases they share, the last row
  // formed for each column as the kernel forms it for that subset (the same figures, bit for
  // bit), and are kept while the shared bases stay.
  long long passed_over_run(const Store& s, std::span<const int> bases, int terms, double best);
  // Counts n trials it settled as fits of the chain's DGELS step (constrained fits for a
  // constrained output).
  void count(Store& s, long long n) const;

 private:
  bool load(Store& s, int k, std::span<const int> columns);
  [[gnu::target_clones("avx2", "default")]]
  bool factor(std::span<const int> bases);
  bool bound_rejects(const Store& s, std::span<const int> bases, double best);
  bool passed_over(const Store& s, std::span<const int> bases, int terms, double best);
  // With `above` (the fit error above which a subset is settled against the best value), a
  // subset whose least fit error settles it gets only that floor and whether its fit may fail.
  Figures figures(std::span<const int> bases, double above = std::numeric_limits<double>::quiet_NaN());
  bool decides(const Store& s, const Figures& f, int terms, double best);
  [[gnu::target_clones("avx2", "default")]]
  bool fit_cannot_fail(std::size_t n, double F);
  [[gnu::target_clones("avx2", "default")]]
  bool dual_settles(std::size_t n, double F, double gamma, double s, double sigma, double D);
  [[gnu::target_clones("avx2", "default")]]
  bool dual_looks_settle(double eta_w, double largest_z, int& budget, const double* x, double dx, int looks,
                         int removals);
  bool fit_holds();
  [[gnu::target_clones("avx2", "default")]]
  void fill_k(std::size_t c);
  void set_threshold(const Store& s, int terms, double best);
  void sweep_floors(std::span<const int> bases, std::size_t from);
  void release();
  // Gram matrix entry (a, b), forming column b (form_column) where neither column is formed yet.
  [[gnu::always_inline]] double entry(std::size_t a, std::size_t b);
  [[gnu::noinline]] void form_column(std::size_t b);

  bool ready_ = false, constrained_ = false;
  // A constrained output's inequality rows (-1: its points cannot be held), and each row's
  // values on the unit-length columns (column u's at A_[u nr], nr rows), the rows' signs and
  // bounds.
  int n_rows_ = -1;
  std::vector<ClrRow> clr_rows_;
  std::vector<double> A_, row_sign_, row_bound_;
  // Of the last subset factored: its fit error from the factor, the trace of the inverse Gram
  // matrix, the smallest check limit, the last pivot.
  double sse_ = 0, F_ = 0, rl_ = 0, d_ = 0;
  int k_ = 0;
  std::vector<int> rows_, position_;
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::vector<double> X_, norm_, g_, diag_, r_limit_;
  // The Gram columns formed so far, one after another; slot_[a] is column a's place among them.
  std::vector<double> G_;
  std::vector<std::size_t> slot_;
  double zz_ = 0;
  double negligible_ = 0;  // the output's negligible_coefficient
  double threshold_best_ = 0, threshold_fit_ = 0;
  int threshold_terms_ = 0;
  // The subset factored last: its columns, the rows of its factor that hold (the prefix up to a
  // pivot that failed), the parts of the rows' L^{-1} a and of their squared lengths that hold,
  // the sums after each row (also of the coefficients: beta_sums_[r n + j] over rows j..r).
  std::vector<std::size_t> cols_;
  std::size_t factored_ = 0, t_rows_ = 0, a_rows_ = 0;
  std::vector<double> L_, Li_, y_, beta_, row_sums_, beta_sums_;
  // Of the constrained fit's rows, for the last subset judged: h and its allowance, the rows'
  // squared lengths over the subset's columns up to each (row r after column i at a_sq_[i nr + r]),
  // L^{-1} a (part i of row r at t_[i nr + r]) and its squared length up to each part (t_sq_, the
  // same places), its length.
  std::vector<double> h_, h_err_, a_sq_, t_, t_sq_, t_norm_;
  // The nonnegative problem of the fit's rows: right-hand sides, matrix, their allowances; the
  // passive set of the look followed, a factor and work.
  std::vector<double> b_, db_, K_, dK_, Lk_, w_;
  std::vector<int> passive_;
  // The solver's rounding over the looks; the least and largest length of the fit's move in units
  // of the right-hand sides' length over the looks' ends; the least length of the move over the
  // used rows (0 where none is known) of the last subset judged.
  double gamma_w_ = 0, move_lo_ = 0, move_hi_ = 0, move_ = 0;
  // Whether the move is wanted for the subset judged (not where its least fit error settles it).
  bool want_move_ = true;
  // Which rows of K are formed; the allowance of the rows' cosines.
  std::vector<char> k_row_;
  double dcos_ = 0;
  // The constrained fit's problem as the fit lays it out, for fitting on a helper: the data
  // points, the candidates' values and the output's over the used rows (candidate u at
  // raw_[u nu]), each inequality row's values times its sign (row r at clr_raw_[r U]), the
  // solver's work.
  int ndata_ = 0;
  std::vector<double> raw_, z_raw_, clr_raw_;
  ClrWork clr_work_;
  // passed_over_run's floors: those of the subsets of the shared bases (kernel columns sweep_cols_)
  // and last column c at sweep_floor_[c], for c from sweep_from_ on.
  std::vector<std::size_t> sweep_cols_;
  std::vector<double> sweep_floor_, sweep_row_;
  std::size_t sweep_from_ = kNoSlot;
};

}  // namespace trv
