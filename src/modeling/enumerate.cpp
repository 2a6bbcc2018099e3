#include "modeling/enumerate.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <thread>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "control/store.h"
#include "control/timers.h"
#include "modeling/bounding.h"
#include "modeling/clr.h"
#include "modeling/group_rules.h"
#include "modeling/least_squares.h"
#include "modeling/metrics.h"
#include "modeling/search.h"

namespace trv {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// With fewer subsets than this in a size, the chain is as fast (automatic path): one fit by the
// chain costs about what the Gram matrix costs.
constexpr std::uint64_t kFastMinSubsets = 16;
// Subsets of one block: its chunks are scanned side by side, then its hand-overs treated in order.
// The first block of a size is small, so that the chunks of the blocks after it start from its
// best value instead of handing their own first subsets to the chain; so is every block after
// one that handed many subsets over (the lists of hand-overs stay short).
constexpr std::uint64_t kBlockSubsets = std::uint64_t{1} << 22;
constexpr std::uint64_t kFirstBlockSubsets = std::uint64_t{1} << 14;
static_assert(kBlockSubsets <= std::uint64_t{1} << 31, "a run of hand-overs is counted in 32 bits");
// Columns at the last position but one whose passes over the last position run one after the
// other before their marks are looked at (so they do not wait on each other).
constexpr std::size_t kBatch = 16;
// Subsets of this size at least are scanned with state between pairs of later columns.
constexpr int kPairsMinSize = 8;
// Fewest subsets worth a chunk of their own, and chunks of a block per thread.
constexpr std::uint64_t kChunkMinSubsets = 4096;
constexpr std::uint64_t kChunksPerThread = 8;
// Values of a scan's state at most (128 MB a thread).
constexpr double kMaxScanValues = 1 << 24;
// Columns of the Gram matrix formed between two looks at the clock, at most, and products of
// point values (points times columns) at most, whichever is fewer (one column at least).
constexpr std::size_t kGramColumnsBetweenLooks = 64;
constexpr double kGramProductsBetweenLooks = 1 << 22;
// Columns of many points (more values than this) are copied with a look at the clock before each:
// the first write of a large matrix takes seconds on a busy machine.
constexpr double kCopiedValuesWithoutLooks = 1 << 20;
// Counts beyond this are not enumerated here (and could not be in any reasonable time).
constexpr std::uint64_t kMaxSubsets = std::uint64_t{1} << 62;
// A squared pivot of the unit-diagonal Gram matrix at most this: (nearly) rank deficient.
constexpr double kPivotFloor = 1e-13;
// Safety factor on every rounding-error bound below.
constexpr double kSafety = 16;
// A constrained fit whose nonnegative problem has more rows than this, or whose looks the kernel
// would follow beyond this many, is not judged: it is fitted.
constexpr std::size_t kMostDualRows = 64;
constexpr int kMostDualLooks = 256;
// Columns sent back on one way through a constrained fit's nonnegative problem, at most, for the
// way to be followed.
constexpr int kMostDualRemovals = 2;
// Used rows at most this: a subset that the bounds from the Gram matrix leave in doubt gets
// bounds from a QR factorization of its own columns (O(rows k^2)), before the chain gets it.
constexpr int kQrMaxRows = 64;
// Values of the columns transformed by a prefix's reflections, level by level, kept at most
// (16 MB a thread; the levels nearest the subsets are kept).
constexpr std::size_t kMaxQrLevelValues = std::size_t{1} << 21;
// A subset's upper bound is used only when its coefficients are well determined.
// The subsets that continue a prefix get bounds of their own (SettledFrom) when they hold this
// many subsets at least and this many columns more (a prefix that leaves two, the last position
// but one, costs less to scan, a pass per column, than to bound).
constexpr std::uint64_t kSubtreeMinSubsets = 128;
constexpr std::size_t kSubtreeMinLeft = 3;
constexpr double kCoefficientAccuracy = 1e-3;
// The thresholds of the chain's fit check (absolute, relative); the certificates below keep a
// factor 10 below them.
constexpr double kCheckAbs = 0.001, kCheckRel = 0.01, kCheckMargin = 0.1;

// Products over the used rows are summed in kLanes interleaved partial sums, then pairwise: the
// rounding error of a sum of n terms is then at most (ceil(n / kLanes) + log2(kLanes)) eps times
// the sum of their magnitudes, instead of n eps.
constexpr std::size_t kLanes = 16;

[[gnu::always_inline]] inline double dot(const double* a, const double* b, std::size_t n) {
  double part[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) part[l] += a[i + l] * b[i + l];
  for (std::size_t l = 0; i < n; ++i, ++l) part[l] += a[i] * b[i];
  for (std::size_t width = kLanes / 2; width >= 1; width /= 2)
    for (std::size_t l = 0; l < width; ++l) part[l] += part[l + width];
  return part[0];
}

// Four dot products of a with b[0..3], each summed exactly as dot sums it (so each equals dot's
// value, bit for bit), a read once for the four.
[[gnu::always_inline]] inline void dot4(const double* a, const double* const* b, std::size_t n, double* out) {
  double part[4][kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double x = a[i + l];
      part[0][l] += x * b[0][i + l];
      part[1][l] += x * b[1][i + l];
      part[2][l] += x * b[2][i + l];
      part[3][l] += x * b[3][i + l];
    }
  for (std::size_t l = 0; i < n; ++i, ++l)
    for (int q = 0; q < 4; ++q) part[q][l] += a[i] * b[q][i];
  for (int q = 0; q < 4; ++q) {
    for (std::size_t width = kLanes / 2; width >= 1; width /= 2)
      for (std::size_t l = 0; l < width; ++l) part[q][l] += part[q][l + width];
    out[q] = part[q][0];
  }
}

// The length of a plain sum with the rounding of a dot product of n terms (see dot), with a
// few more for the scaling of the columns to unit length.
double summed_length(double n) { return std::ceil(n / kLanes) + 4 + 4; }

// v with n entries, resized only when it has another number (its entries are then written before
// they are read).
inline void size_to(std::vector<double>& v, std::size_t n) {
  if (v.size() != n) v.resize(n);
}

// The problem of one size, shared read-only by the threads.
}  // namespace

// The tables of the subtrees' bounds that depend on the Gram matrix alone (see Problem), the same
// for every size of an enumeration.
struct Tail {
  std::size_t ok = 0;
  std::vector<double> sse, F, tt, h, S;
};

// The used rows of an output for the largest error (MADp), with its columns in some order: they
// depend on the rows, the columns and z alone, the same for every size of an enumeration. The
// criterion's fit error is the largest weighted error of the chain's model over the used rows,
// the weight of row i 1 where |z_i| <= 0.001, else 100 / |z_i| (the error in percent). The used
// rows' values by row (unscaled, row r at Xp + r m), z and the weights; per column its largest
// magnitude, 1 / its length and colmax / its length; the order in which a scan first visits the
// rows.
struct LargestRows {
  std::vector<double> Xp, zu, wu, colmax;
  std::vector<double> inv_norm, unit_max;
  std::vector<std::uint32_t> order;
  // spread: the sum over the rows of 1 / w_i^2 (rounded up); z_max: the largest |z_i|.
  double spread = 0, z_max = 0;
};

// The Gram matrix of the output and columns of a whole enumeration, formed at its first size
// and used by the others (the work that grows with the points is done once).
struct EnumGram {
  int k = 0, nu = 0;
  std::vector<int> basis, rows;
  std::vector<double> G, g, norm;
  double zz = 0, zn = 0;
  // Formed at the first size that needs them: the tables of the subtrees' bounds, the columns'
  // order chosen from the data (see data_order) and the tables in that order; under the largest
  // error, the rows in both orders.
  std::shared_ptr<const Tail> tail, ordered_tail;
  std::vector<std::size_t> order;
  std::shared_ptr<const LargestRows> largest, ordered_largest;
};

namespace {

struct Problem {
  int m = 0, w = 0, nu = 0, ndata = 0, size = 0;
  std::vector<int> basis;        // position (0-based) -> basis index
  std::vector<double> G;         // m by m: Gram matrix of the unit-length columns
  std::vector<double> Gdiag;     // its diagonal (1, or 0 for a zero column)
  std::vector<double> g;         // the unit-length columns times z
  std::vector<double> norm;      // column lengths over the used rows
  std::vector<double> r_limit;   // per column: the largest bound R (below) under which the
                                 // chain's gradient check of that column surely passes
  std::vector<double> r_limit2;  // its square
  std::vector<std::uint64_t> binom;  // binom[a * (w + 1) + b] = C(a, b), a <= m, b <= w
  double zz = 0, zn = 0, tol = 0;
  // A model's value leaves out coefficients of magnitude this or less (negligible_coefficient).
  double negligible = 0;
  // With few used rows: the unit-length columns over them (column c at X[c * nu]) and z, for
  // the bounds from a subset's own QR factorization (empty otherwise).
  std::vector<double> X, z;
  bool wide = true;  // the widest vector pass the processor runs
  // Group rules (when the output has some that a subset can break). The columns fall into
  // classes by the groups they belong to (class 0: no group, which no rule sees); whether a
  // subset breaks a rule depends only on how many of its columns each class holds, and is read
  // from a table indexed by the sum of those counts times the unit of each class.
  bool groups = false;
  int n_class = 0;                   // classes 1..n_class besides class 0
  std::vector<int> cls;              // position -> class
  std::vector<std::uint64_t> unit;   // class -> its unit in the key (unit[0] = 0)
  std::vector<std::uint8_t> broken;  // key -> 1 when the subset breaks a rule
  std::vector<std::uint32_t> before; // before[k * (m + 1) + c]: columns of class k at positions < c
  // key -> the classes (bit k for class k) whose column added to a subset of that key makes one
  // that breaks a rule; empty with too many keys (see extending_broken). (Keys hold a bit at
  // least for each class: there are at most 23 classes.)
  std::vector<std::uint32_t> extend;

  // The largest error (MADp), and its rows (see LargestRows).
  bool largest = false;
  std::shared_ptr<const LargestRows> lr;

  // Bounds of the subsets that continue a prefix with columns from some position on (see
  // SettledFrom), from the Cholesky factor L of the Gram matrix in reversed column order, index i
  // standing for column m-1-i, so that the last r columns are a leading block ("the block of r");
  // the blocks of at most tail->ok columns have pivots above the floor. Per block of r columns:
  // tail->sse[r], the fit error of their least-squares fit, tail->F[r], the trace of their
  // inverse Gram matrix; tail_rl[v]: the smallest check limit of the columns at position v or
  // later. Per column i (reversed) and block of r <= i: tail->tt[i (m + 1) + r], the squared length
  // of its coefficients regressed on the block; tail->h[i (m + 1) + r], its product with z less its
  // part on the block (X'z less L's row times L^{-1} X'z). For reversed indices i >= k and r <= k,
  // at tail->S[i (i + 1) (i + 2) / 6 + k (k + 1) / 2 + r]: the entry (i, k) of the Gram matrix less
  // their parts on the block (a Schur complement). None when there are too many columns or too
  // few terms.
  std::shared_ptr<const Tail> tail;
  std::vector<double> tail_rl;
  double tail_schur(std::size_t i, std::size_t k, std::size_t r) const {
    if (i < k) std::swap(i, k);
    return tail->S[i * (i + 1) * (i + 2) / 6 + k * (k + 1) / 2 + r];
  }
  // The keeper of the Gram matrix of the enumeration when the problem's Gram matrix is that one
  // (in its own column order), else null.
  EnumGram* kept = nullptr;

  // The classes whose column added to a subset of `key` (of at most w - 1 columns) makes one that
  // breaks a rule.
  std::uint32_t extending_broken(std::uint64_t key) const {
    if (!extend.empty()) return extend[key];
    std::uint32_t classes = 0;
    for (int k = 0; k <= n_class; ++k)
      if (broken[key + unit[static_cast<std::size_t>(k)]]) classes |= std::uint32_t{1} << k;
    return classes;
  }
  // Subsets Q + a + c, c in [c0, c1), that break a rule, given the classes of c that make them
  // break one (extending_broken of Q + a).
  std::uint64_t broken_in(std::uint32_t classes, std::size_t c0, std::size_t c1) const {
    std::uint64_t n = 0;
    const std::size_t stride = static_cast<std::size_t>(m) + 1;
    for (; classes != 0; classes &= classes - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(classes));
      n += before[k * stride + c1] - before[k * stride + c0];
    }
    return n;
  }

  std::uint64_t C(int a, int b) const {
    return a < 0 || b < 0 || b > a ? 0 : binom[static_cast<std::size_t>(a) * (w + 1) + b];
  }
};

// Subsets handed to the chain: a run of ranks in the size's sequence. A run of subsets that may
// stop the enumeration (a fit that may fail, a mean error that may reach the tolerance) has
// `stop` set and `value` the best upper bound on a criterion value known before its first
// subset; a subset that may only be taken (never a run) has `value` the lower bound on its fit
// error.
struct Handover {
  std::uint64_t first = 0;
  double value = 0;
  std::uint32_t count = 0;
  bool stop = false;
  std::uint64_t skipped = 0;  // subsets of the chunk before `first` that break a group rule
};

// What one chunk of a block finds: the subsets to hand over and the best certified upper bound
// on a criterion value it saw. (Its thread writes its counts as it scans: a cache line of its
// own, shared with no other chunk's, so threads on neighbouring chunks do not take the line
// from each other at every write.)
struct alignas(64) Chunk {
  std::uint64_t begin = 0, end = 0;
  std::vector<Handover> handover;
  double upper = kInf;
  // The subset whose bound set `upper`, when the chunk found that bound itself (else kNoWitness).
  std::uint64_t witness = 0;
  static constexpr std::uint64_t kNoWitness = ~std::uint64_t{0};
  // Cut short when the time budget ran out: the subsets from cut_at on were not scanned.
  bool cut = false;
  std::uint64_t cut_at = 0;
  // Subsets scanned that break a group rule: never fitted, never counted (none is handed over,
  // except in a run of subsets that may stop, which the reference treatment skips itself).
  std::uint64_t skipped = 0;
  // Subsets passed over in whole subtrees (settled by their bound).
  std::uint64_t passed = 0;
  // Subsets handed over, and how many at most: with more, the scan ends (cut at the subset it
  // was at), its hand-overs incomplete.
  std::uint64_t handed = 0, most_handed = ~std::uint64_t{0};
};

// The first subset of each chunk of `count` subsets from `first` on, for `want` threads, and the
// end: many more chunks than threads, taken by the threads as they come free (a thread that the
// machine holds back delays its own chunk only), and with several threads the last quarter of
// the subsets in chunks half as large, so that the threads run out of work at about the same
// time (the last chunks taken are short; each chunk costs a start of its own, more so with group
// rules, so not shorter still).
std::vector<std::uint64_t> chunk_edges(std::uint64_t first, std::uint64_t count, std::uint64_t want) {
  const std::uint64_t n = std::max<std::uint64_t>(1, std::min(want * kChunksPerThread, count / kChunkMinSubsets));
  std::vector<std::uint64_t> edges;
  auto split = [&](std::uint64_t from, std::uint64_t size, std::uint64_t parts) {
    for (std::uint64_t t = 0; t < parts; ++t) edges.push_back(from + size * t / parts);
  };
  const std::uint64_t head = count - count / 4, n_head = n - n / 4;
  const std::uint64_t n_tail = std::min(2 * (n / 4), (count - head) / kChunkMinSubsets);
  if (want > 1 && n_head >= 1 && n_tail > n / 4) {
    split(first, head, n_head);
    split(first + head, count - head, n_tail);
  } else {
    split(first, count, n);
  }
  edges.push_back(first + count);
  return edges;
}

// The run's time budget while the chunks of a block are scanned. Only the thread that runs the
// enumeration reads the run's clock; it raises the flag, at which every chunk stops.
struct Deadline {
  const Store* s = nullptr;
  std::thread::id owner;
  std::uint64_t every = 1;  // subsets a chunk scans between two looks
  std::atomic<bool> expired{false};
  // Raised by a chunk that handed over more than it may: every chunk then ends.
  std::atomic<bool> abandoned{false};

  bool passed(bool is_owner) {
    if (expired.load(std::memory_order_relaxed)) return true;
    if (!is_owner || !(time_left(*s) <= 0)) return false;
    expired.store(true, std::memory_order_relaxed);
    return true;
  }
};

// The bounds of one subset of k columns from its kernel figures: the interval [lo, hi] that
// surely holds the fit error the chain gives it, and whether the chain's fit check surely accepts
// DGELS's fit of it (certified).
struct Bounds {
  double lo, hi, kF;
  bool certified;
};

// The scales of the bounds: the used rows, the columns of the subsets, z'z.
struct BoundScale {
  double n_used = 0, k = 0, zz = 0;
  double round = 0, shrink = 1, grow = 1, check2 = 0, z_coef = 0, kF_coef = 0, zn = 0, root_k = 0;

  BoundScale(double n, double cols, double zz_) : n_used(n), k(cols), zz(zz_) {
    round = kSafety * kEps * zz;  // scale of the fit-error rounding
    // The chain's own sum of n squared errors.
    shrink = 1 - kSafety * n * kEps;
    grow = 1 + kSafety * n * kEps;
    const double check = kSafety * kEps * (n + cols);  // scale of the fit check's rounding
    check2 = check * check;
    // X'z and z'z (their dot products), and the chain's rounding of each residual.
    z_coef = summed_length(n) + 2 * cols + 2;
    // X'X (its dot products), the Cholesky factor and the triangular solve.
    kF_coef = cols * summed_length(n) + 3 * cols * (cols + 1);
    zn = std::sqrt(zz);
    root_k = std::sqrt(cols);
  }

  // The rounding allowance of the fit error of a subset whose trace of the inverse Gram matrix is
  // at most F (its conditioning). (1 + sqrt(kF))^2 <= 2 (1 + kF).
  double rounding(double F) const { return round * (z_coef * (1 + 2 * std::sqrt(k * F)) + kF_coef * F); }

  // Whether the chain surely accepts DGELS's fit of every subset with this smallest check
  // limit, trace of the inverse Gram matrix at most F and fit error in [lo, hi].
  bool check_passes(double lo, double hi, double F, double rl) const {
    const double R2 = zz * 2 * (1 + k * F);
    const double margin = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(lo, 1.0));
    return (R2 <= rl * rl) & (check2 * hi * R2 <= margin * margin);
  }

  // sse: z'z - |L^{-1} X'z|^2 from the kernel; F: the trace of the inverse Gram matrix of the
  // unit-length columns (k F bounds the squared condition number); rl: the smallest check limit
  // of the columns; d: the last pivot.
  Bounds operator()(double sse, double F, double rl, double d) const {
    const double kF = k * F;
    const double delta = rounding(F);
    const double lo = std::max(0.0, (sse - delta) * shrink);
    const double hi = (std::max(0.0, sse) + delta) * grow;
    // R^2 bounds (|z| + sum |beta_j| |x_j|)^2, the scale of the rounding in the chain's check.
    const bool certified = (d > kPivotFloor) & check_passes(lo, hi, F, rl);
    return Bounds{lo, hi, kF, certified};
  }

  // The same bounds from the subset's own coefficients. Above, every rounding effect is scaled
  // by B = sum |beta_j| over the unit-length columns (with R = |z| + B) at its largest,
  // sqrt(k F z'z), which grows with the points and the conditioning. `beta` (unit-length
  // columns) is the kernel's solution of the subset's normal equations. Any of the coefficient
  // vectors the bounds speak of (the exact one, the chain's) solves those equations perturbed by
  // at most eta_G in the matrix and eta_g |z| in the right-hand side (entrywise), so it lies
  // within 4 F (sqrt(k) eta_g |z| + k eta_G |beta|) of `beta` while F k eta_G <= 1/8; the
  // second-order terms of that perturbation, F k (eta_g^2 z'z + eta_G^2 B^2), are added. The
  // result is `b` (the bounds of operator()) intersected with these: each interval holds the
  // chain's fit error and each certificate stands alone.
  // Whether with_coefficients can tighten anything for a subset with this F.
  bool coefficients_apply(double F) const { return F * k * (kSafety * kEps * kF_coef / k) <= 0.125; }

  Bounds with_coefficients(const Bounds& b, double sse, double F, double rl, double d,
                           std::span<const double> beta) const {
    const double eta_g = kSafety * kEps * z_coef, eta_G = kSafety * kEps * kF_coef / k;
    if (!coefficients_apply(F)) return b;
    double sum = 0, sq = 0;
    for (const double v : beta) {
      sum += std::fabs(v);
      sq += v * v;
    }
    const double zn = std::sqrt(zz);
    const double moved = 4 * F * (std::sqrt(k) * eta_g * zn + k * eta_G * std::sqrt(sq));
    const double B = (sum + std::sqrt(k) * moved) * (1 + 1e-9);
    if (!(B < std::sqrt(k * F * zz))) return b;  // no tighter than the bound above
    const double delta = kSafety * kEps * (z_coef * (zz + 2 * zn * B) + kF_coef / k * B * B) +
                         F * k * (eta_g * eta_g * zz + eta_G * eta_G * B * B);
    Bounds out = b;
    out.lo = std::max(b.lo, (sse - delta) * shrink);
    out.hi = std::min(b.hi, (std::max(0.0, sse) + delta) * grow);
    const double R2 = (zn + B) * (zn + B);
    const double margin = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(out.lo, 1.0));
    out.certified = b.certified || ((d > kPivotFloor) & (R2 <= rl * rl) & (check2 * out.hi * R2 <= margin * margin));
    return out;
  }

  // How far (in length, over the unit-length columns) the exact and the chain's coefficients
  // may lie from any coefficients `beta` on these columns, whose residual in the kernel's normal
  // equations G beta = g, as computed, has length at most `res`; `sum` is the sum of the
  // magnitudes of beta (at least its length). Infinite where nothing is known (F k eta_G > 1/8).
  // The vectors the bounds speak of solve those equations perturbed by at most eta_G in the
  // matrix and eta_g |z| in the right-hand side (entrywise; see with_coefficients), so with
  // Lambda <= 2F the largest eigenvalue of G^{-1} and 2 F k eta_G <= 1/4 they lie within
  // 8/3 F (|g - G beta| + sqrt(k) eta_g |z| + k eta_G |beta|) of beta; |g - G beta| exceeds the
  // computed residual by at most sqrt(k) gamma (|z| + sum) (|G_ij| <= 1, |g_i| <= |z|).
  double residual_distance(double F, double res, double sum) const {
    const double eta_g = kSafety * kEps * z_coef, eta_G = kSafety * kEps * kF_coef / k;
    if (!(F * k * eta_G <= 0.125)) return kInf;
    const double gamma = kSafety * kEps * (k + 2);
    return 4 * F * (res * (1 + 1e-9) + root_k * gamma * (zn + sum) + root_k * eta_g * zn + k * eta_G * sum);
  }

  // How far the chain's model value at a used row may lie from the model value of coefficients
  // `beta` on these columns whose computed residual in the kernel's normal equations has length
  // at most `res` and whose magnitudes sum to `sum`, `moved` bounding their distance from the
  // chain's (residual_distance; infinite where nothing is known). Over the unit-length columns,
  // with d the chain's coefficients less beta and x_i the row, x_i'd = x_i' G^{-1} (G d), at most
  // sqrt(x_i' G^{-1} x_i) sqrt(Lambda) |G d|: x_i' G^{-1} x_i is the leverage of the row, at most 1
  // whatever the conditioning, and Lambda <= 2F. G d, taken in the exact normal equations, is what
  // beta leaves of them less what the chain's coefficients leave: the computed residual, its
  // rounding, and for each vector sqrt(k) eta_g |z| + k eta_G |b| (doubled, for the rounding of the
  // kernel's Gram matrix as well), with |beta| <= sum and the chain's at most sum + moved. So the
  // bound grows as sqrt(F) where the distance of the coefficients grows as F.
  double row_distance(double F, double res, double sum, double moved) const {
    if (!(moved < kInf)) return kInf;
    const double eta_g = kSafety * kEps * z_coef, eta_G = kSafety * kEps * kF_coef / k;
    const double gamma = kSafety * kEps * (k + 2);
    const double Gd = res * (1 + 1e-9) + root_k * gamma * (zn + sum) + 4 * root_k * eta_g * zn +
                      2 * k * eta_G * (2 * sum + moved);
    return std::sqrt(2 * F) * Gd * (1 + 1e-9);
  }

  // A lower bound on the fit error that any coefficients on these columns give (a constrained
  // fit's among them), computed as a model's fit error is: the model's value at each used row
  // (negligible coefficients left out), then the sum of the squared errors. `lo`
  // bounds the least fit error from below, F is the trace of the inverse Gram matrix of the
  // unit-length columns. With coefficients b, the exact errors r have |r|^2 >= that least; the
  // computed ones differ from them by at most gamma (|z| + B), where B = sum |b_j| |x_j| <=
  // sqrt(k Lambda) (|z| + |r|) and Lambda, the largest eigenvalue of the inverse Gram matrix,
  // is at most 2F while F k eta_G <= 1/8. 0 when nothing better is known.
  double any_coefficients_floor(double lo, double F) const {
    const double eta_G = kSafety * kEps * kF_coef / k;
    if (!(F * k * eta_G <= 0.125) || !(lo > 0)) return 0;
    const double gamma = kSafety * kEps * (k + 2);
    const double root = std::sqrt(k * 2 * F);
    const double c = 1 - gamma * root;
    if (!(c >= 0.5)) return 0;
    const double r = c * std::sqrt(lo) - gamma * std::sqrt(zz) * (1 + root);
    return r > 0 ? r * r * shrink : 0;
  }
};

// Rows from..k-1 of the Cholesky factor L (k by k) of the Gram matrix of the subset whose columns
// are at positions cols[0..k), and of y = L^{-1} X'z, the rows before `from` being those of the
// same leading columns (a row depends on its own column and the ones before it only). Returns
// the number of rows that hold: k, or the row whose pivot is too small.
std::size_t factor_rows(const Problem& P, const std::size_t* cols, std::size_t k, std::size_t from, double* L,
                        double* y) {
  const auto M = static_cast<std::size_t>(P.m);
  for (std::size_t r = from; r < k; ++r) {
    double* Lr = L + r * k;
    const double* Gr = P.G.data() + cols[r] * M;
    for (std::size_t q = 0; q < r; ++q) {
      const double* Lq = L + q * k;
      double v = Gr[cols[q]];
      for (std::size_t t = 0; t < q; ++t) v -= Lr[t] * Lq[t];
      Lr[q] = v / Lq[q];
    }
    double d = Gr[cols[r]], v = P.g[cols[r]];
    for (std::size_t t = 0; t < r; ++t) {
      d -= Lr[t] * Lr[t];
      v -= Lr[t] * y[t];
    }
    if (!(d > kPivotFloor)) return r;
    Lr[r] = std::sqrt(d);
    y[r] = v / Lr[r];
  }
  return k;
}

// The coefficients from the factor: beta = L^{-T} y.
void back_solve(const double* L, const double* y, std::size_t k, double* beta) {
  for (std::size_t r = k; r-- > 0;) {
    double v = y[r];
    for (std::size_t t = r + 1; t < k; ++t) v -= L[t * k + r] * beta[t];
    beta[r] = v / L[r * k + r];
  }
}

// The kernel's coefficients of the subset prefix + a + c (over the unit-length columns), from the
// Cholesky factor the scan keeps: row t of the prefix is Lt[t M + .] with the pivot piv[t] and its
// part y[t] of L^{-1} X'z, a's row is on Lt at column A (pivot piv_a, part y_a), and c's row is the
// prefix part of Lt at column c, its coordinate on a (as the pass computes it), its pivot sqrt(d)
// and its part v / sqrt(d). These are the Cholesky recurrences of the subset's Gram matrix in its
// column order (each entry times the rounded reciprocal of its pivot: one rounding more an entry,
// well inside the allowance of the bounds for the factor), so only the back substitution is left,
// O(k^2) a subset instead of a factorization's O(k^3). False when c's pivot is too small (the
// bounds then stay as they are).
struct ScanFactor {
  std::size_t M = 0, q = 0;  // columns, prefix length (the subset has q + 2 columns)
  const double* G = nullptr;
  const double* Lt = nullptr;
  const int* comb = nullptr;
  const double* piv = nullptr;
  const double* y = nullptr;
};

bool scan_coefficients(const ScanFactor& f, std::size_t A, double piv_a, double inv_piv_a, double y_a, std::size_t c,
                       double d, double v, double* beta) {
  if (!(d > kPivotFloor)) return false;
  const std::size_t M = f.M, q = f.q;
  const double* Lt = f.Lt;
  double l = f.G[A * M + c];
  for (std::size_t t = 0; t < q; ++t) l -= Lt[t * M + A] * Lt[t * M + c];
  l *= inv_piv_a;
  const double pc = std::sqrt(d);
  beta[q + 1] = (v / pc) / pc;
  beta[q] = (y_a - l * beta[q + 1]) / piv_a;
  // Each row's terms in the order their coefficients become known, the row's own successor last,
  // and the scaling by the reciprocal of its pivot (known ahead): only one product, one
  // subtraction and one scaling of a row wait for the row before, so the rows overlap. (A
  // backward stable solve whatever the order of the sums; the reciprocal is one rounding more
  // an entry, as in the factor.)
  for (std::size_t r = q; r-- > 0;) {
    const double* Lr = Lt + r * M;
    double w = f.y[r] - Lr[c] * beta[q + 1];
    w -= Lr[A] * beta[q];
    for (std::size_t p = q; p-- > r + 1;) w -= Lr[static_cast<std::size_t>(f.comb[p])] * beta[p];
    beta[r] = w * (1 / f.piv[r]);
  }
  return true;
}

// One reflection of a Householder QR factorization: from column v (rows j.. of it), which it
// turns into the reflection vector; its diagonal entry of R and |v|^2 into alpha, vv. False when
// the column is 0 there.
bool reflection(double* v, std::size_t j, std::size_t nu, double& alpha, double& vv) {
  double ss = 0;
  for (std::size_t i = j; i < nu; ++i) ss += v[i] * v[i];
  const double norm = std::sqrt(ss);
  if (!(norm > 0)) return false;
  alpha = v[j] >= 0 ? -norm : norm;
  v[j] -= alpha;
  vv = 0;
  for (std::size_t i = j; i < nu; ++i) vv += v[i] * v[i];
  return vv > 0;
}

// The reflection of vector v (rows j..) applied to u.
void reflect(const double* v, std::size_t j, std::size_t nu, double vv, double* u) {
  double dot = 0;
  for (std::size_t i = j; i < nu; ++i) dot += v[i] * u[i];
  const double f = 2 * dot / vv;
  for (std::size_t i = j; i < nu; ++i) u[i] -= f * v[i];
}

// Bounds of a subset from a Householder QR factorization of its own unit-length columns (with
// z beside them), which settle subsets too ill-conditioned for the normal equations: those need
// the condition number squared to stay well below 1 / eps, this only the condition number
// itself.
//
// A: the columns, sigma: a lower bound on their least singular value, x*: the exact coefficients,
// r*: their residual (|r*|^2 the least fit error). Householder QR is backward stable column by
// column: the factor R (and, with the back substitution, the coefficients b^ computed here and
// the chain's b_c from DGELS) are exact for the columns and z moved by at most gamma times their
// lengths (gamma below, with the rounding of the scaling). Hence, with s = sqrt(k) gamma:
// - sigma >= 1 / |R^{-1}| - s, where |R^{-1}| <= |X|_F / (1 - e) for the computed inverse X of
//   R, e = gamma_k |R|_F |X|_F (each column of X solves R x = e_j backward stably);
// - for coefficients b exact for the moved problem with residual rho there: A'A (b - x*) =
//   A'(dz - dA b) + dA' r, so |A (b - x*)| <= gamma |z| + s |b| + s rho / sigma and
//   |b - x*| <= (gamma |z| + s |b|) / sigma + s rho / sigma^2;
// - |r*| >= |z - A b^| - |A (b^ - x*)| (and |r*| <= |z - A b^|), with z - A b^ computed here;
// - the chain's b_c by the same bound (its rho at most |r*| + gamma |z| + s |x*|), so
//   sum |b_c| <= sum |b^| + sqrt(k) (|b^ - x*| + |b_c - x*|);
// - the fit error the chain computes from any coefficients on these columns, value by value
//   (negligible coefficients left out), is at least (|r*| - gamma_e (|z| + sum |b_c|))^2
//   less the rounding of the sum of squares.
// The certificate of the chain's check is that of the bounds above with that coefficient sum;
// sigma > 2 s also keeps DGELS's factor of full rank.
//
// The subsets of a scan are prefix + a + c. The reflections of the prefix columns, z and every
// later column transformed by them, and the prefix's columns of R^{-1} are kept while the prefix
// (or its leading columns) stays, so a subset costs the reflections of its last two columns and
// O(k^2) besides the residual. Each column goes through the same operations in the same order as
// in a factorization of the subset alone (a reflection acts on each later column by itself).
class SubsetQr {
 public:
  explicit SubsetQr(const Problem& P)
      : nu_(static_cast<std::size_t>(P.nu)), k_(static_cast<std::size_t>(P.w)), q_(k_ - 2),
        cols_(k_), V_(nu_ * q_), alpha_(k_), vv_(q_), Z_(nu_ * (q_ + 1)), Xi_(k_ * k_), rr_(q_ + 1),
        xx_(q_ + 1), m_(static_cast<std::size_t>(P.m)),
        kept_(std::min(q_, std::max<std::size_t>(1, kMaxQrLevelValues / (nu_ * m_)))), T_(nu_ * m_ * kept_),
        stamp_(m_ * kept_, 0), level_(q_, 1), u_(nu_), w_(nu_), y_(nu_), beta_(k_), ua_(nu_), ya_(nu_),
        pass_(2 * nu_), res_(nu_) {
    std::copy(P.z.begin(), P.z.end(), Z_.begin());
  }

