/*
 * Grows and tests the bounding set of one constrained output. crfind first re-examines the stored
 * points under the current model, then draws random trial points in the extrapolation box, then,
 * under crrobust, runs the optimizer search for each limit kind that no point showed. For an
 * integer output whose custom search neither proved nor found, it falls back to a grid probe.
 * Every point lives in the output's CRELEM record (scaled inputs, basis values, violation bits,
 * origin), and rows past crndata may be written only after grow_bounding_set has made room. Custom
 * constraints read the shared scratch vector crcust_vals: inputs in user units in 1..n and the
 * output value at n+1.
 */
#include "modeling/bounding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "basis/evaluate.h"
#include "basis/expression/expression.h"
#include "control/messages.h"
#include "util/random.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// Kinds of violation, as bits of crtype; origins of points, as crflag.
constexpr int below_min = 1, above_max = 2, custom_kind = 4;
constexpr int from_trials = 2;

// A k beyond the array's extent reads as not given rather than indexing past its end.
bool flag(const Array1<std::uint8_t>& a, int k) { return a.extent() >= k && a(k) != 0; }

bool integer_output(const Store& s, int k) { return k <= s.zisint.extent() && s.zisint(k); }

// crset is indexed from 0 while outputs are numbered from 1.
CRELEM& record(Store& s, int k) { return s.crset[static_cast<std::size_t>(k) - 1]; }

// One trace row: index, origin flag, violation bits, the stored (scaled) inputs, then the model
// value at that row.
void point_line(Store& s, CRELEM& r, int p, int k) {
  FreeLine f;
  f.integer(p).integer(r.crflag(p)).integer(r.crtype(p));
  for (int d = 1; d <= s.ninputs; ++d) f.real(r.crxdata(p, d));
  f.real(trv_model_value(s, p, k, r.crxij));
  s.listing << f.str() << '\n';
}

void line(Store& s, const FreeLine& f) { s.listing << f.str() << '\n'; }

// The points of the probe of the box along each input (so at most 4096 in all).
int probe_steps(int ninputs) {
  // steps to the power ninputs stays at 4096 up to six inputs. For example 64^2, 16^3, 8^4 and 4^6
  // are all 4096, and 4^5 = 1024.
  switch (ninputs) {
    case 1: return 4096;
    case 2: return 64;
    case 3: return 16;
    case 4: return 8;
    case 5: case 6: return 4;
    default: return 2;
  }
}

}  // namespace

// Capacity at least doubles, so repeated growth stays cheap. With nalloc 10, n = 12 gives 20 and n
// = 25 gives 26. Array widths are at least 1, even with no bases or inputs.
int grow_bounding_set(Store& s, int n, int k) {
  CRELEM& r = record(s, k);
  // Rows run from 1 to nalloc, so n < nalloc means row n + 1 already fits.
  if (n < r.nalloc) return 0;
  const int old = r.nalloc;
  r.nalloc = std::max(2 * r.nalloc, n + 1);
  const int rows = r.nalloc;
  if (r.crxij.resize({rows, std::max(s.nbas, 1)}) != 0 || r.crxdata.resize({rows, std::max(s.ninputs, 1)}) != 0 ||
      r.crtype.resize({rows}) != 0 || r.crflag.resize({rows}) != 0)
    return -1;
  // Only rows added by this call are cleared; rows below old keep their points.
  for (int p = old + 1; p <= rows; ++p) {
    r.crtype(p) = 0;
    for (int j = 1; j <= s.nbas; ++j) r.crxij(p, j) = s.preset;
  }
  return 0;
}

bool output_constrained(const Store& s, int k) { return s.constrained.extent() >= k && s.constrained(k); }

double bounding_point_input(const Store& s, const CRELEM& r, int p, int d) {
  const double x = r.crxdata(p, d);
  return s.xscaling && d <= s.xfactors.extent() ? x * s.xfactors(d) : x;
}

// Only the bases that best_choice picks for output k count. A basis in the range starting at
// trv_prbf_first of length nprbfbas, or one whose text names a sum of distances, makes the model
// unreadable.
bool bounding_search_readable(const Store& s, int k) {
  for (int j = 1; j <= s.nbas; ++j) {
    if (!s.best_choice(k, j)) continue;
    if (s.nprbfbas > 0 && j >= s.trv_prbf_first && j < s.trv_prbf_first + s.nprbfbas) return false;
    if (s.bastext_f(j).find("sum of distances") != std::string::npos) return false;
  }
  return true;
}

