#include "modeling/build.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "control/messages.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/bounding.h"
#include "modeling/enumerate.h"
#include "modeling/metrics.h"
#include "modeling/model_text.h"
#include "modeling/screening.h"
#include "modeling/search.h"
#include "util/console.h"
#include "util/numfmt.h"
#include "util/process.h"
#include "util/text.h"

namespace trv {
namespace {

int count(const Array1<std::uint8_t>& flags, int n) {
  int c = 0;
  for (int j = 1; j <= n; ++j)
    if (flags(j)) ++c;
  return c;
}

std::string label_of(const Store& s, int k) {
  return s.zlabels.extent() >= k ? std::string(trim_right(s.zlabels(k))) : std::string();
}

// The sum of the squares of output k's values at the points that fit it.
double sum_of_squares(const Store& s, int k) {
  double sum = 0.0;
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, k) && !std::isnan(s.zdata(i, k))) sum += s.zdata(i, k) * s.zdata(i, k);
  return sum;
}

// Values whose squares overflow leave every fit measure of the output infinite, so that no model
// can be scored.
bool squares_overflow(const Store& s, int k) { return std::isinf(sum_of_squares(s, k)); }

// Values whose squares underflow (all of magnitude 1e-154 and below) leave every fit measure of
// the output 0 or nearly so, so that any model scores as an exact one.
bool squares_underflow(const Store& s, int k) {
  const double sum = sum_of_squares(s, k);
  if (sum >= std::numeric_limits<double>::min()) return false;
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, k) && s.zdata(i, k) != 0 && !std::isnan(s.zdata(i, k))) return true;
  return false;
}

// The first group constraint of output k that no choice of bases can meet, in the words of the
// input file ("group 2 nmt -5"); empty when every constraint can be met on its own.
std::string unmeetable_group_constraint(const Store& s, int k) {
  if (s.hasgroupcon.extent() < k || !s.hasgroupcon(k) || s.gcon_start.extent() < k + 1) return {};
  const int ng = s.ngroups;
  for (int r = s.gcon_start(k); r < s.gcon_start(k + 1); ++r) {
    const int g = s.gcon_group(r), type = s.gcon_type(r), p = s.gcon_par(r);
    if (g < 1 || g > ng) continue;
    bool unmeetable = false;
    if (type == 1) {
      unmeetable = p < 0;  // not even the empty choice has fewer than none
    } else if (type == 2) {
      // The most members a choice can hold: every basis of the group and every group in it.
      long long most = 0;
      if (s.grpbas.extent(1) >= g)
        for (int j = 1; j <= s.grpbas.extent(2); ++j) most += s.grpbas(g, j) ? 1 : 0;
      if (s.grpgrp.extent(1) >= g)
        for (int h = 1; h <= s.grpgrp.extent(2); ++h) most += s.grpgrp(g, h) ? 1 : 0;
      unmeetable = p > most;
    }
    if (unmeetable) return "group " + int_text(g) + (type == 1 ? " nmt " : " atl ") + int_text(p);
  }
  return {};
}

// Group constraints that can each be met rule out every choice of bases together.
// Out of time before any build settled a model of a bounded output: the model that stands is the
// empty one, which was never checked against the bounds and may well break them.
void warn_bounds_never_checked(Store& s, int k) {
  if (!output_constrained(s, k)) return;
  trv_message(s, "Warning: the time budget ran out before a model of output " + label_of(s, k) +
                     " was checked against its bounds: no model of it is settled.");
}

void say_group_rules_leave_no_model(Store& s, int k) {
  trv_message(s, "Warning: no choice of bases meets the group constraints of output " + label_of(s, k) +
                     " together; its model stays empty.");
}

// True when the model under examination breaks a custom constraint of output k at one of its
// custom bounding points. The constrained fit holds the value bounds at the points, not the custom
// constraints, which only the optimizer's model states. An integer output's model is judged as
// the search for breaking points judges it (custom_point_broken).
bool breaks_custom_constraint(Store& s, int k, const std::vector<int>& cols) {
  if (s.constrained.extent() < k || !s.constrained(k) || static_cast<int>(s.crset.size()) < k) return false;
  const CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  for (int p = 1; p <= r.crndata; ++p) {
    if (!crtype_custom_point(r.crtype(p))) continue;
    double z = 0;
    for (const int j : cols) z += s.thisbeta(j) * r.crxij(p, j);
    for (int c = 1; c <= s.crncustom && c <= s.crcustomind.extent(); ++c)
      if (s.crcustomind(c) == k && custom_point_broken(s, c, k, p, z)) return true;
  }
  return false;
}