  // Bounds of subset comb[0..q) + a + c from the least residual of its factorization alone,
  // without its coefficients: O(rows - q) a subset once the later columns are transformed by
  // the prefix's reflections (kept level by level) and a's reflection is known (kept for the
  // subsets that share it). F is the trace of the inverse Gram matrix of its unit-length columns
  // from the scan, F0 that of the prefix and a, rl and d as for BoundScale.
  //
  // The reflections of [A z] are exact for the columns and z moved by at most gamma times their
  // lengths (as for operator()), so the computed least residual rho_p (rows k.. of the
  // transformed z) is the exact least residual of that moved problem. sigma bounds the least
  // singular value of A from below: 1 / sqrt(2F) while F k eta_G <= 1/8 (the largest
  // eigenvalue of the inverse Gram matrix is then at most 2F), else from R: R^{-1} is
  // [P^{-1}, -P^{-1} e / r_c; 0, 1 / r_c] with P the factor of the columns before c, e and r_c
  // c's column above and on the diagonal (|e| <= |c| = 1 up to rounding), so |R^{-1}|_F^2 <=
  // |P^{-1}|_F^2 (1 + 1 / r_c^2) + 1 / r_c^2, with |P^{-1}|_F from P's computed inverse as in
  // finish, and sigma >= 1 / |R^{-1}|_F - s. The same holds of the 2-norms: for x = (x1, x2),
  // |P^{-1} (x1 - e x2 / r_c)|^2 + (x2 / r_c)^2 <= (|P^{-1}|^2 (1 + |e|^2 / r_c^2) + 1 / r_c^2) |x|^2.
  // P is the exact factor of the prefix and a moved as above, so |P^{-1}|_2 <= 1 / (sigma_P - s),
  // where sigma_P >= 1 / sqrt(2 F0) with F0 the trace of the prefix and a from the scan while
  // F0 k eta_G <= 1/8. Where that holds it stands in for P's computed inverse, which costs O(k^2)
  // a prefix and a (and the subsets that need this look are about one a prefix). The
  // coefficients of every problem moved so (the exact ones, those of the moved problem, the
  // chain's from DGELS) then have a sum of magnitudes at most
  // B = sqrt(k) |z| (1 + gamma) / (sigma - s). Hence the exact least residual
  // |r*| lies within E = gamma (|z| + B) of rho_p; the exact residual of the chain's
  // coefficients lies in [|r*|, |r*| + 2E]; and the fit error the chain computes from any
  // coefficients on these columns (the negligible ones left out, their sum of magnitudes at
  // most B) differs from the square of their exact residual's length by the rounding of the
  // model values, gamma_e (|z| + B), and of the sum of squares. The chain's check is certified
  // as in finish, with B. Tried after the bounds from the kernel's coefficients, which cost less
  // where the prefix is short.
  Bounds residual_look(const Problem& P, const BoundScale& scale, const Bounds& b, double F, double F0, double rl,
                       double d, const int* comb, std::size_t a, std::size_t c) {
    if (!prefix(P, comb)) return b;
    const std::size_t nu = nu_, k = k_, q = q_;
    const double kk = static_cast<double>(k), n = static_cast<double>(nu), e_ = kSafety * kEps;
    const double sum_round = 1 + e_ * (n + kk * kk);
    const double gamma = e_ * (n + kk + 2) * (kk + 2), s = std::sqrt(kk) * gamma;
    if (!(a == look_a_ && look_epoch_ == epoch_)) {
      // a's reflection and z after it, for the subsets that share the prefix and a.
      look_a_ = a;
      look_epoch_ = epoch_;
      look_inverse_ = false;
      std::copy_n(column(P, a), nu, ua_.data());
      look_ok_ = reflection(ua_.data(), q, nu, look_alpha_, look_vv_);
      if (look_ok_) {
        std::copy_n(Z_.data() + q * nu + q, nu - q, ya_.data() + q);
        reflect(ua_.data(), q, nu, look_vv_, ya_.data());
      }
    }
    if (!look_ok_) return b;
    double* w = w_.data();
    double* y = y_.data();
    std::copy_n(column(P, c) + q, nu - q, w + q);
    reflect(ua_.data(), q, nu, look_vv_, w);
    double alpha_c = 0, vvc = 0;
    if (!reflection(w, q + 1, nu, alpha_c, vvc)) return b;
    std::copy_n(ya_.data() + q + 1, nu - q - 1, y + q + 1);
    reflect(w, q + 1, nu, vvc, y);
    double rho2 = 0;
    for (std::size_t i = q + 2; i < nu; ++i) rho2 += y[i] * y[i];
    if (!std::isfinite(rho2)) return b;
    bool from_traces = false;
    double sigma = traces_sigma(scale, F, F0, alpha_c, from_traces);
    if (!from_traces) {
      if (!look_inverse_) {
        // The factor of the prefix and a: its inverse's and its own squared Frobenius norms.
        prefix_inverse();
        alpha_[q] = look_alpha_;
        look_rr_ = rr_[q];
        look_xx_ = xx_[q];
        auto R = [&](std::size_t i, std::size_t t) { return t < q ? V_[t * nu + i] : ua_[i]; };
        inverse_column(R, q, look_rr_, look_xx_);
        look_inverse_ = true;
      }
      const double nX = std::sqrt(look_xx_) * sum_round, nR = std::sqrt(look_rr_ + 1) * sum_round;
      const double e = e_ * (kk + 1) * nR * nX;
      if (!(e <= 0.5)) return b;
      sigma = (1 - 1e-9) / after_column(nX / (1 - e), alpha_c) - s;
    }
    if (!(sigma > 2 * s)) return b;
    const double zn = P.zn * sum_round;
    const double B = std::sqrt(kk) * zn * (1 + gamma) / (sigma - s) * (1 + 1e-9);
    const double rho = std::sqrt(rho2);
    const double E = gamma * (zn + B), ge = e_ * (kk + 2) * (zn + B);
    const double lo_r = rho / sum_round - E - ge;
    const double hi_r = rho * sum_round + 3 * E + ge;
    Bounds out = b;
    if (lo_r > 0) out.lo = std::max(b.lo, lo_r * lo_r * scale.shrink);
    out.hi = std::min(b.hi, hi_r * hi_r * scale.grow);
    const double R2 = (zn + B) * (zn + B);
    const double margin = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(out.lo, 1.0));
    out.certified =
        b.certified || ((d > kPivotFloor) & (R2 <= rl * rl) & (scale.check2 * out.hi * R2 <= margin * margin));
    return out;
  }

  // The bounds of subset comb[0..q) + a + c, `b` those so far (returned tightened, each bound
  // valid alone), F, F0, rl and d as for residual_look. The least singular value is first bounded
  // as residual_look bounds it (from the scan's traces and c's diagonal entry, O(1)); only where
  // the bounds from that leave the subset in doubt (not certified, or the lower bound at or below
  // `settle_above`) does it come from the factor's computed inverse (O(k^2) a subset, and O(k^3)
  // a prefix).
  Bounds operator()(const Problem& P, const BoundScale& scale, const Bounds& b, double F, double F0, double rl,
                    double d, const int* comb, std::size_t a, std::size_t c, double settle_above) {
    if (!prefix(P, comb)) return b;
    const std::size_t nu = nu_, k = k_, q = q_;
    std::copy_n(column(P, a), nu, u_.data());
    std::copy_n(column(P, c), nu, w_.data());
    std::copy_n(Z_.data() + q * nu, nu, y_.data());
    double vva = 0, vvc = 0;
    if (!reflection(u_.data(), q, nu, alpha_[q], vva)) return b;
    reflect(u_.data(), q, nu, vva, w_.data());
    reflect(u_.data(), q, nu, vva, y_.data());
    if (!reflection(w_.data(), q + 1, nu, alpha_[q + 1], vvc)) return b;
    reflect(w_.data(), q + 1, nu, vvc, y_.data());
    // R(i, t): the prefix's kept columns, then a's and c's.
    auto R = [&](std::size_t i, std::size_t t) { return t < q ? V_[t * nu + i] : (t == q ? u_[i] : w_[i]); };
    // The back substitution column by column (c's, a's, then the prefix's from the last), each
    // coefficient taken out of the rows above it at once (as backward stable as row by row).
    double* v = y_.data();
    beta_[q + 1] = v[q + 1] / alpha_[q + 1];
    for (std::size_t j = 0; j <= q; ++j) v[j] -= w_[j] * beta_[q + 1];
    beta_[q] = v[q] / alpha_[q];
    for (std::size_t j = 0; j < q; ++j) v[j] -= u_[j] * beta_[q];
    for (std::size_t t = q; t-- > 0;) {
      beta_[t] = v[t] / alpha_[t];
      const double* Rt = V_.data() + t * nu;
      for (std::size_t j = 0; j < t; ++j) v[j] -= Rt[j] * beta_[t];
    }
    cols_[q] = a;
    cols_[q + 1] = c;
    const Residual r = residual(P);
    Bounds out = b;
    bool from_traces = false;
    const double sigma_t = traces_sigma(scale, F, F0, alpha_[q + 1], from_traces);
    if (sigma_t > 0) {
      out = finish(P, scale, out, rl, d, sigma_t, r);
      if (out.certified && out.lo > settle_above) return out;
    }
    prefix_inverse();
    double rr = rr_[q], xx = xx_[q];
    for (std::size_t t = q; t < k; ++t) inverse_column(R, t, rr, xx);
    const double sigma_x = inverse_sigma(rr, xx);
    return sigma_x > 0 ? finish(P, scale, out, rl, d, sigma_x, r) : out;
  }

 private:
  // The column of position c transformed by the prefix's first j reflections. The last kept_
  // levels are kept per column while the reflections before them stay (level l of column c in
  // slot l - 1 - (q - kept_) of T_, valid while its stamp is the level's version), so a change
  // of the prefix's last column costs each later column one reflection. The same operations in
  // the same order as reflecting the column from the start.
  const double* column(const Problem& P, std::size_t c, std::size_t j) {
    const std::size_t below = q_ - kept_;  // levels not kept: 1..below
    auto slot = [&](std::size_t l) { return ((l - 1 - below) * m_ + c); };
    std::size_t l = j;
    while (l > below && stamp_[slot(l)] != level_[l - 1]) --l;
    if (l <= below) l = 0;
    const double* from = l == 0 ? P.X.data() + c * nu_ : T_.data() + slot(l) * nu_;
    for (; l < j; ++l) {
      double* to = l + 1 > below ? T_.data() + slot(l + 1) * nu_ : pass_.data() + (l % 2) * nu_;
      std::copy_n(from, nu_, to);
      reflect(V_.data() + l * nu_, l, nu_, vv_[l], to);
      if (l + 1 > below) stamp_[slot(l + 1)] = level_[l];
      from = to;
    }
    return from;
  }
  const double* column(const Problem& P, std::size_t c) { return column(P, c, q_); }

  // Column t of R^{-1} (into Xi_), adding the squares of R's column t and of it to rr and xx.
  template <class Entry>
  void inverse_column(const Entry& R, std::size_t t, double& rr, double& xx) {
    double* x = Xi_.data() + t * k_;
    x[t] = 1 / alpha_[t];
    rr += alpha_[t] * alpha_[t];
    xx += x[t] * x[t];
    for (std::size_t i = t; i-- > 0;) {
      double v = 0;
      for (std::size_t l = i + 1; l <= t; ++l) v += R(i, l) * x[l];
      x[i] = -v / alpha_[i];
      rr += R(i, t) * R(i, t);
      xx += x[i] * x[i];
    }
  }

  // The reflections of the prefix comb[0..q) from the first column that changed; false when a
  // prefix column is 0 after the columns before it.
  bool prefix(const Problem& P, const int* comb) {
    std::size_t from = 0;
    while (from < valid_ && cols_[from] == static_cast<std::size_t>(comb[from])) ++from;
    if (from == q_ && valid_ == q_) return true;
    valid_ = from;
    ++epoch_;
    inverse_valid_ = std::min(inverse_valid_, from);
    // The levels after the reflections that change.
    for (std::size_t l = from; l < q_; ++l) level_[l] = ++version_;
    for (std::size_t j = from; j < q_; ++j) {
      const auto c = static_cast<std::size_t>(comb[j]);
      double* v = V_.data() + j * nu_;
      std::copy_n(column(P, c, j), nu_, v);
      if (!reflection(v, j, nu_, alpha_[j], vv_[j])) return false;
      double* z = Z_.data() + (j + 1) * nu_;
      std::copy_n(Z_.data() + j * nu_, nu_, z);
      reflect(v, j, nu_, vv_[j], z);
      cols_[j] = c;
      valid_ = j + 1;
    }
    return true;
  }

  // The prefix's columns of R^{-1} and the squared Frobenius norms, from the first one not yet
  // formed for the reflections kept (only the bounds from the coefficients need them).
  void prefix_inverse() {
    auto R = [&](std::size_t i, std::size_t t) { return V_[t * nu_ + i]; };
    for (std::size_t j = inverse_valid_; j < q_; ++j) {
      rr_[j + 1] = rr_[j];
      xx_[j + 1] = xx_[j];
      inverse_column(R, j, rr_[j + 1], xx_[j + 1]);
    }
    inverse_valid_ = q_;
  }

  // Of the coefficients beta_ on the subset's columns: their squared residual over the columns
  // as they are, the sum of their magnitudes and of their squares.
  struct Residual {
    double res = 0, b1 = 0, b2 = 0;
  };
  Residual residual(const Problem& P) {
    const std::size_t nu = nu_, k = k_;
    Residual r;
    // Column by column: each row's terms in the order of the columns.
    double* v = res_.data();
    std::copy_n(P.z.data(), nu, v);
    for (std::size_t j = 0; j < k; ++j) {
      const double* x = P.X.data() + cols_[j] * nu;
      const double bj = beta_[j];
      for (std::size_t i = 0; i < nu; ++i) v[i] -= bj * x[i];
    }
    for (std::size_t i = 0; i < nu; ++i) r.res += v[i] * v[i];
    for (std::size_t j = 0; j < k; ++j) {
      r.b1 += std::fabs(beta_[j]);
      r.b2 += beta_[j] * beta_[j];
    }
    return r;
  }

  // A lower bound on the least singular value of the subset's columns from the squared Frobenius
  // norms of R and of its computed inverse (0 when they tell nothing).
  double inverse_sigma(double rr, double xx) const {
    const double kk = static_cast<double>(k_), n = static_cast<double>(nu_), e_ = kSafety * kEps;
    const double sum_round = 1 + e_ * (n + kk * kk);
    const double gamma = e_ * (n + kk + 2) * (kk + 2), s = std::sqrt(kk) * gamma;
    const double nR = std::sqrt(rr) * sum_round, nX = std::sqrt(xx) * sum_round;
    const double e = e_ * (kk + 1) * nR * nX;
    if (!(e <= 0.5)) return 0;
    const double sigma = (1 - e) / nX - s;
    return sigma > 2 * s ? sigma : 0;
  }

  // An upper bound on the 2-norm of R^{-1} for the factor R of the subset's columns (moved as in
  // residual_look) from nP, one on that of the factor of the columns before c, and c's diagonal
  // entry alpha_c: R^{-1} is [P^{-1}, -P^{-1} e / r_c; 0, 1 / r_c] (see residual_look).
  double after_column(double nP, double alpha_c) const {
    const double kk = static_cast<double>(k_), n = static_cast<double>(nu_), e_ = kSafety * kEps;
    const double sum_round = 1 + e_ * (n + kk * kk);
    const double gamma = e_ * (n + kk + 2) * (kk + 2);
    const double ic = 1 / std::fabs(alpha_c);
    const double ie = ic * (1 + gamma);  // |e| <= |c| up to the rounding of the reflections
    return std::sqrt(nP * nP * (1 + ie * ie) + ic * ic) * sum_round * sum_round;
  }

  // A lower bound on the least singular value of the subset's columns from the scan's traces (see
  // residual_look): from F, the subset's, while F k eta_G <= 1/8, else from F0, that of the prefix
  // and a, and c's diagonal entry alpha_c of R while F0 k eta_G <= 1/8. `applies` tells whether
  // either did; the bound is 0 when it is not above 2 s.
  double traces_sigma(const BoundScale& scale, double F, double F0, double alpha_c, bool& applies) const {
    const double kk = static_cast<double>(k_), n = static_cast<double>(nu_), e_ = kSafety * kEps;
    const double gamma = e_ * (n + kk + 2) * (kk + 2), s = std::sqrt(kk) * gamma;
    const double eta_G = e_ * scale.kF_coef / kk;
    const double sigma_p = F0 * kk * eta_G <= 0.125 ? (1 - 1e-9) / std::sqrt(2 * F0) - s : 0.0;
    double sigma = 0;
    applies = true;
    if (F * kk * eta_G <= 0.125)
      sigma = (1 - 1e-9) / std::sqrt(2 * F);
    else if (sigma_p > 0)
      sigma = (1 - 1e-9) / after_column(1 / sigma_p, alpha_c) - s;
    else
      applies = false;
    return sigma > 2 * s ? sigma : 0;
  }

  // The bounds from the coefficients beta_ (their residual r) and a lower bound sigma > 2 s on the
  // least singular value of the subset's columns.
  Bounds finish(const Problem& P, const BoundScale& scale, const Bounds& b, double rl, double d, double sigma,
                const Residual& r) const {
    const std::size_t nu = nu_, k = k_;
    const double e_ = kSafety * kEps;
    const double kk = static_cast<double>(k), n = static_cast<double>(nu);
    const double sum_round = 1 + e_ * (n + kk * kk);  // sums of squares and of magnitudes
    const double gamma = e_ * (n + kk + 2) * (kk + 2), s = std::sqrt(kk) * gamma;
    const double zn = P.zn * sum_round, bn = std::sqrt(r.b2) * sum_round;
    const double b1 = r.b1 * sum_round, res = r.res;
    if (!std::isfinite(b1) || !std::isfinite(res)) return b;
    const double rn = std::sqrt(res);
    const double r_hi = rn * sum_round + gamma * (zn + b1);
    const double r_lo = rn / sum_round - gamma * (zn + b1);
    const double rho_hat = r_hi + gamma * zn + s * bn;
    const double w_hat = gamma * zn + s * bn + s * rho_hat / sigma;
    const double d_hat = (gamma * zn + s * bn) / sigma + s * rho_hat / (sigma * sigma);
    const double x_star = bn + d_hat;
    const double rho_c = r_hi + gamma * zn + s * x_star;
    const double beta_c = (x_star + (gamma * zn + s * rho_c / sigma) / sigma) / (1 - s / sigma);
    const double d_c = (gamma * zn + s * beta_c) / sigma + s * rho_c / (sigma * sigma);
    const double B = b1 + std::sqrt(kk) * (d_hat + d_c);
    const double t = r_lo - w_hat - e_ * (kk + 2) * (zn + B);
    Bounds out = b;
    if (t > 0) out.lo = std::max(b.lo, t * t * scale.shrink);
    const double R2 = (zn + B) * (zn + B);
    const double margin = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(out.lo, 1.0));
    out.certified =
        b.certified || ((d > kPivotFloor) & (R2 <= rl * rl) & (scale.check2 * b.hi * R2 <= margin * margin));
    return out;
  }

  std::size_t nu_, k_, q_;
  std::vector<std::size_t> cols_;  // the subset's positions (the prefix's first valid_)
  std::size_t valid_ = 0;          // prefix columns whose reflections are kept
  std::size_t inverse_valid_ = 0;  // of those, the columns of R^{-1} formed
  // residual_look's column a for the prefix of epoch look_epoch_: its reflection (rows q.. of
  // ua_, the rest its column above the diagonal) and z after it (rows q.. of ya_); whether the
  // norms of the factor with it are known.
  std::uint64_t epoch_ = 1, look_epoch_ = 0;
  std::size_t look_a_ = static_cast<std::size_t>(-1);
  bool look_ok_ = false, look_inverse_ = false;
  double look_alpha_ = 0, look_vv_ = 0, look_rr_ = 0, look_xx_ = 0;
  std::vector<double> V_, alpha_, vv_, Z_, Xi_, rr_, xx_;
  std::size_t m_, kept_;
  // Columns transformed by the prefix's first reflections, the last kept_ levels (see column).
  std::vector<double> T_;
  std::vector<std::uint64_t> stamp_, level_;
  std::uint64_t version_ = 1;
  std::vector<double> u_, w_, y_, beta_, ua_, ya_, pass_, res_;
};

// The largest fit error whose criterion value (with `terms` terms) can be at most T; the
// criteria grow with the fit error, so every subset with a smaller lower bound may reach T.
// Negative when none can. Rounded up: a subset too many is handed over, never one too few.
double fit_threshold(const Store& s, int terms, int n, double T) {
  auto metric = [&](double f) { return model_metric(s, f, terms, n, s.modeler); };
  if (!(metric(0.0) <= T)) return -1.0;
  double hi = 1.0;
  while (metric(hi) <= T) {
    if (hi > 1e300) return kInf;
    hi *= 16;
  }
  double lo = 0.0;
  for (int i = 0; i < 2000; ++i) {
    const double mid = lo + (hi - lo) / 2;
    if (mid <= lo || mid >= hi) break;
    (metric(mid) <= T ? lo : hi) = mid;
  }
  return hi * (1 + 1e-12);
}

// The bound on the chain's sum of squared errors above which its largest error surely exceeds
// f: with largest weighted error f every error r_i is at most f / w_i, so the sum of their
// squares is at most f^2 times the sum of 1 / w_i^2 (with the rounding of the chain's sum and of
// its weighting).
double largest_error_floor(const Problem& P, const BoundScale& scale, double f) {
  if (!(f >= 0)) return -kInf;
  return P.lr->spread * scale.grow * f * f * (1 + 1e-12);
}

// The bounds of one subset under the largest error: a scan's own state (its order of the rows,
// the Cholesky factor of its last subset's leading columns).
class LargestError {
 public:
  struct Result {
    Bounds b;       // the bounds on the chain's sum of squared errors and its check
    double lo, hi;  // bounds on the chain's largest error (hi infinite when not known)
  };

  explicit LargestError(const Problem& P)
      : order_(P.lr != nullptr ? P.lr->order : std::vector<std::uint32_t>{}),
        cols_(static_cast<std::size_t>(P.w), kNoColumn),
        L_(static_cast<std::size_t>(P.w) * static_cast<std::size_t>(P.w)), y_(static_cast<std::size_t>(P.w)),
        beta_(static_cast<std::size_t>(P.w)), b_(static_cast<std::size_t>(P.w)) {}

  // The rows in the order the scan looks at them (there are at least as many as columns in a
  // subset: the kernel needs that many used rows).
  const std::uint32_t* rows() const { return order_.data(); }

  // The subset at positions cols[0..w) with its kernel figures (see BoundScale) and the
  // coefficients `estimate` of z on its columns (unit length), the scan's (any will do: only
  // their distance from the chain's, measured here, depends on how good they are). Its rows are
  // visited until one shows that the largest error exceeds T, so lo > T is all that is known
  // then; otherwise lo and hi hold the chain's largest error between them. Without an estimate
  // the kernel's own coefficients are used. A subset whose bound from its sum of squared errors
  // alone exceeds both T and U is not looked at row by row: lo > max(T, U) is all that is known
  // then (its rows could only raise lo, and its hi is at least lo, so above U).
  Result operator()(const Problem& P, const BoundScale& scale, const std::size_t* cols, const double* estimate,
                    double sse, double F, double rl, double d, double T, double U) {
    const auto W = static_cast<std::size_t>(P.w), M = static_cast<std::size_t>(P.m);
    Result out{scale(sse, F, rl, d), 0, kInf};
    // The bound from the sum of squared errors (see largest_error_floor).
    auto from_sse = [&] {
      return std::max(out.lo, out.b.lo > 0 ? std::sqrt(out.b.lo / (P.lr->spread * scale.grow)) * (1 - 1e-12) : 0.0);
    };
    const double* beta = estimate;
    if (!out.b.certified || estimate == nullptr) {
      // Perhaps certified by bounds from the subset's own coefficients (the rows of the factor
      // for the leading columns the previous such subset shared are kept).
      std::size_t from = 0;
      while (from < rows_ && cols_[from] == cols[from]) ++from;
      for (std::size_t t = from; t < W; ++t) cols_[t] = cols[t];
      rows_ = factor_rows(P, cols, W, from, L_.data(), y_.data());
      if (rows_ < W) {
        out.lo = from_sse();
        return out;
      }
      back_solve(L_.data(), y_.data(), W, beta_.data());
      out.b = scale.with_coefficients(out.b, sse, F, rl, d, beta_);
      // A subset the chain may not fit by DGELS goes to it anyway.
      if (!out.b.certified) {
        out.lo = from_sse();
        return out;
      }
      beta = beta_.data();
    }
    if (const double floor = from_sse(); floor > T && floor > U) {
      out.lo = floor;
      return out;
    }
    // How far the chain's coefficients may lie from beta, from what beta leaves of the normal
    // equations (lengths bounded by sums of magnitudes).
    double sum = 0, res = 0;
    for (std::size_t j = 0; j < W; ++j) {
      const double* Gj = P.G.data() + cols[j] * M;
      double r = P.g[cols[j]];
      for (std::size_t l = 0; l < W; ++l) r -= Gj[cols[l]] * beta[l];
      res += std::fabs(r);
      sum += std::fabs(beta[j]);
    }
    const double moved = scale.residual_distance(F, res, sum);
    // The chain's model value at row i differs from the one of the coefficients b_j = beta_j /
    // |x_j| by at most: |x_i| |beta_chain - beta| over the unit-length columns (|x_ij| / |x_j|
    // at most u_j = colmax_j / |x_j|, so |x_i| <= sum u_j), P.negligible |x_ij| for each coefficient
    // it leaves out, and the rounding of both sums (gamma times the sum of the magnitudes of
    // z_i and the terms).
    double row = 0, left_out = 0, terms = 0;
    for (std::size_t j = 0; j < W; ++j) {
      const std::size_t c = cols[j];
      const double cm = P.lr->colmax[c];
      b_[j] = beta[j] * P.lr->inv_norm[c];
      row += P.lr->unit_max[c];
      left_out += cm;
      terms += std::fabs(b_[j]) * cm;
    }
    // (The magnitudes of the chain's terms at the row, which its rounding scales with, differ from
    // these by at most far = |x_i| |beta_chain - beta|; their sum, by reach, which row_distance
    // may bound more tightly.)
    const double far = row * moved;
    const double reach = std::min(far, scale.row_distance(F, res, sum, moved));
    const double gamma = kSafety * kEps * (scale.k + 2);
    const double a = (reach + P.negligible * left_out + 2 * gamma * (P.lr->z_max + terms + far)) * (1 + 1e-9);
    if (!(a < kInf)) {
      out.lo = from_sse();
      return out;
    }
    // The rows, the one most likely to show a large error first.
    const std::size_t nu = order_.size();
    const double* X = P.lr->Xp.data();
    double lo = 0, hi = 0;
    bool known = true;
    for (std::size_t p = 0; p < nu; ++p) {
      const std::uint32_t i = order_[p];
      const double* x = X + static_cast<std::size_t>(i) * M;
      double v = 0;
      for (std::size_t j = 0; j < W; ++j) v += b_[j] * x[cols[j]];
      const double e = std::fabs(P.lr->zu[i] - v), w = P.lr->wu[i];
      const double low = w * (e - a) * (1 - 1e-12);
      if (low > T) {
        // This row comes first for the subsets after this one: the rows that settled the latest
        // subsets lead the order (and the scan's pass follows the first of them).
        const auto at = order_.begin() + static_cast<std::ptrdiff_t>(p);
        std::rotate(order_.begin(), at, at + 1);
        out.lo = low;
        return out;
      }
      lo = std::max(lo, low);
      const double high = w * (e + a);
      hi = std::max(hi, high);
      known = known && high < kInf;
    }
    out.lo = std::max(from_sse(), lo);
    if (known) out.hi = hi * (1 + 1e-12);
    return out;
  }

 private:
  static constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);
  std::vector<std::uint32_t> order_;
  std::vector<std::size_t> cols_;  // the columns of the rows of L_ that hold
  std::size_t rows_ = 0;
  std::vector<double> L_, y_, beta_, b_;
};

// Subsets that continue a prefix of p columns with w - p columns all at position v or later:
// every such subset S lies in U, the prefix with all r = m - v of those columns, so (exactly) its
// least fit error is at least U's, and the trace of its inverse Gram matrix is at most U's (a
// diagonal entry of the inverse of a principal block is at most the same entry of the inverse of
// the whole), which bounds its conditioning, every pivot the scan meets in it (at least 1 / F)
// and the chain's check as for one subset. U's figures come from the reversed factor: the r last
// columns are its leading block, and the prefix's rows hold their coordinates on it (B, p by r),
// so that the prefix's part of U is the Schur complement S = G_PP - B B' (C its Cholesky
// factor), U's fit error that of the block less |C^{-1} h|^2, h = g_P - B y, and the trace of
// U's inverse F(block) + tr(S^{-1} (I + W W')) <= F(block) + tr(S^{-1}) (1 + sum |W_i|^2), W_i
// the coefficients of prefix column i on the block. The allowances: U's computed fit error is
// within the rounding of a fit of |U| columns, a subset's (the chain's, the kernel's) within that
// of a fit of w, both at twice the computed trace; a subset's fit error is at most the prefix's.
// U shrinks as v grows (its fit error grows, its trace and the smallest check limit do not get
// worse), so the subsets settled this way are those from some position on; the block grows one
// column at a time (S and h by one rank-one step each), from the fewest columns that still make
// a subset, until one is not settled.
class SettledFrom {
 public:
  explicit SettledFrom(std::size_t w) : S_(w * w), C_(w * w), h_(w), u_(w), ri_(w) {}

  // The first position v after the prefix pre[0..p) (its own fit error sse_pre, smallest check
  // limit rl_pre) from which no subset that continues it with columns at v or later can change
  // what the enumeration gives: each is surely not taken (fit error above `take`), surely does
  // not reach the tolerance (above `stop`) and surely passes the chain's check at DGELS with
  // every pivot above the floor. m when there is none. `scale` is that of the subsets. The
  // blocks tried: the fewest columns that still make a subset, all columns after the prefix,
  // then halving between the two.
  std::size_t operator()(const Problem& P, const BoundScale& scale, const int* pre, std::size_t p, double sse_pre,
                         double rl_pre, double stop, double take) {
    const auto M = static_cast<std::size_t>(P.m), W = static_cast<std::size_t>(P.w);
    const std::size_t first = p == 0 ? 0 : static_cast<std::size_t>(pre[p - 1]) + 1;
    std::size_t lo = W - p, hi = std::min(M - first, P.tail->ok);
    for (std::size_t a = 0; a < p; ++a) ri_[a] = M - 1 - static_cast<std::size_t>(pre[a]);
    auto settles = [&](std::size_t r) {
      return std::min(P.tail->sse[r], sse_pre) > std::max(stop, take) &&
             block_settled(P, scale, p, r, sse_pre, std::min(rl_pre, P.tail_rl[M - r]), stop, take);
    };
    if (lo > hi || !settles(lo)) return M;
    if (settles(hi)) return M - hi;
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      (settles(mid) ? lo : hi) = mid;
    }
    return M - lo;
  }

 private:
  // Whether the prefix (reversed indices ri_) with the block of the last r columns settles its
  // subsets.
  bool block_settled(const Problem& P, const BoundScale& scale, std::size_t p, std::size_t r, double sse_pre,
                     double rl, double stop, double take) {
    const auto M = static_cast<std::size_t>(P.m);
    double* C = C_.data();
    double* u = u_.data();
    // S (p by p) and h for this block, C, then C^{-1} h (into u) and the trace of S^{-1}, the
    // squared Frobenius norm of C^{-1}.
    double sse = P.tail->sse[r], tt = 0;
    for (std::size_t a = 0; a < p; ++a) {
      const std::size_t ia = ri_[a];
      for (std::size_t b = 0; b < a; ++b) {
        double v = P.tail_schur(ia, ri_[b], r);
        for (std::size_t t = 0; t < b; ++t) v -= C[a * p + t] * C[b * p + t];
        C[a * p + b] = v / C[b * p + b];
      }
      double d = P.tail_schur(ia, ia, r);
      for (std::size_t t = 0; t < a; ++t) d -= C[a * p + t] * C[a * p + t];
      if (!(d > kPivotFloor)) return false;
      C[a * p + a] = std::sqrt(d);
      double v = P.tail->h[ia * (M + 1) + r];
      for (std::size_t t = 0; t < a; ++t) v -= C[a * p + t] * u[t];
      u[a] = v / C[a * p + a];
      sse -= u[a] * u[a];
      tt += P.tail->tt[ia * (M + 1) + r];
    }
    double trace_S = 0;
    for (std::size_t e = 0; e < p; ++e) {
      // Column e of C^{-1}, rows e.. (into u).
      for (std::size_t a = e; a < p; ++a) {
        double v = a == e ? 1.0 : 0.0;
        for (std::size_t t = e; t < a; ++t) v -= C[a * p + t] * u[t];
        u[a] = v / C[a * p + a];
        trace_S += u[a] * u[a];
      }
    }
    const double F = 2 * (P.tail->F[r] + trace_S * (1 + tt));
    // The allowances of U (p + r columns) and of a subset (w): they hold while F k eta_G is small,
    // far above the pivot floor.
    const double k = static_cast<double>(p + r), length = summed_length(scale.n_used);
    const double kF_coef = k * length + 3 * k * (k + 1);
    if (!(F * 2 * kSafety * kEps * kF_coef <= 0.125 && scale.coefficients_apply(F * 2) && F * kPivotFloor <= 1e-3))
      return false;
    const double whole = scale.round * ((length + 2 * k + 2) * (1 + 2 * std::sqrt(k * F)) + kF_coef * F);
    const double sub = 2 * scale.rounding(F);
    const double lo = (sse - 2 * whole - sub) * scale.shrink;
    const double hi = (std::max(0.0, sse_pre) + 1.5 * sub) * scale.grow;
    return lo > stop && lo > take && scale.check_passes(lo, hi, F, rl);
  }

  std::vector<double> S_, C_, h_, u_;
  std::vector<std::size_t> ri_;
};

// Subsets that continue a prefix with group key `key` with `left` columns at position v or later
// that break a group rule; false when counting them would take more than `budget` steps (count
// vectors of the classes).
bool broken_in_subtree(const Problem& P, std::uint64_t key, int left, std::size_t v, std::uint64_t budget,
                       std::uint64_t& broken) {
  const auto stride = static_cast<std::size_t>(P.m) + 1;
  std::vector<int> avail(static_cast<std::size_t>(P.n_class) + 1);
  for (int cl = 0; cl <= P.n_class; ++cl) {
    const std::uint32_t* b = P.before.data() + static_cast<std::size_t>(cl) * stride;
    avail[static_cast<std::size_t>(cl)] = static_cast<int>(b[stride - 1] - b[v]);
  }
  std::uint64_t steps = 0, n = 0;
  bool ok = true;
  auto count = [&](auto&& self, int cl, int left_now, std::uint64_t k, std::uint64_t ways) -> void {
    if (!ok) return;
    if (++steps > budget) {
      ok = false;
      return;
    }
    if (cl > P.n_class) {
      if (left_now == 0 && P.broken[k]) n += ways;
      return;
    }
    const int most = std::min(left_now, avail[static_cast<std::size_t>(cl)]);
    for (int c = 0; c <= most; ++c) {
      const std::uint64_t w = P.C(avail[static_cast<std::size_t>(cl)], c);
      self(self, cl + 1, left_now - c, k + static_cast<std::uint64_t>(c) * P.unit[static_cast<std::size_t>(cl)],
           ways * w);
    }
  };
  count(count, 0, left, key, 1);
  broken = n;
  return ok;
}

// The combination of rank r (lexicographic order over positions 0..m-1) into comb.
void unrank(const Problem& P, std::uint64_t r, std::vector<int>& comb) {
  int c = 0;
  for (int p = 0; p < P.w; ++p) {
    for (;;) {
      const std::uint64_t count = P.C(P.m - c - 1, P.w - p - 1);
      if (r < count) break;
      r -= count;
      ++c;
    }
    comb[static_cast<std::size_t>(p)] = c++;
  }
}

// The combination after comb in lexicographic order (comb is not the last).
void next_combination(const Problem& P, std::vector<int>& comb) {
  int p = P.w - 1;
  while (p > 0 && comb[static_cast<std::size_t>(p)] == P.m - P.w + p) --p;
  ++comb[static_cast<std::size_t>(p)];
  for (int q = p + 1; q < P.w; ++q) comb[static_cast<std::size_t>(q)] = comb[static_cast<std::size_t>(q) - 1] + 1;
}

// The rank of a combination (inverse of unrank).
std::uint64_t rank_of(const Problem& P, const int* comb) {
  std::uint64_t r = 0;
  int c = 0;
  for (int p = 0; p < P.w; ++p) {
    for (; c < comb[p]; ++c) r += P.C(P.m - c - 1, P.w - p - 1);
    ++c;
  }
  return r;
}

// Rows whose errors the pass under the largest error follows for every subset.
constexpr std::size_t kPassRows = 4;

// One column a at the last position but one, in a batch of them: its subsets Q + a + c for c in
// [c_begin, c_end), the first of rank `rank`.
struct Pass {
  std::uint64_t rank = 0;
  std::size_t A = 0, c_begin = 0, c_end = 0;
  bool bad = false;  // a's pivot is too small: every subset Q + a + c goes to the chain
  double marked = 0;             // how many of them the pass marked
  double inv_piv = 0, y = 0;     // 1 / sqrt(d_a), v_a / sqrt(d_a)
  double sse0 = 0, F0 = 0;       // of the prefix Q + a
  double rlim0 = 0, norm0 = 0;   // its smallest check limit, the sum of its column lengths
  // Under the largest error, at each followed row: the residual of Q + a and its magnitude (see
  // RowFollow), a's value there less its part on Q and its magnitude (formed by the widest pass
  // where its subsets first need them; see pass_rows).
  double ra[kPassRows] = {}, rma[kPassRows] = {}, xa[kPassRows] = {}, xma[kPassRows] = {};
};

// The lower bound on a subset's largest error from a few rows, inside the pass (under the
// largest error). Per level and followed row h the scan keeps each column's value at h less its
// part on the prefix (x_c - X_Q t_c, the coefficients t_c as the factor gives them) and the
// prefix's residual z_h - X_Q b_Q, each with the sum of the magnitudes of the terms it was formed
// from, which bounds its rounding and bounds |z_h| plus the magnitudes of the model's terms at h;
// a subset Q + a + c adds two terms to each, O(1) a row.
// The coefficients b these residuals stand for are the back substitution of (a few ulps from) the
// kernel's factor, so they solve the normal equations G b = g of the exact Gram matrix perturbed
// by at most eta_G in the matrix and eta_g |z| in the right-hand side (each doubled here, for the
// rounding of the kernel's Gram matrix as well), as the chain's coefficients do. For two such
// vectors, G (b - b') = u - u' with |u| <= sqrt(k) eta_g |z| + k eta_G |b|, and at a used row h
// |x_h' G^{-1} u| <= sqrt(x_h' G^{-1} x_h) sqrt(u' G^{-1} u) <= sqrt(Lambda) |u|: x_h' G^{-1} x_h is
// the leverage of row h, at most 1 whatever the conditioning, and Lambda <= 2F. While 2 F k eta_G
// <= 1/8, |b| <= 4/3 sqrt(2F) |z| + 16/3 F sqrt(k) eta_g |z| and |b - b'| <= 32/3 F (sqrt(k) eta_g
// |z| + k eta_G |b|). The chain's model value at h also leaves out the output's negligible
// coefficients and rounds its sum (gamma times |z_h| and the magnitudes of its terms: those of the
// followed residual's, and |x_h| |b - b'| more).
struct RowFollow {
  bool on = false;
  double T = 0;                                  // the largest error that settles a subset
  double w[kPassRows] = {};                      // the rows' weights
  double s2k = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0, negl = 0, g2 = 0, F_max = 0;

  RowFollow() = default;
  RowFollow(const Problem& P, double k, double z_coef, double kF_coef) : on(true) {
    const double eta_g = kSafety * kEps * z_coef, eta_G = kSafety * kEps * kF_coef / k;
    const double gamma = kSafety * kEps * (k + 2), rk = std::sqrt(k), zn = P.zn;
    double cmax = 0, umax = 0;
    for (std::size_t c = 0; c < P.lr->colmax.size(); ++c) {
      cmax = std::max(cmax, P.lr->colmax[c]);
      umax = std::max(umax, P.lr->unit_max[c]);
    }
    s2k = std::sqrt(2 / k) * (1 + 1e-15);  // sqrt(2F) = s2k sqrt(kF)
    // |b| <= c1 sqrt(2F) + c2 F; the two vectors at a row: sqrt(2F) (c3 + c4 |b|) apart; the
    // chain's rounding of the terms beyond the followed ones: F (c5 + c6 |b|).
    c1 = 4.0 / 3 * zn;
    c2 = 16.0 / 3 * rk * eta_g * zn;
    c3 = 4 * rk * eta_g * zn;
    c4 = 4 * k * eta_G;
    const double apart = 32.0 / 3;
    c5 = 2 * gamma * rk * umax * apart * rk * eta_g * zn;
    c6 = 2 * gamma * rk * umax * apart * k * eta_G;
    negl = P.negligible * k * cmax;
    // The chain's sum at the row, and the pass's own (its scaling and two roundings a level).
    g2 = 2 * gamma + kSafety * kEps * (2 * k + 6);
    F_max = 1 / (16 * k * eta_G);
  }
};

// The rounding of the products of coefficient vectors that the scan of large subsets carries from
// level to level (K, Kz and their squared lengths; see scan). Let t_c be the coefficients of
// column c on the prefix that the computed multipliers g define exactly (on Q + a they are
// (t_c - g_c t_a, g_c)); the scan's K_ce stands for t_c.t_e. Say that at some level
// |K_ce - t_c.t_e| <= e m_c m_e for every pair of columns (z among them, and c = e), where each
// m_c >= |t_c|, so that |K_ce| <= (1 + e) m_c m_e. The next level forms
//   K_ce - g_c K_ae - g_e K_ac + g_c g_e (K_aa + 1)
// (a squared length as K_cc - g_c (2 K_ac - g_c K_aa), clamped at 0, plus g_c^2; the clamp moves
// nothing away from a square). The errors it carries add up to at most
// e (m_c + |g_c| m_a)(m_e + |g_e| m_a), and its own rounding to at most
// 6u (1 + e) ((m_c + |g_c| m_a)(m_e + |g_e| m_a) + |g_c g_e|) (u the unit roundoff). By
// Cauchy-Schwarz both are within m'_c m'_e times e and 6u (1 + e) for
//   m'_c = sqrt((m_c + |g_c| m_a)^2 + g_c^2),
// which is also at least |t_c - g_c t_a, g_c|; so are any larger magnitudes, such as the
// m_c + |g_c| (m_a + 1) that the scan carries (no square root a column and level). From level 0
// (no prefix: every product and magnitude 0) e grows by at most 6u (1 + e) a level. The
// coefficient vector of a subset Q + a + c (k columns) on the unit-length columns is
// (t_z - b t_c, b) on Q + a, with b = v / d; its squared length, formed as
// Kzz - b (2 Kzc - b K_cc) + b^2, is within about 6u k (m_z + |b| m_c)^2 of the squared length of
// that vector, the magnitudes being those on Q + a. The pass allows
// kSafety eps (k + 2) (m_z + |b| m_c)^2 for it (with eps = 2u, over five times that, which also
// covers the rounding of the magnitudes, a few ulps a level).
inline double next_magnitude(double m, double g, double m_a) {
  return m + std::fabs(g) * (m_a + 1);
}

// A pass's figures at the followed rows (see Pass): a's value at each row less its part on Q,
// with its magnitude, and the residual of Q + a there, from Q's (XRq, XMq: row h at h M; rzq,
// rzmq). Formed only for the passes whose subsets need the rows.
inline void pass_rows(const Pass& a, const double* XRq, const double* XMq, const double* rzq, const double* rzmq,
                      std::size_t M, double* xa, double* xma, double* ra, double* rma) {
  const double coef = a.y * a.inv_piv;
  for (std::size_t h = 0; h < kPassRows; ++h) {
    xa[h] = XRq[h * M + a.A];
    xma[h] = XMq[h * M + a.A];
    ra[h] = rzq[h] - coef * xa[h];
    rma[h] = rzmq[h] + std::fabs(coef) * xma[h];
  }
}