bool custom_constraint_broken(Store& s, int c, int k, int p, double z) {
  CRELEM& r = record(s, k);
  const int n = s.ninputs;
  // The constraint is written in the inputs as the user gives them.
  for (int d = 1; d <= n; ++d) s.crcust_vals(d) = bounding_point_input(s, r, p, d);
  s.crcust_vals(n + 1) = z;
  // The constraint is the expression at ncustombas + c of expr_table. The strict g > crtol test
  // leaves breaks within tolerance unreported.
  const double g = fs_eval(s.expr_table, s.ncustombas + c, s.crcust_vals.data());
  return !std::isnan(g) && g > s.crtol;
}

double unrounded_value(const Store& s, int p, int k) {
  return unrounded_model_value(s, p, k, s.crset[static_cast<std::size_t>(k) - 1].crxij);
}

// A basis counts only when it is inactive, equals preset at row p, and is a reported term of
// output k. The first such basis returns every limit kind given for k; with a minimum and custom
// constraints given, that is 1 | 4 = 5.
int kinds_without_value(const Store& s, int p, int k) {
  const CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  for (int j = 1; j <= s.nbas; ++j) {
    if (s.active(j) || r.crxij(p, j) != s.preset || !reported_term(s, k, j)) continue;
    return (flag(s.zmin_given, k) ? below_min : 0) | (flag(s.zmax_given, k) ? above_max : 0) |
           (flag(s.customcon_given, k) ? custom_kind : 0);
  }
  return 0;
}

namespace {

// Whether custom constraint c reads an input: then the whole numbers that keep it change across
// the box.
bool reads_an_input(const Store& s, int c) {
  for (int d = 1; d <= s.ninputs; ++d)
    if (fs_uses_variable(s.expr_table, s.ncustombas + c, d)) return true;
  return false;
}

// The values output k's model may take at bounding point p under custom constraint c, around the
// value v: see whole_number_values. `stretch` says whether they are those whose every value
// within a half keeps it (else those whose whole number does).
bool held_values(Store& s, int c, int k, int p, double v, double& lo, double& hi, bool& stretch) {
  CRELEM& r = record(s, k);
  // Values that are not finite or too large to round meaningfully give no holding values.
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return false;
  const int n = s.ninputs;
  for (int d = 1; d <= n; ++d) s.crcust_vals(d) = bounding_point_input(s, r, p, d);
  // As the optimizer's rows state the constraint: kept where its value is at most 0 (or not a
  // number, which breaks nothing).
  auto keeps = [&](double z) {
    s.crcust_vals(n + 1) = z;
    return !(fs_eval(s.expr_table, s.ncustombas + c, s.crcust_vals.data()) > 0.0);
  };
  // The search starts at the nearest whole number and alternates outward, trying v's side first.
  // For v = 3.3 the order is 3, 4, 2, 5, 1; for v = 3.7 it is 4, 3, 5, 2, 6. For 2.5, round gives
  // 3 and the order is 3, 2, 4.
  const double n0 = std::round(v);
  const double toward = v >= n0 ? 1.0 : -1.0;
  double first = std::numeric_limits<double>::quiet_NaN();
  for (int d = 0; d <= kWholeReach && std::isnan(first); ++d) {
    if (keeps(n0 + toward * d)) first = n0 + toward * d;
    else if (d > 0 && keeps(n0 - toward * d)) first = n0 - toward * d;
  }
  if (std::isnan(first)) return false;
  int up = 0, down = 0;
  while (up < kWholeReach && keeps(first + up + 1)) ++up;
  while (down < kWholeReach && keeps(first - down - 1)) ++down;
  // When the kept run reaches the limit both ways, the constraint puts no bound on the value.
  if (up == kWholeReach && down == kWholeReach) return false;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The end of the stretch that keeps the constraint between a whole number that keeps it and
  // the next one that breaks it.
  auto edge = [&](double kept, double broken) {
    // Bisection, up to 64 halvings, stops once the gap is within 1e-12 relative. Returning the
    // kept end places the edge on the side that keeps the constraint.
    for (int i = 0; i < 64 && std::fabs(broken - kept) > 1e-12 * std::max(1.0, std::fabs(kept)); ++i) {
      const double mid = 0.5 * (kept + broken);
      (keeps(mid) ? kept : broken) = mid;
    }
    return kept;
  };
  // Example: run 2..5, with the constraint kept down to 1.4 and up to 5.8. Then bottom = 1.4 and
  // top = 5.8, giving clo = 1.9 and chi = 5.3.
  const double top = up == kWholeReach ? inf : edge(first + up, first + up + 1);
  const double bottom = down == kWholeReach ? -inf : edge(first - down, first - down - 1);
  const double clo = bottom + 0.5, chi = top - 0.5;
  // The stretch is used only when the constraint reads an input and the stretch is more than a
  // unit wide after both margins, or open on a side.
  stretch = reads_an_input(s, c) &&
            (!(std::isfinite(clo) && std::isfinite(chi)) || chi - threshold_margin(chi) > clo + threshold_margin(clo));
  // Without the stretch, the run's rounding thresholds are used instead: 1.5 and 5.5 in the
  // example, against 1.9 and 5.3 with it.
  const double below = stretch ? clo : first - down - 0.5, above = stretch ? chi : first + up + 0.5;
  // Each finite end moves inward by its margin, e.g. 1.5 becomes 1.5 + 1.5e-9.
  lo = down == kWholeReach ? -inf : below + threshold_margin(below);
  hi = up == kWholeReach ? inf : above - threshold_margin(above);
  return true;
}

}  // namespace