// Per-output result arrays the builder writes; set-up normally creates them.
bool ensure_output_arrays(Store& s) {
  const int n = std::max(s.noutputs, 1);
  auto reals = [&](Array1<double>& a, double v) {
    if (a.extent() >= n) return true;
    if (trv_mem_resize_r8(a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) a(k) = v;
    return true;
  };
  auto ints = [&](Array1<int>& a) {
    if (a.extent() >= n) return true;
    if (trv_mem_resize_i4(a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) a(k) = 0;
    return true;
  };
  auto flags = [&](Array1<std::uint8_t>& a) {
    if (a.extent() >= n) return true;
    if (trv_mem_resize_log(a, n) != 0) return false;
    for (int k = 1; k <= n; ++k) a(k) = 0;
    return true;
  };
  const int nb = std::max(s.nbas, 1);
  auto basis_flags = [&](Array1<std::uint8_t>& a) {
    if (a.extent() >= nb) return true;
    if (trv_mem_ensure_log(a, nb) != 0) return false;
    for (int j = 1; j <= nb; ++j) a(j) = 0;
    return true;
  };
  auto basis_reals = [&](Array1<double>& a) {
    if (a.extent() >= nb) return true;
    if (trv_mem_ensure_r8(a, nb) != 0) return false;
    for (int j = 1; j <= nb; ++j) a(j) = 0.0;
    return true;
  };
  const bool ok = reals(s.sseolr, 1e50) && reals(s.metric1lasso, std::numeric_limits<double>::max()) &&
                  reals(s.metric2lasso, std::numeric_limits<double>::max()) && reals(s.buildtime, 0.0) &&
                  ints(s.modelsize) && flags(s.lassosuccess) && flags(s.modelfound) &&
                  basis_flags(s.thischoice) && basis_reals(s.thisbeta) && basis_flags(s.backchoice) &&
                  basis_reals(s.backbeta) && basis_flags(s.lassochoice) && basis_reals(s.lasso_beta) &&
                  basis_flags(s.crchoice) && basis_reals(s.crbeta) && basis_flags(s.screened);
  if (!ok) return false;
  if (s.best_choice.extent(1) < s.noutputs || s.best_choice.extent(2) < s.nbas) {
    if (trv_mem_ensure_log_2d(s.best_choice, n, nb) != 0 || trv_mem_ensure_r8_2d(s.best_beta, n, nb) != 0)
      return false;
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= nb; ++j) {
        s.best_choice(k, j) = 0;
        s.best_beta(k, j) = 0.0;
      }
  }
  return true;
}

// The model builder of one output. Its phases, in the order run() takes them:
//   1. check the data (an output without a valid point gets the empty model) and warn about it;
//   2. screen the bases;
//   3. the lasso candidate, when the lasso path is asked: taken at once when it fits within the
//      tolerance, else kept pending and weighed against the built model at the end;
//   4. the full fit: the noise estimate (sigma) and the coefficient bound of the program;
//   5. shortcuts that settle the model without a search by size: the full fit itself (SSE
//      criterion without penalty) and enumeration of every size;
//   6. the search by size, one size after the other up to the term limit: enumeration of the
//      size, build-up and back-step, the mixed-integer program; then the stop test on the
//      criterion against the previous size, and for a constrained output the bounding rounds,
//      which repeat the size while the model leaves its bounds;
//   7. a constrained output keeps the model the last bounding round checked;
//   8. the pending lasso candidate replaces the model when it scores better.
// Each step returns where the builder goes next.
class Builder {
 public:
  Builder(Store& s, int k, int term_limit, bool enumerate)
      : s_(s), k_(k), term_limit_(term_limit), enumerate_(enumerate) {}
  void run();
  // Some size was searched by the build-up or back-step alone, one basis at a time.
  bool searched_stepwise() const { return stepwise_; }

 private:
  enum class Next {
    go_on,         // on to the next phase (or the next size)
    stop_test,     // the size has its model: test whether a larger size is worth trying
    bounding,      // check the model of the size against the bounds of a constrained output
    repeat_size,   // a bounding round added points: search the same size again
    size_done,     // the size is settled: on to the next one
    stop_growing,  // no larger size: settle the constrained model, weigh the lasso candidate
    finish,        // weigh the lasso candidate and stop
    leave,         // stop: the model stands as it is
  };
  // Criterion value, fit error and mean error of a model.
  struct Scores {
    double metric = kNoModel;
    double fit = kNoModel;
    double mean_error = 0.0;
  };

  // The phases, in order.
  bool check_data();
  Next lasso_candidate();
  Next estimate_noise();
  Next take_full_fit();
  Next enumerate_every_size();
  Next grow_by_size();
  void settle_constrained_model();
  bool ran_out_unsettled() const;
  void weigh_lasso_candidate();

  // The search by size.
  void start_sizes();
  Next search_size();
  Next size_round();
  Next search(bool use_buildup);
  Next program_step();
  Next stop_test();
  Next bounding_round();
  Next close_size();

  bool constrained() const { return output_constrained(s_, k_); }
  bool has_group_constraints() const { return s_.hasgroupcon.extent() >= k_ && s_.hasgroupcon(k_); }
  double tol() const { return s_.tolmeanerror.extent() >= k_ ? s_.tolmeanerror(k_) : 0.0; }
  int choice_count() const { return count(s_.thischoice, s_.nbas); }
  void sse_update(double fit) {
    if (fit < s_.sseolr(k_) && s_.modeler != 8) {
      s_.sseolr(k_) = fit;
      s_.fullsse_valid = false;
    }
  }
  bool full_fit_exit(double fit) const {
    return s_.fullsse_valid && fit <= s_.sseolr(k_) + s_.tolsse && !constrained() && s_.modeler != 8;
  }
  void copy_best_from(const Array1<std::uint8_t>& choice, const Array1<double>& beta) {
    for (int j = 1; j <= s_.nbas; ++j) {
      s_.best_choice(k_, j) = choice(j);
      s_.best_beta(k_, j) = beta(j);
    }
    own_model_ = true;
  }

  Store& s_;
  const int k_;
  const int term_limit_;  // the most terms a model may have
  const bool enumerate_;  // every size is enumerated in one go
  // The search by size.
  int size_ = 1;
  Scores best_;  // the best model the searches found so far; the current size's once it is searched
  double incumbent_metric_ = kNoModel;  // criterion value of the model reported last (the incumbent)
  double previous_metric_ = kNoModel;   // the incumbent's criterion value when the previous size closed
  double coef_bound_ = kNoModel;        // the coefficient bound of the program, from the full fit
  int subsets_ = 0;         // number of subsets of the size; 0 when sizes are not enumerated
  int bounding_round_ = 0;  // bounding rounds of the size (left at 1 when the last one found violations)
  bool size_enumerated_ = false, enumeration_failed_ = false;
  bool program_asked_ = false;     // the mixed-integer program is asked for this size
  bool program_searches_ = false;  // the program is the search (no build-up, no whole enumeration)
  int program_answers_ = 0;        // the program's answers for this output
  int program_infeasible_ = 0;     // of them "infeasible"
  // A size was left to the build-up or back-step alone, neither enumerated whole nor given to the
  // program: the choices they pass over, which an at-least rule may need, were never looked at.
  bool stepwise_ = false;
  // The stored model is one this build stored: until then it is the model an earlier build (of an
  // earlier iteration) fitted to the points of its time, which is no start for the build-up.
  bool own_model_ = false;
  // The model an earlier build left, and whether a size of this build has settled its bounds.
  std::vector<std::uint8_t> earlier_choice_;
  std::vector<double> earlier_beta_;
  bool earlier_found_ = false;
  bool settled_here_ = false;
  // Sizes searched, and those of them that had no subset meeting the group rules (a constrained
  // output's program without bounding points found none); the current size is one of them.
  int sizes_searched_ = 0, sizes_without_subset_ = 0;
  bool size_without_subset_ = false;
  // The lasso candidate.
  bool lasso_pending_ = false;
  bool lasso_sigma_fallback_ = false;  // the lasso candidate was scored with sigma 1 in place of sigma
  double lasso_fit_before_buildup_ = 0.0;
  Scores lasso_{0.0, 0.0, 0.0};
};

void Builder::run() {
  earlier_found_ = s_.modelfound.extent() >= k_ && s_.modelfound(k_);
  if (!check_data()) return;
  for (int j = 1; j <= s_.nbas; ++j) {
    earlier_choice_.push_back(s_.best_choice(k_, j));
    earlier_beta_.push_back(s_.best_beta(k_, j));
  }
  screen_bases(s_, k_);
  if (s_.trvstatus > 0) return;
  if (s_.lassopath && lasso_candidate() == Next::leave) return;
  Next next = estimate_noise();
  if (next == Next::go_on) next = take_full_fit();
  if (next == Next::go_on) next = enumerate_every_size();
  if (next == Next::go_on) next = grow_by_size();
  if (next == Next::leave) return;
  if (s_.trvstatus == 68 && !settled_here_ && !earlier_found_) warn_bounds_never_checked(s_, k_);
  weigh_lasso_candidate();
  // Answered "infeasible" at every size (a program of the user's own may say so where the
  // shipped ones find a model): without a word the output would end with no model and no report.
  if (s_.trvstatus == 0 && !s_.modelfound(k_) && program_answers_ > 0 && program_infeasible_ == program_answers_ &&
      !has_group_constraints()) {
    trv_message(s_, "Warning: no model has been found for output " + label_of(s_, k_) +
                        ": the optimizer answered \"infeasible\" at every model size it was given (" +
                        int_text(program_answers_) + (program_answers_ == 1 ? " size" : " sizes") + ").");
  }
}

// False when the output has not a single valid point: its model is then empty.
bool Builder::check_data() {
  Store& s = s_;
  trv_message(s, " ");
  trv_message(s, "Model building for variable " + label_of(s, k_));
  s.sigma_fallback_warned = 0;
  set_output_unit(s, k_);

  bool usable = false;
  for (int i = 1; i <= s.ndata && !usable; ++i) usable = s.rows(i) && s.simulated(i, k_);
  if (!usable) {
    trv_message(s, "Warning: output " + label_of(s, k_) + " has no valid data point; its model is empty.");
    for (int j = 1; j <= s.nbas; ++j) {
      s.best_choice(k_, j) = 0;
      s.best_beta(k_, j) = 0.0;
    }
    s.modelsize(k_) = 0;
    s.modelfound(k_) = 0;
    return false;
  }

  if (squares_overflow(s, k_))
    trv_message(s, "Warning: the values of output " + label_of(s, k_) +
                       " are too large to fit (their squares overflow); divide them by a scale factor before the "
                       "run (scalez scales them only inside the optimizer models).");
  if (squares_underflow(s, k_))
    trv_message(s, "Warning: the values of output " + label_of(s, k_) +
                       " are too small to fit (their squares underflow); multiply them by a scale factor before "
                       "the run (scalez scales them only inside the optimizer models).");
  if (const std::string c = unmeetable_group_constraint(s, k_); !c.empty())
    trv_message(s, "Warning: no choice of bases can meet the group constraint \"" + c + "\" of output " +
                       label_of(s, k_) + "; its model stays empty.");
  return true;
}

Builder::Next Builder::lasso_candidate() {
  Store& s = s_;
  const int nb = s.nbas;
  for (int j = 1; j <= nb; ++j) {
    s.lassochoice(j) = !(s.lasso_beta(j) == 0.0);  // an undefined value counts as nonzero
    s.thischoice(j) = s.lassochoice(j);
    s.thisbeta(j) = s.lasso_beta(j);
  }
  if (groupcon_violated(s, k_, s.thischoice)) return Next::go_on;
  lasso_.fit = fit_error(s, k_);
  lasso_.mean_error = mean_error(s, lasso_.fit);
  s.nterms = choice_count();
  lasso_sigma_fallback_ = warn_sigma_fallback(s, k_);
  lasso_fit_before_buildup_ = lasso_.fit;
  lasso_.metric = model_metric(s, lasso_.fit, s.nterms, s.ndata, s.modeler);
  s.metric1lasso(k_) = lasso_.metric;
  if (lasso_.mean_error <= tol() && !constrained()) {
    report_model(s, k_, lasso_.metric);
    s.lassosuccess(k_) = 1;
    return Next::leave;
  }
  if (s.builder != 0) {
    trvbuildup(s, k_, nb, lasso_.metric, lasso_.mean_error, lasso_.fit, s.lassochoice, s.lasso_beta);
    s.metric2lasso(k_) = lasso_.metric;
    if (lasso_.mean_error <= tol() && !constrained()) {
      for (int j = 1; j <= nb; ++j) {
        s.thischoice(j) = s.lassochoice(j);
        s.thisbeta(j) = s.lasso_beta(j);
      }
      report_model(s, k_, lasso_.metric);
      s.lassosuccess(k_) = 1;
      return Next::leave;
    }
  }
  lasso_pending_ = true;
  incumbent_metric_ = std::numeric_limits<double>::max();
  return Next::go_on;
}

Builder::Next Builder::estimate_noise() {
  Store& s = s_;
  coef_bound_ = estimate_sigma(s, k_);
  if (s.listing_open) s.listing << FreeLine().text("sigma in trvsurr1 = ").real(s.sigma).str() << '\n';
  if (s.trvstatus > 0) return Next::finish;
  // A pending lasso candidate scored with sigma 1 before the noise was estimated competes with
  // models scored with the estimate: score it again with the estimate.
  if (lasso_pending_ && lasso_sigma_fallback_ && s.sigma > 0) {
    s.metric1lasso(k_) = model_metric(s, lasso_fit_before_buildup_, s.nterms, s.ndata, s.modeler);
    lasso_.metric = model_metric(s, lasso_.fit, count(s.lassochoice, s.nbas), s.ndata, s.modeler);
    if (s.builder != 0) s.metric2lasso(k_) = lasso_.metric;
  }
  return Next::go_on;
}

// The SSE criterion without penalty takes the full fit when it is within the term limit and
// meets the group rules.
Builder::Next Builder::take_full_fit() {
  Store& s = s_;
  if (s.modeler != 6 || s.convpen > 0 || !s.fullsse_valid) return Next::go_on;
  for (int j = 1; j <= s.nbas; ++j) {
    s.thisbeta(j) = s.fullbeta(j);
    s.thischoice(j) = s.fullchoice(j);
  }
  if (choice_count() <= term_limit_ && !groupcon_violated(s, k_, s.thischoice)) {
    report_model(s, k_, s.sseolr(k_));
    own_model_ = true;
    incumbent_metric_ = s.sseolr(k_);
    if (!constrained()) return Next::finish;
  }
  return Next::go_on;
}

Builder::Next Builder::enumerate_every_size() {
  if (!enumerate_ || constrained()) return Next::go_on;
  bool failed = false;
  const double kept = trvenum(s_, k_, term_limit_, failed);
  // A fit that failed because the time budget ran out (or a status was set) while the chain
  // handled it ends the build: the model the enumeration stored stands. (The size loop would
  // start again from one term and store the first subset it fits in its place.)
  if (failed && s_.trvstatus == 0) return Next::go_on;
  incumbent_metric_ = kept;
  return Next::finish;
}

// Sizes 1, 2, ... up to the term limit while the mean error is above its tolerance; each size is
// searched (and for a constrained output repeated by the bounding rounds) and then closed.
Builder::Next Builder::grow_by_size() {
  // Nothing changes the output's data between its sizes: the enumeration forms the Gram matrix
  // of its columns once.
  const KeptGram kept(s_);
  start_sizes();
  Next next = Next::go_on;
  while (next == Next::go_on && size_ <= term_limit_ && best_.mean_error > tol()) {
    next = search_size();
    if (next == Next::size_done) next = close_size();
  }
  if (next == Next::leave) return next;
  // Out of time before a size of this build settled: the model the earlier build settled (it keeps
  // its bounds over the box whatever the points) stands, not the unchecked model of this round.
  if (constrained() && s_.trvstatus == 68 && !settled_here_) {
    for (int j = 1; j <= s_.nbas; ++j) {
      s_.crchoice(j) = earlier_choice_[static_cast<std::size_t>(j) - 1];
      s_.crbeta(j) = earlier_beta_[static_cast<std::size_t>(j) - 1];
    }
  }
  if (next == Next::go_on || next == Next::stop_growing || ran_out_unsettled()) settle_constrained_model();
  return Next::finish;
}

// The run's time ran out while a constrained output holds a model its bounds were not checked on
// (the program's answer of a round, or a size the rounds left unsettled): it goes back to the
// model of its last settled size, as at the end of the search.
bool Builder::ran_out_unsettled() const {
  const Store& s = s_;
  if (!constrained() || s.trvstatus != 68) return false;
  for (int j = 1; j <= s.nbas; ++j)
    if ((s.best_choice(k_, j) != 0) != (s.crchoice(j) != 0) || (s.crchoice(j) && s.best_beta(k_, j) != s.crbeta(j)))
      return true;
  return false;
}

void Builder::start_sizes() {
  Store& s = s_;
  if (constrained())
    for (int j = 1; j <= s.nbas; ++j) {
      s.crchoice(j) = 0;
      s.crbeta(j) = 0.0;
    }
  best_.metric = best_.fit = kNoModel;
  best_.mean_error = mean_error(s, kNoModel);
  if (s.debug)
    trv_message(s, trim_blanks(FreeLine()
                                   .text("       Terms, Metric, FIT, MeanErr")
                                   .text(std::string(10, ' '))
                                   .text("pr")
                                   .real(kNoModel)
                                   .real(best_.fit)
                                   .real(best_.mean_error)
                                   .str()));
  subsets_ = s.enum1 != 0 ? 1 : 0;
  size_ = 1;
  previous_metric_ = kNoModel;
}

// One size: its rounds until it is settled (or the search stops).
Builder::Next Builder::search_size() {
  incumbent_metric_ = previous_metric_;
  if (subsets_ != 0) subsets_ = trv_binomial_step(size_, s_.nbas, subsets_);
  bounding_round_ = 0;
  size_without_subset_ = false;
  ++sizes_searched_;
  Next n = Next::repeat_size;
  while (n == Next::repeat_size) {
    n = size_round();
    if (n == Next::stop_test) n = stop_test();
    if (n == Next::bounding) n = bounding_round();
  }
  return n;
}

// One round of a size: enumeration of the size, build-up, back-step and the program.
Builder::Next Builder::size_round() {
  Store& s = s_;
  for (int j = 1; j <= s.nbas; ++j) s.thischoice(j) = 0;
  program_asked_ = bounding_round_ > 0 ? true : s.solvemip;
  program_searches_ = s.builder == 0 && !enumerate_;
  enumeration_failed_ = false;
  size_enumerated_ = subsets_ != 0 && !constrained() && (s.enum1 < 0 || subsets_ <= s.enum1);
  if (size_enumerated_) {
    if (bounding_round_ > 0) best_.metric = best_.mean_error = best_.fit = kNoModel;
    trvenum1(s, k_, size_, best_.metric, best_.mean_error, best_.fit, enumeration_failed_);
    if (best_.metric < kNoModel) own_model_ = true;
    sse_update(best_.fit);
    if (best_.metric < incumbent_metric_ || bounding_round_ > 0) {
      report_model(s, k_, best_.metric);
      own_model_ = true;
      incumbent_metric_ = best_.metric;
      if (full_fit_exit(best_.fit)) return Next::finish;
    } else if (!has_group_constraints() && !enumeration_failed_ && s.modeler != 8 && best_.metric < kNoModelBelow) {
      // A size that cannot improve on a model ends the growth. While every model found scores
      // 1e30 or more (no model yet), the sizes go on, as the stop test and the program's route
      // go on: a larger size may bring the error sums below it.
      return Next::stop_growing;
    }
    if (trv_time_exceeded(s)) return Next::finish;
    if (!enumeration_failed_ && !(s.modeler == 8 && size_ == term_limit_)) return Next::stop_test;
  }
  // The build-up and back-step then work up to the term limit in one go. Not when the
  // mixed-integer program may follow (a constrained output's later rounds always ask it): it
  // answers for exactly one size, and the criterion compares the sizes one by one.
  if (s.modeler != 3 && s.modeler != 4 && s.modeler != 5 && !program_asked_ && !program_searches_ &&
      !constrained())
    size_ = term_limit_;
  if ((s.builder != 0 || s.backstepper != 0) && (!size_enumerated_ || enumeration_failed_) && !program_asked_ &&
      !program_searches_)
    stepwise_ = true;
  if (s.builder != 0) {
    const Next n = search(true);
    if (n != Next::go_on) return n;
  }
  if (s.backstepper != 0) {
    const Next n = search(false);
    if (n != Next::go_on) return n;
  }
  const bool program_follows = program_asked_ || program_searches_;
  if (size_enumerated_ && enumeration_failed_ && !program_follows) {
    fail(s, 89, 219);
    return Next::finish;
  }
  if (!size_enumerated_ && !program_follows) return constrained() ? Next::bounding : Next::finish;
  return program_step();
}

// Build-up (or back-step) from the stored model (or the full model), taken by its own rule.
Builder::Next Builder::search(bool use_buildup) {
  Store& s = s_;
  const int nb = s.nbas;
  if (use_buildup) {
    for (int j = 1; j <= nb; ++j) {
      s.backchoice(j) = own_model_ ? s.best_choice(k_, j) : 0;
      s.backbeta(j) = own_model_ ? s.best_beta(k_, j) : 0.0;
    }
  } else {
    for (int j = 1; j <= nb; ++j) {
      s.backchoice(j) = s.fullsse_valid ? s.fullchoice(j) : s.screened(j);
      s.backbeta(j) = s.fullsse_valid ? s.fullbeta(j) : 0.0;
    }
  }
  Scores found = best_;
  const bool unchanged =
      use_buildup
          ? trvbuildup(s, k_, size_, found.metric, found.mean_error, found.fit, s.backchoice, s.backbeta)
          : trvbackstep(s, k_, size_, found.metric, found.mean_error, found.fit, s.backchoice, s.backbeta);
  if (found.metric < best_.metric || (found.metric <= best_.metric && found.fit <= best_.fit && !unchanged)) {
    s.modelfound(k_) = 1;
    copy_best_from(s.backchoice, s.backbeta);
    best_ = found;
    int n = 0;
    for (int j = 1; j <= nb; ++j)
      if (s.best_choice(k_, j)) ++n;
    s.modelsize(k_) = n;
    report_model_short(s, k_, best_.metric);
  }
  sse_update(best_.fit);
  // The accepted metric is settled before any exit: a pending lasso candidate is weighed against
  // it at the finish.
  incumbent_metric_ = best_.metric;
  if (full_fit_exit(best_.fit) || (best_.mean_error <= tol() && !constrained())) return Next::finish;
  return Next::go_on;
}

// The mixed-integer program for exactly this size (after the lasso candidate, once its size is
// reached, has been weighed against the incumbent).
Builder::Next Builder::program_step() {
  Store& s = s_;
  if (lasso_pending_ && size_ >= s.nterms) {
    if (lasso_.metric < incumbent_metric_ || (lasso_.metric <= incumbent_metric_ && lasso_.fit <= best_.fit)) {
      s.lassosuccess(k_) = 1;
      s.modelfound(k_) = 1;
      copy_best_from(s.lassochoice, s.lasso_beta);
      incumbent_metric_ = lasso_.metric;
      best_.mean_error = lasso_.mean_error;
      best_.fit = lasso_.fit;
      s.modelsize(k_) = count(s.lassochoice, s.nbas);
      report_model_short(s, k_, incumbent_metric_);
    }
    lasso_pending_ = false;
  }
  if (!program_asked_ && !program_searches_) return Next::stop_test;
  if (!s.mipgms && !s.mippno) {
    fail(s, 132, 220);
    return Next::leave;
  }
  int result = 0;
  solve_subset_miqp(s, size_, k_, coef_bound_, incumbent_metric_, result);
  if (s.trvstatus > 0) return Next::finish;
  ++program_answers_;
  if (result == 1) {
    ++program_infeasible_;
    if (s.debug) console_line(" Infeasible MIQP");
    // No subset of this size meets the bounding points: a larger one may (a term more can
    // always be added with a zero coefficient); the size stays unsettled. A program without
    // bounding points has only the count of terms and the group rules to meet: then the size has
    // no model at all, and nothing of it is left unsettled (the last settled model stands).
    if (constrained()) {
      if (bounding_round_ == 0 && s.crset[static_cast<std::size_t>(k_) - 1].crndata == 0) {
        size_without_subset_ = true;
        ++sizes_without_subset_;
      } else {
        bounding_round_ = 1;
      }
      return size_ < term_limit_ ? Next::size_done : Next::stop_growing;
    }
    // No subset of this size meets the group rules or beats the cutoff: as when enumeration
    // finds nothing better in a size, the stop test decides with the best model so far (and goes
    // on while there is none below 1e30).
    if (has_group_constraints() || best_.metric >= kNoModelBelow) return Next::stop_test;
    return Next::stop_growing;
  }
  if (result != 0) {
    fail(s, 33, 221);
    return Next::finish;
  }
  // The program's subset is judged as enumeration judges the best subset of a size: it is
  // carried on when it beats the best model so far (every refit after a bounding round does).
  const double f = fit_error(s, k_);
  const double m = model_metric(s, f, choice_count(), s.ndata, s.modeler);
  const bool taken = bounding_round_ > 0 || m < best_.metric || (f < best_.fit && m <= best_.metric);
  if (taken) {
    best_.metric = m;
    best_.fit = f;
  }
  // The full fit's error is brought down first, as after the enumeration of a size: a subset that
  // fits better than the full fit's computed error (its rounding, coefficients cut as negligible)
  // shows that error to be no floor, and must not end the search as if it had reached it.
  sse_update(best_.fit);
  if (taken && (best_.metric < incumbent_metric_ || bounding_round_ > 0)) {
    report_model(s, k_, best_.metric);
    own_model_ = true;
    incumbent_metric_ = best_.metric;
    if (full_fit_exit(best_.fit)) return Next::finish;
  }
  if (trv_time_exceeded(s)) return Next::finish;
  return Next::stop_test;
}

// A larger size is tried while the criterion improves on the previous size's by more than its
// tolerances. The term limit itself skips the test only for an output without bounds, whose
// stored model stays the better one whatever the last size gives. A constrained output keeps
// the model of the last size it settled, so its last size is compared with the size before as
// every other size is: a refit after a bounding round that scores worse than the settled
// smaller model must not be settled in its place.
Builder::Next Builder::stop_test() {
  Store& s = s_;
  const double tolabs = s.tolabsmetric.extent() >= k_ ? s.tolabsmetric(k_) : 0.0;
  const double tolrel = s.tolrelmetric.extent() >= k_ ? s.tolrelmetric(k_) : 0.0;
  if (s.modeler == 8 || size_ < 2 || (size_ >= term_limit_ && !constrained()) || best_.metric >= kNoModelBelow ||
      best_.metric + std::max(tolabs, tolrel * std::fabs(previous_metric_)) < previous_metric_)
    return Next::bounding;
  if (s.debug) {
    trv_message(s, "Diminishing or worsening metric with additional term");
    console_line(FreeLine().text("Metric, previous =").real(best_.metric).real(previous_metric_).str());
  }
  return Next::stop_growing;
}

// The bounding points of a constrained output under its stored model; the size is repeated
// while violations are found and rounds are left. A settled size keeps the model that crfind
// checked, the stored one: after build-up, back-step or an untaken program result the model
// under examination is the last trial, which was never checked against the bounds.
Builder::Next Builder::bounding_round() {
  Store& s = s_;
  if (!constrained()) return Next::size_done;
  ++bounding_round_;
  const int n = crfind(s, k_);
  // Out of time in the search: the model it was checking is unchecked, so the last settled one
  // stands (below). Any other failure ends the run with the model as it is.
  if (s.trvstatus == 68) return Next::finish;
  if (s.trvstatus > 0) return Next::leave;
  if (n > 0 && bounding_round_ < s.crmaxiter) return Next::repeat_size;
  if (n > 0) {
    bounding_round_ = 1;
    return Next::size_done;
  }
  for (int j = 1; j <= s.nbas; ++j) {
    s.crchoice(j) = s.best_choice(k_, j);
    s.crbeta(j) = s.best_beta(k_, j);
  }
  settled_here_ = true;
  bounding_round_ = 0;
  return Next::size_done;
}

Builder::Next Builder::close_size() {
  Store& s = s_;
  previous_metric_ = incumbent_metric_;
  best_.mean_error = mean_error(s, best_.fit);
  if (s.debug)
    trv_message(s, trim_blanks(FreeLine()
                                   .text(std::string(36, ' '))
                                   .integer(size_)
                                   .real(previous_metric_)
                                   .real(best_.fit)
                                   .real(best_.mean_error)
                                   .real(tol())
                                   .str()));
  if (constrained() && !size_without_subset_) {
    // "Guaranteed" promises a proof: every search of the last check proved its limit.
    if (bounding_round_ == 0 && !s.crrobust)
      trv_message(s, "--   Constraints approximated within tolerance");
    else if (bounding_round_ == 0 && s.crset[static_cast<std::size_t>(k_) - 1].bounds_proven)
      trv_message(s, "--   Constraints guaranteed within tolerance");
    else if (bounding_round_ == 0)
      trv_message(s, "--   Constraints hold at every point tried; not proven");
    else
      trv_message(s, "--  Warning: Maximum iterations reached - Constraints could not be guaranteed at this point");
  }
  ++size_;
  return trv_time_exceeded(s) ? Next::finish : Next::go_on;
}

// A constrained output keeps the model the last bounding round checked.
void Builder::settle_constrained_model() {
  Store& s = s_;
  if (!constrained()) return;
  if (sizes_searched_ > 0 && sizes_without_subset_ == sizes_searched_ && has_group_constraints() &&
      unmeetable_group_constraint(s, k_).empty())
    say_group_rules_leave_no_model(s, k_);
  else if (s.trvstatus == 0 && !settled_here_ && sizes_searched_ > sizes_without_subset_)
    // Every size ran out of bounding rounds: no model was checked within the bounds, and the one
    // that stands is the empty one, which may break them.
    trv_message(s, "Warning: no model of output " + label_of(s, k_) + " kept its bounds within the " +
                       int_text(s.crmaxiter) + " bounding " + (s.crmaxiter == 1 ? "round" : "rounds") +
                       " (CRMAXITER) of any size; its model stays empty.");
  for (int j = 1; j <= s.nbas; ++j) {
    s.thischoice(j) = s.crchoice(j);
    s.thisbeta(j) = s.crbeta(j);
  }
  best_.fit = fit_error(s, k_);
  best_.metric = model_metric(s, best_.fit, choice_count(), s.ndata, s.modeler);
  report_model(s, k_, best_.metric);
}

void Builder::weigh_lasso_candidate() {
  Store& s = s_;
  if (!lasso_pending_ || constrained()) return;
  if (lasso_.metric < incumbent_metric_ || (lasso_.metric <= incumbent_metric_ && lasso_.fit <= best_.fit)) {
    s.lassosuccess(k_) = 1;
    for (int j = 1; j <= s.nbas; ++j) {
      s.thischoice(j) = s.lassochoice(j);
      s.thisbeta(j) = s.lasso_beta(j);
    }
    report_model(s, k_, lasso_.metric);
  }
}

}  // namespace