struct LastLevel {
  std::size_t M = 0;
  const double* Ga = nullptr;   // a's row of the Gram matrix
  const double* Lt = nullptr;   // the prefix directions, row t at Lt + t M
  const double* lat = nullptr;  // a's coordinates on them, t-th at lat + t M
  const double* Dq = nullptr;   // d, v of the columns at level q
  const double* Vq = nullptr;
  const double* Tq = nullptr;   // their coefficients on Q, t_i at Tq + i M
  // With the state between pairs of later columns (see scan): at level q, their Gram matrix
  // with Q projected out (row c at Sq + c M, entries after c) and the products of their
  // coefficient vectors on Q (Kq alike, the squared lengths at TTq).
  const double* Sq = nullptr;
  const double* Kq = nullptr;
  const double* TTq = nullptr;
  // And the products of z's coefficient vector on Q with theirs (Kzq), its squared length (Kzz);
  // the scales of the bounds from the coefficients (see BoundScale::with_coefficients).
  // The magnitudes that bound the rounding of those products (see next_magnitude): of the
  // columns (Mgq) and of z (Mgz).
  const double* Kzq = nullptr;
  const double* Mgq = nullptr;
  double Mgz = 0;
  double Kzz = 0, eta_g = 0, eta_G = 0, zn = 0, zz = 0, root_k = 0, safety_eps = 0, sq_round = 0;
  const double* ta = nullptr;   // a's coefficients on Q, t-th at ta + t M
  double inv_piv = 0, y = 0;    // 1 / sqrt(d_a), v_a / sqrt(d_a)
  double sse0 = 0, F0 = 0;      // of the prefix Q + a
  double k = 0, round = 0, z_coef = 0, kF_coef = 0, shrink = 0, grow = 0, zz2 = 0;
  double rlim0_2 = 0, check2 = 0, margin_min2 = 0, stop = 0, take = 0, up = 0;
  const double* rlim2 = nullptr;
  double* Dn = nullptr;
  double* Vn = nullptr;
  double* TTn = nullptr;
  double* flag = nullptr;
  // Under the largest error: the rows' bound (rows.on), and the columns' values at the followed
  // rows less their parts on Q, with their magnitudes (row h at XRq + h M, XMq + h M).
  RowFollow rows;
  const double* XRq = nullptr;
  const double* XMq = nullptr;
  // The residual of Q at the followed rows and its magnitude (row h at rzq[h], rzmq[h]).
  const double* rzq = nullptr;
  const double* rzmq = nullptr;
  const Pass* at = nullptr;  // the pass
  // A batch: the passes, the Gram matrix (a's row at G + a M), and the rows the i-th pass fills
  // (at Dn_rows, ... + i M). (a's coefficients are read from Lt and Tq.)
  Pass* pass = nullptr;
  std::size_t n_pass = 0;
  const double* G = nullptr;
  double* Dn_rows = nullptr;
  double* Vn_rows = nullptr;
  double* TTn_rows = nullptr;
  double* flag_rows = nullptr;
};

// (GCC's promise that the loop's outputs are written nowhere else in it; other compilers go without.)
#if defined(__GNUC__) && !defined(__clang__)
#define TRV_IVDEP _Pragma("GCC ivdep")
#else
#define TRV_IVDEP
#endif

// The bounds of BoundScale that the pass from pairs tests for subset Q + a + c, from c's d, v and
// squared coefficient length tt on Q + a (with the smallest margin of the check and no clamping),
// as last_level_q forms them. (The scales are copied out of the LastLevel first: the pass's
// stores may alias its fields.)
struct PassScale {
  double k, round, z_coef, kF_coef, shrink, grow, zz2;
  explicit PassScale(const LastLevel& L)
      : k(L.k), round(L.round), z_coef(L.z_coef), kF_coef(L.kF_coef), shrink(L.shrink), grow(L.grow), zz2(L.zz2) {}
};
struct PassScore {
  double inv, sse, F, kF, root, delta, lo, hi_abs, hi_up, R2;
};
[[gnu::always_inline]] inline PassScore pass_score(const PassScale& L, double sse0, double F0, double d, double v,
                                                   double tt) {
  PassScore r;
  r.inv = 1 / d;
  r.sse = sse0 - v * v * r.inv;
  r.F = F0 + (1 + tt) * r.inv;
  r.kF = L.k * r.F;
  r.root = std::sqrt(r.kF);
  r.delta = L.round * (L.z_coef * (1 + 2 * r.root) + L.kF_coef * r.F);
  r.lo = (r.sse - r.delta) * L.shrink;
  r.hi_abs = (std::fabs(r.sse) + r.delta) * L.grow;
  r.hi_up = (r.sse + r.delta) * L.grow;
  r.R2 = L.zz2 * (1 + r.kF);
  return r;
}

// The pass over the subsets Q + a + c of a prefix Q + a (q = |Q|), for the columns c in
// [c_begin, c_end): adds a to the prefix for these columns only (c's coordinate on a's direction
// l, what is left of its squared length d and of its product with z v, the squared length of
// its coefficients on Q + a), stores d, v and that length, and marks (flag != 0) a superset of
// the subsets that need a closer look: the tests of BoundScale with the smallest margin of the
// check and no clamping, each written so that a value that is not a number marks the subset.
// Returns the sum of the marks. The same operations, in the same order, as extending the prefix
// by a and scoring each subset from it.
// NQ: q when known at compile time (the loops over Q unroll and the loop over the columns
// vectorizes), otherwise -1.
template <int NQ, bool Rows>
[[gnu::always_inline]] inline double last_level_q(const LastLevel& L, std::size_t q_runtime, std::size_t c_begin, std::size_t c_end) {
  const std::size_t q = NQ >= 0 ? static_cast<std::size_t>(NQ) : q_runtime;
  const std::size_t M = L.M;
  const double* Ga = L.Ga;
  const double* Lt = L.Lt;
  const double* Dq = L.Dq;
  const double* Vq = L.Vq;
  const double* Tq = L.Tq;
  const double* rlim2 = L.rlim2;
  double* Dn = L.Dn;
  double* Vn = L.Vn;
  double* TTn = L.TTn;
  double* fl = L.flag;
  // The coefficients of a, as values (they stay in registers).
  double lat[NQ > 0 ? NQ : 1], ta[NQ > 0 ? NQ : 1];
  if constexpr (NQ > 0)
    for (std::size_t t = 0; t < q; ++t) {
      lat[t] = L.lat[t * M];
      ta[t] = L.ta[t * M];
    }
  const double inv_piv = L.inv_piv, y = L.y, sse0 = L.sse0, F0 = L.F0, k = L.k, round = L.round;
  const double z_coef = L.z_coef, kF_coef = L.kF_coef, shrink = L.shrink, grow = L.grow, zz2 = L.zz2;
  const double rlim0_2 = L.rlim0_2, check2 = L.check2, margin_min2 = L.margin_min2;
  const double stop = L.stop, take = L.take, up = L.up;
  // (stride 1 in the local copies, M in place)
  const double* la = NQ > 0 ? lat : L.lat;
  const double* tq = NQ > 0 ? ta : L.ta;
  const std::size_t step = NQ > 0 ? 1 : M;
  // Under the largest error: the rows, the pass's residuals at them.
  [[maybe_unused]] const RowFollow& rf = L.rows;
  [[maybe_unused]] const double* XRq = L.XRq;
  [[maybe_unused]] const double* XMq = L.XMq;
  double any = 0;
  // The outputs are written nowhere else in the loop.
  TRV_IVDEP
  for (std::size_t c = c_begin; c < c_end; ++c) {
    double l = Ga[c];
    for (std::size_t t = 0; t < q; ++t) l -= la[t * step] * Lt[t * M + c];
    l *= inv_piv;
    const double d = Dq[c] - l * l;
    const double v = Vq[c] - l * y;
    const double gam = l * inv_piv;
    double tt = gam * gam;
    for (std::size_t i = 0; i < q; ++i) {
      const double u = Tq[i * M + c] - gam * tq[i * step];
      tt += u * u;
    }
    Dn[c] = d;
    Vn[c] = v;
    TTn[c] = tt;
    const double inv = 1 / d;
    const double sse = sse0 - v * v * inv;
    const double F = F0 + (1 + tt) * inv;
    const double kF = k * F;
    const double delta = round * (z_coef * (1 + 2 * std::sqrt(kF)) + kF_coef * F);
    const double lo = (sse - delta) * shrink;
    const double hi_abs = (std::fabs(sse) + delta) * grow;
    const double hi_up = (sse + delta) * grow;
    const double R2 = zz2 * (1 + kF);
    const double rl2 = rlim2[c] < rlim0_2 ? rlim2[c] : rlim0_2;
    // (Under the largest error a mark from the sum of squared errors alone, below 4, may still be
    // lifted by the rows, below.)
    const double rest = (d > kPivotFloor ? 0.0 : 1.0) + (R2 <= rl2 ? 0.0 : 1.0) +
                        (check2 * hi_abs * R2 <= margin_min2 ? 0.0 : 1.0) + (hi_up > up ? 0.0 : 1.0);
    const double f = (Rows ? rest * 4 : rest) + (lo > stop ? 0.0 : 1.0) + (lo > take ? 0.0 : 1.0);
    fl[c] = f;
    any += f;
  }
  if constexpr (Rows) {
    if (any == 0) return any;
    double ra[kPassRows], rma[kPassRows], xa[kPassRows], xma[kPassRows];
    pass_rows(*L.at, XRq, XMq, L.rzq, L.rzmq, M, xa, xma, ra, rma);
    // A row whose error surely exceeds the threshold settles the subset all the same: the
    // subsets marked by their sum of squared errors alone, with their figures formed again by
    // the same operations as above.
    for (std::size_t c = c_begin; c < c_end; ++c) {
      if (!(fl[c] > 0 && fl[c] < 4)) continue;
      double l = Ga[c];
      for (std::size_t t = 0; t < q; ++t) l -= la[t * step] * Lt[t * M + c];
      l *= inv_piv;
      const double gam = l * inv_piv;
      const double inv = 1 / Dn[c];
      const double F = F0 + (1 + TTn[c]) * inv;
      const double sF = std::sqrt(k * F) * rf.s2k;
      const double Bb = rf.c1 * sF + rf.c2 * F;
      const double base = sF * (rf.c3 + rf.c4 * Bb) + rf.negl + F * (rf.c5 + rf.c6 * Bb);
      const double bc = Vn[c] * inv;
      bool above = false;
      for (std::size_t h = 0; h < kPassRows; ++h) {
        const double xt = XRq[h * M + c] - gam * xa[h];
        const double mx = XMq[h * M + c] + std::fabs(gam) * xma[h];
        const double r = ra[h] - bc * xt;
        const double mr = rma[h] + std::fabs(bc) * mx;
        above |= rf.w[h] * (std::fabs(r) - (base + rf.g2 * mr) * (1 + 1e-9)) * (1 - 1e-12) > rf.T;
      }
      if (above && F <= rf.F_max) {
        any -= fl[c];
        fl[c] = 0;
      }
    }
  }
  return any;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRV_LAST_LEVEL_AVX512 1
// pass_score and the pass's tests of BoundScale, eight subsets a step with AVX-512 (the lanes
// `in`), each value by the same operations in the same order as in last_level_q: whether c's
// pivot passes (ok_d), the tests apart from the lower bound's (ok_rest, the test of the upper
// bound among them as ok_u), and those of the lower bound (ok_low).
struct PassScale512 {
  __m512d k, round, z_coef, kF_coef, shrink, grow, zz2, check2, margin_min2, stop, take, up, one, two, floor;
  [[gnu::target("avx512f"), gnu::always_inline]] explicit PassScale512(const LastLevel& L)
      : k(_mm512_set1_pd(L.k)), round(_mm512_set1_pd(L.round)), z_coef(_mm512_set1_pd(L.z_coef)),
        kF_coef(_mm512_set1_pd(L.kF_coef)), shrink(_mm512_set1_pd(L.shrink)), grow(_mm512_set1_pd(L.grow)),
        zz2(_mm512_set1_pd(L.zz2)), check2(_mm512_set1_pd(L.check2)), margin_min2(_mm512_set1_pd(L.margin_min2)),
        stop(_mm512_set1_pd(L.stop)), take(_mm512_set1_pd(L.take)), up(_mm512_set1_pd(L.up)),
        one(_mm512_set1_pd(1.0)), two(_mm512_set1_pd(2.0)), floor(_mm512_set1_pd(kPivotFloor)) {}
};
struct PassScore512 {
  __m512d inv, sse, F, kF, root, lo, hi_up;
  __mmask8 ok_d, ok_u, ok_rest, ok_low;
};
[[gnu::target("avx512f"), gnu::always_inline]] inline PassScore512 pass_score_avx512(const PassScale512& S,
                                                                                    __mmask8 in, __m512d sse0,
                                                                                    __m512d F0, __m512d d,
                                                                                    __m512d v, __m512d tt,
                                                                                    __m512d rl2) {
  PassScore512 r;
  r.inv = _mm512_div_pd(S.one, d);
  r.sse = _mm512_sub_pd(sse0, _mm512_mul_pd(_mm512_mul_pd(v, v), r.inv));
  r.F = _mm512_add_pd(F0, _mm512_mul_pd(_mm512_add_pd(S.one, tt), r.inv));
  r.kF = _mm512_mul_pd(S.k, r.F);
  r.root = _mm512_maskz_sqrt_pd(in, r.kF);
  const __m512d delta = _mm512_mul_pd(
      S.round, _mm512_add_pd(_mm512_mul_pd(S.z_coef, _mm512_add_pd(S.one, _mm512_mul_pd(S.two, r.root))),
                             _mm512_mul_pd(S.kF_coef, r.F)));
  r.lo = _mm512_mul_pd(_mm512_sub_pd(r.sse, delta), S.shrink);
  const __m512d hi_abs = _mm512_mul_pd(_mm512_add_pd(_mm512_abs_pd(r.sse), delta), S.grow);
  r.hi_up = _mm512_mul_pd(_mm512_add_pd(r.sse, delta), S.grow);
  const __m512d R2 = _mm512_mul_pd(S.zz2, _mm512_add_pd(S.one, r.kF));
  r.ok_d = _mm512_cmp_pd_mask(d, S.floor, _CMP_GT_OQ);
  const __mmask8 ok_r = _mm512_cmp_pd_mask(R2, rl2, _CMP_LE_OQ);
  const __mmask8 ok_c =
      _mm512_cmp_pd_mask(_mm512_mul_pd(_mm512_mul_pd(S.check2, hi_abs), R2), S.margin_min2, _CMP_LE_OQ);
  const __mmask8 ok_s = _mm512_cmp_pd_mask(r.lo, S.stop, _CMP_GT_OQ);
  const __mmask8 ok_t = _mm512_cmp_pd_mask(r.lo, S.take, _CMP_GT_OQ);
  r.ok_u = _mm512_cmp_pd_mask(r.hi_up, S.up, _CMP_GT_OQ);
  r.ok_low = static_cast<__mmask8>(ok_s & ok_t);
  r.ok_rest = static_cast<__mmask8>((r.ok_d & ok_r) & (ok_c & r.ok_u));
  return r;
}

// The passes of a batch, eight columns a step with AVX-512, the columns past the end masked off,
// so a prefix with a few subsets costs one step instead of a vector step and a scalar tail. Each
// value is computed by the same operations in the same order as in last_level_q (no fused
// multiply-add; division and square root are correctly rounded), so it is the same, bit for bit.
template <int NQ>
[[gnu::target("avx512f"), gnu::always_inline]] inline void last_levels_avx512_q(const LastLevel& L,
                                                                               std::size_t q_runtime) {
  const std::size_t q = NQ >= 0 ? static_cast<std::size_t>(NQ) : q_runtime;
  const std::size_t M = L.M, n_pass = L.n_pass;
  const PassScale512 S(L);
  const __m512d one = S.one, zero = _mm512_setzero_pd();
  const RowFollow& rf = L.rows;
  const bool rows_on = rf.on;
  const __m512d s2k = _mm512_set1_pd(rf.s2k), c1 = _mm512_set1_pd(rf.c1), c2 = _mm512_set1_pd(rf.c2);
  const __m512d c3 = _mm512_set1_pd(rf.c3), c4 = _mm512_set1_pd(rf.c4), c5 = _mm512_set1_pd(rf.c5);
  const __m512d c6 = _mm512_set1_pd(rf.c6), negl = _mm512_set1_pd(rf.negl), g2 = _mm512_set1_pd(rf.g2);
  const __m512d F_max = _mm512_set1_pd(rf.F_max), row_T = _mm512_set1_pd(rf.T);
  const __m512d slack_up = _mm512_set1_pd(1 + 1e-9), slack_down = _mm512_set1_pd(1 - 1e-12);
  double wr[kPassRows];
  for (std::size_t h = 0; h < kPassRows; ++h) wr[h] = rf.w[h];
  const double* XRq = L.XRq;
  const double* XMq = L.XMq;
  const double* rzq = L.rzq;
  const double* rzmq = L.rzmq;
  // In locals: the stores below may alias anything, so the fields would be read again each step.
  const double* G = L.G;
  const double* Lt = L.Lt;
  const double* Dq = L.Dq;
  const double* Vq = L.Vq;
  const double* Tq = L.Tq;
  const double* rlim2 = L.rlim2;
  double* Dn_rows = L.Dn_rows;
  double* Vn_rows = L.Vn_rows;
  double* TTn_rows = L.TTn_rows;
  double* flag_rows = L.flag_rows;
  Pass* pass = L.pass;
  for (std::size_t i = 0; i < n_pass; ++i) {
    Pass& a = pass[i];
    if (a.bad) continue;
    const double* Llat = Lt + a.A;  // a's coefficients, t-th at t M
    const double* Lta = Tq + a.A;
    __m512d lat[NQ > 0 ? NQ : 1], ta[NQ > 0 ? NQ : 1];
    if constexpr (NQ > 0)
      for (std::size_t t = 0; t < q; ++t) {
        lat[t] = _mm512_set1_pd(Llat[t * M]);
        ta[t] = _mm512_set1_pd(Lta[t * M]);
      }
    const __m512d inv_piv = _mm512_set1_pd(a.inv_piv), y = _mm512_set1_pd(a.y);
    const __m512d sse0 = _mm512_set1_pd(a.sse0), F0 = _mm512_set1_pd(a.F0);
    const __m512d rlim0_2 = _mm512_set1_pd(a.rlim0 * a.rlim0);
    const double* Ga = G + a.A * M;
    double* Dn = Dn_rows + i * M;
    double* Vn = Vn_rows + i * M;
    double* TTn = TTn_rows + i * M;
    double* fl = flag_rows + i * M;
    const std::size_t c_end = a.c_end;
    int marked = 0;
    bool rows_formed = false;
    for (std::size_t c = a.c_begin; c < c_end; c += 8) {
      const std::size_t left = c_end - c;
      const __mmask8 in = left >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << left) - 1);
      __m512d l = _mm512_maskz_loadu_pd(in, Ga + c);
      for (std::size_t t = 0; t < q; ++t) {
        const __m512d lt = NQ > 0 ? lat[t] : _mm512_set1_pd(Llat[t * M]);
        l = _mm512_sub_pd(l, _mm512_mul_pd(lt, _mm512_maskz_loadu_pd(in, Lt + t * M + c)));
      }
      l = _mm512_mul_pd(l, inv_piv);
      const __m512d d = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, Dq + c), _mm512_mul_pd(l, l));
      const __m512d v = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, Vq + c), _mm512_mul_pd(l, y));
      const __m512d gam = _mm512_mul_pd(l, inv_piv);
      __m512d tt = _mm512_mul_pd(gam, gam);
      for (std::size_t t = 0; t < q; ++t) {
        const __m512d ti = NQ > 0 ? ta[t] : _mm512_set1_pd(Lta[t * M]);
        const __m512d u = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, Tq + t * M + c), _mm512_mul_pd(gam, ti));
        tt = _mm512_add_pd(tt, _mm512_mul_pd(u, u));
      }
      _mm512_mask_storeu_pd(Dn + c, in, d);
      _mm512_mask_storeu_pd(Vn + c, in, v);
      _mm512_mask_storeu_pd(TTn + c, in, tt);
      const __m512d rl2 = _mm512_maskz_min_pd(in, _mm512_maskz_loadu_pd(in, rlim2 + c), rlim0_2);
      const PassScore512 p = pass_score_avx512(S, in, sse0, F0, d, v, tt, rl2);
      const __m512d inv = p.inv, F = p.F, root = p.root;
      auto ok_low = p.ok_low;
      const auto ok_rest = p.ok_rest;
      // Under the largest error, a row whose error surely exceeds the threshold settles a subset
      // all the same (see last_level_q); looked at only where it decides.
      if (rows_on && (in & ok_rest & ~ok_low) != 0) {
        if (!rows_formed) {
          pass_rows(a, XRq, XMq, rzq, rzmq, M, a.xa, a.xma, a.ra, a.rma);
          rows_formed = true;
        }
        const __m512d sF = _mm512_mul_pd(root, s2k);
        const __m512d Bb = _mm512_add_pd(_mm512_mul_pd(c1, sF), _mm512_mul_pd(c2, F));
        const __m512d base =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(sF, _mm512_add_pd(c3, _mm512_mul_pd(c4, Bb))), negl),
                          _mm512_mul_pd(F, _mm512_add_pd(c5, _mm512_mul_pd(c6, Bb))));
        const __m512d bc = _mm512_mul_pd(v, inv);
        const __m512d abs_gam = _mm512_abs_pd(gam), abs_bc = _mm512_abs_pd(bc);
        __mmask8 above = 0;
        for (std::size_t h = 0; h < kPassRows; ++h) {
          const __m512d xt = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, XRq + h * M + c),
                                           _mm512_mul_pd(gam, _mm512_set1_pd(a.xa[h])));
          const __m512d mx = _mm512_add_pd(_mm512_maskz_loadu_pd(in, XMq + h * M + c),
                                           _mm512_mul_pd(abs_gam, _mm512_set1_pd(a.xma[h])));
          const __m512d r = _mm512_sub_pd(_mm512_set1_pd(a.ra[h]), _mm512_mul_pd(bc, xt));
          const __m512d mr = _mm512_add_pd(_mm512_set1_pd(a.rma[h]), _mm512_mul_pd(abs_bc, mx));
          const __m512d allow = _mm512_mul_pd(_mm512_add_pd(base, _mm512_mul_pd(g2, mr)), slack_up);
          const __m512d low = _mm512_mul_pd(
              _mm512_mul_pd(_mm512_set1_pd(wr[h]), _mm512_sub_pd(_mm512_abs_pd(r), allow)), slack_down);
          above = static_cast<__mmask8>(above | _mm512_cmp_pd_mask(low, row_T, _CMP_GT_OQ));
        }
        ok_low = static_cast<__mmask8>(ok_low | (above & _mm512_cmp_pd_mask(F, F_max, _CMP_LE_OQ)));
      }
      const auto ok = static_cast<__mmask8>(ok_rest & ok_low);
      const auto mark = static_cast<__mmask8>(in & ~ok);
      _mm512_mask_storeu_pd(fl + c, in, _mm512_mask_blend_pd(mark, zero, one));
      marked += __builtin_popcount(mark);
    }
    a.marked = marked;
  }
}

[[gnu::target("avx512f")]] void last_levels_avx512(const LastLevel& L, std::size_t q) {
  switch (q) {
    case 0: return last_levels_avx512_q<0>(L, q);
    case 1: return last_levels_avx512_q<1>(L, q);
    case 2: return last_levels_avx512_q<2>(L, q);
    case 3: return last_levels_avx512_q<3>(L, q);
    case 4: return last_levels_avx512_q<4>(L, q);
    case 5: return last_levels_avx512_q<5>(L, q);
    case 6: return last_levels_avx512_q<6>(L, q);
    default: return last_levels_avx512_q<-1>(L, q);
  }
}
#endif

// The passes of a batch from the state between pairs of later columns: each subset Q + a + c in
// O(1) whatever q. c's coordinate on a's direction is the entry (a, c) of the Gram matrix with Q
// projected out (the same operations in the same order as in last_level_q, so the same l, d and
// v); the squared length of c's coefficients on Q + a is |t_c - gamma t_a|^2 + gamma^2, from the
// products of the coefficient vectors on Q (its first term, at least 0, clamped there). The
// marks are those of last_level_q.
[[gnu::target_clones("avx2", "default")]] void last_levels_pairs(const LastLevel& L, std::size_t) {
  const std::size_t M = L.M;
  const double* Dq = L.Dq;
  const double* Vq = L.Vq;
  const double* TTq = L.TTq;
  const double* rlim2 = L.rlim2;
  const PassScale scale(L);
  const double check2 = L.check2, margin_min2 = L.margin_min2, stop = L.stop, take = L.take, up = L.up;
  for (std::size_t i = 0; i < L.n_pass; ++i) {
    Pass& a = L.pass[i];
    if (a.bad) continue;
    const double* Sa = L.Sq + a.A * M;
    const double* Ka = L.Kq + a.A * M;
    const double Kaa = TTq[a.A];
    const double inv_piv = a.inv_piv, y = a.y, sse0 = a.sse0, F0 = a.F0, rlim0_2 = a.rlim0 * a.rlim0;
    double* Dn = L.Dn_rows + i * M;
    double* Vn = L.Vn_rows + i * M;
    double* TTn = L.TTn_rows + i * M;
    double* fl = L.flag_rows + i * M;
    double any = 0;
    TRV_IVDEP
    for (std::size_t c = a.c_begin; c < a.c_end; ++c) {
      const double l = Sa[c] * inv_piv;
      const double d = Dq[c] - l * l;
      const double v = Vq[c] - l * y;
      const double gam = l * inv_piv;
      const double u2 = TTq[c] - gam * (2 * Ka[c] - gam * Kaa);
      const double tt = (u2 > 0 ? u2 : 0.0) + gam * gam;
      Dn[c] = d;
      Vn[c] = v;
      TTn[c] = tt;
      const PassScore p = pass_score(scale, sse0, F0, d, v, tt);
      const double rl2 = rlim2[c] < rlim0_2 ? rlim2[c] : rlim0_2;
      const double f = (d > kPivotFloor ? 0.0 : 1.0) + (p.R2 <= rl2 ? 0.0 : 1.0) +
                       (check2 * p.hi_abs * p.R2 <= margin_min2 ? 0.0 : 1.0) + (p.lo > stop ? 0.0 : 1.0) +
                       (p.lo > take ? 0.0 : 1.0) + (p.hi_up > up ? 0.0 : 1.0);
      fl[c] = f;
      any += f;
    }
    a.marked = any;
  }
  // (The passes' marks first, one pass after the other, then their lifts: the passes do not
  // wait on each other's marks.)
  for (std::size_t i = 0; i < L.n_pass; ++i) {
    Pass& a = L.pass[i];
    if (a.bad || a.marked == 0) continue;
    const double* Sa = L.Sq + a.A * M;
    const double* Ka = L.Kq + a.A * M;
    const double* Kz = L.Kzq;
    const double Kaa = TTq[a.A], Kaa1 = Kaa + 1;
    const double inv_piv = a.inv_piv, y = a.y, sse0 = a.sse0, F0 = a.F0, rlim0_2 = a.rlim0 * a.rlim0;
    const double* Dn = L.Dn_rows + i * M;
    const double* Vn = L.Vn_rows + i * M;
    const double* TTn = L.TTn_rows + i * M;
    double* fl = L.flag_rows + i * M;
    // The subsets marked: bounds from the length of the subset's coefficient vector (z's
    // coefficients on Q + a less beta_c times c's, and beta_c = v / d), as with_coefficients has
    // them from the vector itself, with sum |beta| <= sqrt(k) |beta|. The length is taken at twice
    // its computed square plus twice the rounding of its recurrences, from the magnitudes of the
    // vectors it is formed from (see next_magnitude). A mark that these bounds lift leaves a
    // subset surely not taken, stopping nothing, surely passing the chain's check, and unable to
    // lower the best upper bound (those bounds are the scalar look's, in the scan).
    const double gz = y * inv_piv, KzA = Kz[a.A];
    const double uz = L.Kzz - gz * (2 * KzA - gz * Kaa);
    const double Kzz_a = (uz > 0 ? uz : 0.0) + gz * gz;  // z's coefficients on Q + a, squared
    const double* Mg = L.Mgq;
    const double mag_a = Mg[a.A], mag_z = next_magnitude(L.Mgz, gz, mag_a);
    const double k = scale.k, z_coef = scale.z_coef, kF_coef = scale.kF_coef;
    const double eta_g = L.eta_g, eta_G = L.eta_G, zn = L.zn, zz = L.zz, root_k = L.root_k;
    double left = 0;
    for (std::size_t c = a.c_begin; c < a.c_end; ++c) {
      if (fl[c] == 0) continue;
      const double d = Dn[c], v = Vn[c], tt = TTn[c];
      const double gam = Sa[c] * inv_piv * inv_piv;
      const PassScore p = pass_score(scale, sse0, F0, d, v, tt);
      const double rl2 = rlim2[c] < rlim0_2 ? rlim2[c] : rlim0_2;
      const double kzc = Kz[c] - gam * KzA - gz * Ka[c] + gz * gam * Kaa1;
      const double bc = v * p.inv;
      const double ub = Kzz_a - bc * (2 * kzc - bc * tt);
      const double mag = mag_z + std::fabs(bc) * next_magnitude(Mg[c], gam, mag_a);
      const double sq = 2 * ((ub > 0 ? ub : 0.0) + bc * bc) + L.sq_round * mag * mag;
      const double len = std::sqrt(sq);
      const double moved = 4 * p.F * (root_k * eta_g * zn + k * eta_G * len);
      const double B = (root_k * len + root_k * moved) * (1 + 1e-9);
      const double delta = L.safety_eps * (z_coef * (zz + 2 * zn * B) + kF_coef / k * B * B) +
                           p.kF * (eta_g * eta_g * zz + eta_G * eta_G * B * B);
      const double lo_b = (p.sse - delta) * scale.shrink;
      const double hi = ((p.sse > 0 ? p.sse : 0.0) + delta) * scale.grow;
      const double lo = lo_b > p.lo ? lo_b : p.lo;
      const double R2 = (zn + B) * (zn + B);
      const double m_lo = kCheckRel * (lo > 1 ? lo : 1.0);
      const double margin = kCheckMargin * (kCheckAbs > m_lo ? kCheckAbs : m_lo);
      const bool lifted = (d > kPivotFloor) & (p.kF * eta_G <= 0.125) & (B < std::sqrt(p.kF * zz)) & (R2 <= rl2) &
                          (check2 * hi * R2 <= margin * margin) & (lo > stop) & (lo > take) & (hi > up) &
                          (p.hi_up > up);
      fl[c] = lifted ? 0.0 : 1.0;
      left += fl[c];
    }
    a.marked = left;
  }
}

#ifdef TRV_LAST_LEVEL_AVX512
// The scales of the pass from pairs with AVX-512, each product of scales formed as
// last_levels_pairs forms it.
struct PairsScale512 {
  PassScale512 S;
  __m512d four, zero, zn, zz, root_k, eta_G, safety_eps, sq_round, rk_eg_zn, k_eG, slack, two_zn, kFc_k, eg2, eG2,
      eighth, check_rel, check_abs, check_margin;
  [[gnu::target("avx512f"), gnu::always_inline]] explicit PairsScale512(const LastLevel& L)
      : S(L), four(_mm512_set1_pd(4.0)), zero(_mm512_setzero_pd()), zn(_mm512_set1_pd(L.zn)),
        zz(_mm512_set1_pd(L.zz)), root_k(_mm512_set1_pd(L.root_k)), eta_G(_mm512_set1_pd(L.eta_G)),
        safety_eps(_mm512_set1_pd(L.safety_eps)), sq_round(_mm512_set1_pd(L.sq_round)),
        rk_eg_zn(_mm512_set1_pd(L.root_k * L.eta_g * L.zn)), k_eG(_mm512_set1_pd(L.k * L.eta_G)),
        slack(_mm512_set1_pd(1 + 1e-9)), two_zn(_mm512_set1_pd(2 * L.zn)), kFc_k(_mm512_set1_pd(L.kF_coef / L.k)),
        eg2(_mm512_set1_pd(L.eta_g * L.eta_g)), eG2(_mm512_set1_pd(L.eta_G * L.eta_G)),
        eighth(_mm512_set1_pd(0.125)), check_rel(_mm512_set1_pd(kCheckRel)), check_abs(_mm512_set1_pd(kCheckAbs)),
        check_margin(_mm512_set1_pd(kCheckMargin)) {}
};

// One pass's figures (column a after the prefix Q), each lane the same: as last_levels_pairs
// has them.
struct PairsPass512 {
  __m512d inv_piv, y, sse0, F0, rlim0_2, Kaa, Kaa1, gz, KzA, Kzz_a, mag_z, mag_a1;
};

// max(x, 0) as the plain form writes it (x > 0 ? x : 0).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d positive_part(__m512d x, __m512d zero) {
  return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, zero, _CMP_GT_OQ), zero, x);
}

// Eight subsets Q + a + c of a pass from pairs (the lanes `in`): c's d, v and squared coefficient
// length on Q + a, and the marks left after the lift. Sac, Kac: c's entries in a's rows of the
// state at level Q; Dc, Vc, TTc, Kzc, Mgc: c's figures at level Q; rl2c: c's squared check limit.
// Each value by the same operations in the same order as in last_levels_pairs.
[[gnu::target("avx512f"), gnu::always_inline]] inline __mmask8 pairs_step(
    const PairsScale512& X, const PairsPass512& A, __mmask8 in, __m512d Sac, __m512d Kac, __m512d Dc, __m512d Vc,
    __m512d TTc, __m512d Kzc, __m512d Mgc, __m512d rl2c, __m512d& d, __m512d& v, __m512d& tt) {
  const PassScale512& S = X.S;
  const __m512d one = S.one, two = S.two, zero = X.zero;
  const __m512d l = _mm512_mul_pd(Sac, A.inv_piv);
  d = _mm512_sub_pd(Dc, _mm512_mul_pd(l, l));
  v = _mm512_sub_pd(Vc, _mm512_mul_pd(l, A.y));
  const __m512d gam = _mm512_mul_pd(l, A.inv_piv);
  const __m512d u2 =
      _mm512_sub_pd(TTc, _mm512_mul_pd(gam, _mm512_sub_pd(_mm512_mul_pd(two, Kac), _mm512_mul_pd(gam, A.Kaa))));
  tt = _mm512_add_pd(positive_part(u2, zero), _mm512_mul_pd(gam, gam));
  const __m512d rl2 = _mm512_maskz_min_pd(in, rl2c, A.rlim0_2);
  const PassScore512 p = pass_score_avx512(S, in, A.sse0, A.F0, d, v, tt, rl2);
  const __m512d inv = p.inv, sse = p.sse, F = p.F, kF = p.kF, lo0 = p.lo;
  auto mark = static_cast<__mmask8>(in & ~(p.ok_rest & p.ok_low));
  if (mark == 0) return 0;
  // The lift (see last_levels_pairs).
  const __m512d kzc = _mm512_add_pd(
      _mm512_sub_pd(_mm512_sub_pd(Kzc, _mm512_mul_pd(gam, A.KzA)), _mm512_mul_pd(A.gz, Kac)),
      _mm512_mul_pd(_mm512_mul_pd(A.gz, gam), A.Kaa1));
  const __m512d bc = _mm512_mul_pd(v, inv);
  const __m512d ub =
      _mm512_sub_pd(A.Kzz_a, _mm512_mul_pd(bc, _mm512_sub_pd(_mm512_mul_pd(two, kzc), _mm512_mul_pd(bc, tt))));
  const __m512d mag_c = _mm512_add_pd(Mgc, _mm512_mul_pd(_mm512_abs_pd(gam), A.mag_a1));
  const __m512d mag = _mm512_add_pd(A.mag_z, _mm512_mul_pd(_mm512_abs_pd(bc), mag_c));
  const __m512d sq = _mm512_add_pd(_mm512_mul_pd(two, _mm512_add_pd(positive_part(ub, zero), _mm512_mul_pd(bc, bc))),
                                   _mm512_mul_pd(_mm512_mul_pd(X.sq_round, mag), mag));
  const __m512d len = _mm512_maskz_sqrt_pd(in, sq);
  const __m512d moved = _mm512_mul_pd(_mm512_mul_pd(X.four, F), _mm512_add_pd(X.rk_eg_zn, _mm512_mul_pd(X.k_eG, len)));
  const __m512d B = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(X.root_k, len), _mm512_mul_pd(X.root_k, moved)), X.slack);
  const __m512d delta = _mm512_add_pd(
      _mm512_mul_pd(X.safety_eps, _mm512_add_pd(_mm512_mul_pd(S.z_coef, _mm512_add_pd(X.zz, _mm512_mul_pd(X.two_zn, B))),
                                                _mm512_mul_pd(_mm512_mul_pd(X.kFc_k, B), B))),
      _mm512_mul_pd(kF, _mm512_add_pd(_mm512_mul_pd(X.eg2, X.zz), _mm512_mul_pd(_mm512_mul_pd(X.eG2, B), B))));
  const __m512d lo_b = _mm512_mul_pd(_mm512_sub_pd(sse, delta), S.shrink);
  const __m512d hi = _mm512_mul_pd(_mm512_add_pd(positive_part(sse, zero), delta), S.grow);
  const __m512d lo = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(lo_b, lo0, _CMP_GT_OQ), lo0, lo_b);
  const __m512d znB = _mm512_add_pd(X.zn, B);
  const __m512d R2 = _mm512_mul_pd(znB, znB);
  const __m512d m_lo = _mm512_mul_pd(X.check_rel, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(lo, one, _CMP_GT_OQ), one, lo));
  const __m512d margin = _mm512_mul_pd(
      X.check_margin, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(X.check_abs, m_lo, _CMP_GT_OQ), m_lo, X.check_abs));
  const __m512d root_zz = _mm512_maskz_sqrt_pd(in, _mm512_mul_pd(kF, X.zz));
  const auto lifted = static_cast<__mmask8>(
      (p.ok_d & _mm512_cmp_pd_mask(_mm512_mul_pd(kF, X.eta_G), X.eighth, _CMP_LE_OQ)) &
      (_mm512_cmp_pd_mask(B, root_zz, _CMP_LT_OQ) & _mm512_cmp_pd_mask(R2, rl2, _CMP_LE_OQ)) &
      (_mm512_cmp_pd_mask(_mm512_mul_pd(_mm512_mul_pd(S.check2, hi), R2), _mm512_mul_pd(margin, margin), _CMP_LE_OQ) &
       _mm512_cmp_pd_mask(lo, S.stop, _CMP_GT_OQ)) &
      (_mm512_cmp_pd_mask(lo, S.take, _CMP_GT_OQ) & _mm512_cmp_pd_mask(hi, S.up, _CMP_GT_OQ)) & p.ok_u);
  return static_cast<__mmask8>(mark & ~lifted);
}

