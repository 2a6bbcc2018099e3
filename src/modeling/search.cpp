#include "modeling/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "util/console.h"
#include "control/messages.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/bounding.h"
#include "modeling/clr.h"
#include "modeling/enumerate.h"
#include "modeling/group_rules.h"
#include "modeling/least_squares.h"
#include "modeling/metrics.h"
#include "modeling/model_text.h"
#include "util/numfmt.h"

namespace trv {
namespace {

constexpr double kSkipped = 1e51;
// Build-up and back-step trials judged between two looks at the clock.
constexpr int kTrialsBetweenLooks = 4096;

bool debugging(const Store& s) { return s.debug && s.listing_open; }

// One debug record of the listing: the label, then the values in free form.
template <class F>
void debug_line(Store& s, const std::string& label, F&& items) {
  FreeLine line;
  line.text(label);
  items(line);
  s.listing << line.str() << '\n';
}

// The coefficients of the model under examination: 0 for the bases outside its choice.
void debug_chosen_beta(Store& s, const std::string& label) {
  debug_line(s, label, [&](FreeLine& l) {
    for (int j = 1; j <= s.nbas && j <= s.thisbeta.extent(); ++j)
      l.real(j <= s.thischoice.extent() && s.thischoice(j) ? s.thisbeta(j) : 0.0);
  });
}

void debug_flags(Store& s, const std::string& label, const Array1<std::uint8_t>& v, int n) {
  debug_line(s, label, [&](FreeLine& l) {
    for (int j = 1; j <= n && j <= v.extent(); ++j) l.logical(v(j) != 0);
  });
}

void debug_int(Store& s, const std::string& label, long long v) {
  debug_line(s, label, [&](FreeLine& l) { l.integer(v); });
}

void debug_real(Store& s, const std::string& label, double v) {
  debug_line(s, label, [&](FreeLine& l) { l.real(v); });
}

// Entry block of the enumerations: status, sizes, the basis values and outputs of every point.
void enum_entry_block(Store& s, const char* name, int k) {
  s.listing << " >>> Entering " << name << " with\n";
  debug_int(s, "    trvstatus = ", s.trvstatus);
  debug_int(s, "    ndata     = ", s.ndata);
  debug_int(s, "    nbas      = ", s.nbas);
  debug_line(s, "    xij       = ", [](FreeLine&) {});
  for (int i = 1; i <= s.ndata; ++i)
    debug_line(s, "", [&](FreeLine& l) {
      for (int j = 1; j <= s.nbas; ++j) l.real(s.xij(i, j));
    });
  debug_flags(s, "    screened  = ", s.screened, s.nbas);
  debug_int(s, "    k         = ", k);
  debug_line(s, "    zdata     = ", [](FreeLine&) {});
  for (int i = 1; i <= s.ndata; ++i) debug_line(s, "", [&](FreeLine& l) { l.real(s.zdata(i, k)); });
}

void search_entry_block(Store& s, const char* name, int k) {
  s.listing << " >>> Entering " << name << " with\n";
  debug_int(s, "    trvstatus = ", s.trvstatus);
  debug_int(s, "    ndata     = ", s.ndata);
  debug_int(s, "    nbas      = ", s.nbas);
  debug_line(s, "    xij       = ", [](FreeLine&) {});
  debug_flags(s, "    screened  = ", s.screened, s.nbas);
  debug_int(s, "    k         = ", k);
}

// Exit block of the enumeration of one size and of the build-up and back-step: the size (under
// its label), the model returned, and a final flag (the failure or the search's result).
void search_exit_block(Store& s, const char* name, const char* size_label, const char* result_label, int n, int k,
                       double metric, double sse, double meanerr, bool result) {
  s.listing << " >>> Exiting " << name << " with \n";
  debug_int(s, size_label, n);
  debug_int(s, "    k = ", k);
  debug_real(s, "    bestmetric  = ", metric);
  debug_real(s, "    bestsse     = ", sse);
  debug_real(s, "    bestmeanerr = ", meanerr);
  debug_chosen_beta(s, "    thisbeta    = ");
  debug_flags(s, "    thischoice  = ", s.thischoice, s.nbas);
  debug_int(s, "    trvstatus   = ", s.trvstatus);
  debug_line(s, result_label, [&](FreeLine& l) { l.logical(result); });
}

// Work arrays of the searches, sized once per call (never per subset).
bool size_work_arrays(Store& s) {
  const int n = std::max(s.nbas, 1);
  if (trv_mem_ensure_log(s.thischoice, n) != 0 || trv_mem_ensure_r8(s.thisbeta, n) != 0 ||
      trv_mem_ensure_i4(s.search_cols, n) != 0 || trv_mem_ensure_i4(s.search_screened, n) != 0 ||
      trv_mem_ensure_i4(s.search_comb, n) != 0)
    return fail(s, 51, 230);
  return true;
}

std::span<const int> cols_of(const Store& s, int n) { return {s.search_cols.data(), static_cast<size_t>(n)}; }

// Collects the indices of the true flags of `choice` into search_cols; returns their number.
int collect(Store& s, const Array1<std::uint8_t>& choice) {
  int n = 0;
  for (int j = 1; j <= s.nbas; ++j)
    if (choice(j)) s.search_cols(++n) = j;
  return n;
}

// Inserts basis j into the increasing list search_cols(1..n).
void insert_col(Store& s, int& n, int j) {
  int p = n;
  while (p >= 1 && s.search_cols(p) > j) {
    s.search_cols(p + 1) = s.search_cols(p);
    --p;
  }
  s.search_cols(p + 1) = j;
  ++n;
}

void remove_col(Store& s, int& n, int j) {
  int p = 1;
  while (p <= n && s.search_cols(p) != j) ++p;
  for (; p < n; ++p) s.search_cols(p) = s.search_cols(p + 1);
  --n;
}

double output_tolerance(const Store& s, int k) { return s.tolmeanerror.extent() >= k ? s.tolmeanerror(k) : 0.0; }

// A fit writes the coefficients of its chosen bases only; a model taken from it keeps 0 for every
// other basis, so no coefficient of an earlier fit survives in it.
void copy_model_in(Store& s, int k, const Array1<std::uint8_t>& choice, const Array1<double>& beta) {
  for (int j = 1; j <= s.nbas; ++j) {
    s.best_choice(k, j) = choice(j);
    s.best_beta(k, j) = choice(j) ? beta(j) : 0.0;
  }
}

// Fit and score the subset in thischoice / cols: the fit error, the metric with `terms` terms.
struct Score {
  double fit, metric;
};

Score score(Store& s, int k, std::span<const int> cols, int terms) {
  const double f = fit_error(s, k, cols);
  return {f, model_metric(s, f, terms, s.ndata, s.modeler)};
}

// The group test of the trial subset whose bases are search_cols(1..n).
bool trial_breaks_groups(Store& s, int k, int n) {
  if (!has_group_rules(s, k)) return false;
  return group_rules_broken(
      s, k,
      [&](auto&& visit) {
        for (int p = 1; p <= n; ++p) visit(s.search_cols(p));
      },
      s.grpsel.data());
}

// Shared body of the build-up and the back-step.
enum class Direction { add, remove };

bool improve(Store& s, Direction dir, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
             Array1<std::uint8_t>& choice, Array1<double>& beta) {
  const bool adding = dir == Direction::add;
  const char* name = adding ? "trvbuildup" : "trvbackstep";
  const char* result_label = adding ? "    trvbuildup  = " : "    trvbackstep = ";
  if (debugging(s)) search_entry_block(s, name, k);
  if (!size_work_arrays(s)) return true;

  int n = 0;
  for (int j = 1; j <= s.nbas; ++j)
    if (choice(j)) ++n;
  if (adding && n >= limit) return true;
  for (int j = 1; j <= s.nbas; ++j) s.thischoice(j) = choice(j);
  int ncols = collect(s, s.thischoice);
  bool result = true;

  if (s.nbas >= 1) {
    // The kernel settles the trials that are surely not accepted; it needs the Gram columns of
    // every basis a trial may hold.
    TrialKernel kernel;
    std::vector<int> columns, bases;
    std::vector<std::uint8_t> settled(static_cast<size_t>(s.nbas) + 1, 0);
    for (int j = 1; j <= s.nbas; ++j)
      if (s.thischoice(j) || (adding && s.screened(j))) columns.push_back(j);
    const bool use_kernel = kernel.set_up(s, k, columns);
    const bool per_output = k <= s.olrtime.extent() && k <= s.numolrs.extent();
    bool accepted_in_pass = true;
    while (accepted_in_pass) {
      accepted_in_pass = false;
      const int c = n;
      const int trial_size = adding ? n + 1 : n - 1;
      // Every trial of the pass is judged against the same best value (a trial that is
      // accepted ends the pass), so the kernel judges them all at once, in one timed stretch.
      // While the model is above the limit, the back-step takes the first fit that succeeds:
      // every trial goes to the chain then.
      const bool judge = use_kernel && (adding || c <= limit);
      if (judge) {
        trv_timers_start({&s.trv_time_olr, per_output ? &s.olrtime(k) : nullptr});
        for (int j = 1; j <= s.nbas; ++j) {
          settled[static_cast<size_t>(j)] = 0;
          if (adding ? (s.thischoice(j) || !s.screened(j)) : !s.thischoice(j)) continue;
          // A pass over very many candidates looks at the clock now and then; the trials not
          // judged when the time is up go to the chain, which ends the pass after its first.
          if (j % kTrialsBetweenLooks == 0 && trv_time_exceeded(s)) {
            for (int i = j; i <= s.nbas; ++i) settled[static_cast<size_t>(i)] = 0;
            break;
          }
          bases.clear();
          for (int p = 1; p <= ncols; ++p)
            if (s.search_cols(p) != j) bases.push_back(s.search_cols(p));
          if (adding) bases.push_back(j);
          settled[static_cast<size_t>(j)] = kernel.surely_rejected(s, bases, bestmetric);
        }
        trv_timers_stop({&s.trv_time_olr, per_output ? &s.olrtime(k) : nullptr});
      }
      for (int j = 1; j <= s.nbas; ++j) {
        if (adding ? (s.thischoice(j) || !s.screened(j)) : !s.thischoice(j)) continue;
        s.thischoice(j) = adding ? 1 : 0;
        if (adding)
          insert_col(s, ncols, j);
        else
          remove_col(s, ncols, j);
        bool accepted = false;
        if (judge) ++s.trv_kernel_subsets;
        // A trial that breaks a group rule is never fitted, settled or not.
        const bool breaks = trial_breaks_groups(s, k, ncols);
        if (!breaks && judge && settled[static_cast<size_t>(j)]) {
          kernel.count(s, 1);
        } else if (!breaks) {
          if (judge) ++s.trv_kernel_refits;
          bool failed = false;
          fit_subset(s, k, cols_of(s, ncols), failed);
          const Score sc = score(s, k, cols_of(s, ncols), trial_size);
          const double m = mean_error(s, sc.fit);
          // A fit that failed is never taken: its coefficients belong to no model.
          accepted = !failed && (sc.metric < bestmetric || (sc.metric <= bestmetric && sc.fit < bestsse) ||
                                 (!adding && c > limit));
          if (accepted) {
            bestmetric = sc.metric;
            bestmeanerr = m;
            bestsse = sc.fit;
            // Bases outside the model get 0: a fit writes the coefficients of its own bases only.
            for (int i = 1; i <= std::min(beta.extent(), s.nbas); ++i)
              beta(i) = s.thischoice(i) ? s.thisbeta(i) : 0.0;
            for (int i = 1; i <= std::min(choice.extent(), s.nbas); ++i) choice(i) = s.thischoice(i);
            if (s.modelfound.extent() >= k) s.modelfound(k) = 1;
            result = false;
          }
        }
        if (accepted) {
          n = trial_size;
          accepted_in_pass = true;
          break;
        }
        s.thischoice(j) = adding ? 0 : 1;
        if (adding)
          remove_col(s, ncols, j);
        else
          insert_col(s, ncols, j);
        if (s.trvstatus > 0 || trv_time_exceeded(s)) return result;
        if ((adding || c <= limit) && bestmeanerr <= output_tolerance(s, k)) return result;
      }
      if (adding && accepted_in_pass && n == limit) break;
      // A pass ends at the trial it takes, before the look at the clock that follows a trial
      // not taken: while every pass takes its first trial (many candidates that each improve
      // the model) the clock is looked at here, between the passes.
      if (accepted_in_pass && (s.trvstatus > 0 || trv_time_exceeded(s))) break;
    }
  }
  if (debugging(s)) search_exit_block(s, name, "    n = ", result_label, n, k, bestmetric, bestsse, bestmeanerr, result);
  return result;
}

// The subsets of a constrained output's enumeration that the kernel passes over: it judges
// them, and the clock is looked at every so many of them. On several threads the kernel's copies
// judge the subsets a stretch at a time (what they find does not depend on the best value), the
// next stretch while the subsets of one are decided in turn from their figures and fitted.
struct PassOver {
  TrialKernel kernel;
  bool ready = false;
  struct Stretch {
    std::vector<int> bases;  // its subsets, one after another
    std::vector<TrialKernel::Figures> figures;
  };
  std::vector<TrialKernel> helpers;
  Stretch now, next;
  bool have_next = false;
  std::future<void> judging;  // of `next` (declared after what it uses: ended before they are)
  std::size_t at = 0;         // the current subset's place in `now`
  const TrialKernel::Figures* figures = nullptr;  // the current subset's, when judged ahead
  // The fit error above which a subset is surely settled against the best value so far, for the
  // helpers to fit the subsets that only their fit's failure could let matter.
  std::atomic<double> fit_above{std::numeric_limits<double>::infinity()};
};

// The kernel judges a constrained output's subset in some 100 times what the enumeration's scan
// takes for a subset of a plain one: the threads that judge ahead get at least the store's
// enum_thread_subsets over this many subsets each (1024 by default, some 12 times a scanning
// thread's share in time), and a stretch four times that a thread.
constexpr long long kJudgedPerScanned = 8;

// One subset of the enumeration of a size, its bases in search_cols(1..ncols) and thischoice,
// through the chain: fitted, scored, and taken when it beats the best so far (M, F). True when
// the enumeration stops after it (status, time, a failed fit, the tolerance reached). With
// `pass` ready, a subset that is surely not taken, does not reach the tolerance and whose
// constrained fit surely does not fail is counted as a constrained fit without one.
bool enum_subset(Store& s, int k, int size, int ncols, double& M, double& F, double& bestmetric,
                 double& bestmeanerr, double& bestsse, bool& failed, BudgetChecks& budget,
                 PassOver* pass = nullptr) {
  double e = kSkipped;
  if (!trial_breaks_groups(s, k, ncols)) {
    if (pass != nullptr && pass->ready) {
      ++s.trv_kernel_subsets;
      const bool over = pass->figures != nullptr && pass->figures->judged
                            ? pass->kernel.surely_passed_over(s, *pass->figures, size, M)
                            : pass->kernel.surely_passed_over(s, cols_of(s, ncols), size, M);
      if (over) {
        pass->kernel.count(s, 1);
        return s.trvstatus > 0 || budget.exceeded(s);
      }
      ++s.trv_kernel_refits;
    }
    fit_subset(s, k, cols_of(s, ncols), failed);
    const Score sc = score(s, k, cols_of(s, ncols), size);
    e = std::sqrt(sc.fit) / s.ndata;
    // A fit that failed is never taken as the output's model.
    if (!failed && (sc.metric < M || (sc.fit < F && sc.metric <= M))) {
      bestmetric = sc.metric;
      bestmeanerr = e;
      bestsse = sc.fit;
      copy_model_in(s, k, s.thischoice, s.thisbeta);
      if (s.modelfound.extent() >= k) s.modelfound(k) = 1;
      M = sc.metric;
      F = sc.fit;
    }
  }
  return s.trvstatus > 0 || budget.exceeded(s) || failed || e <= output_tolerance(s, k);
}

}  // namespace

bool groupcon_violated(Store& s, int k, const Array1<std::uint8_t>& choice) {
  const int nb = std::min(s.nbas, choice.extent());
  return group_rules_broken(
      s, k,
      [&](auto&& visit) {
        for (int j = 1; j <= nb; ++j)
          if (choice(j)) visit(j);
      },
      s.grpsel.data());
}

void fit_subset(Store& s, int k, std::span<const int> cols, bool& failed) {
  ++s.trv_nsubsets;
  // A fit that finds no usable row leaves its coefficients alone: they must not be an earlier
  // subset's.
  for (const int j : cols) s.thisbeta(j) = 0.0;
  if (output_constrained(s, k)) {
    static const Array2<double> none;
    const bool have = static_cast<int>(s.crset.size()) >= k;
    const Array2<double>& crxij = have ? s.crset[k - 1].crxij : none;
    const int crndata = have ? s.crset[k - 1].crndata : 0;
    trvclr(s, s.xij, s.ndata, s.nbas, crxij, crndata, s.thischoice, cols, s.rows, s.zdata, k, s.thisbeta, failed);
  } else {
    trvolr(s, s.xij, s.ndata, s.nbas, s.thischoice, cols, s.rows, s.zdata, k, s.thisbeta, failed);
  }
}

void trvenum1(Store& s, int k, int size, double& bestmetric, double& bestmeanerr, double& bestsse, bool& failed) {
  if (debugging(s)) enum_entry_block(s, "trvenum1", k);
  failed = false;
  if (!size_work_arrays(s)) return;
  double M = bestmetric, F = bestsse;
  // The size's fits are timed as one stretch of least squares, the kernel's scan with them (a
  // constrained output's fits are timed as constrained ones).
  std::optional<LeastSquaresStretch> timed;
  if (!output_constrained(s, k)) timed.emplace(s, k);
  BudgetChecks budget;  // looked at after every subset

  int m = 0;
  for (int j = 1; j <= s.nbas; ++j)
    if (s.screened(j)) s.search_screened(++m) = j;
  for (int j = 1; j <= s.nbas; ++j) s.thischoice(j) = 0;
  const int width = std::min(size, m);  // with fewer screened bases than asked, all of them once

  int ncols = 0;
  // Puts a subset's bases into search_cols and thischoice, in place of the previous subset's.
  auto select = [&](auto&& basis_at) {
    for (int p = 1; p <= ncols; ++p) s.thischoice(s.search_cols(p)) = 0;
    ncols = width;
    for (int p = 1; p <= width; ++p) {
      s.search_cols(p) = basis_at(p);
      s.thischoice(s.search_cols(p)) = 1;
    }
  };
  const bool fast = enumerate_size_fast(s, k, size, m, M, [&](std::span<const int> bases) {
    select([&](int p) { return bases[static_cast<size_t>(p - 1)]; });
    return enum_subset(s, k, size, ncols, M, F, bestmetric, bestmeanerr, bestsse, failed, budget);
  });
  if (!fast) {
    // A constrained output's subsets that the kernel passes over are not fitted.
    PassOver pass;
    if (output_constrained(s, k) && m >= 1)
      pass.ready = pass.kernel.set_up(s, k, {s.search_screened.data(), static_cast<size_t>(m)});
    // The next combination (positions comb(1..width)) in lexicographic order; false after the last.
    auto advance = [&](auto&& comb) {
      int p = width;
      while (p >= 1 && comb(p) == m - width + p) --p;
      if (p < 1) return false;
      ++comb(p);
      for (int q = p + 1; q <= width; ++q) comb(q) = comb(q - 1) + 1;
      return true;
    };
    double total = 1;
    for (int i = 1; i <= width; ++i) total = total * (m - width + i) / i;
    const double threads = s.enum_threads > 0 ? s.enum_threads : enumeration_cores();
    const long long share = std::max(1LL, s.enum_thread_subsets / kJudgedPerScanned);
    const bool groups = has_group_rules(s, k);
    // Without inequality rows no constrained fit fails, and the subsets that differ in their last
    // basis only are settled by their floors at once, here, rather than one by one on helpers.
    const bool sweeping = pass.ready && pass.kernel.fits_cannot_fail() && !groups;
    const unsigned nt = pass.ready && !sweeping
                            ? static_cast<unsigned>(std::clamp(std::floor(total / static_cast<double>(share)), 1.0, threads))
                            : 1;
    const std::size_t stretch = static_cast<std::size_t>(nt) * static_cast<std::size_t>(share) * 4;
    // The stretches' subsets follow one another from the first: `comb` is the first not yet in one.
    std::vector<int> comb(static_cast<size_t>(width));
    std::iota(comb.begin(), comb.end(), 1);
    bool left = true;
    // The first stretches are shorter, so that the best value found in them soon settles the
    // subsets that the helpers fit ahead.
    std::size_t filling = std::max<std::size_t>(static_cast<std::size_t>(nt) * 4, stretch / 16);
    auto fill = [&](PassOver::Stretch& st) {
      st.bases.clear();
      for (std::size_t i = 0; i < filling && left; ++i) {
        for (const int p : comb) st.bases.push_back(s.search_screened(p));
        left = advance([&](int p) -> int& { return comb[static_cast<size_t>(p - 1)]; });
      }
      filling = std::min(stretch, filling * 2);
    };
    auto judge = [&pass, width](PassOver::Stretch& st) {
      TrialKernel::judge_ahead(pass.helpers, st.bases, static_cast<size_t>(width), st.figures, pass.fit_above);
    };
    double published = std::numeric_limits<double>::quiet_NaN();  // the best value fit_above is for
    if (nt > 1) pass.kernel.copy_into(pass.helpers, nt);
    for (int p = 1; p <= width; ++p) s.search_comb(p) = p;
    auto next = [&] { return advance([&](int p) -> int& { return s.search_comb(p); }); };
    // A run of subsets passed over at once is counted as the subsets enum_subset passes over.
    auto count_run = [&](long long run) {
      long long made = 0;
      const bool out = budget.exceeded(s, run, made);
      s.trv_kernel_subsets += made;
      pass.kernel.count(s, made);
      return out || s.trvstatus > 0;
    };
    for (bool more = true; more;) {
      if (nt > 1) {
        if (!(M == published)) {
          published = M;
          pass.fit_above.store(pass.kernel.settled_above(s, size, M), std::memory_order_relaxed);
        }
        if (pass.at == pass.now.figures.size()) {
          if (pass.have_next) {
            if (pass.judging.valid()) pass.judging.get();
            std::swap(pass.now, pass.next);
            pass.have_next = false;
          } else {
            fill(pass.now);
            judge(pass.now);
          }
          pass.at = 0;
          // The next stretch is judged while this one is decided; without a thread for it, now.
          if (left) {
            fill(pass.next);
            pass.have_next = true;
            try {
              pass.judging = std::async(std::launch::async, [judge, &pass] { judge(pass.next); });
            } catch (const std::system_error&) {
              judge(pass.next);
            }
          }
        }
        pass.figures = &pass.now.figures[pass.at++];
        // The helpers found this subset and the ones after it passed over: they are counted at
        // once, as the subsets that enum_subset passes over (where no group rule may skip one).
        if (pass.figures->settled && !groups) {
          long long run = 1;
          while (pass.at < pass.now.figures.size() && pass.now.figures[pass.at].settled) {
            ++pass.at;
            ++run;
          }
          if (count_run(run)) break;
          for (long long i = 0; i < run && more; ++i) more = next();
          continue;
        }
      }
      select([&](int p) { return s.search_screened(s.search_comb(p)); });
      if (sweeping) {
        if (const long long run = pass.kernel.passed_over_run(s, cols_of(s, ncols), size, M); run > 0) {
          if (count_run(run)) break;
          for (long long i = 0; i < run && more; ++i) more = next();
          continue;
        }
      }
      if (enum_subset(s, k, size, ncols, M, F, bestmetric, bestmeanerr, bestsse, failed, budget, &pass)) break;
      more = next();
    }
  }
  for (int j = 1; j <= s.nbas; ++j) {
    s.thisbeta(j) = s.best_beta(k, j);
    s.thischoice(j) = s.best_choice(k, j);
  }
  if (debugging(s)) {
    search_exit_block(s, "trvenum1", "    it = ", "    failed      = ", size, k, bestmetric, bestsse, bestmeanerr,
                      failed);
  }
}

double trvenum(Store& s, int k, int T, bool& failed) {
  if (debugging(s)) enum_entry_block(s, "trvenum", k);
  failed = false;
  double M = kNoModel, E = kNoModel, F = kNoModel, P = kNoModel;
  // Nothing changes the data between the sizes: the Gram matrix of the first is theirs.
  const KeptGram kept(s);
  int it = 1;
  for (; it <= T; ++it) {
    trvenum1(s, k, it, M, E, F, failed);
    if (s.debug) console_line(FreeLine().text("k, it, metric, meanerr = ").integer(k).integer(it).real(M).real(E).str());
    if (M < P) {
      if (s.modelfound.extent() >= k) s.modelfound(k) = 1;
      int size = 0;
      for (int j = 1; j <= s.nbas; ++j)
        if (s.best_choice(k, j) && s.best_beta(k, j) != 0.0) ++size;
      if (s.modelsize.extent() >= k) s.modelsize(k) = size;
      report_model_short(s, k, M);
    }
    if (E <= output_tolerance(s, k) || failed) break;
    const double tolabs = s.tolabsmetric.extent() >= k ? s.tolabsmetric(k) : 0.0;
    const double tolrel = s.tolrelmetric.extent() >= k ? s.tolrelmetric(k) : 0.0;
    if (it > 1 && M < kNoModelBelow && P <= M + std::max(tolabs, tolrel * std::fabs(P))) {
      if (s.debug) {
        trv_message(s, "Diminishing or worsening metric with additional term");
        console_line(FreeLine().text("Metric, previous =").real(M).real(P).str());
      }
      break;
    }
    if (trv_time_exceeded(s)) break;
    if (M < P) P = M;
  }
  if (debugging(s)) {
    s.listing << " >>> Exiting trvenum with \n";
    debug_int(s, "    it = ", it);
    debug_int(s, "    k = ", k);
    debug_chosen_beta(s, "    thisbeta  = ");
    debug_flags(s, "    thischoice= ", s.thischoice, s.nbas);
    debug_int(s, "    trvstatus = ", s.trvstatus);
    debug_line(s, "    failed    = ", [&](FreeLine& l) { l.logical(failed); });
  }
  return M;
}

double subset_output_scale(const Store& s, int k) {
  if (!s.scalez) return 1.0;
  double sum = 0;
  for (int i = 1; i <= s.ndata; ++i) sum += std::fabs(s.zdata(i, k));
  const double S = s.ndata > 0 ? sum / s.ndata : 0.0;
  // An output that is zero everywhere has no scale: its values are taken as they are.
  return S > 0 && std::isfinite(S) ? S : 1.0;
}

namespace {

// Below this size a value of the program counts as small: its relative error is its plain error,
// its largest deviation is absolute rather than in percent.
constexpr double kSmallOutput = 1e-3;

}  // namespace

// The bound rests on one fact of geometry: where the model's values X b have a length of at most
// R (in the measure of the fit), a coefficient b_j is at most R / d_j, d_j the distance of its
// column from the span of the subset's other columns, and d_j is at least the distance from all
// the other screened columns, 1 / sqrt((G^-1)_jj) with G their Gram matrix. Twice that, for the
// rounding of G^-1 and for the tolerances within which the program keeps its rows. No bound when
// the screened columns are dependent or too near it to tell: the program is then given none.
SubsetCoefficientReach::SubsetCoefficientReach(const Store& s, int k) : s_(s), k_(k) {
  S_ = subset_output_scale(s, k);
  mad_ = s.modeler == 8;
  linear_ = !mad_ && s.linearerror;
  relative_ = !mad_ && !linear_ && s.relerror;
  rows_ = output_constrained(s, k);
  std::vector<int> cols;
  for (int j = 1; j <= s.nbas; ++j)
    if (s.screened(j)) cols.push_back(j);
  const std::size_t n = cols.size();
  std::vector<double> scale(n);
  for (std::size_t a = 0; a < n; ++a) scale[a] = s.scalebases ? s.basscale(cols[a]) : 1.0;
  // The program's data: z' = z / S, x' = x / s(j); squared errors weighted by 1 / z'^2 where the
  // relative error of a point that is not small is measured.
  std::vector<double> g(n * n, 0.0), x(n);
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.simulated(i, k)) continue;
    const double z = s.zdata(i, k) / S_;
    const bool small = std::fabs(z) <= kSmallOutput;
    const double w = relative_ && !small ? 1.0 / (z * z) : 1.0;
    zz_ += w * z * z;
    zsum_ += std::fabs(z);
    spread_ += small ? 1.0 : z * z * 1e-4;
    zero_mad_ = std::max(zero_mad_, small ? std::fabs(z) : 100.0);
    for (std::size_t a = 0; a < n; ++a) x[a] = s.xij(i, cols[a]) / scale[a];
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b <= a; ++b) g[a * n + b] += w * x[a] * x[b];
  }
  spread_ = std::sqrt(spread_);
  if (n == 0) {
    reach_ = 0.0;
    return;
  }
  // Cholesky factor, lower, in place; a pivot at the rounding of its diagonal: no bound.
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b <= a; ++b) {
      double v = g[a * n + b];
      for (std::size_t t = 0; t < b; ++t) v -= g[a * n + t] * g[b * n + t];
      if (b < a) {
        g[a * n + b] = v / g[b * n + b];
      } else {
        const double diag = g[a * n + a];
        if (!(v > 1e-10 * diag) || !std::isfinite(v)) return;
        g[a * n + a] = std::sqrt(v);
      }
    }
  }
  // (G^-1)_jj = |L^-1 e_j|^2.
  double most = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    std::fill(x.begin(), x.end(), 0.0);
    x[j] = 1.0 / g[j * n + j];
    double inv = x[j] * x[j];
    for (std::size_t a = j + 1; a < n; ++a) {
      double v = 0.0;
      for (std::size_t t = j; t < a; ++t) v -= g[a * n + t] * x[t];
      x[a] = v / g[a * n + a];
      inv += x[a] * x[a];
    }
    most = std::max(most, inv);
  }
  if (std::isfinite(most)) reach_ = 2.0 * std::sqrt(most);
}