bool whole_number_values(Store& s, int c, int k, int p, double& lo, double& hi) {
  bool stretch = false;
  // The stretch choice is discarded; callers get only the interval.
  return held_values(s, c, k, p, unrounded_value(s, p, k), lo, hi, stretch);
}

bool custom_point_broken(Store& s, int c, int k, int p, double v) {
  // A real-valued output is tested at v itself.
  if (!integer_output(s, k)) return custom_constraint_broken(s, c, k, p, v);
  if (custom_constraint_broken(s, c, k, p, std::round(v))) return true;
  // If the constraint reads no input, the rounded value alone decides.
  if (!reads_an_input(s, c)) return false;
  bool near = false;
  // Nine samples from v - 0.5 to v + 0.5 in steps of an eighth look for a break within a half of
  // v.
  for (int i = -4; i <= 4 && !near; ++i) near = custom_constraint_broken(s, c, k, p, v + i / 8.0);
  if (!near) return false;
  double lo = 0.0, hi = 0.0;
  bool stretch = false;
  // Such a point counts as broken only when the rows can hold the model inside a stretch wider
  // than a unit.
  return held_values(s, c, k, p, v, lo, hi, stretch) && stretch;
}

// Relative, with a floor: t = 0.5 gives 1e-9, while t = 1e6 gives 1e-3.
double threshold_margin(double t) { return 1e-9 * std::max(1.0, std::fabs(t)); }