namespace {

// Whether the zero model keeps every bounding row of output k (no custom row is judged: those
// count as not kept).
bool zero_keeps_rows(const Store& s, int k) {
  if (!output_constrained(s, k)) return true;
  if (static_cast<int>(s.crset.size()) < k) return true;
  const CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  for (int p = 1; p <= r.crndata; ++p) {
    const int t = r.crtype(p);
    if (crtype_custom_point(t)) return false;
    if (crtype_lower(t) && !(s.zmin(k) <= 0)) return false;
    if (crtype_upper(t) && !(s.zmax(k) >= 0)) return false;
  }
  return true;
}

void run_subset_program(Store& s, int size, int k, double bound, double best, int& result) {
  if (s.mippno) trvsolvemippno(s, size, k, bound, best, result);
  else trvsolvemipgms(s, size, k, bound, best, result);
}

}  // namespace

void solve_subset_miqp(Store& s, int size, int k, double bound, double best, int& result) {
  // The coefficient bound must not cut off the best subset: the program is given one that no
  // coefficient of a subset's best fit exceeds where that fit errs no more than the zero model.
  // That holds every subset where the zero model keeps the output's rows (always without
  // bounding points). Where it may not, the program's answer is a model of this size that the
  // best one beats: the bound that its objective gives is checked against the one used, and the
  // size is solved again under it when it is wider (then it holds the best subset). An answer of
  // "no subset" is solved again without a bound unless the zero model keeps the rows.
  const SubsetCoefficientReach reach(s, k);
  const double used = std::max(bound, reach.bound_for(reach.zero_objective()));
  run_subset_program(s, size, k, used, best, result);
  if (s.trvstatus <= 0 && used < kNoModel && !zero_keeps_rows(s, k)) {
    double wider = 0;
    if (result == 1) wider = kNoModel;
    else if (result == 0) wider = reach.bound_for(reach.objective_of_model(s.thischoice, s.thisbeta));
    if (wider > used) run_subset_program(s, size, k, wider, best, result);
  }
  if (result != 0 || s.trvstatus > 0) return;
  // The program answers which subset; its coefficients are those of the fit that enumeration
  // gives every subset (the constrained fit for a constrained output), so that the subset is
  // scored, printed and stored exactly as enumeration would. The program's own coefficients
  // stay only when that fit fails.
  std::vector<int> cols;
  std::vector<double> kept;
  for (int j = 1; j <= s.nbas; ++j)
    if (s.thischoice(j)) {
      cols.push_back(j);
      kept.push_back(s.thisbeta(j));
    }
  if (cols.empty()) return;
  bool failed = false;
  fit_subset(s, k, cols, failed);
  if (!failed && s.trvstatus <= 0) failed = breaks_custom_constraint(s, k, cols);
  if (failed && s.trvstatus <= 0)
    for (std::size_t q = 0; q < cols.size(); ++q) s.thisbeta(cols[q]) = kept[q];
}