double SubsetCoefficientReach::zero_objective() const {
  if (mad_) return zero_mad_;
  return linear_ ? zsum_ : zz_;
}

double SubsetCoefficientReach::bound_for(double objective) const {
  if (reach_ < 0 || !(objective >= 0) || !std::isfinite(objective)) return kNoModel;
  const double zlen = std::sqrt(zz_);
  // The fit's values are within the error the objective allows of the output's: the largest
  // deviation bounds each error, the sum of absolute errors their length. The least-squares fit
  // of a subset without rows is a projection, never longer than z.
  double length = 0;
  if (mad_) length = zlen + objective * spread_;
  else if (linear_) length = zlen + objective;
  else length = rows_ ? zlen + std::sqrt(objective) : zlen;
  const double bound = reach_ * length;
  return std::isfinite(bound) ? std::min(bound, kNoModel) : kNoModel;
}

double SubsetCoefficientReach::objective_of_model(const Array1<std::uint8_t>& choice,
                                                  const Array1<double>& beta) const {
  const Store& s = s_;
  double sum = 0, most = 0;
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.simulated(i, k_)) continue;
    double v = s.zdata(i, k_);
    for (int j = 1; j <= s.nbas; ++j)
      if (s.screened(j) && choice(j)) v -= s.xij(i, j) * beta(j);
    const double z = s.zdata(i, k_) / S_;
    const double r = v / S_;
    const bool small = std::fabs(z) <= kSmallOutput;
    if (mad_) most = std::max(most, small ? std::fabs(r) : 100.0 * std::fabs(r) / std::fabs(z));
    else if (linear_) sum += std::fabs(r);
    else sum += relative_ && !small ? (r / z) * (r / z) : r * r;
  }
  const double value = mad_ ? most : sum;
  return std::isfinite(value) ? value : kNoModel;
}