int probe_rounded_breaks(Store& s, int k, int c) {
  CRELEM& r = record(s, k);
  const int n = s.ninputs;
  // With no inputs, or crnviol below 1, there is nothing to probe or keep.
  if (n < 1 || s.crnviol < 1) return 0;
  const int steps = probe_steps(n);
  long long total = 1;
  for (int d = 0; d < n; ++d) total *= steps;
  // The worst breaks found so far (their value and point), at most crnviol of them.
  struct Break {
    double g;
    std::vector<double> x;
  };
  std::vector<Break> worst;
  // Row crndata + 1 is scratch for every grid point. The grown set also leaves room for the
  // crnviol kept breaks after it.
  const int row = r.crndata + 1;
  if (grow_bounding_set(s, row + s.crnviol, k) != 0) {
    fail(s, 51, 65);
    return 0;
  }
  // A mixed-radix counter, one digit per input, walks all steps^n cells.
  std::vector<int> at(static_cast<std::size_t>(n), 0);
  std::vector<double> x(static_cast<std::size_t>(n));
  for (long long q = 0; q < total; ++q) {
    for (int d = 1; d <= n; ++d) {
      const double lo = s.extrapxmin(d), hi = s.extrapxmax(d);
      const int i = at[static_cast<std::size_t>(d) - 1];
      // With lo 0, hi 1 and 4 steps, the centres are 0.125, 0.375, 0.625 and 0.875.
      double v = lo + (hi - lo) * (i + 0.5) / steps;  // cell centres: inside the box, as random trials are
      // The record keeps inputs divided by xfactors, as random trials store them.
      if (s.xscaling && d <= s.xfactors.extent()) v /= s.xfactors(d);
      r.crxdata(row, d) = v;
      x[static_cast<std::size_t>(d) - 1] = v;
    }
    // The first digit advances fastest; reaching steps resets it to 0 and carries to the next
    // digit.
    for (int d = 0; d < n && ++at[static_cast<std::size_t>(d)] == steps; ++d) at[static_cast<std::size_t>(d)] = 0;
    trv_eval_bases(s, r.crxdata, r.crxij, row, true);
    const double z = trv_model_value(s, row, k, r.crxij);
    for (int d = 1; d <= n; ++d) s.crcust_vals(d) = bounding_point_input(s, r, row, d);
    s.crcust_vals(n + 1) = z;
    const double g = fs_eval(s.expr_table, s.ncustombas + c, s.crcust_vals.data());
    // Points where the constraint is not a number, or is kept within crtol, are skipped.
    if (std::isnan(g) || !(g > s.crtol)) continue;
    // Keeps the crnviol largest values: fill first, then replace the smallest whenever a larger
    // one appears.
    if (static_cast<int>(worst.size()) < s.crnviol) {
      worst.push_back({g, x});
    } else {
      auto least = std::min_element(worst.begin(), worst.end(), [](const Break& a, const Break& b) { return a.g < b.g; });
      if (g > least->g) *least = {g, x};
    }
  }
  // The worst break goes first and is written over the scratch row. The bases are re-evaluated
  // because that row last held another grid point.
  std::sort(worst.begin(), worst.end(), [](const Break& a, const Break& b) { return a.g > b.g; });
  for (const Break& b : worst) {
    const int p = r.crndata + 1;
    for (int d = 1; d <= n; ++d) r.crxdata(p, d) = b.x[static_cast<std::size_t>(d) - 1];
    trv_eval_bases(s, r.crxdata, r.crxij, p, true);
    r.crndata = p;
    r.crtype(p) = custom_kind;
    r.crflag(p) = from_trials;
  }
  return static_cast<int>(worst.size());
}

int solve_bounding_problem(Store& s, int k, int runflag, int icust) {
  // Once time has run out, no search starts and no points are reported.
  if (trv_time_exceeded(s)) return 0;
  if (s.crpno) return trvsolveconregpno(s, k, runflag, icust);
  return trvsolveconreggms(s, k, runflag, icust);
}