// last_levels_pairs eight columns a step with AVX-512, the columns past the end masked off, and
// the marks and their lifts in one step: the lift's bounds are formed for every column of the
// step that the pass marks (where the plain form looks at each marked column apart, a branch a
// column), and a column's mark stays where they do not lift it. Each value is computed by the
// same operations in the same order as there (no fused multiply-add; division and square root
// are correctly rounded), so the marks are the same.
[[gnu::target("avx512f")]] void last_levels_pairs_avx512(const LastLevel& L, std::size_t) {
  const std::size_t M = L.M;
  const double* Dq = L.Dq;
  const double* Vq = L.Vq;
  const double* TTq = L.TTq;
  const double* rlim2 = L.rlim2;
  const double* Kz = L.Kzq;
  const double* Mg = L.Mgq;
  const double* Sq = L.Sq;
  const double* Kq = L.Kq;
  double* Dn_rows = L.Dn_rows;
  double* Vn_rows = L.Vn_rows;
  double* TTn_rows = L.TTn_rows;
  double* flag_rows = L.flag_rows;
  Pass* pass = L.pass;
  const std::size_t n_pass = L.n_pass;
  const PairsScale512 X(L);
  const __m512d one = X.S.one, zero = X.zero;
  const double Kzz = L.Kzz, Mgz = L.Mgz;
  for (std::size_t i = 0; i < n_pass; ++i) {
    Pass& a = pass[i];
    if (a.bad) continue;
    const double* Sa = Sq + a.A * M;
    const double* Ka = Kq + a.A * M;
    const double Kaa_s = TTq[a.A];
    const double inv_piv_s = a.inv_piv, y_s = a.y;
    // z's coefficients on Q + a and the magnitudes, as the plain form's lift has them.
    const double gz_s = y_s * inv_piv_s, KzA_s = Kz[a.A];
    const double uz = Kzz - gz_s * (2 * KzA_s - gz_s * Kaa_s);
    const double mag_a = Mg[a.A];
    const PairsPass512 A{_mm512_set1_pd(inv_piv_s), _mm512_set1_pd(y_s), _mm512_set1_pd(a.sse0), _mm512_set1_pd(a.F0),
                         _mm512_set1_pd(a.rlim0 * a.rlim0), _mm512_set1_pd(Kaa_s), _mm512_set1_pd(Kaa_s + 1),
                         _mm512_set1_pd(gz_s), _mm512_set1_pd(KzA_s),
                         _mm512_set1_pd((uz > 0 ? uz : 0.0) + gz_s * gz_s),
                         _mm512_set1_pd(next_magnitude(Mgz, gz_s, mag_a)), _mm512_set1_pd(mag_a + 1)};
    double* Dn = Dn_rows + i * M;
    double* Vn = Vn_rows + i * M;
    double* TTn = TTn_rows + i * M;
    double* fl = flag_rows + i * M;
    const std::size_t c_end = a.c_end;
    int marked = 0;
    for (std::size_t c = a.c_begin; c < c_end; c += 8) {
      const std::size_t left = c_end - c;
      const __mmask8 in = left >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << left) - 1);
      __m512d d, v, tt;
      const __mmask8 mark = pairs_step(
          X, A, in, _mm512_maskz_loadu_pd(in, Sa + c), _mm512_maskz_loadu_pd(in, Ka + c), _mm512_maskz_loadu_pd(in, Dq + c),
          _mm512_maskz_loadu_pd(in, Vq + c), _mm512_maskz_loadu_pd(in, TTq + c), _mm512_maskz_loadu_pd(in, Kz + c),
          _mm512_maskz_loadu_pd(in, Mg + c), _mm512_maskz_loadu_pd(in, rlim2 + c), d, v, tt);
      _mm512_mask_storeu_pd(Dn + c, in, d);
      _mm512_mask_storeu_pd(Vn + c, in, v);
      _mm512_mask_storeu_pd(TTn + c, in, tt);
      _mm512_mask_storeu_pd(fl + c, in, _mm512_mask_blend_pd(mark, zero, one));
      marked += __builtin_popcount(mark);
    }
    a.marked = marked;
  }
}

// A prefix Q of w - 3 columns (level q of a scan with state between pairs) whose later columns,
// from `first` to m - 1, fit two vectors (at most sixteen): lane j stands for column first + j.
// Lrow, Dnext: the row of the directions that b takes, the values d of level q + 1.
struct LastThree {
  std::size_t M = 0, first = 0;
  const double *Dq = nullptr, *Vq = nullptr, *TTq = nullptr, *Sq = nullptr, *Kq = nullptr, *Kzq = nullptr,
               *Mgq = nullptr;
  double Kzz = 0, Mgz = 0, sse = 0, F = 0, rlim = 0;
  const double* r_limit = nullptr;
  double *Lrow = nullptr, *Dnext = nullptr;
  // Set for the first b left to the scan when its passes are formed: b's pivot and part of
  // L^{-1} X'z, and the number of passes.
  double piv = 0, y = 0;
  std::size_t n_pass = 0;
};
constexpr std::size_t kLastThreeColumns = 16;

// The pairs (a, c), a < c < n, of n <= 16 lanes in their order (a first): pair p is (a[p], c[p]),
// and those with a at least j are the pairs from `from[j]` on. One list for each n.
struct LanePairs {
  std::size_t count = 0;
  std::array<std::size_t, kLastThreeColumns + 1> from{};
  static constexpr std::size_t kMost = kLastThreeColumns * (kLastThreeColumns - 1) / 2;
  alignas(64) std::array<std::int64_t, kMost> a{}, c{};
};
const LanePairs& lane_pairs(std::size_t n) {
  static const auto lists = [] {
    std::array<LanePairs, kLastThreeColumns + 1> all{};
    for (std::size_t k = 0; k <= kLastThreeColumns; ++k) {
      LanePairs& l = all[k];
      for (std::size_t a = 0; a < k; ++a) {
        l.from[a] = l.count;
        for (std::size_t c = a + 1; c < k; ++c, ++l.count) {
          l.a[l.count] = static_cast<std::int64_t>(a);
          l.c[l.count] = static_cast<std::int64_t>(c);
        }
      }
      for (std::size_t a = k; a <= kLastThreeColumns; ++a) l.from[a] = l.count;
    }
    return all;
  }();
  return lists[n];
}

// Lane j of the NV vectors t (j < 8 NV), for each lane of idx.
template <std::size_t NV>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512d lanes_of(const __m512d* t, __m512i idx) {
  if constexpr (NV == 1)
    return _mm512_maskz_permutexvar_pd(0xff, idx, t[0]);
  else
    return _mm512_maskz_permutex2var_pd(0xff, t[0], idx, t[1]);
}

// The subsets Q + b + a + c for b from b_begin to b_end - 1, in their order, as the scan would
// meet them: the extension of Q by b and the passes of the batch of every a after b, in one
// routine and in registers (NV vectors of eight columns), every value by the same operations in
// the same order as in the scan's extension and in last_levels_pairs_avx512 (the same marks, bit
// for bit). The pivots of all b are formed together, and those of all a after one b. Returns the
// first b whose subsets are not all settled by the pass (b_end when there is none). When a pass
// marks some of its subsets, the batch of b is left as the scan's extension and passes would
// leave it for the closer looks (b's row of the directions, level q + 1's d, the passes and
// their rows: T.n_pass of them); when a pivot is too small, nothing is (T.n_pass 0; the scan
// goes the usual way).
template <std::size_t NV>
[[gnu::target("avx512f")]] std::size_t last_three_settled_v(const LastLevel& L, LastThree& T, std::size_t b_begin,
                                                            std::size_t b_end) {
  constexpr std::size_t NL = 8 * NV;
  const std::size_t M = T.M, first = T.first, n = M - first;
  const unsigned all = (1u << n) - 1;
  auto part = [](unsigned mask, std::size_t h) { return static_cast<__mmask8>(mask >> (8 * h)); };
  const PairsScale512 X(L);
  const __m512d one = X.S.one, two = X.S.two, zero = X.zero, floor = X.S.floor;
  __m512d Dv[NV], Vv[NV], TTv[NV], Kzv[NV], Mgv[NV], rl2v[NV];
  alignas(64) double b_piv[NL], b_inv[NL], b_y[NL], b_sse[NL], b_F[NL], b_gz[NL], b_Kzz[NL], b_Mgz[NL];
  alignas(64) double TTc[NL], Kzc[NL], Mgc[NL];
  unsigned ok_b = 0;
  // The entries (a, c) of the state at level q of the pairs of lanes, in the pairs' order (the
  // passes of every b after b's extension).
  const LanePairs& pairs = lane_pairs(n);
  alignas(64) double S_ac[LanePairs::kMost], K_ac[LanePairs::kMost];
  for (std::size_t p = 0; p < pairs.count; ++p) {
    const std::size_t at =
        (first + static_cast<std::size_t>(pairs.a[p])) * M + first + static_cast<std::size_t>(pairs.c[p]);
    S_ac[p] = T.Sq[at];
    K_ac[p] = T.Kq[at];
  }
  // Every b at once: its pivot, z's part, the prefix Q + b's fit error, trace, z's coefficients.
  for (std::size_t h = 0; h < NV; ++h) {
    const __mmask8 in = part(all, h);
    const std::size_t o = first + 8 * h;
    Dv[h] = _mm512_maskz_loadu_pd(in, T.Dq + o);
    Vv[h] = _mm512_maskz_loadu_pd(in, T.Vq + o);
    TTv[h] = _mm512_maskz_loadu_pd(in, T.TTq + o);
    Kzv[h] = _mm512_maskz_loadu_pd(in, T.Kzq + o);
    Mgv[h] = _mm512_maskz_loadu_pd(in, T.Mgq + o);
    rl2v[h] = _mm512_maskz_loadu_pd(in, L.rlim2 + o);
    _mm512_store_pd(TTc + 8 * h, TTv[h]);
    _mm512_store_pd(Kzc + 8 * h, Kzv[h]);
    _mm512_store_pd(Mgc + 8 * h, Mgv[h]);
    ok_b |= static_cast<unsigned>(_mm512_cmp_pd_mask(Dv[h], floor, _CMP_GT_OQ)) << (8 * h);
    const __m512d piv = _mm512_maskz_sqrt_pd(in, Dv[h]);
    const __m512d inv = _mm512_div_pd(one, piv);
    const __m512d y = _mm512_mul_pd(Vv[h], inv);
    const __m512d gz = _mm512_mul_pd(y, inv);
    const __m512d uz = _mm512_sub_pd(
        _mm512_set1_pd(T.Kzz), _mm512_mul_pd(gz, _mm512_sub_pd(_mm512_mul_pd(two, Kzv[h]), _mm512_mul_pd(gz, TTv[h]))));
    _mm512_store_pd(b_piv + 8 * h, piv);
    _mm512_store_pd(b_inv + 8 * h, inv);
    _mm512_store_pd(b_y + 8 * h, y);
    _mm512_store_pd(b_gz + 8 * h, gz);
    _mm512_store_pd(b_sse + 8 * h, _mm512_sub_pd(_mm512_set1_pd(T.sse), _mm512_mul_pd(y, y)));
    _mm512_store_pd(b_F + 8 * h, _mm512_add_pd(_mm512_set1_pd(T.F), _mm512_div_pd(_mm512_add_pd(one, TTv[h]), Dv[h])));
    _mm512_store_pd(b_Kzz + 8 * h, _mm512_add_pd(positive_part(uz, zero), _mm512_mul_pd(gz, gz)));
    _mm512_store_pd(b_Mgz + 8 * h, _mm512_add_pd(_mm512_set1_pd(T.Mgz),
                                                 _mm512_mul_pd(_mm512_abs_pd(gz), _mm512_add_pd(Mgv[h], one))));
  }
  // The subsets of b: 0 when the passes mark none, 1 when one does (Fill false: at the first
  // mark), 2 when a pivot is too small; with Fill, the batch for the closer looks.
  auto group = [&]<bool Fill>(std::size_t b) __attribute__((target("avx512f"), always_inline)) {
    const std::size_t jb = b - first;
    // The extension by b, for the columns after it (lanes after jb).
    const unsigned after_b = all & ~((2u << jb) - 1);
    const __m512d inv_piv = _mm512_set1_pd(b_inv[jb]), y = _mm512_set1_pd(b_y[jb]);
    const __m512d Kaa = _mm512_set1_pd(TTc[jb]), KzA = _mm512_set1_pd(Kzc[jb]), ma1 = _mm512_set1_pd(Mgc[jb] + 1);
    const __m512d gz = _mm512_set1_pd(b_gz[jb]), Kaa1 = _mm512_set1_pd(TTc[jb] + 1);
    __m512d l[NV], Ka[NV], g[NV], Dn[NV], Vn[NV], TTn[NV], Kzn[NV], Mgn[NV];
    // Every a after b at once (those with a column after them): the figures of its pass.
    const unsigned as = after_b & ((1u << (n - 1)) - 1);
    alignas(64) double a_inv[NL], a_y[NL], a_sse0[NL], a_F0[NL], a_gz[NL], a_Kzz[NL], a_magz[NL];
    alignas(64) double l_s[NL], g_s[NL], Ka_s[NL], TTn_s[NL], Kzn_s[NL], Mgn_s[NL];
    // The same figures of each a as vectors (lane j for a = first + j): the passes without Fill
    // take them lane by lane.
    __m512d inv_v[NV], y_v[NV], gz_v[NV], sse0_v[NV], F0_v[NV], Kzz_v[NV], magz_v[NV], rl0_v[NV], TTn1_v[NV],
        Mgn1_v[NV];
    const __m512d rlim_bv = _mm512_set1_pd(std::min(T.rlim, T.r_limit[b]));
    for (std::size_t h = 0; h < NV; ++h) {
      const __mmask8 in = part(after_b, h);
      const std::size_t o = first + 8 * h;
      l[h] = _mm512_mul_pd(_mm512_maskz_loadu_pd(in, T.Sq + b * M + o), inv_piv);
      Ka[h] = _mm512_maskz_loadu_pd(in, T.Kq + b * M + o);
      Dn[h] = _mm512_sub_pd(Dv[h], _mm512_mul_pd(l[h], l[h]));
      Vn[h] = _mm512_sub_pd(Vv[h], _mm512_mul_pd(l[h], y));
      g[h] = _mm512_mul_pd(l[h], inv_piv);
      const __m512d u2 =
          _mm512_sub_pd(TTv[h], _mm512_mul_pd(g[h], _mm512_sub_pd(_mm512_mul_pd(two, Ka[h]), _mm512_mul_pd(g[h], Kaa))));
      TTn[h] = _mm512_add_pd(_mm512_mul_pd(g[h], g[h]), positive_part(u2, zero));
      Kzn[h] = _mm512_add_pd(_mm512_sub_pd(_mm512_sub_pd(Kzv[h], _mm512_mul_pd(g[h], KzA)), _mm512_mul_pd(gz, Ka[h])),
                             _mm512_mul_pd(_mm512_mul_pd(gz, g[h]), Kaa1));
      Mgn[h] = _mm512_add_pd(Mgv[h], _mm512_mul_pd(_mm512_abs_pd(g[h]), ma1));
      const __mmask8 ina = part(as, h);
      if ((ina & ~_mm512_cmp_pd_mask(Dn[h], floor, _CMP_GT_OQ)) != 0) return 2;
      const __m512d inv = _mm512_div_pd(one, _mm512_maskz_sqrt_pd(ina, Dn[h]));
      const __m512d ya = _mm512_mul_pd(Vn[h], inv);
      const __m512d gza = _mm512_mul_pd(ya, inv);
      const __m512d uz = _mm512_sub_pd(
          _mm512_set1_pd(b_Kzz[jb]),
          _mm512_mul_pd(gza, _mm512_sub_pd(_mm512_mul_pd(two, Kzn[h]), _mm512_mul_pd(gza, TTn[h]))));
      const std::size_t s = 8 * h;
      inv_v[h] = inv;
      y_v[h] = ya;
      gz_v[h] = gza;
      sse0_v[h] = _mm512_sub_pd(_mm512_set1_pd(b_sse[jb]), _mm512_mul_pd(ya, ya));
      F0_v[h] = _mm512_add_pd(_mm512_set1_pd(b_F[jb]), _mm512_div_pd(_mm512_add_pd(one, TTn[h]), Dn[h]));
      Kzz_v[h] = _mm512_add_pd(positive_part(uz, zero), _mm512_mul_pd(gza, gza));
      Mgn1_v[h] = _mm512_add_pd(Mgn[h], one);
      magz_v[h] = _mm512_add_pd(_mm512_set1_pd(b_Mgz[jb]), _mm512_mul_pd(_mm512_abs_pd(gza), Mgn1_v[h]));
      TTn1_v[h] = _mm512_add_pd(TTn[h], one);
      // (min(rlim_b, r) as std::min has it: r where r < rlim_b, else rlim_b.)
      const __m512d rl0 = _mm512_maskz_min_pd(ina, _mm512_maskz_loadu_pd(ina, T.r_limit + o), rlim_bv);
      rl0_v[h] = _mm512_mul_pd(rl0, rl0);
      _mm512_store_pd(a_inv + s, inv);
      _mm512_store_pd(a_y + s, ya);
      _mm512_store_pd(a_gz + s, gza);
      _mm512_store_pd(a_sse0 + s, sse0_v[h]);
      _mm512_store_pd(a_F0 + s, F0_v[h]);
      _mm512_store_pd(a_Kzz + s, Kzz_v[h]);
      _mm512_store_pd(a_magz + s, magz_v[h]);
      _mm512_store_pd(l_s + s, l[h]);
      _mm512_store_pd(g_s + s, g[h]);
      _mm512_store_pd(Ka_s + s, Ka[h]);
      _mm512_store_pd(TTn_s + s, TTn[h]);
      _mm512_store_pd(Kzn_s + s, Kzn[h]);
      _mm512_store_pd(Mgn_s + s, Mgn[h]);
    }
    const double rlim_b = std::min(T.rlim, T.r_limit[b]);
    if constexpr (!Fill) {
      // Whether any pass of b marks a subset: the subsets b + a + c eight a step whatever their
      // a (lane by lane the figures of a and of c, the same values by the same operations as in
      // the passes one a at a time below).
      const std::size_t p_end = pairs.count;
      for (std::size_t p = pairs.from[jb + 1]; p < p_end; p += 8) {
        const std::size_t left = p_end - p;
        const __mmask8 in = left >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << left) - 1);
        const __m512i ia = _mm512_maskz_loadu_epi64(in, pairs.a.data() + p);
        const __m512i ic = _mm512_maskz_loadu_epi64(in, pairs.c.data() + p);
        const PairsPass512 A{lanes_of<NV>(inv_v, ia),  lanes_of<NV>(y_v, ia),    lanes_of<NV>(sse0_v, ia),
                             lanes_of<NV>(F0_v, ia),   lanes_of<NV>(rl0_v, ia),  lanes_of<NV>(TTn, ia),
                             lanes_of<NV>(TTn1_v, ia), lanes_of<NV>(gz_v, ia),   lanes_of<NV>(Kzn, ia),
                             lanes_of<NV>(Kzz_v, ia),  lanes_of<NV>(magz_v, ia), lanes_of<NV>(Mgn1_v, ia)};
        const __m512d la = lanes_of<NV>(l, ia), ga = lanes_of<NV>(g, ia), kab = lanes_of<NV>(Ka, ia);
        const __m512d lc = lanes_of<NV>(l, ic), gc = lanes_of<NV>(g, ic), kbc = lanes_of<NV>(Ka, ic);
        const __m512d Sac = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, S_ac + p), _mm512_mul_pd(la, lc));
        const __m512d Kac = _mm512_add_pd(
            _mm512_sub_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(in, K_ac + p), _mm512_mul_pd(ga, kbc)),
                          _mm512_mul_pd(gc, kab)),
            _mm512_mul_pd(_mm512_mul_pd(ga, gc), Kaa1));
        __m512d d, v, tt;
        if (pairs_step(X, A, in, Sac, Kac, lanes_of<NV>(Dn, ic), lanes_of<NV>(Vn, ic), lanes_of<NV>(TTn, ic),
                       lanes_of<NV>(Kzn, ic), lanes_of<NV>(Mgn, ic), lanes_of<NV>(rl2v, ic), d, v, tt) != 0)
          return 1;
      }
      return 0;
    }
    // The pass of each a: its entries of the state at level q + 1 (the extension's pairs) and
    // its subsets.
    std::size_t i = 0;
    for (unsigned rest = as; rest != 0; rest &= rest - 1, ++i) {
      const auto ja = static_cast<std::size_t>(std::countr_zero(rest));
      const std::size_t a = first + ja;
      const unsigned after_a = all & ~((2u << ja) - 1);
      const double rlim0 = std::min(rlim_b, T.r_limit[a]);
      const PairsPass512 A{_mm512_set1_pd(a_inv[ja]),   _mm512_set1_pd(a_y[ja]),    _mm512_set1_pd(a_sse0[ja]),
                           _mm512_set1_pd(a_F0[ja]),    _mm512_set1_pd(rlim0 * rlim0), _mm512_set1_pd(TTn_s[ja]),
                           _mm512_set1_pd(TTn_s[ja] + 1), _mm512_set1_pd(a_gz[ja]), _mm512_set1_pd(Kzn_s[ja]),
                           _mm512_set1_pd(a_Kzz[ja]),   _mm512_set1_pd(a_magz[ja]), _mm512_set1_pd(Mgn_s[ja] + 1)};
      const __m512d la = _mm512_set1_pd(l_s[ja]), ga = _mm512_set1_pd(g_s[ja]), kab = _mm512_set1_pd(Ka_s[ja]);
      int marked = 0;
      for (std::size_t h = ja / 8; h < NV; ++h) {
        const __mmask8 in = part(after_a, h);
        const std::size_t o = first + 8 * h;
        const __m512d Sac = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, T.Sq + a * M + o), _mm512_mul_pd(la, l[h]));
        const __m512d Kac = _mm512_add_pd(
            _mm512_sub_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(in, T.Kq + a * M + o), _mm512_mul_pd(ga, Ka[h])),
                          _mm512_mul_pd(g[h], kab)),
            _mm512_mul_pd(_mm512_mul_pd(ga, g[h]), Kaa1));
        __m512d d, v, tt;
        const __mmask8 mark = pairs_step(X, A, in, Sac, Kac, Dn[h], Vn[h], TTn[h], Kzn[h], Mgn[h], rl2v[h], d, v, tt);
        if constexpr (!Fill) {
          if (mark != 0) return 1;
        } else {
          _mm512_mask_storeu_pd(L.Dn_rows + i * M + o, in, d);
          _mm512_mask_storeu_pd(L.Vn_rows + i * M + o, in, v);
          _mm512_mask_storeu_pd(L.TTn_rows + i * M + o, in, tt);
          _mm512_mask_storeu_pd(L.flag_rows + i * M + o, in, _mm512_mask_blend_pd(mark, zero, one));
          marked += __builtin_popcount(mark);
        }
      }
      if constexpr (Fill) {
        Pass& p = L.pass[i];
        p.A = a;
        p.bad = false;
        p.marked = marked;
        p.inv_piv = a_inv[ja];
        p.y = a_y[ja];
        p.sse0 = a_sse0[ja];
        p.F0 = a_F0[ja];
        p.rlim0 = rlim0;
      }
    }
    if constexpr (Fill) {
      T.n_pass = i;
      T.piv = b_piv[jb];
      T.y = b_y[jb];
      for (std::size_t h = 0; h < NV; ++h) {
        _mm512_mask_storeu_pd(T.Dnext + first + 8 * h, part(after_b, h), Dn[h]);
        _mm512_mask_storeu_pd(T.Lrow + first + 8 * h, part(after_b, h), l[h]);
      }
    }
    return 0;
  };
  T.n_pass = 0;
  for (std::size_t b = b_begin; b < b_end; ++b) {
    if (((ok_b >> (b - first)) & 1) == 0) return b;
    const int settled = group.template operator()<false>(b);
    if (settled == 1) group.template operator()<true>(b);
    if (settled != 0) return b;
  }
  return b_end;
}

// A scan's extension of level Q by column a with state between pairs (see scan's extend): the
// figures of each column c after a at level Q + 1 and the state of each pair (c, e) after a.
// Sq, Kq: the state at level Q (Sq the Gram matrix at level 0); Dq .. Mg: the columns' figures
// at level Q; the outputs at level Q + 1, with a's row of the directions (Lq) and each column's
// coefficient on a (gam).
struct ExtendPairs {
  std::size_t M = 0, A = 0;
  const double *Sq = nullptr, *Kq = nullptr, *Dq = nullptr, *Vq = nullptr, *TTq = nullptr, *Kz = nullptr,
               *Mg = nullptr;
  double *Lq = nullptr, *Dn = nullptr, *Vn = nullptr, *gam = nullptr, *TTn = nullptr, *Kzn = nullptr,
         *Mgn = nullptr, *Sn = nullptr, *Kn = nullptr;
  double inv_piv = 0, y = 0, gz = 0;
};

// The extension eight columns a step with AVX-512 (the columns past the end masked off), each
// value by the same operations in the same order as in the scan's extend, so the same.
[[gnu::target("avx512f")]] void extend_pairs_avx512(const ExtendPairs& e) {
  const std::size_t M = e.M, A = e.A, c0 = A + 1;
  const double* Sa = e.Sq + A * M;
  const double* Ka = e.Kq + A * M;
  const double Kaa_s = e.TTq[A];
  const __m512d inv_piv = _mm512_set1_pd(e.inv_piv), y = _mm512_set1_pd(e.y), gz = _mm512_set1_pd(e.gz);
  const __m512d Kaa = _mm512_set1_pd(Kaa_s), Kaa1 = _mm512_set1_pd(Kaa_s + 1), KzA = _mm512_set1_pd(e.Kz[A]);
  const __m512d ma1 = _mm512_set1_pd(e.Mg[A] + 1), two = _mm512_set1_pd(2.0), zero = _mm512_setzero_pd();
  auto mask = [M](std::size_t c) {
    const std::size_t left = M - c;
    return left >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << left) - 1);
  };
  for (std::size_t c = c0; c < M; c += 8) {
    const __mmask8 in = mask(c);
    const __m512d ka = _mm512_maskz_loadu_pd(in, Ka + c);
    const __m512d l = _mm512_mul_pd(_mm512_maskz_loadu_pd(in, Sa + c), inv_piv);
    _mm512_mask_storeu_pd(e.Lq + c, in, l);
    _mm512_mask_storeu_pd(e.Dn + c, in, _mm512_sub_pd(_mm512_maskz_loadu_pd(in, e.Dq + c), _mm512_mul_pd(l, l)));
    _mm512_mask_storeu_pd(e.Vn + c, in, _mm512_sub_pd(_mm512_maskz_loadu_pd(in, e.Vq + c), _mm512_mul_pd(l, y)));
    const __m512d g = _mm512_mul_pd(l, inv_piv);
    _mm512_mask_storeu_pd(e.gam + c, in, g);
    const __m512d u2 = _mm512_sub_pd(_mm512_maskz_loadu_pd(in, e.TTq + c),
                                     _mm512_mul_pd(g, _mm512_sub_pd(_mm512_mul_pd(two, ka), _mm512_mul_pd(g, Kaa))));
    _mm512_mask_storeu_pd(e.TTn + c, in, _mm512_add_pd(_mm512_mul_pd(g, g), positive_part(u2, zero)));
    const __m512d kz = _mm512_add_pd(
        _mm512_sub_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(in, e.Kz + c), _mm512_mul_pd(g, KzA)), _mm512_mul_pd(gz, ka)),
        _mm512_mul_pd(_mm512_mul_pd(gz, g), Kaa1));
    _mm512_mask_storeu_pd(e.Kzn + c, in, kz);
    _mm512_mask_storeu_pd(e.Mgn + c, in,
                          _mm512_add_pd(_mm512_maskz_loadu_pd(in, e.Mg + c), _mm512_mul_pd(_mm512_abs_pd(g), ma1)));
  }
  for (std::size_t c = c0; c + 1 < M; ++c) {
    const __m512d lc = _mm512_set1_pd(e.Lq[c]), gc = _mm512_set1_pd(e.gam[c]), kac = _mm512_set1_pd(Ka[c]);
    const double* Sc = e.Sq + c * M;
    const double* Kc = e.Kq + c * M;
    double* Snc = e.Sn + c * M;
    double* Knc = e.Kn + c * M;
    for (std::size_t f = c + 1; f < M; f += 8) {
      const __mmask8 in = mask(f);
      const __m512d lf = _mm512_maskz_loadu_pd(in, e.Lq + f), gf = _mm512_maskz_loadu_pd(in, e.gam + f);
      _mm512_mask_storeu_pd(Snc + f, in, _mm512_sub_pd(_mm512_maskz_loadu_pd(in, Sc + f), _mm512_mul_pd(lc, lf)));
      const __m512d k = _mm512_add_pd(
          _mm512_sub_pd(_mm512_sub_pd(_mm512_maskz_loadu_pd(in, Kc + f), _mm512_mul_pd(gc, _mm512_maskz_loadu_pd(in, Ka + f))),
                        _mm512_mul_pd(gf, kac)),
          _mm512_mul_pd(_mm512_mul_pd(gc, gf), Kaa1));
      _mm512_mask_storeu_pd(Knc + f, in, k);
    }
  }
}

// last_three_settled_v for the number of columns after Q.
std::size_t last_three_settled(const LastLevel& L, LastThree& T, std::size_t b_begin, std::size_t b_end) {
  return T.M - T.first <= 8 ? last_three_settled_v<1>(L, T, b_begin, b_end) : last_three_settled_v<2>(L, T, b_begin, b_end);
}
#endif


// The passes of a batch one after the other.
template <int NQ, bool Rows>
[[gnu::always_inline]] inline void last_levels_q(const LastLevel& batch, std::size_t q) {
  LastLevel L = batch;
  for (std::size_t i = 0; i < batch.n_pass; ++i) {
    Pass& a = batch.pass[i];
    if (a.bad) continue;
    L.Ga = batch.G + a.A * batch.M;
    L.lat = batch.Lt + a.A;
    L.ta = batch.Tq + a.A;
    L.inv_piv = a.inv_piv;
    L.y = a.y;
    L.sse0 = a.sse0;
    L.F0 = a.F0;
    L.rlim0_2 = a.rlim0 * a.rlim0;
    L.Dn = batch.Dn_rows + i * batch.M;
    L.Vn = batch.Vn_rows + i * batch.M;
    L.TTn = batch.TTn_rows + i * batch.M;
    L.flag = batch.flag_rows + i * batch.M;
    L.at = &a;
    a.marked = last_level_q<NQ, Rows>(L, q, a.c_begin, a.c_end);
  }
}

// Compiled also for AVX2 (four columns a step), chosen when the processor has it. AVX2 alone has
// no fused multiply-add, so every value is rounded as in the plain build.
template <bool Rows>
[[gnu::always_inline]] inline void last_levels_plain_rows(const LastLevel& L, std::size_t q) {
  switch (q) {
    case 0: return last_levels_q<0, Rows>(L, q);
    case 1: return last_levels_q<1, Rows>(L, q);
    case 2: return last_levels_q<2, Rows>(L, q);
    case 3: return last_levels_q<3, Rows>(L, q);
    case 4: return last_levels_q<4, Rows>(L, q);
    case 5: return last_levels_q<5, Rows>(L, q);
    case 6: return last_levels_q<6, Rows>(L, q);
    default: return last_levels_q<-1, Rows>(L, q);
  }
}

[[gnu::target_clones("avx2", "default")]] void last_levels_plain(const LastLevel& L, std::size_t q) {
  return L.rows.on ? last_levels_plain_rows<true>(L, q) : last_levels_plain_rows<false>(L, q);
}

// The widest form the processor runs.
using LastLevelPass = void (*)(const LastLevel&, std::size_t);
LastLevelPass pick_last_level() {
#ifdef TRV_LAST_LEVEL_AVX512
  __builtin_cpu_init();  // this runs among the static constructors
  if (__builtin_cpu_supports("avx512f")) return last_levels_avx512;
#endif
  return last_levels_plain;
}
const LastLevelPass last_level_widest = pick_last_level();
LastLevelPass pick_last_level_pairs() {
#ifdef TRV_LAST_LEVEL_AVX512
  if (__builtin_cpu_supports("avx512f")) return last_levels_pairs_avx512;
#endif
  return last_levels_pairs;
}
const LastLevelPass last_level_pairs_widest = pick_last_level_pairs();
#ifdef TRV_LAST_LEVEL_AVX512
// Whether the scan takes the last three positions in one routine where it can (last_three_settled).
const bool last_three_runs = __builtin_cpu_supports("avx512f");
#endif

// n values of work space that are written before they are read, so not filled first (a scan
// forms its arrays afresh for every chunk, thousands of times in an enumeration).
class WorkValues {
 public:
  explicit WorkValues(std::size_t n) : v_(n == 0 ? nullptr : new double[n]), n_(n) {}
  double* data() { return v_.get(); }
  double& operator[](std::size_t i) { return v_[i]; }
  std::size_t size() const { return n_; }

 private:
  std::unique_ptr<double[]> v_;
  std::size_t n_;
};

// Makes v hold at least n values (work space: what it held stays, nothing is filled).
template <class T>
void grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

// The subsets a batch of passes marked, under the largest error: for all of them at once (each
// loop runs over the subsets, so it is vector code), z's coefficients on each and whether the
// first row of the scan's order settles it, by the bounds of LargestError at that row, with the
// pass's own test of the chain's fit check (the smallest margin; the check of BoundScale passes
// whenever this one does). A subset not settled here goes through LargestError, with the
// coefficients found here.
class LargestBatch {
 public:
  // The batch's prefix Q (positions lead[0..q)) and its level figures: the prefix directions
  // (row t at Lt + t m), the columns' coefficients on Q (t_i at Tq + i m), z's on Q (bq). Row i of
  // Dl, Vl, TTl and flag is what pass i left.
  struct Level {
    const std::size_t* lead;
    const double *Lt, *Tq, *bq, *Dl, *Vl, *TTl, *flag;
  };

  // Rows looked at (at most the size of the smallest subset enumerated here).
  static constexpr std::size_t kRows = 2;

  // The marked subsets of passes[0..n) in scan order; T the threshold; h the rows to look at.
  void settle(const Problem& P, const BoundScale& scale, const Level& lv, const Pass* passes, std::size_t n,
              const std::uint32_t* h, double T) {
    const auto W = static_cast<std::size_t>(P.w), M = static_cast<std::size_t>(P.m), Q = W - 2;
    // The subsets, and per pass what its subsets share.
    pi_.clear();
    pc_.clear();
    const std::size_t stride = W;  // per-pass rows of the tables below
    // (Only the rows of passes with marked subsets are written, and only those are read.)
    grow(pass_, n * kPassFigures);
    for (auto* t : {&lat_, &ta_, &bp_, &gqa_}) grow(*t, n * stride);
    const double* xh[kRows];
    for (std::size_t r = 0; r < kRows; ++r) xh[r] = P.lr->Xp.data() + static_cast<std::size_t>(h[r]) * M;
    for (std::size_t i = 0; i < n; ++i) {
      const Pass& a = passes[i];
      if (a.bad || a.marked == 0) continue;
      const std::size_t A = a.A;
      double* f = pass_.data() + i * kPassFigures;
      f[kInvPiv] = a.inv_piv;
      f[kSse0] = a.sse0;
      f[kF0] = a.F0;
      f[kRlim2] = a.rlim0 * a.rlim0;
      f[kGA] = P.g[A];
      f[kGAA] = P.Gdiag[A];
      f[kInA] = P.lr->inv_norm[A];
      for (std::size_t r = 0; r < kRows; ++r) f[kXA + r] = xh[r][A];
      f[kCmA] = P.lr->colmax[A];
      f[kUmA] = P.lr->unit_max[A];
      const double coef = a.y * a.inv_piv;
      for (std::size_t t = 0; t < Q; ++t) {
        lat_[i * stride + t] = lv.Lt[t * M + A];
        ta_[i * stride + t] = lv.Tq[t * M + A];
        bp_[i * stride + t] = lv.bq[t] - coef * lv.Tq[t * M + A];
        gqa_[i * stride + t] = P.G[lv.lead[t] * M + A];
      }
      bp_[i * stride + Q] = coef;
      const double* fl = lv.flag + i * M;
      for (std::size_t c = a.c_begin; c < a.c_end; ++c)
        if (fl[c] != 0) {
          pi_.push_back(static_cast<std::uint32_t>(i));
          pc_.push_back(static_cast<std::uint32_t>(c));
        }
    }
    np_ = pi_.size();
    const std::size_t N = np_;
    grow(E_, W * N);
    grow(GC_, Q * N);
    for (auto* v : {&d_, &v_, &tt_, &l_, &gac_, &bc_, &s_, &res_, &sum_, &terms_}) grow(*v, N);
    grow(val_, kRows * N);
    grow(settled_, N);
    if (N == 0) return;
    compute(P, scale, lv, passes, h, T);
  }

  // The marked subsets of the batch, in scan order: whether subset p was settled, and z's
  // coefficients on it (W values into est).
  bool settled(std::size_t p) const { return settled_[p] != 0; }
  void estimate(std::size_t p, std::size_t W, double* est) const {
    for (std::size_t t = 0; t < W; ++t) est[t] = E_[t * np_ + p];
  }

 private:
  // A pass's figures, at these places of its row.
  enum : std::size_t { kInvPiv, kSse0, kF0, kRlim2, kGA, kGAA, kInA, kCmA, kUmA, kXA, kPassFigures = kXA + kRows };