double subset_coefficient_bound(const Store& s, int k, double bound) {
  const SubsetCoefficientReach reach(s, k);
  return std::max(bound, reach.bound_for(reach.zero_objective()));
}

double estimate_sigma(Store& s, int k) {
  if (s.modeler != 8) s.fit_has_error = true;
  s.fullsse_valid = false;
  if (!size_work_arrays(s)) return kNoModel;
  const int nb = s.nbas;
  if (trv_mem_ensure_r8(s.basscale, std::max(nb, 1)) != 0 || trv_mem_ensure_r8(s.fullbeta, std::max(nb, 1)) != 0) {
    fail(s, 51, 231);
    return kNoModel;
  }
  if (!s.fullchoice.allocated() || s.fullchoice.extent() < nb) {
    if (trv_mem_ensure_log(s.fullchoice, std::max(nb, 1)) != 0) {
      fail(s, 51, 232);
      return kNoModel;
    }
    for (int j = 1; j <= s.fullchoice.extent(); ++j) s.fullchoice(j) = 0;
  }
  if (s.sseolr.extent() < k && trv_mem_resize_r8(s.sseolr, std::max(s.noutputs, k)) != 0) {
    fail(s, 51, 233);
    return kNoModel;
  }

  // The full fit starts from zero coefficients, so nothing of an earlier fit can pass for it.
  for (int j = 1; j <= nb; ++j) s.thisbeta(j) = 0.0;
  // A run already stopped (the lasso candidate's build-up used up the time) gets no estimate from
  // it: on many points the full fit takes seconds, and a fit after the stop no longer looks at
  // the clock.
  if (s.trvstatus > 0) return kNoModel;
  bool usable = false;
  for (int i = 1; i <= s.ndata && !usable; ++i) usable = s.rows(i) && s.simulated(i, k);
  int ncols = collect(s, s.screened);
  bool failed = !usable;
  if (usable) trvolr(s, s.xij, s.ndata, nb, s.screened, cols_of(s, ncols), s.rows, s.zdata, k, s.thisbeta, failed);
  if (failed) {
    for (int j = 1; j <= nb; ++j) s.basscale(j) = 1.0;
    // Cp, RIC and BIC in its convex form then divide by 1 rather than by zero or a negative
    // value, for this output only.
    if (s.trvstatus <= 0) warn_sigma_fallback(s, k);
    return kNoModel;
  }
  if (s.trvstatus > 0) return kNoModel;

  double B = 0.0;
  for (int p = 1; p <= ncols; ++p) {
    const int j = s.search_cols(p);
    if (s.scalebases) {
      double m = 0.0;
      for (int i = 1; i <= s.ndata; ++i) m += std::fabs(s.xij(i, j));
      m /= s.ndata;
      const double scale = m < 0.001 ? 1.0 : m;
      s.basscale(j) = scale;
      B += std::fabs(s.thisbeta(j)) * scale;
    } else {
      B += std::fabs(s.thisbeta(j));
    }
  }
  s.fullsse_valid = true;
  for (int j = 1; j <= nb; ++j) {
    s.fullbeta(j) = s.thisbeta(j);
    if (s.thisbeta(j) != 0.0) s.fullchoice(j) = 1;
  }
  for (int j = 1; j <= nb; ++j) s.thischoice(j) = s.fullchoice(j);
  const double sse = model_sse(s, k);
  s.sseolr(k) = sse;

  if (s.sigma_given && s.sigma > 0) {
    if (s.debug) console_line(" Using sigma value set by user");
  } else if ((s.modeler == 1 || s.modeler == 2 || s.modeler == 7) && s.ndata > nb + 1) {
    if (sse <= ssezerotol) {
      s.fit_has_error = false;
      s.sigma = ssezerotol;
    } else {
      s.sigma = std::sqrt(sse / s.ndata);
    }
  }
  warn_sigma_fallback(s, k);
  B *= 1.25;
  if (s.debug)
    trv_message(s, trim_blanks(FreeLine().text("ndata, nbas, sigma = ").integer(s.ndata).integer(nb).real(s.sigma).str()));
  return B;
}

bool trvbuildup(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                Array1<std::uint8_t>& choice, Array1<double>& beta) {
  return improve(s, Direction::add, k, limit, bestmetric, bestmeanerr, bestsse, choice, beta);
}

bool trvbackstep(Store& s, int k, int limit, double& bestmetric, double& bestmeanerr, double& bestsse,
                 Array1<std::uint8_t>& choice, Array1<double>& beta) {
  return improve(s, Direction::remove, k, limit, bestmetric, bestmeanerr, bestsse, choice, beta);
}

}  // namespace trv