int crfind(Store& s, int k) {
  CRELEM& r = record(s, k);
  // Tracing needs both debug mode and an open listing.
  const bool debug = s.debug && s.listing_open;
  if (debug) {
    line(s, FreeLine().text(">>> Entering crfind with"));
    line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
    line(s, FreeLine().text("    crndata   = ").integer(r.crndata));
    if (r.crndata > 0) {
      line(s, FreeLine().text("    Current points in bounding set (id, type, viol, x, zmodel)"));
      for (int p = 1; p <= r.crndata; ++p) point_line(s, r, p, k);
    }
  }
  const bool has_min = flag(s.zmin_given, k), has_max = flag(s.zmax_given, k);
  const bool has_custom = flag(s.customcon_given, k);
  // The limits are widened by crtol. With zmin 0 and crtol 1e-6, only values below -1e-6 break the
  // minimum.
  const double zlo = has_min ? s.zmin(k) - s.crtol : 0.0;
  const double zhi = has_max ? s.zmax(k) + s.crtol : 0.0;
  const int crnviol = s.crnviol;
  // Custom constraint c belongs to output k when crcustomind(c) equals k.
  auto own_row = [&](int c) { return c <= s.crcustomind.extent() && s.crcustomind(c) == k; };

  // The stored points under the current model.
  int nloreuse = 0, nupreuse = 0, ncustreuse = 0;
  for (int i = 1; i <= r.crndata; ++i) {
    const int t = r.crtype(i);
    // Type 7 has every bit set already, and type 3 can gain only the custom bit; neither can add
    // anything here.
    if (t == 7 || (t == 3 && !has_custom)) continue;
    // Where a basis of the model has no value, the model has none either: the point is held
    // to every limit of the output.
    if (const int none = kinds_without_value(s, i, k) & ~t; none != 0) {
      r.crtype(i) |= none;
      if (none & below_min) ++nloreuse;
      if (none & above_max) ++nupreuse;
      if (none & custom_kind) ++ncustreuse;
      continue;
    }
    const double z = trv_model_value(s, i, k, r.crxij);
    if (has_min && z < zlo && !(t & below_min)) {
      r.crtype(i) |= below_min;
      ++nloreuse;
    }
    if (has_max && z > zhi && !(t & above_max)) {
      r.crtype(i) |= above_max;
      ++nupreuse;
    }
    // Each owned constraint broken adds a count, so one point can raise ncustreuse by more than
    // one.
    if (has_custom && !(t & custom_kind)) {
      const double v = unrounded_value(s, i, k);
      for (int c = 1; c <= s.crncustom; ++c) {
        if (!own_row(c) || !custom_point_broken(s, c, k, i, v)) continue;
        r.crtype(i) |= custom_kind;
        ++ncustreuse;
      }
    }
  }
  int nlo = nloreuse, nup = nupreuse, ncust = ncustreuse;
  const int start = r.crndata;
  int count = r.crndata;
  // The target is one scratch row plus, per kind, the points still missing. With crndata 10,
  // crnviol 3 and reuse counts 1, 0 and 3, that is 10 + 1 + 2 + 3 + 0 = 16.
  const int target = r.crndata + 1 + std::max(0, crnviol - nloreuse) + std::max(0, crnviol - nupreuse) +
                     std::max(0, crnviol - ncustreuse);
  if (grow_bounding_set(s, target, k) != 0) {
    fail(s, 51, 65);
    return 0;
  }

  // Random trials in the extrapolation box; the draw goes into the row after the last kept point.
  auto draw = [&]() -> double {
    // The draw goes into row count + 1, and the next draw overwrites it unless retain advances
    // count.
    const int row = count + 1;
    for (int d = 1; d <= s.ninputs; ++d) {
      // Each call advances s.seed, so the trial sequence depends on every earlier draw.
      const double u = rand_mcg(s.seed);
      double x = s.extrapxmin(d) + u * (s.extrapxmax(d) - s.extrapxmin(d));
      if (s.xscaling && d <= s.xfactors.extent()) x /= s.xfactors(d);
      r.crxdata(row, d) = x;
    }
    trv_eval_bases(s, r.crxdata, r.crxij, row, true);
    return trv_model_value(s, row, k, r.crxij);
  };
  auto retain = [&](int type) {
    ++count;
    r.crflag(count) = from_trials;
    r.crtype(count) = type;
  };
  if (s.crntrials >= 1 && count < target) {
    int trials = 0;
    while (true) {
      double z = draw();
      if ((ncust == crnviol && !has_min && !has_max) || (nup == crnviol && !has_custom && !has_min) ||
          (nlo == crnviol && !has_custom))
        break;
      ++trials;
      const int none = kinds_without_value(s, count + 1, k);
      if (none != 0) {
        // A row with no model value is kept when any of its kinds still lacks points, and it
        // counts toward each such kind.
        if (((none & below_min) && nlo < crnviol) || ((none & above_max) && nup < crnviol) ||
            ((none & custom_kind) && ncust < crnviol)) {
          retain(none);
          if (none & below_min) ++nlo;
          if (none & above_max) ++nup;
          if (none & custom_kind) ++ncust;
        }
      } else if (has_min && z < zlo && nlo < crnviol) {
        retain(below_min);
        ++nlo;
      } else if (has_max && z > zhi && nup < crnviol) {
        retain(above_max);
        ++nup;
      } else if (has_custom && ncust < crnviol) {
        for (int c = 1; c <= s.crncustom; ++c) {
          if (!own_row(c)) continue;
          if (ncust == crnviol || trials == s.crntrials || count == target) break;
          // Each owned constraint after the first gets a fresh draw, which counts as a trial.
          if (c > 1) {
            z = draw();
            ++trials;
          }
          const int without = kinds_without_value(s, count + 1, k);
          if (without != 0 || custom_point_broken(s, c, k, count + 1, unrounded_value(s, count + 1, k))) {
            retain(custom_kind | without);
            ++ncust;
          }
        }
      }
      if (trials >= s.crntrials || count >= target) break;
    }
  }
  r.crndata = count;

  // The optimizer's search for each kind no point showed. A model with a basis the optimizer's
  // files cannot spell is kept out of it. The bounds count as proven only when every search
  // that ran ended with a proof that nothing breaks its limit.
  bool proven = s.crrobust;
  auto search = [&](int runflag, int icust) {
    r.search_proven = false;
    const int found = solve_bounding_problem(s, k, runflag, icust);
    proven = proven && r.search_proven;
    return found;
  };
  r.bounds_proven = false;
  // Searches run only under crrobust, and only for given kinds that no stored or trial point
  // showed.
  if (s.crrobust && ((has_min && nlo == 0) || (has_max && nup == 0) || (has_custom && ncust == 0))) {
    if (!bounding_search_readable(s, k)) {
      proven = false;
      // search_warned limits the warning to once per output.
      if (!r.search_warned) {
        trv_message(s, "Warning: the model of " + std::string(trim_right(s.zlabels(k))) +
                           " holds a basis the optimizer cannot read; its bounds are checked at random points only.");
        r.search_warned = true;
      }
    } else {
      if (has_min && nlo == 0) {
        nlo = search(1, -1);
        // A positive status stops at once, leaving bounds_proven false.
        if (s.trvstatus > 0) return 0;
      }
      if (has_max && nup == 0) {
        nup = search(2, -1);
        if (s.trvstatus > 0) return 0;
      }
      if (has_custom && ncust == 0) {
        const bool rounded = integer_output(s, k);
        for (int c = 1; c <= s.crncustom; ++c) {
          if (!own_row(c)) continue;
          const int found = search(3, c);
          if (s.trvstatus > 0) return 0;
          ncust += found;
          // Where the search of an integer output neither proved nor found (its time ran out),
          // the box is probed with the rounded value.
          if (rounded && found == 0 && !r.search_proven) {
            ncust += probe_rounded_breaks(s, k, c);
            if (s.trvstatus > 0) return 0;
          }
        }
      }
    }
  }
  // Running out of time returns 0 with bounds_proven still false.
  if (trv_time_exceeded(s)) return 0;

  const int ntotal = nlo + nup + ncust;
  // Bounds count as proven only when the searches proved them and no violation was found at all.
  r.bounds_proven = proven && ntotal == 0;
  if (debug) {
    line(s, FreeLine().text(">>> Exiting crfind with"));
    line(s, FreeLine().text("    trvstatus = ").integer(s.trvstatus));
    if (ntotal == 0) {
      line(s, FreeLine().text(!s.crrobust       ? "    Bounds approximated. No bounding points added"
                              : r.bounds_proven ? "    Bounds guaranteed. No bounding points added"
                                                : "    Bounds hold at every point tried; not proven. No bounding points added"));
    } else {
      line(s, FreeLine().text("    crndata    = ").integer(r.crndata));
      line(s, FreeLine().text("    ntotal     = ").integer(ntotal));
      line(s, FreeLine().text("    nlo        = ").integer(nlo));
      line(s, FreeLine().text("    nup        = ").integer(nup));
      line(s, FreeLine().text("    ncust      = ").integer(ncust));
      line(s, FreeLine().text("    nloreuse   = ").integer(nloreuse));
      line(s, FreeLine().text("    nupreuse   = ").integer(nupreuse));
      line(s, FreeLine().text("    ncustreuse = ").integer(ncustreuse));
      line(s, FreeLine().text("    New points added to bounding set (id, type, viol, x, zmodel)"));
      for (int p = start + 1; p <= r.crndata; ++p) point_line(s, r, p, k);
    }
  }
  return ntotal;
}

}  // namespace trv