  // The loops of settle over the subsets (also compiled for the wider vector units, whose
  // gathers they use).
  [[gnu::target_clones("avx512f", "avx2", "default")]] void compute(const Problem& P, const BoundScale& scale,
                                                                   const Level& lv, const Pass* passes,
                                                                   const std::uint32_t* h, double T) {
    const auto W = static_cast<std::size_t>(P.w), M = static_cast<std::size_t>(P.m), Q = W - 2;
    const std::size_t stride = W, N = np_;
    const double* xh[kRows];
    for (std::size_t r = 0; r < kRows; ++r) xh[r] = P.lr->Xp.data() + static_cast<std::size_t>(h[r]) * M;
    const std::uint32_t* pi = pi_.data();
    const std::uint32_t* pc = pc_.data();
    const double* G = P.G.data();
    const double* pf = pass_.data();
    double *d = d_.data(), *v = v_.data(), *tt = tt_.data(), *l = l_.data(), *gac = gac_.data(), *bc = bc_.data();
    double *sv = s_.data(), *res = res_.data(), *sum = sum_.data(), *val = val_.data(), *terms = terms_.data();
    double* E = E_.data();
    double* GC = GC_.data();
    for (std::size_t p = 0; p < N; ++p) {
      const std::size_t i = pi[p], c = pc[p];
      d[p] = lv.Dl[i * M + c];
      v[p] = lv.Vl[i * M + c];
      tt[p] = lv.TTl[i * M + c];
      gac[p] = G[passes[i].A * M + c];
    }
    // c's coordinate on a's direction, as the pass found it; c's coefficient on a and z's on c.
    for (std::size_t p = 0; p < N; ++p) l[p] = gac[p];
    for (std::size_t t = 0; t < Q; ++t) {
      const double* Ltt = lv.Lt + t * M;
      const double* lat = lat_.data() + t;
      for (std::size_t p = 0; p < N; ++p) l[p] -= lat[pi[p] * stride] * Ltt[pc[p]];
    }
    for (std::size_t p = 0; p < N; ++p) {
      const double ip = pf[pi[p] * kPassFigures + kInvPiv];
      l[p] = l[p] * ip * ip;  // gamma
      bc[p] = v[p] / d[p];
    }
    // z's coefficients on Q + a + c: c's coefficients on Q + a (gamma on a, t_c - gamma t_a on
    // Q) move those on Q + a.
    for (std::size_t t = 0; t < Q; ++t) {
      const double* Tt = lv.Tq + t * M;
      const double* ta = ta_.data() + t;
      const double* bp = bp_.data() + t;
      double* Et = E + t * N;
      for (std::size_t p = 0; p < N; ++p)
        Et[p] = bp[pi[p] * stride] - bc[p] * (Tt[pc[p]] - l[p] * ta[pi[p] * stride]);
    }
    {
      double* EQ = E + Q * N;
      double* Ec = E + (Q + 1) * N;
      const double* bp = bp_.data() + Q;
      for (std::size_t p = 0; p < N; ++p) {
        EQ[p] = bp[pi[p] * stride] - bc[p] * l[p];
        Ec[p] = bc[p];
      }
    }
    for (std::size_t t = 0; t < Q; ++t) {
      const double* Gt = G + lv.lead[t] * M;
      double* GCt = GC + t * N;
      for (std::size_t p = 0; p < N; ++p) GCt[p] = Gt[pc[p]];
    }
    // What the coefficients leave of the normal equations, row by row, in magnitude.
    const double* EQ = E + Q * N;
    const double* Ec = E + (Q + 1) * N;
    for (std::size_t p = 0; p < N; ++p) res[p] = 0;
    for (std::size_t j = 0; j < Q; ++j) {
      const std::size_t pj = lv.lead[j];
      const double gj = P.g[pj];
      const double* gqa = gqa_.data() + j;
      const double* GCj = GC + j * N;
      for (std::size_t p = 0; p < N; ++p) sv[p] = gj - gqa[pi[p] * stride] * EQ[p] - GCj[p] * Ec[p];
      for (std::size_t t = 0; t < Q; ++t) {
        const double Gjt = G[pj * M + lv.lead[t]];
        const double* Et = E + t * N;
        for (std::size_t p = 0; p < N; ++p) sv[p] -= Gjt * Et[p];
      }
      for (std::size_t p = 0; p < N; ++p) res[p] += std::fabs(sv[p]);
    }
    for (std::size_t p = 0; p < N; ++p) {
      const double* f = pf + pi[p] * kPassFigures;
      sv[p] = f[kGA] - f[kGAA] * EQ[p] - gac[p] * Ec[p];
    }
    for (std::size_t t = 0; t < Q; ++t) {
      const double* gqa = gqa_.data() + t;
      const double* Et = E + t * N;
      for (std::size_t p = 0; p < N; ++p) sv[p] -= gqa[pi[p] * stride] * Et[p];
    }
    for (std::size_t p = 0; p < N; ++p) res[p] += std::fabs(sv[p]);
    for (std::size_t p = 0; p < N; ++p) sv[p] = P.g[pc[p]] - gac[p] * EQ[p] - P.Gdiag[pc[p]] * Ec[p];
    for (std::size_t t = 0; t < Q; ++t) {
      const double* GCt = GC + t * N;
      const double* Et = E + t * N;
      for (std::size_t p = 0; p < N; ++p) sv[p] -= GCt[p] * Et[p];
    }
    for (std::size_t p = 0; p < N; ++p) res[p] += std::fabs(sv[p]);
    // The model values at the rows, the sum of the terms' magnitudes, the coefficients'.
    const LargestRows& lr = *P.lr;
    double row_q = 0, left_q = 0;
    for (std::size_t p = 0; p < N; ++p) sum[p] = terms[p] = 0;
    for (std::size_t p = 0; p < kRows * N; ++p) val[p] = 0;
    for (std::size_t t = 0; t < Q; ++t) {
      const std::size_t pt = lv.lead[t];
      const double in = lr.inv_norm[pt], cm = lr.colmax[pt];
      row_q += lr.unit_max[pt];
      left_q += cm;
      const double* Et = E + t * N;
      for (std::size_t p = 0; p < N; ++p) {
        const double b = Et[p] * in;
        terms[p] += std::fabs(b) * cm;
        sum[p] += std::fabs(Et[p]);
      }
      for (std::size_t r = 0; r < kRows; ++r) {
        const double x = xh[r][pt];
        double* vr = val + r * N;
        for (std::size_t p = 0; p < N; ++p) vr[p] += Et[p] * in * x;
      }
    }
    for (std::size_t p = 0; p < N; ++p) {
      const double* f = pf + pi[p] * kPassFigures;
      const double b = EQ[p] * f[kInA];
      for (std::size_t r = 0; r < kRows; ++r) val[r * N + p] += b * f[kXA + r];
      terms[p] += std::fabs(b) * f[kCmA];
      sum[p] += std::fabs(EQ[p]);
    }
    for (std::size_t p = 0; p < N; ++p) {
      const std::size_t c = pc[p];
      const double b = Ec[p] * lr.inv_norm[c];
      for (std::size_t r = 0; r < kRows; ++r) val[r * N + p] += b * xh[r][c];
      terms[p] += std::fabs(b) * lr.colmax[c];
      sum[p] += std::fabs(Ec[p]);
    }
    // The bounds at row h (see LargestError and BoundScale).
    const double k = scale.k, round = scale.round, z_coef = scale.z_coef, kF_coef = scale.kF_coef;
    const double grow = scale.grow, zz2 = 2 * scale.zz, check2 = scale.check2, zn = scale.zn, rk = scale.root_k;
    const double eta_g = kSafety * kEps * z_coef, eta_G = kSafety * kEps * kF_coef / k;
    const double gamma = kSafety * kEps * (k + 2);
    const double margin_min = kCheckMargin * std::max(kCheckAbs, kCheckRel);
    const double margin_min2 = margin_min * margin_min;
    double zh[kRows], wh[kRows];
    for (std::size_t r = 0; r < kRows; ++r) {
      zh[r] = lr.zu[h[r]];
      wh[r] = lr.wu[h[r]];
    }
    const double z_max = lr.z_max;
    std::uint8_t* out = settled_.data();
    for (std::size_t p = 0; p < N; ++p) {
      const double* f = pf + pi[p] * kPassFigures;
      const std::size_t c = pc[p];
      const double inv = 1 / d[p];
      const double sse = f[kSse0] - v[p] * v[p] * inv, F = f[kF0] + (1 + tt[p]) * inv;
      const double kF = k * F;
      const double delta = round * (z_coef * (1 + 2 * std::sqrt(kF)) + kF_coef * F);
      const double hi_abs = (std::fabs(sse) + delta) * grow;
      const double R2 = zz2 * (1 + kF);
      const double rl2 = std::min(P.r_limit2[c], f[kRlim2]);
      const bool certified = (d[p] > kPivotFloor) & (R2 <= rl2) & (check2 * hi_abs * R2 <= margin_min2);
      const double moved = F * k * eta_G <= 0.125
                               ? 4 * F * (res[p] * (1 + 1e-9) + rk * gamma * (zn + sum[p]) + rk * eta_g * zn + k * eta_G * sum[p])
                               : kInf;
      const double Gd = res[p] * (1 + 1e-9) + rk * gamma * (zn + sum[p]) + 4 * rk * eta_g * zn +
                        2 * k * eta_G * (2 * sum[p] + moved);
      const double near = std::sqrt(2 * F) * Gd * (1 + 1e-9);  // as BoundScale::row_distance
      const double far = (row_q + f[kUmA] + lr.unit_max[c]) * moved;
      const double reach = near < far ? near : far;
      const double allow =
          (reach + P.negligible * (left_q + f[kCmA] + lr.colmax[c]) + 2 * gamma * (z_max + terms[p] + far)) * (1 + 1e-9);
      bool above = false;
      for (std::size_t r = 0; r < kRows; ++r)
        above |= wh[r] * (std::fabs(zh[r] - val[r * N + p]) - allow) * (1 - 1e-12) > T;
      out[p] = certified & above;
    }
  }

  std::size_t np_ = 0;
  std::vector<std::uint32_t> pi_, pc_;
  std::vector<double> pass_, lat_, ta_, bp_, gqa_, E_, GC_;
  std::vector<double> d_, v_, tt_, l_, gac_, bc_, s_, res_, sum_, val_, terms_;
  std::vector<std::uint8_t> settled_;
};

// A prefix Q (q columns) extended by column a without the state between pairs (see scan): the
// column lengths, products with z and coefficients of the columns after a on Q + a, from those on
// Q. The loops run over the columns, each value by the same operations in the same order whatever
// the width of the vector unit (no fused multiply-add), so the values are the same, bit for bit.
struct ExtendLevel {
  const double* Lt;  // the prefix directions, row t at Lt + t M (row q is written)
  const double* Ga;  // a's row of the Gram matrix
  const double* Dq;  // d, v of the columns at level q
  const double* Vq;
  const double* Tq;  // their coefficients on Q, t_i at Tq + i M
  double* Lq;        // row q of the directions
  double *Dn, *Vn, *TTn;
  double* Tn;  // the coefficients on Q + a, t_i at Tn + i M (t_q, gamma, among them)
  std::size_t M, A, q;
  double inv_piv, y;
};
[[gnu::target_clones("avx512f", "avx2", "default")]] void extend_level(const ExtendLevel& e) {
  const std::size_t M = e.M, A = e.A, q = e.q, c0 = A + 1;
  double* Lq = e.Lq;
  double* Dn = e.Dn;
  double* Vn = e.Vn;
  double* TTn = e.TTn;
  double* gam = e.Tn + q * M;
  const double *Ga = e.Ga, *Dq = e.Dq, *Vq = e.Vq;
  const double inv_piv = e.inv_piv, y = e.y;
  for (std::size_t c = c0; c < M; ++c) Lq[c] = Ga[c];
  for (std::size_t t = 0; t < q; ++t) {
    const double* Lp = e.Lt + t * M;
    const double lat = Lp[A];
    TRV_IVDEP
    for (std::size_t c = c0; c < M; ++c) Lq[c] -= lat * Lp[c];
  }
  TRV_IVDEP
  for (std::size_t c = c0; c < M; ++c) {
    const double l = Lq[c] * inv_piv, g = l * inv_piv;
    Lq[c] = l;
    Dn[c] = Dq[c] - l * l;
    Vn[c] = Vq[c] - l * y;
    gam[c] = g;
    TTn[c] = g * g;
  }
  // (The last level is never extended: the pass over the subsets adds its column.)
  for (std::size_t i = 0; i < q; ++i) {
    const double* Ti = e.Tq + i * M;
    double* Tn = e.Tn + i * M;
    const double ta = Ti[A];
    TRV_IVDEP
    for (std::size_t c = c0; c < M; ++c) {
      const double v = Ti[c] - gam[c] * ta;
      Tn[c] = v;
      TTn[c] += v * v;
    }
  }
}

// Under the largest error, the followed rows (see RowFollow) of the columns after a at level
// q + 1 from those at level q (row h at Xq + h M, its magnitudes at Mq + h M; level q + 1's after
// them), with gamma, the columns' coefficients on a. Values as extend_level's, bit for bit.
[[gnu::target_clones("avx512f", "avx2", "default")]] void extend_rows(double* Xq, double* Mq, const double* gam,
                                                                       std::size_t M, std::size_t A) {
  for (std::size_t h = 0; h < kPassRows; ++h) {
    const double* X = Xq + h * M;
    const double* Mg = Mq + h * M;
    double* Xn = Xq + (kPassRows + h) * M;
    double* Mn = Mq + (kPassRows + h) * M;
    const double xa = X[A], ma = Mg[A];
    TRV_IVDEP
    for (std::size_t c = A + 1; c < M; ++c) {
      Xn[c] = X[c] - gam[c] * xa;
      Mn[c] = Mg[c] + std::fabs(gam[c]) * ma;
    }
  }
}

// Scans the subsets of ranks [begin, end) in their order. The state is kept per prefix of the
// current subset: for a prefix Q of q columns (level q) and every column c after it, c's
// coordinates on Q's orthonormal directions (the rows of the Cholesky factor, shared by all
// levels), what is left of c's squared length once Q is projected out (d), of its product with
// z (v), and the coefficients of c regressed on Q (t) with their squared length. A prefix is
// extended by one column in O(q) per later column, and a subset, the last column added to a
// prefix, is scored in O(1): its fit error, and the trace of its inverse Gram matrix (its
// conditioning). The arrays run over the columns, so the loops over them vectorize.
//
// `published` holds the best upper bound each chunk of the block has found so far; this chunk
// (number `index`) publishes its own and starts from those of the chunks before it: a subset
// with a value above a bound found earlier in the sequence is never taken, whatever stops the
// enumeration in between. (Which subsets are handed over then depends on the timing of the
// threads; what the chain makes of them does not.)
// Whether a scan keeps state between pairs of later columns (see scan): for large subsets, where
// the prefixes are long and most have few later columns. (Not under the largest error, whose
// closer looks read the coefficients t.)
bool use_pairs(const Problem& P) { return !P.largest && P.w >= kPairsMinSize; }

void scan(const Store& s, const Problem& P, double best_metric, double upper, Chunk& out,
          std::atomic<double>* published, std::size_t index, Deadline& deadline) {
  for (std::size_t j = 0; j < index; ++j) upper = std::min(upper, published[j].load(std::memory_order_relaxed));
  const int w = P.w, m = P.m;
  const auto W = static_cast<std::size_t>(w), M = static_cast<std::size_t>(m);
  std::vector<int> comb(W), tail(W);
  // Lt[q * M + c]: column c's coordinate on the q-th prefix direction.
  std::vector<double> Lt(W * M, 0.0);
  // Per level q (0..w-1), per column: d, v and |t|^2; T[(q * W + i) * M + c]: t_i of column c.
  std::vector<double> D(W * M), V(W * M), TT(W * M, 0.0);
  // Large subsets (see use_pairs) keep, per level, state between pairs of later columns instead
  // of the coefficients t: Sp[(q M + c) M + e], for c < e, the entry (c, e) of the Gram matrix with
  // the prefix projected out, Kp alike the product of t_c and t_e (their squared lengths are TT),
  // so that extending a prefix costs each pair of later columns O(1), and scoring a subset O(1),
  // where the coefficients cost each later column O(q) for both. Level 0 of Sp is the Gram matrix
  // itself (not stored), of Kp zeros.
  const bool pairs = use_pairs(P);
#ifdef TRV_LAST_LEVEL_AVX512
  // (The narrow pass and group rules go the usual way.)
  const bool three = pairs && P.wide && !P.groups && last_three_runs && w >= 4;
#endif
  // (Level q + 1 of T is written by each extension for the columns after the one it adds, the
  // only ones read there.)
  WorkValues T(pairs ? 0 : W * W * M);
  std::vector<double> Sp(pairs ? W * M * M : 0), Kp(pairs ? W * M * M : 0, 0.0), gam_p(pairs ? M : 0);
  // With them, per level, the products of z's coefficient vector on the prefix with each later
  // column's (Kzp[q M + c]) and its squared length (Kzz_p[q]); and the magnitudes that bound the
  // rounding of all these products (Mgp[q M + c] for column c, Mgz[q] for z; see LastLevel).
  std::vector<double> Kzp(pairs ? W * M : 0, 0.0), Kzz_p(pairs ? W + 1 : 0, 0.0);
  std::vector<double> Mgp(pairs ? W * M : 0, 0.0), Mgz(pairs ? W + 1 : 0, 0.0);
  // Per column a of a batch at the last position but one (row i for the i-th a of the batch):
  // what the pass over the subsets Q + a + c leaves for each c (d, v, |t|^2, the mark of a
  // closer look).
  // (Each pass writes its row for all its columns before anything reads them.)
  WorkValues Dl(kBatch * M), Vl(kBatch * M), TTl(kBatch * M), flag(kBatch * M);
  std::vector<Pass> pass(kBatch);
  // Per level: the fit error of the prefix, the trace of its inverse Gram matrix,
  // its column lengths and its smallest check limit.
  std::vector<double> sse_q(W + 1), F_q(W + 1), norm_q(W + 1), rlim_q(W + 1);
  // Per level: the group key of the prefix.
  std::vector<std::uint64_t> key_q(W + 1, 0);
  // Per level: the pivot of the prefix column and its part of L^{-1} X'z. A subset's columns
  // and coefficients, and the work space of its QR factorization (closer looks only; the QR
  // with few used rows only).
  std::vector<double> piv_q(W), y_q(W), beta(W);
  std::vector<std::size_t> cols(W);
  std::unique_ptr<SubsetQr> qr = P.X.empty() ? nullptr : std::make_unique<SubsetQr>(P);
  // Under the largest error, per level: the coefficients of z on the prefix (Bz[q * W + i] on
  // its i-th column); a subset's.
  std::vector<double> Bz(P.largest ? W * W : 0), est(W);
  // Under the largest error, per level q and followed row h (see RowFollow): each column's value
  // at the row less its part on the prefix, XR[(q * H + h) * M + c], and its magnitude (XM); the
  // prefix's residual at the row and its magnitude (rz, rzm at q * H + h).
  const std::size_t H = kPassRows;
  // (Level 0 is written whenever the prefix starts anew, level q + 1 by each extension for the
  // columns after the one it adds, the only ones read there.)
  WorkValues XR(P.largest ? W * H * M : 0), XM(XR.size());
  std::vector<double> rz(P.largest ? W * H : 0), rzm(rz.size());
  out.upper = upper;
  out.witness = Chunk::kNoWitness;
  out.handed = 0;
  out.skipped = 0;
  out.passed = 0;
  const double n_used = P.nu, k = w;
  const BoundScale scale(n_used, k, P.zz);

  double f_take = fit_threshold(s, P.size, P.ndata, std::min(best_metric, upper));
  double f_upper = fit_threshold(s, P.size, P.ndata, upper);
  // A subset may reach the tolerance stop when sqrt(lo) / ndata <= tol.
  const double f_stop = P.tol >= 0 ? P.tol * P.ndata * P.tol * P.ndata * (1 + 1e-12) : -1.0;
  const double round = scale.round, shrink = scale.shrink, grow = scale.grow, check2 = scale.check2;
  const double* Gdiag = P.Gdiag.data();

  // Subsets that may stop the enumeration, with the bound known before the first of them.
  // `skipped`: the subsets before `first` in the chunk that break a group rule.
  auto hand_over_stop = [&](std::uint64_t first, std::uint64_t count, std::uint64_t skipped) {
    out.handed += count;
    Handover* back = out.handover.empty() ? nullptr : &out.handover.back();
    if (back != nullptr && back->stop && back->first + back->count == first)
      back->count += static_cast<std::uint32_t>(count);
    else
      out.handover.push_back(Handover{first, out.upper, static_cast<std::uint32_t>(count), true, skipped});
  };
  // A subset that may only be taken, with the lower bound on its fit error.
  auto hand_over_take = [&](std::uint64_t r, double lo, std::uint64_t skipped) {
    ++out.handed;
    out.handover.push_back(Handover{r, lo, 1, false, skipped});
  };

  // Level 0: nothing projected out.
  for (std::size_t c = 0; c < M; ++c) {
    D[c] = Gdiag[c];
    V[c] = P.g[c];
  }
  sse_q[0] = P.zz;
  F_q[0] = 0;
  norm_q[0] = 0;
  rlim_q[0] = kInf;

  // Under the largest error, the followed rows at level q + 1 from those at level q: a = comb[q]'s
  // part (coef, z's coefficient on it) moves the residual, and the columns after a (by their
  // coefficients on a, which the extension of level q writes into level q + 1 of T: the state
  // between pairs is never kept under the largest error).
  auto follow_level = [&](std::size_t q, double coef) {
    const auto A = static_cast<std::size_t>(comb[q]);
    for (std::size_t h = 0; h < H; ++h) {
      rz[(q + 1) * H + h] = rz[q * H + h] - coef * XR[(q * H + h) * M + A];
      rzm[(q + 1) * H + h] = rzm[q * H + h] + std::fabs(coef) * XM[(q * H + h) * M + A];
    }
    extend_rows(XR.data() + q * H * M, XM.data() + q * H * M, T.data() + ((q + 1) * W + q) * M, M, A);
  };

  // Extends level q by column a = comb[q] into level q + 1; false when its pivot is too small.
  // Regressed on Q + a, column c has the coefficient gamma = l_c / sqrt(d_a) on a and t_c -
  // gamma t_a on Q; the trace of the inverse Gram matrix of Q + a is F(Q) + (1 + |t_a|^2) / d_a.
  auto extend = [&](int q) {
    const auto Q = static_cast<std::size_t>(q);
    const int a = comb[Q];
    const auto A = static_cast<std::size_t>(a);
    const double* Dq = D.data() + Q * M;
    const double* Vq = V.data() + Q * M;
    const double da = Dq[A];
    if (!(da > kPivotFloor)) return false;
    const double piv = std::sqrt(da), inv_piv = 1 / piv;
    const double y = Vq[A] * inv_piv;
    piv_q[Q] = piv;
    y_q[Q] = y;
    double* Lq = Lt.data() + Q * M;
    double* Dn = D.data() + (Q + 1) * M;
    double* Vn = V.data() + (Q + 1) * M;
    const std::size_t c0 = A + 1;
    const double* Sq = pairs ? (Q == 0 ? P.G.data() : Sp.data() + Q * M * M) : nullptr;
    double* TTn = TT.data() + (Q + 1) * M;
    double* gam = pairs ? gam_p.data() : T.data() + ((Q + 1) * W + Q) * M;
    if (pairs) {
      const double* Kq = Kp.data() + Q * M * M;
      const double* TTq = TT.data() + Q * M;
      double* Sn = Sp.data() + (Q + 1) * M * M;
      double* Kn = Kp.data() + (Q + 1) * M * M;
      const double* Ka = Kq + A * M;
      const double Kaa = TTq[A], Kaa1 = Kaa + 1;
      // Per column c after a, in one loop: its entry of a's row of the projected Gram matrix (the
      // same sums as the coefficients' route below), l, d, v, gamma; |t_c - gamma t_a|^2 (at least
      // 0) beside gamma^2; z's coefficients as a column's (gz on a); the magnitudes.
      const double* Sa = Sq + A * M;
      const double* Kz = Kzp.data() + Q * M;
      double* Kzn = Kzp.data() + (Q + 1) * M;
      const double gz = y * inv_piv, KzA = Kz[A];
      const double* Mg = Mgp.data() + Q * M;
      double* Mgn = Mgp.data() + (Q + 1) * M;
      const double ma = Mg[A];
      bool formed_pairs = false;
#ifdef TRV_LAST_LEVEL_AVX512
      // (The narrow pass goes the usual way.)
      if (P.wide && last_three_runs) {
        extend_pairs_avx512({.M = M, .A = A, .Sq = Sq, .Kq = Kq, .Dq = Dq, .Vq = Vq, .TTq = TTq, .Kz = Kz, .Mg = Mg,
                             .Lq = Lq, .Dn = Dn, .Vn = Vn, .gam = gam, .TTn = TTn, .Kzn = Kzn, .Mgn = Mgn, .Sn = Sn,
                             .Kn = Kn, .inv_piv = inv_piv, .y = y, .gz = gz});
        formed_pairs = true;
      }
#endif
      if (!formed_pairs) {
        TRV_IVDEP
        for (std::size_t c = c0; c < M; ++c) {
          const double l = Sa[c] * inv_piv;
          Lq[c] = l;
          Dn[c] = Dq[c] - l * l;
          Vn[c] = Vq[c] - l * y;
          const double g = l * inv_piv;
          gam[c] = g;
          const double u2 = TTq[c] - g * (2 * Ka[c] - g * Kaa);
          TTn[c] = g * g + (u2 > 0 ? u2 : 0.0);
          Kzn[c] = Kz[c] - g * KzA - gz * Ka[c] + gz * g * Kaa1;
          Mgn[c] = next_magnitude(Mg[c], g, ma);
        }
      }
      const double uz = Kzz_p[Q] - gz * (2 * KzA - gz * Kaa);
      Kzz_p[Q + 1] = (uz > 0 ? uz : 0.0) + gz * gz;
      Mgz[Q + 1] = next_magnitude(Mgz[Q], gz, ma);
      if (!formed_pairs) {
        for (std::size_t c = c0; c + 1 < M; ++c) {
          const double lc = Lq[c], gc = gam[c], kac = Ka[c];
          const double* Sc = Sq + c * M;
          const double* Kc = Kq + c * M;
          double* Snc = Sn + c * M;
          double* Knc = Kn + c * M;
          TRV_IVDEP
          for (std::size_t e = c + 1; e < M; ++e) {
            Snc[e] = Sc[e] - lc * Lq[e];
            Knc[e] = Kc[e] - gc * Ka[e] - gam[e] * kac + gc * gam[e] * Kaa1;
          }
        }
      }
    } else {
      const ExtendLevel e{Lt.data(),      P.G.data() + A * M, Dq, Vq, T.data() + Q * W * M, Lq, Dn, Vn, TTn,
                          T.data() + (Q + 1) * W * M, M, A, Q, inv_piv, y};
      extend_level(e);
    }
    if (P.largest) {
      // z's coefficient on a is v_a / d_a; a's coefficients on Q move the others.
      const double* bq = Bz.data() + Q * W;
      double* bn = Bz.data() + (Q + 1) * W;
      const double coef = y * inv_piv;
      for (std::size_t i = 0; i < Q; ++i) bn[i] = bq[i] - coef * T[(Q * W + i) * M + A];
      bn[Q] = coef;
      follow_level(Q, coef);
    }
    sse_q[Q + 1] = sse_q[Q] - y * y;
    F_q[Q + 1] = F_q[Q] + (1 + TT[Q * M + A]) / da;
    norm_q[Q + 1] = norm_q[Q] + P.norm[A];
    rlim_q[Q + 1] = std::min(rlim_q[Q], P.r_limit[A]);
    if (P.groups) key_q[Q + 1] = key_q[Q] + P.unit[static_cast<std::size_t>(P.cls[A])];
    return true;
  };

  // The pass over the subsets of a prefix: what does not change from prefix to prefix.
  LastLevel L;
  L.M = M;
  L.Lt = Lt.data();
  L.k = k;
  L.round = round;
  L.z_coef = scale.z_coef;
  L.kF_coef = scale.kF_coef;
  L.shrink = shrink;
  L.grow = grow;
  L.zz2 = P.zz * 2;
  L.check2 = check2;
  const double margin_min = kCheckMargin * std::max(kCheckAbs, kCheckRel);
  L.margin_min2 = margin_min * margin_min;
  // Under the largest error the pass's tests are on the sum of squared errors: it marks every
  // subset whose sum is too small to rule out a largest error at the thresholds, and none for
  // an upper bound (those come from the rows).
  auto pass_threshold = [&](double f) { return P.largest ? largest_error_floor(P, scale, f) : f; };
  std::uint64_t thresholds_version = 0;
  auto set_pass_thresholds = [&] {
    ++thresholds_version;
    L.take = pass_threshold(f_take);
    L.up = P.largest ? -kInf : f_upper;
    L.rows.T = std::max(f_stop, f_take);
  };
  L.stop = pass_threshold(f_stop);
  L.rlim2 = P.r_limit2.data();
  if (P.largest) L.rows = RowFollow(P, k, scale.z_coef, scale.kF_coef);
  set_pass_thresholds();
  LargestError largest_error(P);
  // The rows followed from level 0 on: the first ones of the scan's order of the rows as it
  // stands (a new first column of the prefix takes them anew, and so does a batch of passes
  // whose first rows in that order have changed; with fewer used rows, some twice).
  std::uint32_t followed[kPassRows] = {};
  auto follow_rows = [&] {
    for (std::size_t h = 0; h < H; ++h) {
      const std::uint32_t i = largest_error.rows()[h % P.lr->order.size()];
      followed[h] = i;
      L.rows.w[h] = P.lr->wu[i];
      const double* x = P.lr->Xp.data() + static_cast<std::size_t>(i) * M;
      double* X0 = XR.data() + h * M;
      double* M0 = XM.data() + h * M;
      for (std::size_t c = 0; c < M; ++c) {
        X0[c] = x[c] * P.lr->inv_norm[c];
        M0[c] = std::fabs(X0[c]);
      }
      rz[h] = P.lr->zu[i];
      rzm[h] = std::fabs(P.lr->zu[i]);
    }
  };
  // The scan's order of the rows moves the rows that settle subsets to the front as it goes: the
  // prefix comb[0..q) (its levels 0..q formed) follows its first rows again when they are no
  // longer those followed, its levels formed anew from level 0 by the same operations.
  auto follow_first_rows = [&](std::size_t q) {
    bool same = true;
    for (std::size_t h = 0; h < H; ++h) same = same && followed[h] == largest_error.rows()[h % P.lr->order.size()];
    if (same) return;
    follow_rows();
    for (std::size_t t = 0; t < q; ++t) follow_level(t, y_q[t] * (1 / piv_q[t]));
  };
  LargestBatch largest_batch;
  // A subset whose fit error is surely at most `hi` (and whose model the chain surely takes from
  // DGELS): its criterion value bounds those of the subsets after it.
  auto lower_upper = [&](double hi, std::uint64_t r) {
    const double metric_hi = model_metric(s, hi, P.size, P.ndata, s.modeler);
    if (metric_hi < out.upper) {
      out.upper = metric_hi;
      out.witness = r;
      published[index].store(metric_hi, std::memory_order_relaxed);
      f_upper = fit_threshold(s, P.size, P.ndata, out.upper);
      f_take = fit_threshold(s, P.size, P.ndata, std::min(best_metric, out.upper));
      set_pass_thresholds();
    }
  };
  L.eta_g = kSafety * kEps * scale.z_coef;
  L.eta_G = kSafety * kEps * scale.kF_coef / k;
  L.zn = scale.zn;
  L.zz = P.zz;
  L.root_k = scale.root_k;
  L.safety_eps = kSafety * kEps;
  L.sq_round = 2 * kSafety * kEps * (k + 2);
  L.G = P.G.data();
  L.Dn_rows = Dl.data();
  L.Vn_rows = Vl.data();
  L.TTn_rows = TTl.data();
  L.flag_rows = flag.data();
  const LastLevelPass last_levels = pairs ? (P.wide ? last_level_pairs_widest : last_levels_pairs)
                                          : P.wide ? last_level_widest : last_levels_plain;
  ScanFactor factor;
  factor.M = M;
  factor.q = W - 2;
  factor.G = P.G.data();
  factor.Lt = Lt.data();
  factor.comb = comb.data();
  factor.piv = piv_q.data();
  factor.y = y_q.data();

  unrank(P, out.begin, comb);
  std::uint64_t rank = out.begin;
  std::size_t lone_passes = 0;  // passes run alone for want of a bound (see below)
  // Per position q: the first column from which the subsets that continue the prefix
  // comb[0..q-1] are all settled by their bound (SettledFrom; m when none, or not looked at),
  // and the version of the thresholds it was found with (they only fall within a chunk).
  SettledFrom settled_from(W);
  std::vector<std::size_t> from(W, M);
  std::vector<std::uint64_t> from_version(W, 0);
  const bool prune = P.tail != nullptr;
  auto find_from = [&](std::size_t q) {
    from[q] = M;
    from_version[q] = thresholds_version;
    if (!prune || W - q < kSubtreeMinLeft) return;
    const std::size_t first = q == 0 ? 0 : static_cast<std::size_t>(comb[q - 1]) + 1;
    // A prefix with a block of as many columns as used rows or more leaves no fit error (or has
    // no full rank), so its bound settles nothing while some subset may still be taken or stop
    // the enumeration (thresholds at 0 or above): only blocks of fewer columns count then. With
    // few rows the subtrees those settle are too small to pay for the look (at 16 rows and 13
    // terms or more, none holds more than 105 subsets). Not looking only leaves the subsets to
    // the scan.
    std::size_t room = M - first;
    if (std::max(L.stop, L.take) >= 0) room = std::min(room, static_cast<std::size_t>(P.nu) - 1 - q);
    if (P.C(static_cast<int>(room), static_cast<int>(W - q)) < kSubtreeMinSubsets) return;
    from[q] = settled_from(P, scale, comb.data(), q, sse_q[q], rlim_q[q], L.stop, L.take);
  };
  // With comb[q] at or after from[q], the subsets from `rank` to the end of the subtree of
  // comb[0..q-1] are passed over: their number in the chunk, those that break a group rule
  // counted as skipped. 0 when they are scanned (with group rules, unless they are the whole
  // rest of the subtree, within the chunk, and can be counted cheaply).
  auto pass_over = [&](std::size_t q) -> std::uint64_t {
    auto v = static_cast<std::size_t>(comb[q]);
    if (v < from[q] && prune && from_version[q] != thresholds_version) find_from(q);
    if (v < from[q]) return 0;
    bool at_start = true;
    for (std::size_t t = q + 1; t < W && at_start; ++t) at_start = comb[t] == comb[t - 1] + 1;
    const std::uint64_t whole = P.C(static_cast<int>(M - v), static_cast<int>(W - q));
    std::uint64_t end;
    if (at_start) {
      end = rank + whole;
    } else {
      tail = comb;
      for (std::size_t t = q; t < W; ++t) tail[t] = m - w + static_cast<int>(t);
      end = rank_of(P, tail.data()) + 1;
    }
    if (P.groups) {
      std::uint64_t broken = 0;
      if (!at_start || end > out.end ||
          !broken_in_subtree(P, key_q[q], static_cast<int>(W - q), v, std::max<std::uint64_t>(64, whole / 4), broken)) {
        from[q] = M;
        return 0;
      }
      out.skipped += broken;
    }
    return std::min(end, out.end) - rank;
  };
  find_from(0);
  int level = 0;  // levels 0..level are valid for the current prefix
  const int last = w - 1;
  const bool owner = std::this_thread::get_id() == deadline.owner;
  std::uint64_t next_look = rank + deadline.every;
  while (rank < out.end) {
    if (out.handed > out.most_handed || deadline.abandoned.load(std::memory_order_relaxed)) {
      deadline.abandoned.store(true, std::memory_order_relaxed);
      out.cut = true;
      out.cut_at = rank;
      break;
    }
    if (rank >= next_look) {
      next_look = rank + deadline.every;
      if (deadline.passed(owner)) {
        out.cut = true;
        out.cut_at = rank;
        break;
      }
    }
    // Bring the prefix comb[0..w-3] up to date; a prefix with a pivot too small hands over
    // every subset that holds it. (The column at position w-2 is added in the passes below.)
    // The rest of the subtree of a prefix, from its column at `level` on, is passed over when
    // its bound settles it.
    if (L.rows.on && level == 0) follow_rows();
    bool bad = false, prefix_done = false;
    std::size_t formed = 0;  // the passes of a batch that last_three_settled formed
    std::uint64_t passed_over = pass_over(static_cast<std::size_t>(level));
    for (; passed_over == 0 && level < last - 1; ++level) {
#ifdef TRV_LAST_LEVEL_AVX512
      // With few columns after the prefix of w-3 columns, its subsets from comb[w-3] on whose
      // passes would mark none are settled in one routine (see last_three_settled); the scan
      // goes on from the first column b there that it leaves.
      if (level == last - 2 && three) {
        const auto Q = static_cast<std::size_t>(level);
        const std::size_t first = static_cast<std::size_t>(comb[Q - 1]) + 1, b0 = static_cast<std::size_t>(comb[Q]);
        if (M - first <= kLastThreeColumns && from[Q] == M && comb[Q + 1] == comb[Q] + 1 &&
            comb[Q + 2] == comb[Q] + 2 && (std::min(best_metric, out.upper) < kNoModelBelow || lone_passes >= kBatch)) {
          // Whole groups of b only, within the chunk.
          std::size_t b_end = b0;
          std::uint64_t room = out.end - rank;
          while (b_end + 3 <= M) {
            const std::uint64_t count = P.C(static_cast<int>(M - 1 - b_end), 2);
            if (count > room) break;
            room -= count;
            ++b_end;
          }
          LastThree t;
          t.M = M;
          t.first = first;
          t.Dq = D.data() + Q * M;
          t.Vq = V.data() + Q * M;
          t.TTq = TT.data() + Q * M;
          t.Sq = Sp.data() + Q * M * M;
          t.Kq = Kp.data() + Q * M * M;
          t.Kzq = Kzp.data() + Q * M;
          t.Mgq = Mgp.data() + Q * M;
          t.Kzz = Kzz_p[Q];
          t.Mgz = Mgz[Q];
          t.sse = sse_q[Q];
          t.F = F_q[Q];
          t.rlim = rlim_q[Q];
          t.r_limit = P.r_limit.data();
          t.Lrow = Lt.data() + Q * M;
          t.Dnext = D.data() + (Q + 1) * M;
          L.pass = pass.data();
          const std::size_t b = b0 < b_end ? last_three_settled(L, t, b0, b_end) : b0;
          for (std::size_t c = b0; c < b; ++c) rank += P.C(static_cast<int>(M - 1 - c), 2);
          if (b + 3 > M || rank >= out.end) {
            prefix_done = true;
            break;
          }
          comb[Q] = static_cast<int>(b);
          comb[Q + 1] = static_cast<int>(b + 1);
          comb[Q + 2] = static_cast<int>(b + 2);
          if (t.n_pass > 0) {
            // b's passes marked some subsets: its batch is formed for their closer looks.
            piv_q[Q] = t.piv;
            y_q[Q] = t.y;
            norm_q[Q + 1] = norm_q[Q] + P.norm[b];
            formed = t.n_pass;
            break;
          }
        }
      }
#endif
      if (!extend(level)) {
        bad = true;
        break;
      }
      find_from(static_cast<std::size_t>(level) + 1);
      if ((passed_over = pass_over(static_cast<std::size_t>(level) + 1)) > 0) {
        ++level;
        break;
      }
    }
    int p;  // the position to advance next
    if (prefix_done) {
      if (rank >= out.end) break;
      p = last - 3;
    } else if (passed_over > 0) {
      rank += passed_over;
      out.passed += passed_over;
      if (rank >= out.end) break;
      p = level - 1;
    } else if (bad) {
      // Every subset from here that keeps comb[0..level]: up to the one that ends in the last
      // columns.
      tail = comb;
      for (int q = level + 1; q < w; ++q) tail[static_cast<std::size_t>(q)] = m - w + q;
      const std::uint64_t count = std::min(rank_of(P, tail.data()) + 1, out.end) - rank;
      hand_over_stop(rank, count, out.skipped);
      rank += count;
      p = level;
    } else {
      // The subsets comb[0..w-3] + a + c for every a from comb[w-2] on and every c after a, each
      // in O(1): first a pass per a that adds a to the prefix for these columns only and marks
      // the few subsets that need a closer look (the passes of different a's do not wait on
      // each other), then those in order.
      const auto Q = static_cast<std::size_t>(last - 1);
      const double* Dq = D.data() + Q * M;
      const double* Vq = V.data() + Q * M;
      const double sseQ = sse_q[Q], FQ = F_q[Q], rlimQ = rlim_q[Q], normQ = norm_q[Q];
      L.Dq = Dq;
      L.Vq = Vq;
      if (pairs) {
        L.Sq = Q == 0 ? P.G.data() : Sp.data() + Q * M * M;
        L.Kq = Kp.data() + Q * M * M;
        L.TTq = TT.data() + Q * M;
        L.Kzq = Kzp.data() + Q * M;
        L.Kzz = Kzz_p[Q];
        L.Mgq = Mgp.data() + Q * M;
        L.Mgz = Mgz[Q];
      } else {
        L.Tq = T.data() + Q * W * M;
      }
      std::size_t n_a = 0, A = static_cast<std::size_t>(comb[Q]);
      std::uint64_t r = rank;
      // Before any bound is known (no model yet, none found by the scan), every subset of a pass
      // is marked for a closer look: the first passes run one at a time, so that the next ones
      // are marked against the bound their subsets give.
      const std::size_t batch = std::min(best_metric, out.upper) < kNoModelBelow || lone_passes >= kBatch ? kBatch : 1;
      lone_passes += batch == 1 ? 1 : 0;
      for (; formed > 0 && n_a < formed; ++n_a) {
        Pass& a = pass[n_a];
        a.c_begin = a.A + 1;
        a.c_end = M;
        a.rank = r;
        r += a.c_end - a.c_begin;
        a.norm0 = normQ + P.norm[a.A];
        A = M - 1;
      }
      for (; formed == 0 && A + 1 < M && r < out.end && n_a < batch && A < from[Q]; ++A, ++n_a) {
        Pass& a = pass[n_a];
        a.c_begin = n_a == 0 ? static_cast<std::size_t>(comb[W - 1]) : A + 1;
        a.c_end = std::min<std::uint64_t>(M, a.c_begin + (out.end - r));
        a.rank = r;
        r += a.c_end - a.c_begin;
        const double da = Dq[A];
        a.bad = !(da > kPivotFloor);
        a.marked = 0;
        if (a.bad) continue;
        const double inv_piv = 1 / std::sqrt(da);
        const double y = Vq[A] * inv_piv;
        a.sse0 = sseQ - y * y;
        a.F0 = FQ + (1 + TT[Q * M + A]) / da;
        a.rlim0 = std::min(rlimQ, P.r_limit[A]);
        a.norm0 = normQ + P.norm[A];
        a.A = A;
        a.inv_piv = inv_piv;
        a.y = y;
      }
      if (L.rows.on) {
        follow_first_rows(Q);
        L.XRq = XR.data() + Q * H * M;
        L.XMq = XM.data() + Q * H * M;
        L.rzq = rz.data() + Q * H;
        L.rzmq = rzm.data() + Q * H;
      }
      L.pass = pass.data();
      L.n_pass = n_a;
      if (formed == 0) last_levels(L, Q);
      std::size_t pair = 0;  // the next marked subset of the batch (largest error)
      if (P.largest) {
        for (std::size_t t = 0; t < Q; ++t) cols[t] = static_cast<std::size_t>(comb[t]);
        const LargestBatch::Level lv{cols.data(), Lt.data(), T.data() + Q * W * M, Bz.data() + Q * W,
                                     Dl.data(), Vl.data(), TTl.data(), flag.data()};
        largest_batch.settle(P, scale, lv, pass.data(), n_a, largest_error.rows(), std::max(f_stop, f_take));
      }
      for (std::size_t i = 0; i < n_a; ++i) {
        const Pass& a = pass[i];
        if (a.bad) {
          hand_over_stop(a.rank, a.c_end - a.c_begin, out.skipped);
          continue;
        }
        // The subsets of the pass that break a group rule are skipped: those whose last column is
        // of a class in `breaking`.
        std::uint64_t skipped_before = out.skipped;
        std::uint32_t breaking = 0;
        if (P.groups) {
          breaking = P.extending_broken(key_q[Q] + P.unit[static_cast<std::size_t>(P.cls[a.A])]);
          if (breaking != 0) out.skipped += P.broken_in(breaking, a.c_begin, a.c_end);
        }
        if (a.marked == 0) continue;
        const double* Dn = Dl.data() + i * M;
        const double* Vn = Vl.data() + i * M;
        const double* TTn = TTl.data() + i * M;
        const double* fl = flag.data() + i * M;
        for (std::size_t c = a.c_begin; c < a.c_end; ++c) {
          if (fl[c] == 0) continue;
          const std::size_t this_pair = pair++;
          if (P.largest && largest_batch.settled(this_pair)) continue;
          std::uint64_t skipped = skipped_before;
          if (breaking != 0) {
            if ((breaking >> P.cls[c]) & 1) continue;
            skipped += P.broken_in(breaking, a.c_begin, c);
          }
          const std::uint64_t rc = a.rank + (c - a.c_begin);
          // The bounds of subset Q + a + c.
          const double d = Dn[c];
          const double inv = 1 / d;
          const double sse = a.sse0 - Vn[c] * Vn[c] * inv, F = a.F0 + (1 + TTn[c]) * inv;
          const double rl = std::min(a.rlim0, P.r_limit[c]);
          if (P.largest) {
            for (std::size_t t = 0; t + 2 < W; ++t) cols[t] = static_cast<std::size_t>(comb[t]);
            cols[W - 2] = a.A;
            cols[W - 1] = c;
            largest_batch.estimate(this_pair, W, est.data());
            const double T = std::max(f_stop, f_take);
            LargestError::Result e = largest_error(P, scale, cols.data(), est.data(), sse, F, rl, d, T, f_upper);
            // A subset still left to the chain, perhaps only because the batch's coefficients lie
            // far from the chain's: its bounds again from its own coefficients, which lie close.
            // (Both pairs of bounds hold; the tighter of each is kept.)
            if (e.b.certified && !(e.lo <= f_stop) && e.lo <= f_take) {
              const LargestError::Result own = largest_error(P, scale, cols.data(), nullptr, sse, F, rl, d, T, f_upper);
              if (own.b.certified) {
                e.lo = std::max(e.lo, own.lo);
                e.hi = std::min(e.hi, own.hi);
              }
            }
            if (!e.b.certified || e.lo <= f_stop)
              hand_over_stop(rc, 1, skipped);
            else if (e.lo <= f_take)
              hand_over_take(rc, e.lo, skipped);
            if (e.b.certified && e.hi <= f_upper && kEps * e.b.kF <= kCoefficientAccuracy) lower_upper(e.hi, rc);
            continue;
          }
          Bounds b = scale(sse, F, rl, d);
          // Tighter from the subset's own coefficients when the bounds alone would hand it over.
          if (!b.certified || b.lo <= f_stop || b.lo <= f_take) {
            if (scale.coefficients_apply(F) &&
                scan_coefficients(factor, a.A, std::sqrt(Dq[a.A]), a.inv_piv, a.y, c, d, Vn[c], beta.data()))
              b = scale.with_coefficients(b, sse, F, rl, d, beta);
            // Still in doubt: from a QR factorization of the subset's own columns (the
            // reflections of the prefix kept), first from its least residual alone, then from its
            // coefficients too.
            if (qr && (!b.certified || b.lo <= f_stop || b.lo <= f_take))
              b = qr->residual_look(P, scale, b, F, a.F0, rl, d, comb.data(), a.A, c);
            if (qr && (!b.certified || b.lo <= f_stop || b.lo <= f_take))
              b = (*qr)(P, scale, b, F, a.F0, rl, d, comb.data(), a.A, c, std::max(f_stop, f_take));
          }
          if (!b.certified || b.lo <= f_stop)
            hand_over_stop(rc, 1, skipped);
          else if (b.lo <= f_take)
            hand_over_take(rc, b.lo, skipped);
          if (!b.certified || !(b.hi <= f_upper)) continue;
          // The chain's value leaves out negligible coefficients; whichever it leaves out, its model
          // values move by at most that bound times the sum of the column lengths.
          const double drop = P.negligible * (a.norm0 + P.norm[c]);
          const double hi_model = (std::sqrt(b.hi) + drop) * (std::sqrt(b.hi) + drop) * grow;
          if (hi_model <= f_upper && kEps * b.kF <= kCoefficientAccuracy) lower_upper(hi_model, rc);
        }
      }
      rank = r;
      if (rank >= out.end) break;
      if (A + 1 < M) {
        // More columns at position w-2 for the same prefix: the next batch of them.
        comb[Q] = static_cast<int>(A);
        comb[Q + 1] = static_cast<int>(A + 1);
        level = static_cast<int>(Q);
        continue;
      }
      p = last - 2;
    }
    // The next prefix: advance position p (or an earlier one), the positions after it follow.
    while (p >= 0 && comb[static_cast<std::size_t>(p)] == m - w + p) --p;
    if (p < 0) break;
    ++comb[static_cast<std::size_t>(p)];
    for (int q = p + 1; q < w; ++q) comb[static_cast<std::size_t>(q)] = comb[static_cast<std::size_t>(q) - 1] + 1;
    level = p;
  }
}