namespace {

// A model with at least as many terms as the points it was fitted on passes through them: its
// errors on those points are zero whatever the model is worth elsewhere.
void warn_if_interpolating(Store& s, int k) {
  if (s.modelfound.extent() < k || !s.modelfound(k) || s.modelsize(k) < 1) return;
  int points = 0;
  for (int i = 1; i <= s.ndata; ++i) points += s.rows(i) && s.simulated(i, k);
  if (s.modelsize(k) >= points)
    trv_message(s, "Warning: the model of " + label_of(s, k) + " has " + int_text(s.modelsize(k)) +
                       " terms for " + int_text(points) + (points == 1 ? " point" : " points") +
                       ": it interpolates its points, and its quality figures on them say nothing.");
}

// A criterion value of 1e30 or more stands for "no model" in the searches, and error sums reach it
// on outputs of some 1e15 or more: under MSE, Cp, RIC, SSEp and BIC with cvxbic (the criteria
// that take the error sum itself) such an output ends its model building without a model and,
// with no other output, the run without a report. Values whose squares overflow have had their
// own warning.
bool warn_if_no_model_for_large_values(Store& s, int k) {
  if (s.modelfound.extent() < k || s.modelfound(k)) return false;
  const bool logarithmic = s.modeler == 3 || s.modeler == 4 || (s.modeler == 1 && !s.cvxbic);
  if (logarithmic || s.modeler == 8) return false;
  double sum = 0.0;
  bool usable = false;
  for (int i = 1; i <= s.ndata; ++i)
    if (s.rows(i) && s.simulated(i, k) && !std::isnan(s.zdata(i, k))) {
      usable = true;
      sum += s.zdata(i, k) * s.zdata(i, k);
    }
  if (!usable || !(sum >= kNoModelBelow) || std::isinf(sum)) return false;
  trv_message(s, "Warning: no model has been found for output " + label_of(s, k) +
                     ": its error sums reach 1e30, which the criterion takes for no model; divide its values by a "
                     "scale factor before the run, or choose BIC, AICc or HQC.");
  return true;
}

// Group constraints that can each be met may still rule out every choice together (a group that
// must have a member, requires another group and excludes it): the search then ends without a
// model, which would otherwise go unsaid. A constraint no choice can meet on its own, and an
// output without a usable point, have been named before the search. When a size was left to the
// build-up or back-step, which add or drop one basis at a time, the choices they cannot reach
// that way (two members that an at-least rule wants together) were never tried: that is what is
// said then, not that no choice exists.
void warn_if_group_rules_leave_no_model(Store& s, int k, bool stepwise) {
  if (s.modelfound.extent() < k || s.modelfound(k)) return;
  if (s.hasgroupcon.extent() < k || !s.hasgroupcon(k) || !unmeetable_group_constraint(s, k).empty()) return;
  bool usable = false;
  for (int i = 1; i <= s.ndata && !usable; ++i) usable = s.rows(i) && s.simulated(i, k);
  if (!usable) return;
  if (!stepwise) return say_group_rules_leave_no_model(s, k);
  trv_message(s, "Warning: adding or dropping one basis at a time, the search found no choice of bases that meets "
                 "the group constraints of output " + label_of(s, k) +
                     "; its model stays empty. The best-subset program (builder 0) or the enumeration of every "
                     "size (enum1 -1) looks at whole choices.");
}

// Builds output k; true when some size was searched one basis at a time.
bool build_output(Store& s, int k, int T, bool enumerate) {
  Builder b(s, k, T, enumerate);
  b.run();
  return b.searched_stepwise();
}

}  // namespace