// Drops (count 0) the block's hand-overs that are surely not taken, by bounds from anywhere in
// the block that the reference surely reaches. A subset that the reference fits is followed by
// fits of every subset up to the next one that may stop the enumeration (status and time
// aside), and it is taken only when it is the least of all the subsets fitted: so any subset
// before that next stop, earlier or later than it, whose certified upper bound lies below the
// subset's lower bound excludes it. Bounds from beyond that stop would not: the enumeration may
// end there. Subsets that may stop are always kept. `upper` is the bound from the blocks before.
void drop_excluded(const Store& s, const Problem& P, std::vector<Chunk>& chunks, double best_metric, double upper) {
  // Forward: each stop's value becomes the best bound before it in the whole block.
  double before = upper;
  for (Chunk& c : chunks) {
    for (Handover& h : c.handover)
      if (h.stop) h.value = std::min(h.value, before);
    before = std::min(before, c.upper);
  }
  // Backward: each subset that may only be taken against the bound up to the next stop after it
  // (or the end of the block).
  double bound = before, threshold_of = kNaN, threshold = 0;
  for (auto c = chunks.rbegin(); c != chunks.rend(); ++c)
    for (auto h = c->handover.rbegin(); h != c->handover.rend(); ++h) {
      if (h->stop) {
        bound = h->value;
        continue;
      }
      const double T = std::min(best_metric, bound);
      if (!(T == threshold_of)) {
        threshold = fit_threshold(s, P.size, P.ndata, T);
        threshold_of = T;
      }
      if (h->value > threshold) h->count = 0;
    }
}

// P.before from P.cls: for each class, how many columns of it stand before each position.
void count_classes_before(Problem& P) {
  const auto M = static_cast<std::size_t>(P.m);
  const auto classes = static_cast<std::size_t>(P.n_class) + 1;
  P.before.assign(classes * (M + 1), 0);
  for (std::size_t cl = 0; cl < classes; ++cl) {
    std::uint32_t* b = P.before.data() + cl * (M + 1);
    for (std::size_t c = 0; c < M; ++c) b[c + 1] = b[c] + (P.cls[c] == static_cast<int>(cl));
  }
}

// Entries of the table of group tests at most.
constexpr std::uint64_t kMaxGroupKeys = std::uint64_t{1} << 22;
// Keys at most for the table of the classes that break a rule when added (4 bytes a key).
constexpr std::uint64_t kMostExtendKeys = std::uint64_t{1} << 16;

// The group test of output k as a table over the counts of the subset's columns in each class
// (see Problem). False when the table would be too large (the chain then tests every subset).
bool set_up_groups(const Store& s, int k, Problem& P) {
  P.groups = false;
  if (!has_group_rules(s, k) || s.ngroups < 1 || s.grpbas.extent(1) < s.ngroups) return true;
  const int ng = s.ngroups, nb = s.grpbas.extent(2);
  const auto M = static_cast<std::size_t>(P.m);
  // Classes by the groups a column belongs to directly; one representative basis each.
  std::vector<std::vector<std::uint8_t>> of_class{std::vector<std::uint8_t>(static_cast<std::size_t>(ng), 0)};
  std::vector<int> rep{0};
  P.cls.assign(M, 0);
  for (std::size_t c = 0; c < M; ++c) {
    const int j = P.basis[c];
    std::vector<std::uint8_t> in(static_cast<std::size_t>(ng), 0);
    for (int g = 1; g <= ng && j <= nb; ++g) in[static_cast<std::size_t>(g - 1)] = s.grpbas(g, j) != 0;
    const auto found = std::find(of_class.begin(), of_class.end(), in);
    P.cls[c] = static_cast<int>(found - of_class.begin());
    if (found == of_class.end()) {
      of_class.push_back(in);
      rep.push_back(j);
    }
  }
  P.n_class = static_cast<int>(of_class.size()) - 1;
  const auto radix = static_cast<std::uint64_t>(P.w) + 1;
  P.unit.assign(of_class.size(), 0);
  std::uint64_t keys = 1;
  for (int cl = 1; cl <= P.n_class; ++cl) {
    P.unit[static_cast<std::size_t>(cl)] = keys;
    if (keys > kMaxGroupKeys / radix) return false;
    keys *= radix;
  }
  // Every count vector of at most w columns, tested on the representatives (repeated).
  P.broken.assign(keys, 0);
  std::vector<int> count(of_class.size(), 0), bases;
  std::vector<std::uint8_t> selected(static_cast<std::size_t>(ng));
  bool any = false;
  auto fill = [&](auto&& self, int cl, int left, std::uint64_t key) -> void {
    if (cl > P.n_class) {
      bases.clear();
      for (int c = 1; c <= P.n_class; ++c)
        for (int i = 0; i < count[static_cast<std::size_t>(c)]; ++i) bases.push_back(rep[static_cast<std::size_t>(c)]);
      const bool b = group_rules_broken(
          s, k,
          [&](auto&& visit) {
            for (const int j : bases) visit(j);
          },
          selected.data());
      P.broken[key] = b;
      any = any || b;
      return;
    }
    for (int n = 0; n <= left; ++n) {
      count[static_cast<std::size_t>(cl)] = n;
      self(self, cl + 1, left - n, key + static_cast<std::uint64_t>(n) * P.unit[static_cast<std::size_t>(cl)]);
    }
  };
  fill(fill, 1, P.w, 0);
  if (!any) return true;  // no subset breaks a rule
  P.groups = true;
  count_classes_before(P);
  // The classes that break a rule when added, per key of w - 1 columns at most (where a table of
  // them is small; otherwise each pass looks them up).
  if (keys <= kMostExtendKeys) {
    std::vector<std::uint32_t> extend(keys, 0);
    auto fill_extend = [&](auto&& self, int cl, int left, std::uint64_t key) -> void {
      if (cl > P.n_class) {
        extend[key] = P.extending_broken(key);
        return;
      }
      for (int n = 0; n <= left; ++n)
        self(self, cl + 1, left - n, key + static_cast<std::uint64_t>(n) * P.unit[static_cast<std::size_t>(cl)]);
    };
    fill_extend(fill_extend, 1, P.w - 1, 0);
    P.extend = std::move(extend);
  }
  return true;
}

// The Gram matrix of output k over its used rows `rows` and the columns P.basis into P (G, g,
// norm, zz, zn); false when a value is not finite.
// The products of the columns X (nu values each, column c at X + c nu) with each other (G, M by
// M) and with z (g), for the columns a in [first, last): column a against the columns from a on,
// four at a time (the points read once for four). Compiled also for the wider vector units, where
// the sixteen partial sums of a product fit in registers; each product is summed as dot sums it
// (no fused multiply-add), so the values are the same, bit for bit.
[[gnu::target_clones("avx512f", "avx2", "default")]] void gram_products(const double* X, const double* z,
                                                                         std::size_t nu, std::size_t M,
                                                                         std::size_t first, std::size_t last,
                                                                         double* G, double* g) {
  for (std::size_t a = first; a < last; ++a) {
    const double* xa = X + a * nu;
    std::size_t b = a;
    for (; b + 4 <= M; b += 4) {
      const double* xb[4] = {X + b * nu, X + (b + 1) * nu, X + (b + 2) * nu, X + (b + 3) * nu};
      double v[4];
      dot4(xa, xb, nu, v);
      for (std::size_t q = 0; q < 4; ++q) G[a * M + b + q] = G[(b + q) * M + a] = v[q];
    }
    for (; b < M; ++b) G[a * M + b] = G[b * M + a] = dot(xa, X + b * nu, nu);
    g[a] = dot(xa, z, nu);
  }
}

bool form_gram(const Store& s, int k, const std::vector<int>& rows, Problem& P) {
  // The used rows of the chosen columns and of z, packed.
  const auto nu = static_cast<std::size_t>(P.nu), M = static_cast<std::size_t>(P.m);
  // (X is written in full below before it is read: it is not filled with zeros first.)
  const std::unique_ptr<double[]> X(new double[nu * M]);
  std::vector<double> z(nu);
  for (std::size_t r = 0; r < nu; ++r) {
    z[r] = s.zdata(rows[r], k);
    if (!std::isfinite(z[r])) return false;
  }
  P.norm.assign(M, 0.0);
  const bool look = static_cast<double>(nu) * static_cast<double>(M) > kCopiedValuesWithoutLooks;
  for (std::size_t c = 0; c < M; ++c) {
    if (look && time_left(s) <= 0) return false;
    double ss = 0;
    for (std::size_t r = 0; r < nu; ++r) {
      const double x = s.xij(rows[r], P.basis[c]);
      if (!std::isfinite(x)) return false;
      X[c * nu + r] = x;
      ss += x * x;
    }
    if (!std::isfinite(ss)) return false;
    P.norm[c] = std::sqrt(ss);
  }
  P.zz = dot(z.data(), z.data(), nu);
  if (!std::isfinite(P.zz)) return false;
  P.zn = std::sqrt(P.zz);

  // Unit-length columns (a zero column stays zero: every subset holding it is handed over).
  for (std::size_t c = 0; c < M; ++c)
    if (P.norm[c] > 0)
      for (std::size_t r = 0; r < nu; ++r) X[c * nu + r] /= P.norm[c];
  P.G.assign(M * M, 0.0);
  P.g.assign(M, 0.0);
  // The products take nu M^2 / 2 operations, seconds for some thousands of columns (5151 over
  // 500 points: some 5 s): the time budget is looked at between blocks of columns, and a budget
  // used up there leaves the size to the chain, which stops after its first subset.
  const std::size_t between = std::clamp<std::size_t>(
      static_cast<std::size_t>(kGramProductsBetweenLooks / (static_cast<double>(nu) * static_cast<double>(M))), 1,
      kGramColumnsBetweenLooks);
  for (std::size_t a = 0; a < M; a += between) {
    if ((a > 0 || look) && time_left(s) <= 0) return false;
    gram_products(X.get(), z.data(), nu, M, a, std::min(M, a + between), P.G.data(), P.g.data());
  }
  return true;
}

// The rows of output k for the largest error (see LargestRows), those its keeper holds, else
// formed (and kept there): false when they would take too much memory (the chain then fits every
// subset).
bool set_up_largest(const Store& s, int k, const std::vector<int>& rows, Problem& P) {
  const auto nu = rows.size(), M = static_cast<std::size_t>(P.m);
  if (static_cast<double>(nu) * static_cast<double>(M) > kMaxScanValues || nu > UINT32_MAX) return false;
  P.largest = true;
  if (P.kept != nullptr && P.kept->largest != nullptr) {
    P.lr = P.kept->largest;
    return true;
  }
  auto made = std::make_shared<LargestRows>();
  LargestRows& L = *made;
  L.Xp.resize(nu * M);
  L.zu.resize(nu);
  L.wu.resize(nu);
  L.colmax.assign(M, 0.0);
  double mean = 0;
  for (std::size_t r = 0; r < nu; ++r) {
    double* x = L.Xp.data() + r * M;
    for (std::size_t c = 0; c < M; ++c) {
      x[c] = s.xij(rows[r], P.basis[c]);
      L.colmax[c] = std::max(L.colmax[c], std::fabs(x[c]));
    }
    const double z = s.zdata(rows[r], k), az = std::fabs(z);
    L.zu[r] = z;
    L.wu[r] = az <= 0.001 ? 1.0 : 100 / az;
    const double u = az <= 0.001 ? 1.0 : az / 100;
    L.spread += u * u;
    L.z_max = std::max(L.z_max, az);
    mean += z;
  }
  L.spread *= 1 + kSafety * kEps * (static_cast<double>(nu) + 4);
  mean /= static_cast<double>(nu);
  L.inv_norm.assign(M, 0.0);
  L.unit_max.assign(M, 0.0);
  for (std::size_t c = 0; c < M; ++c)
    if (P.norm[c] > 0) {
      L.inv_norm[c] = 1 / P.norm[c];
      L.unit_max[c] = L.colmax[c] / P.norm[c] * (1 + 1e-15);
    }
  // First the rows far from the mean (in their weights): a small model errs most there.
  std::vector<double> far(nu);
  for (std::size_t r = 0; r < nu; ++r) far[r] = L.wu[r] * std::fabs(L.zu[r] - mean);
  L.order.resize(nu);
  for (std::size_t r = 0; r < nu; ++r) L.order[r] = static_cast<std::uint32_t>(r);
  std::stable_sort(L.order.begin(), L.order.end(), [&](std::uint32_t a, std::uint32_t b) { return far[a] > far[b]; });
  P.lr = made;
  if (P.kept != nullptr) P.kept->largest = made;
  return true;
}

// Columns at most for the bounds of subtrees (their tables take m^3 / 6 values).
constexpr int kTailMaxColumns = 128;

// The reversed-order factor of the subtrees' bounds (see Problem), from G, g and zz.
std::shared_ptr<const Tail> tail_of(const Problem& P) {
  const auto M = static_cast<std::size_t>(P.m);
  auto made = std::make_shared<Tail>();
  Tail& tail = *made;
  std::vector<double> factor(M * M, 0.0), y(M, 0.0);
  tail.sse.assign(M + 1, 0.0);
  tail.F.assign(M + 1, 0.0);
  tail.tt.assign(M * (M + 1), 0.0);
  double* L = factor.data();
  // The coefficients of each later column regressed on the block so far (row i, as in the scan).
  std::vector<double> T(M * M, 0.0);
  tail.sse[0] = P.zz;
  std::size_t t = 0;
  for (; t < M; ++t) {
    const std::size_t ct = M - 1 - t;
    double* Lt = L + t * M;
    double d = P.G[ct * M + ct], v = P.g[ct];
    for (std::size_t q = 0; q < t; ++q) {
      d -= Lt[q] * Lt[q];
      v -= Lt[q] * y[q];
    }
    if (!(d > kPivotFloor) || !std::isfinite(d)) break;
    const double piv = std::sqrt(d);
    Lt[t] = piv;
    y[t] = v / piv;
    tail.sse[t + 1] = tail.sse[t] - y[t] * y[t];
    tail.F[t + 1] = tail.F[t] + (1 + tail.tt[t * (M + 1) + t]) / d;
    const double* Tt = T.data() + t * M;
    for (std::size_t i = t + 1; i < M; ++i) {
      double* Li = L + i * M;
      double l = P.G[(M - 1 - i) * M + ct];
      for (std::size_t q = 0; q < t; ++q) l -= Li[q] * Lt[q];
      l /= piv;
      Li[t] = l;
      const double gam = l / piv;
      double* Ti = T.data() + i * M;
      double tt = gam * gam;
      for (std::size_t q = 0; q < t; ++q) {
        Ti[q] -= gam * Tt[q];
        tt += Ti[q] * Ti[q];
      }
      Ti[t] = gam;
      tail.tt[i * (M + 1) + t + 1] = tt;
    }
  }
  tail.ok = t;
  // The Schur complements and the products with z, block by block (the same sums, in the same
  // order, as a Cholesky factorization that takes the block first).
  tail.h.assign(M * (M + 1), 0.0);
  // (Entry (i, k) keeps its k + 1 values, those of the blocks of r <= k columns, one after another.)
  tail.S.assign(M * (M + 1) * (M + 2) / 6, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    const double* Li = L + i * M;
    const std::size_t ci = M - 1 - i;
    double* hi = tail.h.data() + i * (M + 1);
    // (Each running value kept in a register, not read back from the table it is written to.)
    double v = P.g[ci];
    hi[0] = v;
    for (std::size_t r = 0; r < std::min(i, t); ++r) {
      v -= Li[r] * y[r];
      hi[r + 1] = v;
    }
    for (std::size_t k = 0; k <= i; ++k) {
      const double* Lk = L + k * M;
      double* S = tail.S.data() + i * (i + 1) * (i + 2) / 6 + k * (k + 1) / 2;
      double e = P.G[ci * M + (M - 1 - k)];
      S[0] = e;
      for (std::size_t r = 0; r < std::min(k, t); ++r) {
        e -= Li[r] * Lk[r];
        S[r + 1] = e;
      }
    }
  }
  return made;
}

// The subtrees' bounds of P (none with too many columns or too few terms): the tables of its
// Gram matrix (those its keeper holds, else formed, and kept there), and the check limits.
void set_up_tail(Problem& P, std::shared_ptr<const Tail>* kept) {
  P.tail = nullptr;
  P.tail_rl.clear();
  if (P.m > kTailMaxColumns || P.w < 3) return;
  const auto M = static_cast<std::size_t>(P.m);
  if (kept != nullptr && *kept != nullptr) {
    P.tail = *kept;
  } else {
    P.tail = tail_of(P);
    if (kept != nullptr) *kept = P.tail;
  }
  P.tail_rl.assign(M + 1, kInf);
  for (std::size_t c = M; c-- > 0;) P.tail_rl[c] = std::min(P.tail_rl[c + 1], P.r_limit[c]);
}

// The Gram matrix and the per-column figures of output k over the screened bases; false when
// the kernel cannot stand in for the chain (no or too few used rows, values that are not finite).
bool set_up(const Store& s, int k, Problem& P) {
  const int m = P.m, n = s.ndata;
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 1; i <= n; ++i)
    if (s.rows(i) && s.simulated(i, k)) rows.push_back(i);
  P.nu = static_cast<int>(rows.size());
  // As many columns as used rows or more: a subset of full rank interpolates, and its fit counts
  // as exact (the first one stops the size at the tolerance), so the chain judges them in turn.
  if (P.nu <= P.w) return false;
  P.basis.resize(static_cast<std::size_t>(m));
  for (int c = 0; c < m; ++c) P.basis[static_cast<std::size_t>(c)] = s.search_screened(c + 1);
  const auto M = static_cast<std::size_t>(m);

  EnumGram* kept = s.enum_gram.get();
  if (kept != nullptr && kept->k == k && kept->nu == P.nu && kept->basis == P.basis && kept->rows == rows) {
    P.kept = kept;
    P.G = kept->G;
    P.g = kept->g;
    P.norm = kept->norm;
    P.zz = kept->zz;
    P.zn = kept->zn;
  } else {
    if (!form_gram(s, k, rows, P)) return false;
    if (kept != nullptr) {
      *kept = EnumGram{k, P.nu, P.basis, rows, P.G, P.g, P.norm, P.zz, P.zn, nullptr, nullptr, {}, nullptr, nullptr};
      P.kept = kept;
    }
  }
  P.r_limit.assign(M, kInf);
  for (std::size_t a = 0; a < M; ++a) {
    const double v = P.g[a];
    if (P.norm[a] > 0) {
      const double unscaled = std::fabs(v) * P.norm[a];
      P.r_limit[a] = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(1.0, unscaled)) /
                     (kSafety * kEps * (P.nu + P.w) * P.norm[a]);
    }
  }

  P.r_limit2.resize(M);
  for (std::size_t c = 0; c < M; ++c) P.r_limit2[c] = P.r_limit[c] * P.r_limit[c];
  if (P.nu <= kQrMaxRows) {
    const auto nu = static_cast<std::size_t>(P.nu);
    P.X.assign(nu * M, 0.0);
    P.z.resize(nu);
    for (std::size_t r = 0; r < nu; ++r) P.z[r] = s.zdata(rows[r], k);
    for (std::size_t c = 0; c < M; ++c)
      if (P.norm[c] > 0)
        for (std::size_t r = 0; r < nu; ++r) P.X[c * nu + r] = s.xij(rows[r], P.basis[c]) / P.norm[c];
  }
  P.Gdiag.resize(M);
  for (std::size_t c = 0; c < M; ++c) P.Gdiag[c] = P.G[c * M + c];

  if (s.modeler == 8 && !set_up_largest(s, k, rows, P)) return false;
  set_up_tail(P, P.kept != nullptr ? &P.kept->tail : nullptr);

  P.binom.assign(static_cast<std::size_t>(m + 1) * (P.w + 1), 0);
  for (int a = 0; a <= m; ++a)
    for (int b = 0; b <= std::min(a, P.w); ++b) {
      std::uint64_t v = 1;
      if (b > 0 && b < a) {
        const std::uint64_t x = P.C(a - 1, b - 1), y = P.C(a - 1, b);
        v = x > kMaxSubsets - y ? kMaxSubsets : x + y;
      }
      P.binom[static_cast<std::size_t>(a) * (P.w + 1) + b] = v;
    }
  return set_up_groups(s, k, P);
}

// ---- The search of a size in an order chosen from the data (see plan_in_data_order).

// The columns renumbered: order[i] is the position of the column numbered i. From the back, each
// the column whose least-squares step on the columns after it takes least from the fit error, so
// that the last columns, together, fit z worst (a column nearly dependent on those after it, whose
// pivot would end the bounds of the blocks there, only when no other is left).
std::vector<std::size_t> data_order(const Problem& P) {
  const auto M = static_cast<std::size_t>(P.m);
  constexpr double kDependent = 1e-8;
  std::vector<double> d(P.Gdiag), v(P.g), L;  // L: the directions taken, row t at L + t M
  std::vector<std::size_t> order(M);
  std::vector<std::uint8_t> used(M, 0);
  L.reserve(M * M);
  for (std::size_t t = 0; t < M; ++t) {
    std::size_t pick = M;
    double least = kInf;
    for (std::size_t c = 0; c < M; ++c)
      if (!used[c] && d[c] > kDependent && v[c] * v[c] / d[c] < least) {
        least = v[c] * v[c] / d[c];
        pick = c;
      }
    if (pick == M) pick = static_cast<std::size_t>(std::find(used.begin(), used.end(), 0) - used.begin());
    used[pick] = 1;
    order[M - 1 - t] = pick;
    if (!(d[pick] > kDependent)) continue;
    const double piv = std::sqrt(d[pick]), y = v[pick] / piv;
    const std::size_t rows = L.size() / M;
    L.resize(L.size() + M, 0.0);
    double* row = L.data() + rows * M;
    for (std::size_t c = 0; c < M; ++c) {
      if (used[c]) continue;
      double l = P.G[pick * M + c];
      for (std::size_t q = 0; q < rows; ++q) l -= L[q * M + pick] * L[q * M + c];
      l /= piv;
      row[c] = l;
      d[c] -= l * l;
      v[c] -= l * y;
    }
    row[pick] = piv;
  }
  return order;
}

// The problem with its columns renumbered by `order` (the rows and z as they are), into Q, whose
// memory is reused (fresh pages cost more than filling them). `tail`, `largest`: where the tables
// of the subtrees' bounds and the rows of the largest error in that order are kept, if anywhere.
void renumber(const Problem& P, const std::vector<std::size_t>& order, Problem& Q, std::shared_ptr<const Tail>* tail,
              std::shared_ptr<const LargestRows>* largest) {
  const auto M = static_cast<std::size_t>(P.m);
  Q.m = P.m;
  Q.w = P.w;
  Q.nu = P.nu;
  Q.ndata = P.ndata;
  Q.size = P.size;
  Q.zz = P.zz;
  Q.zn = P.zn;
  Q.tol = P.tol;
  Q.negligible = P.negligible;
  Q.wide = P.wide;
  Q.binom = P.binom;
  auto column_wise = [&](const std::vector<double>& from, std::vector<double>& to) {
    to.resize(from.empty() ? 0 : M);
    for (std::size_t i = 0; i < to.size(); ++i) to[i] = from[order[i]];
  };
  Q.basis.resize(M);
  for (std::size_t i = 0; i < M; ++i) Q.basis[i] = P.basis[order[i]];
  Q.G.resize(M * M);
  for (std::size_t i = 0; i < M; ++i)
    for (std::size_t j = 0; j < M; ++j) Q.G[i * M + j] = P.G[order[i] * M + order[j]];
  column_wise(P.Gdiag, Q.Gdiag);
  column_wise(P.g, Q.g);
  column_wise(P.norm, Q.norm);
  column_wise(P.r_limit, Q.r_limit);
  column_wise(P.r_limit2, Q.r_limit2);
  Q.X.clear();
  Q.z.clear();
  if (!P.X.empty()) {
    const auto nu = static_cast<std::size_t>(P.nu);
    Q.z = P.z;
    Q.X.resize(nu * M);
    for (std::size_t i = 0; i < M; ++i) std::copy_n(P.X.data() + order[i] * nu, nu, Q.X.data() + i * nu);
  }
  Q.groups = P.groups;
  Q.n_class = P.n_class;
  Q.largest = P.largest;
  if (P.groups) {
    Q.unit = P.unit;
    Q.broken = P.broken;
    Q.extend = P.extend;
    Q.cls.resize(M);
    for (std::size_t i = 0; i < M; ++i) Q.cls[i] = P.cls[order[i]];
    count_classes_before(Q);
  }
  Q.lr = nullptr;
  if (P.largest) {
    if (largest != nullptr && *largest != nullptr) {
      Q.lr = *largest;
    } else {
      const auto nu = static_cast<std::size_t>(P.nu);
      auto made = std::make_shared<LargestRows>();
      LargestRows& L = *made;
      L.zu = P.lr->zu;
      L.wu = P.lr->wu;
      L.order = P.lr->order;
      L.spread = P.lr->spread;
      L.z_max = P.lr->z_max;
      column_wise(P.lr->colmax, L.colmax);
      column_wise(P.lr->inv_norm, L.inv_norm);
      column_wise(P.lr->unit_max, L.unit_max);
      L.Xp.resize(nu * M);
      for (std::size_t r = 0; r < nu; ++r)
        for (std::size_t i = 0; i < M; ++i) L.Xp[r * M + i] = P.lr->Xp[r * M + order[i]];
      Q.lr = made;
      if (largest != nullptr) *largest = made;
    }
  }
  set_up_tail(Q, tail);
}

// Threads kept for the blocks of every enumeration of the process: starting a thread can take
// longer than scanning a block on one. A block's job is run by the calling thread and by up to
// nt - 1 workers that come free while it runs; run() returns once every worker that took part has
// left the job. Missing workers are started one from the other, off the calling thread, which
// starts only the first; the job does not wait for them (the chunks left go to whoever is there).
class Workers {
 public:
  // The pool of the parent, in a child made by fork().
  Workers* retired = nullptr;

  // Starts the workers for jobs of up to nt threads ahead of them (the calling thread starts one).
  void prepare(std::size_t nt) {
    std::lock_guard lock(mu_);
    target_ = std::max(target_, std::min<std::size_t>(nt, kMaxWorkers + 1) - 1);
    if (threads_.size() < target_ && !starting_) start_one();
  }

  // One job at a time: a second caller waits for the first.
  void run(std::size_t nt, const std::function<void()>& job) {
    std::lock_guard one(run_mu_);
    const std::size_t want = std::min<std::size_t>(nt, kMaxWorkers + 1) - 1;
    {
      std::lock_guard lock(mu_);
      job_ = &job;
      ++generation_;
      wanted_ = want;
      target_ = std::max(target_, want);
      if (threads_.size() < target_ && !starting_) start_one();
    }
    if (want > 0) wake_.notify_all();
    try {
      job();
    } catch (...) {
      finish();
      throw;
    }
    // What a worker's part of the job threw, thrown here.
    if (const std::exception_ptr error = finish()) std::rethrow_exception(error);
  }

 private:
  static constexpr std::size_t kMaxWorkers = 255;

  // No worker takes the job any more; waits for those that took it. Returns what one of them
  // threw (and forgets it, so that it never reaches a later job).
  std::exception_ptr finish() {
    std::unique_lock lock(mu_);
    job_ = nullptr;
    wanted_ = 0;
    done_.wait(lock, [&] { return active_ == 0; });
    std::exception_ptr error;
    std::swap(error, error_);
    return error;
  }

  // Called with the lock held.
  void start_one() {
    try {
      threads_.emplace_back([this] { serve(); });
      starting_ = true;
    } catch (...) {
      // No thread to be had: the jobs run on fewer.
      target_ = threads_.size();
    }
  }

  void serve() {
    std::unique_lock lock(mu_);
    starting_ = false;
    if (threads_.size() < target_) start_one();
    std::uint64_t seen = 0;
    for (;;) {
      wake_.wait(lock, [&] { return job_ != nullptr && generation_ != seen && wanted_ > 0; });
      seen = generation_;
      --wanted_;
      ++active_;
      const std::function<void()>* job = job_;
      lock.unlock();
      std::exception_ptr error;
      try {
        (*job)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error && !error_) error_ = error;
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex run_mu_, mu_;
  std::condition_variable wake_, done_;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t wanted_ = 0, active_ = 0, target_ = 0;
  bool starting_ = false;
};

// The process's workers. They wait for work until the process ends (the pool is never
// destroyed, so nothing waits for them at exit). A child made by fork() (a program that embeds
// the library may fork) has none of the threads, and the pool's lock may have been held by one
// of them: it starts with a pool of its own.
Workers* g_workers = nullptr;

Workers& workers() {
  static const bool ready = [] {
    g_workers = new Workers;
    pthread_atfork(nullptr, nullptr, [] {
      Workers* fresh = new Workers;
      fresh->retired = g_workers;  // kept, not freed: its lock may be held
      g_workers = fresh;
    });
    return true;
  }();
  (void)ready;
  return *g_workers;
}

// Whether the kernel may stand in for the chain on output k at all (for a constrained output,
// only where `constrained_too`: the trials, where a fit that is not accepted changes nothing;
// under MADp only where `largest_too`: the enumeration, which finds each subset's largest error
// from the rows).
bool kernel_applies(const Store& s, int k, bool constrained_too = false, bool largest_too = false) {
  if (s.enum_path == EnumPath::reference) return false;
  if (s.debug && s.listing_open) return false;  // the chain's debug blocks are part of the listing
  if (!constrained_too && output_constrained(s, k)) return false;
  // The kernel stands in for DGELS.
  if (s.modeler < 1 || s.modeler > (largest_too ? 8 : 7) || !s.olrdgels) return false;
  // Criteria that divide by sigma grow with the fit error only for a positive sigma.
  if ((s.modeler == 2 || s.modeler == 7 || (s.modeler == 1 && s.cvxbic)) && !(s.sigma > 0)) return false;
  return s.ndata >= 1;
}

// Size 1 is the chain's closed form, not DGELS: it stays with the chain.
bool fast_path_applies(const Store& s, int k, int size, int m) {
  return size >= 2 && m >= size && kernel_applies(s, k, false, true);
}

}  // namespace

// (A thread more than there are cores waits for one, and the chunk it holds holds up its block.)
unsigned enumeration_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void count_settled(Store& s, int k, long long n) {
  s.trv_nsubsets += n;
  s.trv_nolr += n;
  s.trv_olrdgels_calls += n;
  if (k >= 1 && k <= s.olrtime.extent() && k <= s.numolrs.extent()) s.numolrs(k) += n;
}

void keep_gram(Store& s, bool keep) { s.enum_gram = keep ? std::make_shared<EnumGram>() : nullptr; }

KeptGram::KeptGram(Store& s) : s_(s), owner_(s.enum_gram == nullptr) {
  if (owner_) keep_gram(s_, true);
}

KeptGram::~KeptGram() {
  if (owner_) keep_gram(s_, false);
}

namespace {

// Subsets of a size at least for the search in the data's order, unless the store asks for
// fewer (below that the scan in the enumeration's order costs about as much).
constexpr std::uint64_t kOrderedMinSubsets = std::uint64_t{1} << 16;
// The search leaves the size to the scan in the enumeration's order with more subsets than this
// left to the chain.
constexpr std::uint64_t kOrderedMostLeft = 4096;
// The search's first chunk, scanned alone: the subsets of the columns that fit z best come first
// in that order, so a few thousand of them give the bound the other chunks start from.
constexpr std::uint64_t kOrderedFirstSubsets = 4096;

// Subsets before the one at positions comb (in the enumeration's order) that break a group
// rule; false when counting them would take too many steps.
bool broken_before(const Problem& P, const std::vector<int>& comb, std::uint64_t& broken) {
  broken = 0;
  std::uint64_t key = 0;
  for (int p = 0; p < P.w; ++p) {
    const int from = p == 0 ? 0 : comb[static_cast<std::size_t>(p) - 1] + 1;
    for (int c = from; c < comb[static_cast<std::size_t>(p)]; ++c) {
      std::uint64_t n = 0;
      const std::uint64_t kc = key + P.unit[static_cast<std::size_t>(P.cls[static_cast<std::size_t>(c)])];
      if (!broken_in_subtree(P, kc, P.w - p - 1, static_cast<std::size_t>(c) + 1, std::uint64_t{1} << 16, n))
        return false;
      broken += n;
    }
    key += P.unit[static_cast<std::size_t>(P.cls[static_cast<std::size_t>(comb[static_cast<std::size_t>(p)])])];
  }
  return true;
}

// A subset left to the chain by the search in the data's order.
struct Left {
  std::uint64_t rank = 0;  // in the enumeration's order
  bool stop = false;       // it may stop the size (its fit may fail, or reach the tolerance)
  std::uint64_t broken_before = 0;  // subsets before it that break a group rule (stop only)
};

// What the search in the data's order leaves: the subsets before `lex_end` go to the scan in the
// enumeration's order, then those of `left` to the chain.
struct OrderedPlan {
  std::uint64_t lex_end = 0, broken_before_end = 0, broken_all = 0;
  std::vector<Left> left;
};

// The size in an order chosen from the data, as far as that gives what the enumeration's order
// gives.
//
// That order is fixed by the take rule and the stops. But a subset is kept only when it has the
// least criterion value of the subsets the enumeration fits (of those the least fit error, of
// those the first), and only when it beats the best value known before the size; so where
// nothing stops the size, which subset is kept does not depend on the order in which the subsets
// are looked at, and the bounds of any order tell which subsets may be it. With the columns
// renumbered so that the last ones, together, fit z worst (data_order), the scan of the renumbered
// problem passes over far more of its subtrees (the fit of a prefix with every later column is
// poor for most prefixes). Its hand-overs are the subsets that may be kept or stop the size.
//
// A subset that may be kept was excluded by the best upper bound of that scan; that holds only
// where the enumeration surely fits the subset of that bound whenever it fits the excluded one:
// after the last subset before it that may stop the size. The subsets up to that one go to the
// scan in the enumeration's order (lex_end, at least `scanned`, the subsets it has scanned
// already), the others left go to the chain in the enumeration's order (finish_in_data_order).
// The criterion value `best_metric` is the best after those scanned. False, having done nothing,
// when the scan in the enumeration's order is to take the rest of the size: more than
// kOrderedMostLeft subsets left, the budget used up during the search, or group rules too many to
// count.
bool plan_in_data_order(Store& s, int k, const Problem& P, std::uint64_t total, std::uint64_t scanned,
                        double best_metric, std::uint64_t threads, OrderedPlan& plan) {
  if (P.tail == nullptr) return false;
  plan = OrderedPlan{};
  plan.lex_end = scanned;
  if (P.groups && !broken_in_subtree(P, 0, P.w, 0, std::uint64_t{1} << 20, plan.broken_all)) return false;
  olr_timers_start(s, k);
  // (The order depends on the Gram matrix alone: it is kept with it, as are its tables.)
  std::vector<std::size_t> own_order;
  if (P.kept == nullptr || P.kept->order.empty()) own_order = data_order(P);
  if (P.kept != nullptr && P.kept->order.empty()) P.kept->order = own_order;
  const std::vector<std::size_t>& order = P.kept != nullptr ? P.kept->order : own_order;
  // (One per thread that enumerates: a program may enumerate on several at once. The workers
  // read this thread's, through the reference.)
  static thread_local Problem renumbered;
  renumber(P, order, renumbered, P.kept != nullptr ? &P.kept->ordered_tail : nullptr,
           P.kept != nullptr ? &P.kept->ordered_largest : nullptr);
  const Problem& Q = renumbered;

  // The scan of the renumbered problem: a small first chunk, whose best bound the others start
  // from, then chunks side by side.
  const std::uint64_t per_thread = static_cast<std::uint64_t>(std::max(1LL, s.enum_thread_subsets));
  std::vector<Chunk> chunks;
  const std::uint64_t first = std::min(total, kOrderedFirstSubsets), rest = total - first;
  const std::uint64_t want = std::max<std::uint64_t>(1, std::min(threads, rest / per_thread));
  const std::vector<std::uint64_t> edges = rest == 0 ? std::vector<std::uint64_t>{first} : chunk_edges(first, rest, want);
  const std::uint64_t n_rest = edges.size() - 1;
  chunks.resize(1 + n_rest);
  for (Chunk& c : chunks) c.most_handed = kOrderedMostLeft;
  chunks[0].begin = 0;
  chunks[0].end = first;
  for (std::uint64_t t = 0; t < n_rest; ++t) {
    chunks[1 + t].begin = edges[t];
    chunks[1 + t].end = edges[t + 1];
  }
  const auto published = std::make_unique<std::atomic<double>[]>(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) published[i].store(kInf);
  Deadline deadline;
  deadline.s = &s;
  deadline.owner = std::this_thread::get_id();
  deadline.every = static_cast<std::uint64_t>(std::max(1LL, s.enum_check_subsets));
  scan(s, Q, best_metric, kInf, chunks[0], published.get(), 0, deadline);
  const double upper0 = chunks[0].upper;
  if (n_rest > 0 && !deadline.expired.load() && !chunks[0].cut) {
    std::atomic<std::uint64_t> next{1};
    auto work = [&] {
      for (std::uint64_t i; (i = next.fetch_add(1)) < chunks.size();) {
        if (deadline.expired.load(std::memory_order_relaxed) || deadline.abandoned.load(std::memory_order_relaxed)) {
          chunks[i].cut = true;
          continue;
        }
        scan(s, Q, best_metric, upper0, chunks[i], published.get(), i, deadline);
      }
    };
    const std::uint64_t nt = std::min(want, n_rest);
    std::optional<ParallelStretch> stretch;
    if (nt > 1) stretch.emplace();
    workers().run(static_cast<std::size_t>(nt), work);
  }
  olr_timers_stop(s, k);

  // The best bound, found by a chunk itself (any bound a chunk started from is another's), and
  // what the scan leaves.
  bool cut = false;
  const Chunk* best = nullptr;
  std::uint64_t n_left = 0;
  for (const Chunk& c : chunks) {
    cut = cut || c.cut;
    if (c.witness != Chunk::kNoWitness && (best == nullptr || c.upper < best->upper)) best = &c;
    for (const Handover& h : c.handover) n_left += h.count;
  }
  if (cut || n_left > kOrderedMostLeft) return false;
  const double upper = best == nullptr ? kInf : best->upper;
  const double f_take = fit_threshold(s, P.size, P.ndata, std::min(best_metric, upper));
  std::vector<int> comb(static_cast<std::size_t>(P.w)), mapped(comb.size());
  auto to_rank = [&](std::uint64_t r) {
    unrank(Q, r, comb);
    for (std::size_t p = 0; p < comb.size(); ++p) mapped[p] = static_cast<int>(order[static_cast<std::size_t>(comb[p])]);
    std::sort(mapped.begin(), mapped.end());
    return rank_of(P, mapped.data());
  };
  std::vector<Left>& left = plan.left;
  for (const Chunk& c : chunks)
    for (const Handover& h : c.handover) {
      if (!h.stop && !(h.value <= f_take)) continue;  // excluded by the best bound
      for (std::uint64_t i = 0; i < h.count; ++i) left.push_back(Left{to_rank(h.first + i), h.stop, 0});
    }
  std::sort(left.begin(), left.end(), [](const Left& a, const Left& b) { return a.rank < b.rank; });
  // Up to the last subset that may stop the size before the subset of the best bound: the scan
  // in the enumeration's order.
  if (best != nullptr) {
    const std::uint64_t witness = to_rank(best->witness);
    for (const Left& l : left)
      if (l.stop && l.rank < witness) plan.lex_end = std::max(plan.lex_end, l.rank + 1);
  }
  left.erase(left.begin(), std::find_if(left.begin(), left.end(), [&](const Left& l) { return l.rank >= plan.lex_end; }));
  if (P.groups) {
    // Counted for the subsets from lex_end on: those before each subset that may stop, and
    // before lex_end.
    if (plan.lex_end > 0) {
      unrank(P, plan.lex_end - 1, comb);
      std::uint64_t key = 0;
      for (const int c : comb) key += P.unit[static_cast<std::size_t>(P.cls[static_cast<std::size_t>(c)])];
      if (!broken_before(P, comb, plan.broken_before_end)) return false;
      plan.broken_before_end += P.broken[key];
    }
    for (Left& l : left)
      if (l.stop) {
        unrank(P, l.rank, comb);
        if (!broken_before(P, comb, l.broken_before)) return false;
      }
  }
  ++s.trv_kernel_ordered;
  return true;
}

// The subsets the search in the data's order left after lex_end, through the chain in the
// enumeration's order; every other subset from lex_end on counts as a fit of the chain's DGELS
// step, or is skipped when it breaks a group rule. Where the chain stops after a subset that
// could only be kept (the budget used up, a status), the rest of them are judged by the chain up
// to the next that may stop the size, or the end, and the size ends there, as if the budget had
// run out at that subset: the result is the chain's after that many subsets.
void finish_in_data_order(Store& s, int k, const Problem& P, std::uint64_t total, const OrderedPlan& plan,
                          const ReferenceSubset& reference) {
  std::uint64_t refits = 0, counted = total, broken_below = plan.broken_all;
  bool finishing = false;
  std::vector<int> comb(static_cast<std::size_t>(P.w)), bases(comb.size());
  for (const Left& l : plan.left) {
    unrank(P, l.rank, comb);
    std::uint64_t key = 0;
    if (P.groups)
      for (const int c : comb) key += P.unit[static_cast<std::size_t>(P.cls[static_cast<std::size_t>(c)])];
    const bool breaks = P.groups && P.broken[key];  // never fitted
    bool stops = false;
    if (!breaks) {
      for (std::size_t p = 0; p < comb.size(); ++p) bases[p] = P.basis[static_cast<std::size_t>(comb[p])];
      ++refits;
      stops = reference(bases);
    }
    if (l.stop && (stops || finishing)) {
      counted = l.rank + 1;
      broken_below = l.broken_before + (breaks ? 1 : 0);
      break;
    }
    finishing = finishing || stops;
  }
  const std::uint64_t n = counted - plan.lex_end, skipped = broken_below - plan.broken_before_end;
  count_settled(s, k, static_cast<long long>(n - refits - skipped));
  s.trv_kernel_subsets += static_cast<long long>(n);
  s.trv_kernel_refits += static_cast<long long>(refits);
  s.trv_kernel_passed += static_cast<long long>(n - refits);
}

}  // namespace

bool enumerate_size_fast(Store& s, int k, int size, int m, const double& best_metric,
                         const ReferenceSubset& reference) {
  if (!fast_path_applies(s, k, size, m)) return false;
  // A status already set or a budget already used up stops the enumeration after its first
  // subset: the reference loop does exactly that.
  if (s.trvstatus > 0 || trv_time_exceeded(s)) return false;
  // A scan keeps the coefficients of every later column on every prefix column at every level
  // (size^2 m values a thread): sizes near the number of columns stay with the chain.
  if (static_cast<double>(size) * size * m > kMaxScanValues) return false;
  Problem P;
  P.m = m;
  P.w = size;
  P.size = size;
  P.ndata = s.ndata;
  P.tol = s.tolmeanerror.extent() >= k ? s.tolmeanerror(k) : 0.0;
  P.negligible = negligible_coefficient(s, k);
  P.wide = s.enum_wide;
  if (!set_up(s, k, P)) return false;
  const std::uint64_t total = P.C(m, size);
  if (total >= kMaxSubsets) return false;
  if (s.enum_path == EnumPath::automatic && total < kFastMinSubsets) return false;

  const unsigned cores = enumeration_cores();
  const std::uint64_t threads = s.enum_threads > 0 ? static_cast<std::uint64_t>(s.enum_threads) : cores;
  const std::uint64_t per_thread = static_cast<std::uint64_t>(std::max(1LL, s.enum_thread_subsets));
  // The threads of the blocks of this size or of the next two are started now: starting them
  // takes a few milliseconds, which the blocks of the larger sizes need not wait for.
  const double next_total = static_cast<double>(total) * (m - size) / (size + 1);
  const double after_next = next_total * (m - size - 1) / (size + 2);
  const double most =
      std::max({static_cast<double>(total), next_total, after_next}) / static_cast<double>(per_thread);
  if (threads > 1 && most >= 2) workers().prepare(static_cast<std::size_t>(std::min<double>(static_cast<double>(threads), most)));
  // The search in the data's order, where it applies, leaves the scan in the enumeration's order
  // the subsets before plan.lex_end only.
  // After its first block, a size of many subsets whose scan passed over less than a quarter of them
  // is searched in the data's order (see plan_in_data_order); the scan in the enumeration's order
  // then goes on up to plan.lex_end only. (The store may ask for that search at every size from
  // some number of subsets on; the first block is then small.)
  const bool asked = s.enum_order_min_subsets >= 0;
  const std::uint64_t least = asked ? static_cast<std::uint64_t>(s.enum_order_min_subsets) : kOrderedMinSubsets;
  OrderedPlan plan;
  // (Not with few used rows, unless asked: there most of the time goes to the closer looks at
  // nearly interpolating subsets, which no order saves.)
  bool ordered = false, may_order = total >= least && P.tail != nullptr && (asked || P.X.empty());
  std::uint64_t scan_end = total, passed = 0;
  std::vector<Chunk> chunks;
  std::vector<int> comb(static_cast<std::size_t>(size)), bases(static_cast<std::size_t>(size));
  double upper = kInf;
  bool stop = false;

  std::uint64_t block = may_order && asked ? std::max<std::uint64_t>(1, total / 16) : kFirstBlockSubsets;
  for (std::uint64_t done = 0; done < scan_end && !stop;) {
    if (may_order && done > 0) {
      may_order = false;
      if (asked || passed * 4 < done) {
        ordered = plan_in_data_order(s, k, P, total, done, best_metric, threads, plan);
        if (ordered) scan_end = plan.lex_end;
        if (done >= scan_end) break;
      }
    }
    const std::uint64_t n_block = std::min(block, scan_end - done);
    const std::uint64_t want = std::max<std::uint64_t>(1, std::min(threads, n_block / per_thread));
    const std::vector<std::uint64_t> edges = chunk_edges(done, n_block, want);
    const std::uint64_t n_chunks = edges.size() - 1;
    const std::uint64_t nt = std::min(want, n_chunks);
    chunks.resize(n_chunks);
    for (std::uint64_t t = 0; t < n_chunks; ++t) {
      chunks[t].begin = edges[t];
      chunks[t].end = edges[t + 1];
      chunks[t].handover.clear();
      chunks[t].cut = false;
      chunks[t].skipped = 0;
      chunks[t].passed = 0;
    }
    const double metric_now = best_metric;

    olr_timers_start(s, k);
    std::atomic<std::uint64_t> next{0};
    const auto published = std::make_unique<std::atomic<double>[]>(n_chunks);
    for (std::uint64_t i = 0; i < n_chunks; ++i) published[i].store(kInf);
    Deadline deadline;
    deadline.s = &s;
    deadline.owner = std::this_thread::get_id();
    deadline.every = static_cast<std::uint64_t>(std::max(1LL, s.enum_check_subsets));
    auto work = [&] {
      for (std::uint64_t i; (i = next.fetch_add(1)) < n_chunks;) {
        if (deadline.expired.load(std::memory_order_relaxed)) {
          chunks[i].cut = true;
          chunks[i].cut_at = chunks[i].begin;
          continue;
        }
        scan(s, P, metric_now, upper, chunks[i], published.get(), i, deadline);
      }
    };
    {
      std::optional<ParallelStretch> stretch;
      if (nt > 1) stretch.emplace();
      workers().run(static_cast<std::size_t>(nt), work);
    }
    olr_timers_stop(s, k);

    // The budget ran out during the scan: the block ends where the first chunk cut short
    // stopped (every subset before it was scanned; what the chunks found after it is dropped).
    std::uint64_t block_end = done + n_block;
    if (deadline.expired.load()) {
      ++s.trv_kernel_cuts;
      for (const Chunk& c : chunks)
        if (c.cut) block_end = std::min(block_end, c.cut_at);
      for (Chunk& c : chunks)
        if (c.begin >= block_end) {
          c.handover.clear();
          c.upper = kInf;
        }
    }
    // Bounds from later subsets exclude a subset only when the chain surely reaches them. With the
    // budget used up, the first subset the chain fits ends the enumeration: only bounds from
    // earlier subsets (those the scan applied) hold.
    if (!deadline.expired.load() && !(time_left(s) <= 0)) drop_excluded(s, P, chunks, metric_now, upper);

    // The hand-overs of the block in sequence order, through the chain and the take rule.
    // A subset dropped above was excluded by a bound from a subset up to the next one that may
    // stop. When the budget runs out at a subset that may only be taken after such a drop, the
    // subset that excluded it may lie further on: the size then ends just before that next
    // possible stop (or at the block's end), its subsets that may be taken still judged by the
    // chain, so that the result is the chain's after the same number of subsets.
    // Subsets skipped for a group rule are neither fits nor counted.
    std::uint64_t refits = 0, counted = block_end - done, skipped = 0, skipped_before = 0;
    for (const Chunk& c : chunks)
      if (c.begin < block_end) {
        skipped += c.skipped;
        s.trv_kernel_passed += static_cast<long long>(c.passed);
        passed += c.passed;
      }
    bool dropped = false, finishing = false;
    for (const Chunk& c : chunks) {
      for (const Handover& h : c.handover) {
        if (h.count == 0) {  // surely not taken
          dropped = true;
          continue;
        }
        if (finishing && h.stop) {
          stop = true;
          counted = h.first - done;
          skipped = skipped_before + h.skipped;
          break;
        }
        const std::uint64_t first = h.first, count = h.count;
        unrank(P, first, comb);
        for (std::uint64_t i = 0; i < count && !stop; ++i) {
          if (i > 0) next_combination(P, comb);
          for (int p = 0; p < size; ++p)
            bases[static_cast<std::size_t>(p)] = P.basis[static_cast<std::size_t>(comb[static_cast<std::size_t>(p)])];
          ++refits;
          if (reference(bases) && !finishing) {
            if (!h.stop && dropped && s.trvstatus > 0) {
              finishing = true;
            } else {
              stop = true;
              counted = first + i - done + 1;
              skipped = skipped_before + h.skipped;
            }
          }
        }
        if (stop) break;
        if (h.stop) dropped = false;  // what was dropped before it was excluded before it
      }
      if (stop) break;
      upper = std::min(upper, c.upper);
      skipped_before += c.skipped;
    }
    if (finishing) stop = true;
    count_settled(s, k, static_cast<long long>(counted - refits - skipped));
    s.trv_kernel_subsets += static_cast<long long>(counted);
    s.trv_kernel_refits += static_cast<long long>(refits);
    done += n_block;
    // Where many subsets go to the chain, the chain's time dominates and small blocks keep their
    // lists of hand-overs short.
    block = refits * 16 > n_block ? kFirstBlockSubsets : kBlockSubsets;
    if (!stop && (s.trvstatus > 0 || trv_time_exceeded(s) || deadline.expired.load())) stop = true;
  }
  if (ordered && !stop) finish_in_data_order(s, k, P, total, plan, reference);
  return true;
}

bool TrialKernel::set_up(Store& s, int k, std::span<const int> columns) {
  ready_ = false;
  // Without memory for the columns the kernel is not used: every trial goes to the chain.
  try {
    ready_ = load(s, k, columns);
  } catch (const std::bad_alloc&) {
    ready_ = false;
  }
  if (!ready_) release();
  return ready_;
}

void TrialKernel::release() {
  ready_ = false;
  for (auto* v : {&X_, &norm_, &g_, &diag_, &r_limit_, &G_, &A_, &row_sign_, &row_bound_, &raw_, &z_raw_, &clr_raw_})
    std::vector<double>().swap(*v);
  clr_work_ = ClrWork{};
  std::vector<ClrRow>().swap(clr_rows_);
  sweep_from_ = kNoSlot;
  std::vector<double>().swap(sweep_floor_);
  std::vector<double>().swap(sweep_row_);
  for (auto* v : {&h_, &h_err_, &a_sq_, &t_, &t_sq_, &t_norm_, &b_, &db_, &K_, &dK_, &Lk_, &w_})
    std::vector<double>().swap(*v);
  std::vector<std::size_t>().swap(slot_);
}

bool TrialKernel::load(Store& s, int k, std::span<const int> columns) {
  if (!kernel_applies(s, k, true) || columns.empty()) return false;
  k_ = k;
  constrained_ = output_constrained(s, k);
  negligible_ = negligible_coefficient(s, k);
  cols_.clear();
  factored_ = t_rows_ = a_rows_ = 0;
  rows_.clear();
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, k)) rows_.push_back(i);
  const std::size_t nu = rows_.size(), U = columns.size();
  if (nu == 0) return false;
  position_.assign(static_cast<std::size_t>(s.nbas) + 1, -1);
  X_.resize(nu * U);
  norm_.assign(U, 0.0);
  g_.assign(U, 0.0);
  diag_.assign(U, 0.0);
  r_limit_.assign(U, kInf);
  G_.clear();
  slot_.assign(U, kNoSlot);
  std::vector<double> z(nu);
  for (std::size_t r = 0; r < nu; ++r) z[r] = s.zdata(rows_[r], k);
  ndata_ = s.ndata;
  raw_.clear();
  z_raw_.clear();
  clr_raw_.clear();
  zz_ = dot(z.data(), z.data(), nu);
  if (!std::isfinite(zz_)) return false;
  // Unit-length columns over the used rows, their products with z, their squared lengths. Many
  // points take long to copy: the kernel is given up when the time budget runs out meanwhile.
  const bool look = static_cast<double>(nu) * static_cast<double>(U) > kCopiedValuesWithoutLooks;
  for (std::size_t u = 0; u < U; ++u) {
    if (look && time_left(s) <= 0) return false;
    const int j = columns[u];
    if (j < 1 || j > s.nbas) return false;
    position_[static_cast<std::size_t>(j)] = static_cast<int>(u);
    double* x = X_.data() + u * nu;
    double ss = 0;
    for (std::size_t r = 0; r < nu; ++r) {
      x[r] = s.xij(rows_[r], j);
      ss += x[r] * x[r];
    }
    if (!std::isfinite(ss)) return false;
    norm_[u] = std::sqrt(ss);
    if (norm_[u] > 0)
      for (std::size_t r = 0; r < nu; ++r) x[r] /= norm_[u];
    const double xz = dot(x, z.data(), nu), xx = dot(x, x, nu);
    g_[u] = xz;
    diag_[u] = xx;
    if (norm_[u] > 0) {
      const double unscaled = std::fabs(xz) * norm_[u];
      r_limit_[u] = kCheckMargin * std::max(kCheckAbs, kCheckRel * std::max(1.0, unscaled)) /
                    (kSafety * kEps * (static_cast<double>(nu) + static_cast<double>(U)) * norm_[u]);
    }
  }
  threshold_best_ = std::numeric_limits<double>::quiet_NaN();
  sweep_from_ = kNoSlot;
  // A constrained output's inequality rows on the unit-length columns (a column of length 0
  // gets 0: no subset that holds it is factored).
  clr_rows_.clear();
  A_.clear();
  row_sign_.clear();
  row_bound_.clear();
  n_rows_ = -1;
  if (constrained_ && static_cast<int>(s.crset.size()) >= k) {
    const CRELEM& record = s.crset[static_cast<std::size_t>(k - 1)];
    n_rows_ = clr_rows(s, record.crxij, record.crndata, k, *std::max_element(columns.begin(), columns.end()),
                       &clr_rows_);
    const std::size_t nr = clr_rows_.size();
    row_sign_.resize(nr);
    row_bound_.resize(nr);
    for (std::size_t r = 0; r < nr; ++r) {
      row_sign_[r] = clr_rows_[r].sign;
      row_bound_[r] = clr_rows_[r].bound;
    }
    A_.resize(nr * U);
    for (std::size_t r = 0; r < nr; ++r)
      for (std::size_t u = 0; u < U; ++u)
        A_[u * nr + r] = norm_[u] > 0 ? record.crxij(clr_rows_[r].point, columns[u]) / norm_[u] : 0.0;
    if (n_rows_ > 0) {
      raw_.resize(nu * U);
      for (std::size_t u = 0; u < U; ++u)
        for (std::size_t r = 0; r < nu; ++r) raw_[u * nu + r] = s.xij(rows_[r], columns[u]);
      z_raw_ = z;
      clr_raw_.resize(clr_rows_.size() * U);
      for (std::size_t r = 0; r < clr_rows_.size(); ++r)
        for (std::size_t u = 0; u < U; ++u)
          clr_raw_[r * U + u] = clr_rows_[r].sign * record.crxij(clr_rows_[r].point, columns[u]);
    }
  } else if (constrained_) {
    n_rows_ = 0;  // no record: no bounding point, no row
  }
  return true;
}

inline double TrialKernel::entry(std::size_t a, std::size_t b) {
  if (a == b) return diag_[a];
  const std::size_t U = slot_.size();
  if (slot_[a] != kNoSlot) return G_[slot_[a] * U + b];
  if (slot_[b] == kNoSlot) form_column(b);
  return G_[slot_[b] * U + a];
}

void TrialKernel::form_column(std::size_t b) {
  // Column b of the Gram matrix against every column, once. b is the earlier column of the
  // trial, one of the model's: only the model's columns are ever formed, so the memory is the
  // model's size times the candidates.
  const std::size_t nu = rows_.size(), U = slot_.size();
  const double* xb = X_.data() + b * nu;
  slot_[b] = G_.size() / U;
  G_.resize(G_.size() + U);
  double* col = G_.data() + slot_[b] * U;
  for (std::size_t c = 0; c < U; ++c) col[c] = dot(xb, X_.data() + c * nu, nu);
}

bool TrialKernel::surely_rejected(const Store& s, std::span<const int> bases, double best) {
  if (!ready_) return false;
  try {
    return bound_rejects(s, bases, best);
  } catch (const std::bad_alloc&) {
    // No memory for another Gram column: the kernel stops, the chain judges the trials.
    release();
    return false;
  }
}

bool TrialKernel::surely_passed_over(const Store& s, std::span<const int> bases, int terms, double best) {
  if (!ready_ || !constrained_) return false;
  try {
    return passed_over(s, bases, terms, best);
  } catch (const std::bad_alloc&) {
    release();
    return false;
  }
}

// The Cholesky factor of the subset's Gram matrix (columns in the order given; the last one is
// the column that changes from trial to trial, so the entries come from the model's columns),
// its inverse, and L^{-1} X'z; false when a pivot is too small. Row r of each depends on the first
// r + 1 columns only, so the rows of the prefix the subset shares with the last one factored are
// kept (the enumeration's next subset mostly changes its last column, a trial its last one), with
// the sums over those rows; the values are those of factoring the subset afresh, bit for bit.
[[gnu::target_clones("avx2", "default")]] bool TrialKernel::factor(std::span<const int> bases) {
  const std::size_t n = bases.size();
  if (n != cols_.size()) {
    cols_.assign(n, kNoSlot);
    L_.assign(n * n, 0.0);
    Li_.assign(n * n, 0.0);
    y_.assign(n, 0.0);
    row_sums_.assign(4 * n, 0.0);
    beta_sums_.assign(n * n, 0.0);
    factored_ = 0;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int j = bases[i];
    if (j < 1 || static_cast<std::size_t>(j) >= position_.size() || position_[static_cast<std::size_t>(j)] < 0) {
      factored_ = std::min(factored_, i);
      t_rows_ = std::min(t_rows_, factored_);
      a_rows_ = std::min(a_rows_, factored_);
      cols_[i] = kNoSlot;
      return false;
    }
    const std::size_t c = static_cast<std::size_t>(position_[static_cast<std::size_t>(j)]);
    if (from == i && i < factored_ && cols_[i] == c) ++from;
    cols_[i] = c;
  }
  factored_ = from;
  t_rows_ = std::min(t_rows_, from);
  a_rows_ = std::min(a_rows_, from);
  // The fit error, the trace, the smallest check limit and the pivot over the rows kept:
  // row_sums_[4 r ..] hold them after row r.
  const double* kept = row_sums_.data() + 4 * (from > 0 ? from - 1 : 0);
  double sse = from > 0 ? kept[0] : zz_, F = from > 0 ? kept[1] : 0, rl = from > 0 ? kept[2] : kInf,
         d = from > 0 ? kept[3] : 0;
  for (std::size_t r = from; r < n; ++r) {
    double* Lr = L_.data() + r * n;
    for (std::size_t q = 0; q < r; ++q) {
      const double* Lq = L_.data() + q * n;
      double v = entry(cols_[r], cols_[q]);
      for (std::size_t t = 0; t < q; ++t) v -= Lr[t] * Lq[t];
      Lr[q] = v / Lq[q];
    }
    d = diag_[cols_[r]];
    double v = g_[cols_[r]];
    for (std::size_t t = 0; t < r; ++t) {
      d -= Lr[t] * Lr[t];
      v -= Lr[t] * y_[t];
    }
    if (!(d > kPivotFloor)) return false;
    const double p = std::sqrt(d);
    Lr[r] = p;
    y_[r] = v / p;
    sse -= y_[r] * y_[r];
    double* Lir = Li_.data() + r * n;
    for (std::size_t q = 0; q < r; ++q) {
      double a = 0;
      for (std::size_t t = q; t < r; ++t) a += Lr[t] * Li_[t * n + q];
      Lir[q] = -a / p;
      F += Lir[q] * Lir[q];
    }
    Lir[r] = 1 / p;
    F += Lir[r] * Lir[r];
    rl = std::min(rl, r_limit_[cols_[r]]);
    double* sums = row_sums_.data() + 4 * r;
    sums[0] = sse;
    sums[1] = F;
    sums[2] = rl;
    sums[3] = d;
    // Coefficient j of L^{-T} L^{-1} X'z is the sum over rows j..n-1 of Li(row, j) y(row), summed
    // in that order: its part over the rows up to r.
    double* bs = beta_sums_.data() + r * n;
    const double* before = beta_sums_.data() + (r > 0 ? r - 1 : 0) * n;
    const double yr = y_[r];
    for (std::size_t j = 0; j < r; ++j) bs[j] = before[j] + Lir[j] * yr;
    bs[r] = 0.0 + Lir[r] * yr;
    factored_ = r + 1;
  }
  sse_ = sse;
  F_ = F;
  rl_ = rl;
  d_ = d;
  // The coefficients, L^{-T} L^{-1} X'z.
  beta_.resize(n);
  std::copy_n(beta_sums_.data() + (n - 1) * n, n, beta_.begin());
  return true;
}

void TrialKernel::set_threshold(const Store& s, int terms, double best) {
  if (!(best == threshold_best_ && terms == threshold_terms_)) {
    threshold_best_ = best;
    threshold_terms_ = terms;
    threshold_fit_ = fit_threshold(s, threshold_terms_, s.ndata, best);
  }
}

bool TrialKernel::bound_rejects(const Store& s, std::span<const int> bases, double best) {
  const std::size_t n = bases.size();
  // One term is the chain's closed form; as many columns as used rows or more may interpolate,
  // and an interpolating fit counts as exact, which no bound on its rounding tells.
  if (n < 2 || n >= rows_.size()) return false;
  if (!factor(bases)) return false;
  const BoundScale scale(static_cast<double>(rows_.size()), static_cast<double>(n), zz_);
  Bounds b = scale(sse_, F_, rl_, d_);
  set_threshold(s, static_cast<int>(n), best);
  // The constrained fit of a constrained output is never below the least fit error (nor is the
  // fit error its coefficients give), and the chain's fit check is not its.
  auto rejected = [&] {
    return constrained_ ? scale.any_coefficients_floor(b.lo, F_) > threshold_fit_ : b.certified && b.lo > threshold_fit_;
  };
  // Tighter from the trial's own coefficients.
  if (!rejected()) b = scale.with_coefficients(b, sse_, F_, rl_, d_, beta_);
  return rejected();
}

bool TrialKernel::passed_over(const Store& s, std::span<const int> bases, int terms, double best) {
  const double above = settled_above(s, terms, best);
  Figures f = figures(bases, above);
  // A subset far enough from the best that only its fit's failure could let it matter gets the
  // fit's own solve here, as a helper judging ahead gives it: where that holds, the enumeration's
  // fit would hold too and the subset is passed over (not fitted and scored again); where it
  // fails, the enumeration's fit fails the same way.
  if (f.factored && !f.cannot_fail && std::max(f.floor, f.tight) > above) {
    f.holds = fit_holds();
    f.fitted = true;
  }
  return decides(s, f, terms, best);
}

TrialKernel::Figures TrialKernel::figures(std::span<const int> bases, double above) {
  Figures f;
  f.judged = true;
  const std::size_t n = bases.size();
  // Points that cannot be held fail every fit; an interpolating fit counts as exact.
  if (n_rows_ < 0 || n < 1 || n >= rows_.size()) return f;
  if (!factor(bases)) return f;
  f.factored = true;
  const BoundScale scale(static_cast<double>(rows_.size()), static_cast<double>(n), zz_);
  Bounds b = scale(sse_, F_, rl_, d_);
  f.floor = scale.any_coefficients_floor(b.lo, F_);
  // A subset settled by its least fit error needs only whether its fit may fail: the tighter
  // floors are left at that one.
  want_move_ = !(f.floor > above);
  if (!want_move_) {
    f.tight = f.floor;
    f.cannot_fail = n_rows_ == 0 || fit_cannot_fail(n, F_);
    f.moved = -kInf;
    return f;
  }
  b = scale.with_coefficients(b, sse_, F_, rl_, d_, beta_);
  f.tight = scale.any_coefficients_floor(b.lo, F_);
  // The constrained fit's error exceeds the least one by the square of the length of its move
  // from the least-squares model (over the used rows): where the fit surely does not fail, that
  // length is known from below.
  f.cannot_fail = n_rows_ == 0 || fit_cannot_fail(n, F_);
  f.moved = n_rows_ > 0 && f.cannot_fail && move_ > 0 ? scale.any_coefficients_floor(b.lo + move_ * move_, F_) : -kInf;
  return f;
}

double TrialKernel::settled_above(const Store& s, int terms, double best) {
  set_threshold(s, terms, best);
  // The mean error sqrt(f) / ndata reaches a tolerance t >= 0 only where f <= (t ndata)^2 (with
  // the rounding of the root and the quotient).
  const double tol = s.tolmeanerror.extent() >= k_ ? s.tolmeanerror(k_) : 0.0;
  const double stop_fit = tol >= 0 ? tol * s.ndata * (tol * s.ndata) * (1 + 1e-12) : -1.0;
  // (A threshold that is not a number settles nothing.)
  return std::isnan(threshold_fit_) ? threshold_fit_ : std::max(threshold_fit_, stop_fit);
}

namespace {

// Whether a subset with figures f is passed over when the fit errors above `above` are settled
// against the best value. Where it holds for some value of `above` it holds for every smaller
// one (a finite move comes only with a fit that cannot fail), so a subset found passed over
// against a best value stays so as the best value falls.
bool passed_over_at(const TrialKernel::Figures& f, double above) {
  if (!f.factored) return false;
  auto beyond = [&](double floor) { return floor > above; };
  // A fit that may fail is passed over only where a helper ran it and it did not.
  if (beyond(f.floor) || beyond(f.tight)) return f.cannot_fail || (f.fitted && f.holds);
  return beyond(f.moved);
}

}  // namespace

bool TrialKernel::decides(const Store& s, const Figures& f, int terms, double best) {
  return passed_over_at(f, settled_above(s, terms, best));
}

bool TrialKernel::surely_passed_over(const Store& s, const Figures& f, int terms, double best) {
  if (!ready_ || !constrained_ || !f.judged) return false;
  return decides(s, f, terms, best);
}

// Four last columns at a time, each lane by factor's operations in factor's order (no sum
// reordered, no multiply-add fused), so each floor is the one figures finds for its subset.
[[gnu::target_clones("avx2", "default")]] void TrialKernel::sweep_floors(std::span<const int> bases,
                                                                          std::size_t from) {
  constexpr std::size_t kSweepLanes = 4;
  const std::size_t n = bases.size(), r = n - 1, U = slot_.size();
  // The shared bases' rows of the factor (and the subset's own last row, as figures forms it).
  factor(bases);
  sweep_cols_.assign(cols_.begin(), cols_.begin() + static_cast<std::ptrdiff_t>(r));
  sweep_floor_.assign(U, -kInf);
  sweep_from_ = from;
  // Shared bases the factor cannot hold settle none of the run (the subsets go their own way).
  if (factored_ < r) return;
  for (std::size_t q = 0; q < r; ++q) {
    if (cols_[q] >= from) return;
    // Their Gram columns give the entries with each last column (the same dot products).
    if (slot_[cols_[q]] == kNoSlot) form_column(cols_[q]);
  }
  const double* kept = row_sums_.data() + 4 * (r > 0 ? r - 1 : 0);
  const double sse0 = r > 0 ? kept[0] : zz_, F0 = r > 0 ? kept[1] : 0;
  const BoundScale scale(static_cast<double>(rows_.size()), static_cast<double>(n), zz_);
  const double eta_G = kSafety * kEps * scale.kF_coef / scale.k, gamma = kSafety * kEps * (scale.k + 2);
  // Four lanes as one vector (each operation lane by lane, as on a double).
  using Lanes = double __attribute__((vector_size(kSweepLanes * sizeof(double))));
  sweep_row_.assign(r * kSweepLanes, 0.0);
  double* const Lr = sweep_row_.data();  // Lr[q kSweepLanes + lane]
  // (Vectors move through memory only, never as arguments or results.)
  Lanes lt{}, acc{}, dv{}, vv{};
  for (std::size_t c0 = from; c0 < U; c0 += kSweepLanes) {
    const std::size_t w = std::min(kSweepLanes, U - c0);
    std::size_t c[kSweepLanes];
    for (std::size_t l = 0; l < kSweepLanes; ++l) c[l] = c0 + (l < w ? l : 0);
    for (std::size_t q = 0; q < r; ++q) {
      const double* Lq = L_.data() + q * n;
      const double* Gq = G_.data() + slot_[cols_[q]] * U;
      for (std::size_t l = 0; l < kSweepLanes; ++l) acc[l] = Gq[c[l]];
      for (std::size_t t = 0; t < q; ++t) {
        std::memcpy(&lt, Lr + t * kSweepLanes, sizeof lt);
        acc -= lt * Lq[t];
      }
      acc = acc / Lq[q];
      std::memcpy(Lr + q * kSweepLanes, &acc, sizeof acc);
    }
    for (std::size_t l = 0; l < kSweepLanes; ++l) {
      dv[l] = diag_[c[l]];
      vv[l] = g_[c[l]];
    }
    for (std::size_t t = 0; t < r; ++t) {
      std::memcpy(&lt, Lr + t * kSweepLanes, sizeof lt);
      dv -= lt * lt;
      vv -= lt * y_[t];
    }
    double d[kSweepLanes], p[kSweepLanes], sse[kSweepLanes], F[kSweepLanes];
    Lanes pv{};
    for (std::size_t l = 0; l < kSweepLanes; ++l) {
      d[l] = dv[l];
      p[l] = std::sqrt(d[l] > kPivotFloor ? d[l] : 1.0);  // (a pivot too small settles nothing)
      pv[l] = p[l];
    }
    const Lanes yr = vv / pv;
    const Lanes ssev = sse0 - yr * yr;
    Lanes Fv = Lanes{} + F0;
    for (std::size_t q = 0; q < r; ++q) {
      Lanes av = Lanes{};
      for (std::size_t t = q; t < r; ++t) {
        std::memcpy(&lt, Lr + t * kSweepLanes, sizeof lt);
        av += lt * Li_[t * n + q];
      }
      const Lanes lq = -av / pv;
      Fv += lq * lq;
    }
    for (std::size_t l = 0; l < kSweepLanes; ++l) {
      sse[l] = ssev[l];
      F[l] = Fv[l];
    }
    // The floor: any_coefficients_floor of operator()'s lo, written out for the lanes.
    double floor[kSweepLanes];
    for (std::size_t l = 0; l < kSweepLanes; ++l) {
      const double li = 1 / p[l];
      const double Fl = F[l] + li * li;
      const double delta = scale.rounding(Fl);
      const double lo = std::max(0.0, (sse[l] - delta) * scale.shrink);
      const double root = std::sqrt(scale.k * 2 * Fl);
      const double cf = 1 - gamma * root;
      const double rf = cf * std::sqrt(lo) - gamma * std::sqrt(scale.zz) * (1 + root);
      const bool applies = (Fl * scale.k * eta_G <= 0.125) & (lo > 0) & (cf >= 0.5) & (rf > 0) & (d[l] > kPivotFloor);
      floor[l] = applies ? rf * rf * scale.shrink : (d[l] > kPivotFloor ? 0.0 : -kInf);
    }
    for (std::size_t l = 0; l < w; ++l) sweep_floor_[c[l]] = floor[l];
  }
}