void trvsurr1(Store& s, int k, int T, bool enumerate) { build_output(s, k, T, enumerate); }

void trv_build_all_outputs(Store& s) {
  int L = s.nbas_usable;
  if (s.datalimitterms && s.ndata < L) L = s.ndata;
  if (L < 2) L = 1;
  if (!ensure_output_arrays(s)) {
    fail(s, 51, 234);
    return;
  }
  if (s.nbas_usable == 0) {
    trv_message(s, "No basis functions are numerically acceptable.  Terminating with null model(s).");
    for (int k = 1; k <= s.best_choice.extent(1); ++k)
      for (int j = 1; j <= s.best_choice.extent(2); ++j) {
        s.best_choice(k, j) = 0;
        s.best_beta(k, j) = 0.0;
      }
    for (int k = 1; k <= s.trv_converged.extent(); ++k) s.trv_converged(k) = 1;
    return;
  }
  bool E = s.enumall < 0 || L - 1 <= s.enumall;

  if (!work_dir_usable(s)) {
    fail(s, 35, 68);
    return;
  }

  if (s.screener < 0 || s.screener == 1) assign_cv_folds(s);
  if (s.screener != 0) standardize_bases(s);
  for (int k = 1; k <= s.noutputs; ++k) {
    if (s.ignore.extent() >= k && s.ignore(k)) continue;
    if (s.trv_converged.extent() >= k && s.trv_converged(k)) {
      trv_message(s, "We have already converged the model for variable " + label_of(s, k));
      continue;
    }
    const int maxterms = s.maxterms.extent() >= k ? s.maxterms(k) : L;
    const int t = std::min(L, maxterms < 0 ? L : maxterms);
    const bool constrained = output_constrained(s, k);
    if (!E && !constrained && (s.enumall < 0 || t - 1 <= s.enumall)) E = true;
    s.buildtime(k) = trv_timer_start(s.buildtime(k));
    const bool stepwise = build_output(s, k, t, E);
    s.buildtime(k) = trv_elapsed(s.buildtime(k));
    if (s.trvstatus != 0 || trv_time_exceeded(s)) {
      // The outputs after this one are not built at all in this round.
      if (s.trvstatus == 68)
        for (int later = k + 1; later <= s.noutputs; ++later)
          if (!(s.ignore.extent() >= later && s.ignore(later)) && !(s.modelfound.extent() >= later && s.modelfound(later)))
            warn_bounds_never_checked(s, later);
      break;
    }
    warn_if_interpolating(s, k);
    if (!warn_if_no_model_for_large_values(s, k)) warn_if_group_rules_leave_no_model(s, k, stepwise);
  }
}

}  // namespace trv