long long TrialKernel::passed_over_run(const Store& s, std::span<const int> bases, int terms, double best) {
  if (!fits_cannot_fail() || bases.empty() || bases.size() >= rows_.size()) return 0;
  try {
    const std::size_t n = bases.size();
    auto column = [&](int j) -> std::size_t {
      return j >= 1 && static_cast<std::size_t>(j) < position_.size() && position_[static_cast<std::size_t>(j)] >= 0
                 ? static_cast<std::size_t>(position_[static_cast<std::size_t>(j)])
                 : kNoSlot;
    };
    const std::size_t from = column(bases[n - 1]);
    if (from == kNoSlot) return 0;
    bool kept = sweep_from_ != kNoSlot && from >= sweep_from_ && sweep_cols_.size() == n - 1;
    for (std::size_t i = 0; kept && i + 1 < n; ++i) kept = column(bases[i]) == sweep_cols_[i];
    if (!kept) sweep_floors(bases, from);
    const double above = settled_above(s, terms, best);
    long long run = 0;
    for (std::size_t c = from; c < sweep_floor_.size() && sweep_floor_[c] > above; ++c) ++run;
    return run;
  } catch (const std::bad_alloc&) {
    release();
    return 0;
  }
}

void TrialKernel::copy_into(std::vector<TrialKernel>& helpers, std::size_t n) const {
  if (!ready_ || !constrained_) return;
  try {
    while (helpers.size() < n) helpers.push_back(*this);
  } catch (const std::bad_alloc&) {
  }
}

void TrialKernel::judge_ahead(std::vector<TrialKernel>& helpers, std::span<const int> bases, std::size_t width,
                              std::vector<Figures>& figures, const std::atomic<double>& fit_above) {
  const std::size_t count = width > 0 ? bases.size() / width : 0;
  figures.assign(count, Figures{});
  // Without a copy every subset is judged as it comes.
  if (helpers.empty() || count == 0) return;
  const std::size_t nt = std::min(helpers.size(), count);
  // Chunks taken by the threads as they come free, several a thread.
  const std::size_t chunk = std::clamp<std::size_t>(count / (nt * 8), 1, 256);
  const std::size_t n_chunks = (count + chunk - 1) / chunk;
  std::atomic<std::size_t> next{0}, slot{0};
  auto work = [&] {
    const std::size_t h = slot.fetch_add(1);
    if (h >= nt) return;
    TrialKernel& kernel = helpers[h];
    for (std::size_t c; (c = next.fetch_add(1)) < n_chunks;) {
      for (std::size_t i = c * chunk; i < std::min(count, (c + 1) * chunk) && kernel.ready_; ++i) {
        // The best value only falls, so a subset settled against it as it stands now is settled
        // when it is decided: its figures need no more than that.
        const double above = fit_above.load(std::memory_order_relaxed);
        try {
          figures[i] = kernel.figures(bases.subspan(i * width, width), above);
        } catch (const std::bad_alloc&) {
          kernel.release();  // the subsets it leaves are judged as they come
          continue;
        }
        // The constrained fit of a subset far enough from the best that only its failure could
        // matter, here rather than in turn on the enumerating thread (without memory for it, there).
        Figures& f = figures[i];
        if (f.factored && !f.cannot_fail && std::max(f.floor, f.tight) > above) {
          try {
            f.holds = kernel.fit_holds();
            f.fitted = true;
          } catch (const std::bad_alloc&) {
          }
        }
        f.settled = passed_over_at(f, above);
      }
    }
  };
  std::optional<ParallelStretch> stretch;
  if (nt > 1) stretch.emplace();
  workers().run(nt, work);
}

// The kernel's functions for a constrained output's subsets are also compiled for the wider
// vector units: their loops over the rows then take four rows at once. Each value is still formed
// by the same operations in the same order (no sum is reordered, no multiply-add fused), so every
// figure and decision is the same, bit for bit, whichever copy runs.
//
// Whether the constrained fit of the subset just factored (n columns, trace F) surely does not
// fail. The fit's solver first solves the least-squares problem (a Householder QR factorization
// with column pivoting, whose rank test must keep every column), then moves each inequality row
// into the coordinates y = R (x - x_ls) of the triangular factor R and the least-squares
// coefficients x_ls, where the fit is the shortest y with g_i y >= h_i, and solves that through
// a nonnegative least-squares problem: min |E u - e| over u >= 0, where column i of E is row i,
// (g_i, h_i), divided by |g_i|, the right-hand sides then divided by their length, and
// e = (0, ..., 0, 1). That problem's solver moves columns into its passive set one look at a
// time (the one of largest positive dual value E_j'(e - E u)), solves for the set, and sends
// columns back where a part comes out at or below 0. The fit fails only where 1 - h.u comes out
// within rounding of 0 or the residual 0; the iteration limit (3 looks a row) is no failure in
// itself, but the u it leaves may give either.
//
// Certified here, from the kernel's factor, with room for everything the solver computes
// differently: the looks the problem may take. Each look's set is solved in the kernel's
// figures (K = E'E, b = E'e), its coefficients must be surely positive (so every column taken
// stays and none is sent back) and below the size the solver's blow-up test refuses, and each
// column that may come out with the largest positive dual value is followed as the next one
// taken. A look that may find no column to take ends the problem with u its set's coefficients,
// where 1 - b.u must be surely well above 0. The problem then stops after at most one look a
// row more than one, within its limit, and the fit does not fail. Where no row can be broken at
// the solver's x_ls (every h_i surely below 0) the first look takes nothing: u = 0 and the
// constrained fit is the least-squares fit.
//
// The allowances:
// - the rows' values: the solver's x_ls lies within D of the kernel's coefficients (on the
//   unit-length columns), so its h_i within the row's err of the kernel's (see below);
// - the geometry: g_i . g_j = a_i M a_j' with M the inverse Gram matrix, whose largest
//   eigenvalue Lambda is at most 2F. The kernel's vectors L^{-1} a_i come from a factor exact for
//   the Gram matrix moved by at most eta_G an entry, the solver's R from columns moved by gamma
//   (so the Gram matrix by 2 sqrt(k) s + s^2); a Gram matrix moved by dG moves every g_i . g_j
//   by at most e/(1-e) |g_i| |g_j|, e = Lambda |dG|, and each triangular solve (L^{-1} a_i,
//   g_i R^{-1}) moves its vector by at most g_k |T|_F / (sigma_T - g_k |T|_F) of its length.
//   So each |g_i| lies within a factor 1 -+ rho of the kernel's and each cosine within dcos;
// - the problem's matrix and right-hand sides follow, entry by entry (dK, db); its solver's own
//   rounding over all its looks is a move of each column of E, and of e, by at most gamma_w of
//   its length (at most sqrt(2)), and each dual value is summed with a rounding below eta_w;
// - a set's coefficients: the solver's solve K and b moved by those, the kernel's K moved by the
//   rounding of its Cholesky solve; with lambda a lower bound on K's least eigenvalue on the set
//   (a shifted factor that completes), they differ by at most
//   (|db| + (|dK| + |dK2|) |z|) / (lambda - |dK|).
[[gnu::target_clones("avx2", "default")]] bool TrialKernel::fit_cannot_fail(std::size_t n, double F) {
  const double k = static_cast<double>(n), nu = static_cast<double>(rows_.size());
  const BoundScale scale(nu, k, zz_);
  if (!scale.coefficients_apply(F)) return false;
  const double gamma = kSafety * kEps * (nu + k + 2) * (k + 2), s = std::sqrt(k) * gamma;
  const double sigma = 1 / std::sqrt(2 * F);
  if (!(sigma > 4 * s)) return false;
  double least = kInf, most = 0, all = 0;
  for (const std::size_t c : cols_) {
    least = std::min(least, norm_[c]);
    most = std::max(most, norm_[c]);
    all += norm_[c] * norm_[c];
  }
  // The rank test keeps every column.
  const double rank_tol = std::sqrt(kEps) * std::sqrt(nu) * most;
  if (!(sigma * least - gamma * std::sqrt(all) > 2 * rank_tol)) return false;
  // How far the solver's x_ls (and the exact one) may lie from the kernel's coefficients:
  // - on the unit-length columns, the exact least-squares coefficients x* lie within
  //   4 F (sqrt(k) eta_g |z| + k eta_G |b|) of b (see with_coefficients);
  // - the factorization is exact for the columns and z moved by at most gamma times their
  //   lengths, so with s = sqrt(k) gamma and rho <= |z| (1 + gamma) the residual of the moved
  //   problem, |x_c| <= |z| (1 + gamma) / (sigma - s) and |x_c - x*| <= (gamma |z| + s |x_c|) /
  //   sigma + s rho / sigma^2;
  // - a row's value a.x_c at the solver's coefficients is summed with an error of at most
  //   gamma_a |a| |x_c|, where a, the row on the unit-length columns, is itself within a few
  //   roundings of the quotients computed here.
  const double eta_g = kSafety * kEps * scale.z_coef, eta_G = kSafety * kEps * scale.kF_coef / k;
  double bn = 0;
  for (const double v : beta_) bn += v * v;
  bn = std::sqrt(bn);
  const double zn = std::sqrt(zz_);
  const double exact = 4 * F * (std::sqrt(k) * eta_g * zn + k * eta_G * bn);
  const double xc = zn * (1 + gamma) / (sigma - s);
  const double D = (exact + (gamma * zn + s * xc) / sigma + s * zn * (1 + gamma) / (sigma * sigma)) * (1 + 1e-9);
  const double gamma_a = kSafety * kEps * (nu + k + 4);
  const std::size_t nr = clr_rows_.size();
  // Per row: h (the amount by which x_ls breaks it as the kernel sees it, > 0 broken) and its
  // allowance; whether some row may be broken. Every row at once, column by column: each row's
  // sums run over the columns in order. The rows' squared lengths over the prefix the subset
  // shares with the last one are kept (a_sq_, after each column).
  if (h_.size() != nr) {
    h_.resize(nr);
    h_err_.resize(nr);
  }
  if (a_sq_.size() != nr * n) {
    a_sq_.resize(nr * n);
    a_rows_ = 0;
  }
  double* an = a_sq_.data();
  for (std::size_t i = a_rows_; i < n; ++i) {
    const double* a = A_.data() + cols_[i] * nr;
    double* sq = an + i * nr;
    const double* before = an + (i > 0 ? i - 1 : 0) * nr;
    for (std::size_t r = 0; r < nr; ++r) sq[r] = (i > 0 ? before[r] : 0.0) + a[r] * a[r];
  }
  a_rows_ = n;
  const double* an_n = an + (n - 1) * nr;
  const double *sign = row_sign_.data(), *bound = row_bound_.data();
  std::int64_t any_broken = 0;
  // (A block of rows at a time in the frame, then stored.)
  for (std::size_t r0 = 0; r0 < nr; r0 += kMostDualRows) {
    const std::size_t m = std::min(kMostDualRows, nr - r0);
    std::array<double, kMostDualRows> v, va;
    std::fill_n(v.data(), m, 0.0);
    std::fill_n(va.data(), m, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double* a = A_.data() + cols_[i] * nr + r0;
      const double bi = beta_[i];
      for (std::size_t r = 0; r < m; ++r) {
        v[r] += a[r] * bi;
        va[r] += std::fabs(a[r] * bi);
      }
    }
    for (std::size_t r = 0; r < m; ++r) {
      const std::size_t q = r0 + r;
      const double vr = v[r], ar = std::sqrt(an_n[q]);
      const double err = ar * D + gamma_a * (ar * (bn + D) + va[r]);
      const double h = sign[q] * (bound[q] - vr);
      const double h_err = err + kSafety * kEps * (std::fabs(bound[q]) + std::fabs(vr) + err);
      v[r] = h;
      va[r] = h_err;
      any_broken |= !(h + h_err < 0);
    }
    std::copy_n(v.data(), m, h_.data() + r0);
    std::copy_n(va.data(), m, h_err_.data() + r0);
  }
  move_ = 0;
  return !any_broken || dual_settles(n, F, gamma, s, sigma, D);
}

// The second case of fit_cannot_fail, with the rows' h_ and h_err_ set: the problem's path
// through its looks, followed in the kernel's figures with room for the solver's.
[[gnu::target_clones("avx2", "default")]]
bool TrialKernel::dual_settles(std::size_t n, double F, double gamma, double s, double sigma, double D) {
  const double k = static_cast<double>(n);
  const std::size_t nr = clr_rows_.size();
  if (nr > kMostDualRows) return false;
  const double Lambda = 2 * F;
  const double eta_G = kSafety * kEps * BoundScale(static_cast<double>(rows_.size()), k, zz_).kF_coef / k;
  const double g_k = kSafety * kEps * (k + 2);
  // The kernel's side: its Gram matrix (with the rounding of the unit-length columns themselves)
  // and the solves with L.
  const double dG_ker = k * (eta_G + 3 * kEps);
  const double e_ker = Lambda * dG_ker;
  const double L_F = std::sqrt(k * (1 + eta_G)), sigma_L = std::sqrt(std::max(0.0, 1 / Lambda - dG_ker));
  if (!(e_ker < 0.25) || !(sigma_L > 2 * g_k * L_F)) return false;
  const double t_ker = g_k * L_F / (sigma_L - g_k * L_F) + kSafety * kEps * L_F / sigma_L;
  const double eps_ker = e_ker / (1 - e_ker) + (2 * t_ker + t_ker * t_ker) * (1 + e_ker / (1 - e_ker)) +
                         kSafety * kEps * (k + 4);
  // The solver's side: its factor of the moved columns and its solves with R (and the
  // normalization's rounding of each entry).
  const double dG_act = 2 * std::sqrt(k) * (1 + gamma) * s + s * s;
  const double e_act = Lambda * dG_act;
  const double R_F = std::sqrt(k) * (1 + gamma) * (1 + gamma), sigma_R = sigma - s;
  if (!(e_act < 0.25) || !(sigma_R > 2 * g_k * R_F)) return false;
  const double t_act = g_k * R_F / (sigma_R - g_k * R_F) + kSafety * kEps;
  const double eps_act = e_act / (1 - e_act) + (2 * t_act + t_act * t_act) * (1 + e_act / (1 - e_act));
  if (!(eps_ker + eps_act < 0.25)) return false;
  // |g_i| as the solver has it over the kernel's lies within 1 -+ rho; the cosines of the rows'
  // angles (normalized rows' products, with their lengths' rounding) within dcos.
  const double rho = (eps_act + eps_ker) / (1 - eps_ker);
  const double dcos = 2 * eps_act / (1 - eps_act) + 2 * eps_ker / (1 - eps_ker) + kSafety * kEps * (4 * k + 18);
  // L^{-1} a of each row (part i of row r at t_[i nr + r]): its part i depends on the first
  // i + 1 columns only, so the parts of the prefix kept from the last subset are kept too, with
  // their squared lengths up to each part (t_sq_, summed over the parts in order). Every row at
  // once, part by part.
  if (t_.size() != nr * n) {
    t_.resize(nr * n);
    t_sq_.resize(nr * n);
    t_rows_ = 0;
  }
  // (A part is formed in the frame, then stored.)
  std::array<double, kMostDualRows> t;
  for (std::size_t i = t_rows_; i < n; ++i) {
    const double* Li = L_.data() + i * n;
    std::copy_n(A_.data() + cols_[i] * nr, nr, t.data());
    for (std::size_t q = 0; q < i; ++q) {
      const double* tq = t_.data() + q * nr;
      const double l = Li[q];
      for (std::size_t r = 0; r < nr; ++r) t[r] -= l * tq[r];
    }
    const double p = Li[i];
    double* ti = t_.data() + i * nr;
    double* sq = t_sq_.data() + i * nr;
    const double* before = t_sq_.data() + (i > 0 ? i - 1 : 0) * nr;
    for (std::size_t r = 0; r < nr; ++r) {
      t[r] = t[r] / p;
      sq[r] = (i > 0 ? before[r] : 0.0) + t[r] * t[r];
    }
    std::copy_n(t.data(), nr, ti);
  }
  t_rows_ = n;
  size_to(t_norm_, nr);
  const double* len_sq = t_sq_.data() + (n - 1) * nr;
  const double *h = h_.data(), *h_err = h_err_.data();
  std::array<double, kMostDualRows> t_norm, H, H_err;
  std::int64_t short_or_long = 0;
  for (std::size_t r = 0; r < nr; ++r) {
    const double len = std::sqrt(len_sq[r]);
    short_or_long |= !(len > 0) | !(len <= std::numeric_limits<double>::max());
    t_norm[r] = len;
    const double Hr = h[r] / len;
    H[r] = Hr;
    H_err[r] = (h_err[r] + std::fabs(h[r]) * rho) / (len * (1 - rho)) + 4 * kEps * std::fabs(Hr);
  }
  std::copy_n(t_norm.data(), nr, t_norm_.data());
  if (short_or_long) return false;
  double Y = 0, Ylo = 0, Yup = 0;
  for (std::size_t r = 0; r < nr; ++r) {
    const double lo = std::max(0.0, std::fabs(H[r]) - H_err[r]), hi = std::fabs(H[r]) + H_err[r];
    Y += H[r] * H[r];
    Ylo += lo * lo;
    Yup += hi * hi;
  }
  Y = std::sqrt(Y);
  Ylo = std::sqrt(Ylo) * (1 - 1e-12);
  Yup = std::sqrt(Yup) * (1 + 1e-12);
  if (!(Ylo > 0) || !std::isfinite(Yup)) return false;
  // The problem's right-hand sides b = H / Y (Y their length, the solver's between Ylo and Yup)
  // and its matrix K = E'E (cosines plus b b'), each entry with its allowance. The solver's own
  // rounding over the whole path is a move of each column of E (and of e) by at most gamma_w of
  // its length (at most sqrt(2)), and each dual value is summed with a rounding below eta_w:
  // every look that takes a column, and every column sent back, rotates each column at most
  // k + 1 times, and a way takes at most one column for each row and one for each it sends back.
  const double Mr = static_cast<double>(nr);
  const double gamma_w = kSafety * kEps * 8 * (Mr + 1 + 2 * kMostDualRemovals) * (k + 2);
  gamma_w_ = gamma_w;
  const double eta_w = kSafety * kEps * 2 * (k + 3);
  std::array<double, kMostDualRows> bv, dbv;
  for (std::size_t r = 0; r < nr; ++r) {
    bv[r] = H[r] / Y;
    dbv[r] = H_err[r] / Ylo + std::fabs(H[r]) * (Yup - Ylo) / (Ylo * Ylo) + kSafety * kEps * (Mr + 4) * std::fabs(bv[r]) +
             3.5 * gamma_w;
  }
  size_to(b_, nr);
  size_to(db_, nr);
  std::copy_n(bv.data(), nr, b_.data());
  std::copy_n(dbv.data(), nr, db_.data());
  // Their rows are formed as the looks take columns (most problems take one or two); only the
  // formed rows and columns are read.
  size_to(K_, nr * nr);
  size_to(dK_, nr * nr);
  k_row_.assign(nr, 0);
  dcos_ = dcos;
  passive_.clear();
  int budget = kMostDualLooks;
  // Below the blow-up test's limit 1 / (sqrt(eps) |E_j|_1) with a factor 10 to spare.
  const double largest_z = 0.1 / (std::sqrt(kEps) * std::sqrt(2.1 * (k + 1)));
  move_lo_ = kInf;
  move_hi_ = 0;
  if (!dual_looks_settle(eta_w, largest_z, budget, nullptr, 0, 1, 0)) return false;
  if (!want_move_) return true;
  // The length of the fit's move over the used rows, |A (x_c - x*)| with x* the exact
  // least-squares coefficients and x_c the fit's as the model takes them: the solver's y has
  // length Y |x''| (Y its right-hand sides' length); x_c = x_ls + R^{-1} y, computed, where R is
  // exact for the columns moved by s, so |A w| >= |R w| (1 - s / sigma_R) for every w, the back
  // substitution is exact for R moved by g_k |R| and the sum x_ls + w rounds each coefficient;
  // x_ls lies within D of the kernel's coefficients and of x* (on the unit-length columns,
  // |A| <= sqrt(k) (1 + gamma)); the negligible coefficients that the model leaves out move it by
  // at most the output's bound of them times the columns' lengths.
  double lengths = 0;
  for (const std::size_t c : cols_) lengths += norm_[c];
  const double y_hi = Yup * move_hi_ * (1 + 4 * kEps);
  const double sigma_R2 = sigma - s, R_F2 = std::sqrt(k) * (1 + gamma) * (1 + gamma);
  const double bn = std::sqrt(std::inner_product(beta_.begin(), beta_.end(), beta_.begin(), 0.0));
  const double len = Ylo * move_lo_ * (1 - 4 * kEps) * (1 - s / sigma_R2) / (1 + g_k * R_F2 / sigma_R2) -
                     std::sqrt(k) * (1 + gamma) * D - negligible_ * lengths -
                     kSafety * kEps * std::sqrt(k) * 2 * (bn + D + y_hi / sigma_R2);
  move_ = len > 0 && std::isfinite(len) ? len * (1 - 1e-9) : 0;
  return true;
}

// Row and column c of the nonnegative problem's matrix K and of its allowances dK, once.
[[gnu::target_clones("avx2", "default")]] void TrialKernel::fill_k(std::size_t c) {
  if (k_row_[c]) return;
  k_row_[c] = 1;
  const std::size_t nr = b_.size(), n = cols_.size();
  // The products of row c's L^{-1} a with every row's, part by part (each summed over the parts
  // in order). (nr is at most kMostDualRows here.)
  std::array<double, kMostDualRows> dots;
  std::fill_n(dots.data(), nr, 0.0);
  const double* t_parts = t_.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double* t = t_parts + i * nr;
    const double tc = t[c];
    for (std::size_t j = 0; j < nr; ++j) dots[j] += t[j] * tc;
  }
  // Row c (the cosine of the rows' angle, between the rows g = sign a, 1 with itself), then
  // column c.
  const double *sign = row_sign_.data(), *b = b_.data(), *db = db_.data(), *t_norm = t_norm_.data();
  std::array<double, kMostDualRows> row, drow;
  const double sc = sign[c], nc = t_norm[c], bc = b[c], dbc = db[c], dcos = dcos_, gamma_w = gamma_w_;
  for (std::size_t j = 0; j < nr; ++j) {
    const double cs = sign[j] * sc * dots[j] / (t_norm[j] * nc);
    row[j] = cs + bc * b[j];
    drow[j] = dcos + dbc * std::fabs(b[j]) + std::fabs(bc) * db[j] + dbc * db[j] + 4.5 * gamma_w +
              4 * kEps * (1 + std::fabs(bc * b[j]));
  }
  row[c] = 1 + bc * bc;
  double *K = K_.data(), *dK = dK_.data();
  std::copy_n(row.data(), nr, K + c * nr);
  std::copy_n(drow.data(), nr, dK + c * nr);
  for (std::size_t j = 0; j < nr; ++j) {
    K[j * nr + c] = row[j];
    dK[j * nr + c] = drow[j];
  }
}

// From the passive set passive_, every way the problem may go from here ends at a look that
// finds no column to take, with 1 - b.u surely well above 0, within the solver's iteration
// limit. `looks` counts the looks of the way so far, this one included. Where the set's last
// column was just taken, `x` holds the solver's coefficients before it (those of the set
// without it, within dx); a part of the set's solution that then comes out surely below 0,
// the only one not surely positive, sends its column back (at most kMostDualRemovals on a
// way): the solver moves from x towards the solution until that part is 0, which keeps every
// other part surely positive here, and solves the set without that column next. Otherwise
// every part must be surely positive. No column is taken whose part is of the size the
// blow-up test refuses. False when that is not sure or the looks run beyond `budget`.
[[gnu::target_clones("avx2", "default")]]
bool TrialKernel::dual_looks_settle(double eta_w, double largest_z, int& budget, const double* x, double dx,
                                    int looks, int removals) {
  const std::size_t nr = b_.size(), p = passive_.size();
  // The solver stops at its iteration limit (3 looks a row), whatever its coefficients then.
  if (looks > 3 * static_cast<int>(nr)) return false;
  const double P = static_cast<double>(p);
  const double *K = K_.data(), *dK = dK_.data(), *b = b_.data(), *db = db_.data();
  const int* set = passive_.data();
  // The kernel's coefficients z on the passive set, and how far the solver's may be from them
  // (kept here for the looks that follow, which pass them on as the set's coefficients before).
  std::array<double, kMostDualRows> z;
  double dz = 0, zn = 0;
  if (p == 1) {
    // One column (the usual look after the first): the figures of the loops below, written out.
    // Its factor is the root of its diagonal entry, the trace of its inverse that root's inverse
    // squared; every value is formed by the same operations in the same order.
    const std::size_t i = static_cast<std::size_t>(set[0]);
    const double Kii = K[i * nr + i], trace = Kii;
    if (!(Kii > 0)) return false;
    const double L0 = std::sqrt(Kii);
    const double w0 = 1.0 / L0;
    const double inv = w0 * w0;
    z[0] = b[i] / L0;
    z[0] = z[0] / L0;
    double mu = 0.95 / inv;
    if (!(mu > 0)) return false;
    if (!(Kii - mu > 0)) {
      mu = 0.5 / inv;
      if (!(Kii - mu > 0)) return false;
    }
    const double lambda = mu - kSafety * kEps * (P + 2) * (trace + 1) * 1.1;
    const double d = dK[i * nr + i];
    const double dK1 = std::sqrt(d * d), db1 = std::sqrt(db[i] * db[i]);
    zn = std::sqrt(z[0] * z[0]);
    const double dK2 = kSafety * kEps * (3 * P + 1) * trace * 1.1;
    if (!(lambda > 2 * dK1) || !std::isfinite(zn)) return false;
    dz = (db1 + (dK1 + dK2) * zn) / (lambda - dK1) * (1 + 1e-9);
    // Its part must be surely positive and below the blow-up test's size: a single column is
    // never sent back (the new column's part is not the one that may go).
    if (!(z[0] - dz > 0 && z[0] + dz < largest_z)) return false;
  } else if (p > 0) {
    size_to(Lk_, p * p);
    double trace = 0;
    auto cholesky = [&](double shift) {
      for (std::size_t r = 0; r < p; ++r) {
        double* Lr = Lk_.data() + r * p;
        for (std::size_t q = 0; q <= r; ++q) {
          const double* Lq = Lk_.data() + q * p;
          double v = K[static_cast<std::size_t>(set[r]) * nr + static_cast<std::size_t>(set[q])];
          if (q == r) v -= shift;
          for (std::size_t t = 0; t < q; ++t) v -= Lr[t] * Lq[t];
          if (q < r) {
            Lr[q] = v / Lq[q];
          } else {
            if (!(v > 0)) return false;
            Lr[r] = std::sqrt(v);
          }
        }
      }
      return true;
    };
    for (std::size_t r = 0; r < p; ++r) trace += K[static_cast<std::size_t>(set[r]) * (nr + 1)];
    if (!cholesky(0)) return false;
    // z from L L' z = b, and the trace of (L L')^{-1} (the columns of L^{-1}).
    double inv = 0;
    size_to(w_, p);
    for (std::size_t col = 0; col < p; ++col) {
      for (std::size_t r = col; r < p; ++r) {
        const double* Lr = Lk_.data() + r * p;
        double v = r == col ? 1.0 : 0.0;
        for (std::size_t t = col; t < r; ++t) v -= Lr[t] * w_[t];
        w_[r] = v / Lr[r];
        inv += w_[r] * w_[r];
      }
    }
    for (std::size_t r = 0; r < p; ++r) {
      const double* Lr = Lk_.data() + r * p;
      double v = b[static_cast<std::size_t>(set[r])];
      for (std::size_t t = 0; t < r; ++t) v -= Lr[t] * z[t];
      z[r] = v / Lr[r];
    }
    for (std::size_t r = p; r-- > 0;) {
      double v = z[r];
      for (std::size_t t = r + 1; t < p; ++t) v -= Lk_[t * p + r] * z[t];
      z[r] = v / Lk_[r * p + r];
    }
    // The least eigenvalue of K on the set: at least mu less the rounding of a factor of K - mu I
    // that completes, for any mu (the factor is exact for K - mu I moved by that rounding, and
    // positive definite). The least eigenvalue is at least 1 / trace(K^{-1}), which it nearly is
    // where two rows are nearly parallel; mu just below that first, half of it where that factor
    // does not complete.
    double mu = 0.95 / inv;
    if (!(mu > 0)) return false;
    if (!cholesky(mu)) {
      mu = 0.5 / inv;
      if (!cholesky(mu)) return false;
    }
    const double lambda = mu - kSafety * kEps * (P + 2) * (trace + 1) * 1.1;
    // The solver's coefficients solve the problem with K and b moved by their allowances (dK1,
    // db1), the kernel's it with K moved by the rounding of its solve (dK2).
    double dK1 = 0, db1 = 0;
    for (std::size_t r = 0; r < p; ++r) {
      const std::size_t i = static_cast<std::size_t>(set[r]);
      for (std::size_t q = 0; q < p; ++q) {
        const double d = dK[i * nr + static_cast<std::size_t>(set[q])];
        dK1 += d * d;
      }
      db1 += db[i] * db[i];
      zn += z[r] * z[r];
    }
    dK1 = std::sqrt(dK1);
    db1 = std::sqrt(db1);
    zn = std::sqrt(zn);
    const double dK2 = kSafety * kEps * (3 * P + 1) * trace * 1.1;
    if (!(lambda > 2 * dK1) || !std::isfinite(zn)) return false;
    dz = (db1 + (dK1 + dK2) * zn) / (lambda - dK1) * (1 + 1e-9);
    // Every part positive (so the column just taken stays, and nothing goes back), and none of
    // the size the blow-up test refuses (z |E_j|_1 at least 1/sqrt(eps), |E_j|_1 at most
    // sqrt(2.1 (k + 1))); or one part, not the new column's, surely negative where x is known.
    std::size_t back = p;
    for (std::size_t r = 0; r < p; ++r) {
      if (z[r] - dz > 0 && z[r] + dz < largest_z) continue;
      if (x == nullptr || back < p || r + 1 == p || removals >= kMostDualRemovals || !(z[r] + dz < 0)) return false;
      back = r;
    }
    if (back < p) {
      // The solver's step alpha = x_b / (x_b - z_b) lies in (0, 1] as computed (x_b > 0 > z_b),
      // so each other part moves to a convex combination of its x and z (both surely positive),
      // computed with an error below 4 eps of the larger; the new column's x is 0, its part
      // becomes alpha z, alpha at least x_b / (x_b - z_b) at the ends of their ranges.
      const double alpha_lo = (x[back] - dx) / (x[back] + dx - (z[back] - dz)) * (1 - 4 * kEps);
      if (!(alpha_lo > 0) || !(alpha_lo * (z[p - 1] - dz) > 1e-280)) return false;
      for (std::size_t r = 0; r + 1 < p; ++r) {
        if (r == back) continue;
        const double lo = std::min(x[r] - dx, z[r] - dz), hi = std::max(x[r] + dx, z[r] + dz);
        if (!(lo > kSafety * 4 * kEps * hi)) return false;
      }
      if (--budget < 0) return false;
      const int column = passive_[back];
      passive_.erase(passive_.begin() + static_cast<std::ptrdiff_t>(back));
      const bool settles = dual_looks_settle(eta_w, largest_z, budget, nullptr, 0, looks + 1, removals + 1);
      passive_.insert(passive_.begin() + static_cast<std::ptrdiff_t>(back), column);
      return settles;
    }
  }
  // The dual values of the columns outside the set, and whether none, or which, may be taken
  // (kept here: the looks that follow form their own).
  double most_low = -kInf;
  std::array<double, kMostDualRows> wd, dwd;
  const double set_rnd = kSafety * kEps * (P + 2);
  if (p <= 1) {
    // The empty set and one column written out, with the figures of the loops below. (A column
    // of the set gets no allowance: it is never taken again.)
    if (p == 0) {
      for (std::size_t j = 0; j < nr; ++j) {
        wd[j] = b[j];
        dwd[j] = (db[j] + set_rnd * std::fabs(b[j]) + eta_w) * (1 + 1e-9);
        most_low = std::max(most_low, wd[j] - dwd[j]);
      }
    } else {
      const std::size_t i = static_cast<std::size_t>(set[0]);
      const double *Ki = K + i * nr, *dKi = dK + i * nr;
      const double z0 = z[0], zd = zn + dz;
      for (std::size_t j = 0; j < nr; ++j) {
        const double Kji = Ki[j];
        wd[j] = b[j] - Kji * z0;
        const double mag = std::fabs(b[j]) + std::fabs(Kji * z0);
        dwd[j] = (db[j] + std::sqrt(dKi[j] * dKi[j]) * zd + std::sqrt(Kji * Kji) * dz + set_rnd * mag + eta_w) *
                 (1 + 1e-9);
      }
      wd[i] = -kInf;
      for (std::size_t j = 0; j < nr; ++j)
        if (j != i) most_low = std::max(most_low, wd[j] - dwd[j]);
    }
  } else {
    std::array<double, kMostDualRows> mag, dk, kn;
    std::array<char, kMostDualRows> in_set{};
    for (std::size_t r = 0; r < p; ++r) in_set[static_cast<std::size_t>(set[r])] = 1;
    // Every row at once, the set's columns in order. K and dK are read by the set's rows, whose
    // entries are those of the columns (fill_k forms a row and its column alike).
    for (std::size_t j = 0; j < nr; ++j) {
      wd[j] = b[j];
      mag[j] = std::fabs(b[j]);
      dk[j] = 0;
      kn[j] = 0;
    }
    for (std::size_t r = 0; r < p; ++r) {
      const std::size_t i = static_cast<std::size_t>(set[r]);
      const double* Ki = K + i * nr;
      const double* dKi = dK + i * nr;
      const double zr = z[r];
      for (std::size_t j = 0; j < nr; ++j) {
        const double Kji = Ki[j];
        wd[j] -= Kji * zr;
        mag[j] += std::fabs(Kji * zr);
        dk[j] += dKi[j] * dKi[j];
        kn[j] += Kji * Kji;
      }
    }
    for (std::size_t j = 0; j < nr; ++j)
      dwd[j] = (db[j] + std::sqrt(dk[j]) * (zn + dz) + std::sqrt(kn[j]) * dz + set_rnd * mag[j] + eta_w) * (1 + 1e-9);
    for (std::size_t j = 0; j < nr; ++j) {
      if (in_set[j]) {
        wd[j] = -kInf;
        continue;
      }
      most_low = std::max(most_low, wd[j] - dwd[j]);
    }
  }
  if (!(most_low > 0)) {
    // The look may find nothing to take: u is z here, and 1 - b.u must be well above 0.
    double sc = 1, dsc = kSafety * kEps * 4, db1 = 0, bn = 0;
    for (std::size_t r = 0; r < p; ++r) {
      const std::size_t i = static_cast<std::size_t>(set[r]);
      sc -= b[i] * z[r];
      dsc += kSafety * kEps * (P + static_cast<double>(nr) + 4) * std::fabs(b[i]) * (std::fabs(z[r]) + dz);
      db1 += db[i] * db[i];
      bn += b[i] * b[i];
    }
    dsc += std::sqrt(db1) * (zn + dz) + std::sqrt(bn) * dz;
    if (!(sc - dsc > 1e-9)) return false;
    if (want_move_) {
    // The fit's move in units of the right-hand sides' length: |x''| = |G'' u| / (1 - h.u),
    // where |G'' u|^2 = u'(K - b b')u = (b.u)(1 - b.u) for the set's solution of the problem as
    // the solver moved it (1 - b.u within sc -+ dsc), less that move's effect on K - b b'.
    const double lo = sc - dsc, hi = sc + dsc;
    double u1 = 0;
    for (std::size_t r = 0; r < p; ++r) u1 += std::fabs(z[r]) + dz;
    const double moved = gamma_w_ * 10 * (u1 * u1 + u1);
    const double q_lo = std::min((1 - lo) * lo, (1 - hi) * hi) - moved;
    const double q_hi = (lo <= 0.5 && hi >= 0.5 ? 0.25 : std::max((1 - lo) * lo, (1 - hi) * hi)) + moved;
    const double rnd = kSafety * kEps * (static_cast<double>(nr) + P + 8);
    move_lo_ = std::min(move_lo_, std::sqrt(std::max(0.0, q_lo)) / hi * (1 - rnd));
    move_hi_ = std::max(move_hi_, std::sqrt(std::max(0.0, q_hi)) / lo * (1 + rnd));
    }
  }
  // Each column that may be the one of largest positive dual value may be taken.
  for (std::size_t j = 0; j < nr; ++j) {
    if (wd[j] == -kInf) continue;
    const double hi = wd[j] + dwd[j];
    if (!(hi > 0) || !(hi >= most_low)) continue;
    if (--budget < 0) return false;
    fill_k(j);
    passive_.push_back(static_cast<int>(j));
    const bool settles = dual_looks_settle(eta_w, largest_z, budget, z.data(), dz, looks + 1, removals);
    passive_.pop_back();
    if (!settles) return false;
  }
  return true;
}

// Whether the constrained fit of the subset just factored does not fail: the fit's own solve on
// the problem laid out from the kernel's copies, as the fit lays it out from the store.
bool TrialKernel::fit_holds() {
  const std::size_t n = cols_.size(), nu = rows_.size(), nr = clr_rows_.size(), U = slot_.size();
  if (raw_.size() != nu * U || n == 0) return false;
  return !clr_fit_fails(clr_work_, ndata_, static_cast<int>(nu), static_cast<int>(nr), static_cast<int>(n),
                        [&](double* a, std::ptrdiff_t ldw) {
                          for (std::size_t c = 0; c <= n; ++c) {
                            const double* x = c < n ? raw_.data() + cols_[c] * nu : z_raw_.data();
                            std::copy(x, x + nu, a + static_cast<std::ptrdiff_t>(c) * ldw);
                          }
                          for (std::size_t r = 0; r < nr; ++r) {
                            double* ar = a + nu + r;
                            for (std::size_t c = 0; c < n; ++c)
                              ar[static_cast<std::ptrdiff_t>(c) * ldw] = clr_raw_[r * U + cols_[c]];
                            ar[static_cast<std::ptrdiff_t>(n) * ldw] = clr_rows_[r].sign * clr_rows_[r].bound;
                          }
                        });
}

void TrialKernel::count(Store& s, long long n) const {
  if (!constrained_) return count_settled(s, k_, n);
  // As constrained fits (which count the same whether they succeed or fail).
  s.trv_nsubsets += n;
  s.trv_nclr += n;
  if (k_ >= 1 && k_ <= s.numclrs.extent()) s.numclrs(k_) += n;
}

}  // namespace trv
