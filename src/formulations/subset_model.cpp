#include "formulations/subset_model.h"

#include <algorithm>
#include <cmath>

#include "control/store.h"
#include "control/setters.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/bounding_model.h"
#include "util/numfmt.h"
#include "modeling/bounding.h"
#include "modeling/metrics.h"
#include "modeling/search.h"

namespace trv {
namespace {

constexpr double huge_value = 1e30;

bool flag(const Array1<std::uint8_t>& a, int k) { return a.extent() >= k && a(k) != 0; }

}  // namespace

double trv_clamp_huge(double x) {
  if (std::isnan(x)) return x;
  return std::min(std::max(x, -huge_value), huge_value);
}

double trv_sse_cutoff(double value, int terms, int points, double shift, int criterion) {
  if ((criterion != 3 && criterion != 4 && criterion != 5) || points == terms + 1) return huge_value;
  const double n = points;
  const double t = terms;
  switch (criterion) {
    case 3: {
      // The correction term of AICc is taken as the integer quotient, as the optimizer model has it.
      const long long q = (2LL * terms * (terms + 1)) / (static_cast<long long>(points) - terms - 1);
      return n * std::exp((value - shift - 2 * t - static_cast<double>(q)) / n);
    }
    case 4: {
      const float lnln = std::log(std::log(static_cast<float>(points)));
      const double penalty = static_cast<double>(static_cast<float>(2 * terms) * lnln);
      return n * std::exp((value - shift - penalty) / n);
    }
    default:
      return (n - t - 1) * value;
  }
}

double trv_coef_bound(const Store& s, double S, double bound, int j) {
  double M = 100;
  if (s.scalebases && j >= 1 && j <= s.basscale.extent()) {
    const double scaled = 100 * s.basscale(j);
    if (!std::isnan(scaled)) M = std::max(100.0, scaled);
  }
  const double q = bound / (s.scalez ? S : 1.0);
  const double t = M <= q ? M : q;
  return bound <= t ? t : bound;
}

void select_best_groups(Store& s, int k) {
  const int ng = s.ngroups;
  if (trv_mem_ensure_log(s.grpsel, ng) != 0) return;
  const int nb = std::min(s.nbas, s.grpbas.extent(2));
  for (int g = 1; g <= ng; ++g) {
    bool sel = false;
    for (int j = 1; j <= nb && !sel; ++j) sel = s.grpbas(g, j) && s.best_choice(k, j);
    s.grpsel(g) = sel;
  }
  for (bool added = true; added;) {
    added = false;
    for (int g = 1; g <= ng; ++g) {
      if (s.grpsel(g)) continue;
      for (int h = 1; h <= ng; ++h) {
        if (s.grpgrp(g, h) && s.grpsel(h)) {
          s.grpsel(g) = 1;
          added = true;
          break;
        }
      }
    }
  }
}

bool subset_model_setup(Store& s, int it, int k, double bound, double best, SubsetModel& m) {
  m = SubsetModel{};
  m.k = k;
  m.it = it;
  m.best = best;
  const int modeler = s.modeler;

  m.S = subset_output_scale(s, k);
  for (int j = 1; j <= s.nbas; ++j) {
    if (!s.screened(j)) continue;
    m.J.push_back(j);
    m.scale.push_back(s.scalebases ? s.basscale(j) : 1.0);
    m.bound.push_back(trv_coef_bound(s, m.S, bound, j));
  }
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.simulated(i, k)) continue;
    m.V.push_back(i);
    m.z.push_back(s.zdata(i, k) / m.S);
  }

  m.mad = modeler == 8;
  if (s.linearerror) m.measure = ErrorMeasure::linear;
  else if (s.relerror) m.measure = ErrorMeasure::relative;
  m.terms = std::min(it, static_cast<int>(m.J.size()));

  const bool constrained = flag(s.constrained, k);
  m.constrained = constrained && static_cast<int>(s.crset.size()) >= k;
  // The cutoff is an error sum of the output's values: it bounds an objective of squared errors
  // in the output's units (over S^2 with scalez), not one of relative or absolute errors. A
  // bounded output has none: its program answers "infeasible" for a size whose subsets cannot
  // meet the bounding points, where a larger size may, and its bounding rounds take the size's
  // refit whether or not it beats the best model, so neither answer may come from a cutoff.
  const bool error_sum = !constrained && m.measure == ErrorMeasure::squared;
  const bool inverted = modeler == 3 || modeler == 4 || modeler == 5 ||
                        (modeler == 6 && (!s.fit_has_error || s.convpen <= 0));
  if (error_sum && (inverted || modeler == 1 || modeler == 2 || modeler == 7)) {
    // No subset at or above the error at which a model of this size reaches the best value can
    // be the size's model (it neither beats nor ties the best); room is left for the rounding of
    // the subset's least-squares refit, by which the size is judged: relative, and for errors at
    // the rounding of the output's values, absolute.
    double reach = criterion_reach(s, best, m.terms, s.ndata);
    if (reach < huge_value) {
      double squares = 0;
      for (const double z : m.z) squares += z * z;
      reach = reach * (1 + 1e-9) + 1e-14 * squares * m.S * m.S;
    }
    if (inverted) {
      // The error at which a model of the stored size reaches the best value less the shift,
      // but never below the reach.
      const double shift = s.tolrelmetric.extent() >= k ? s.tolrelmetric(k) : 0.0;
      const int stored = s.modelsize.extent() >= k ? s.modelsize(k) : 0;
      m.cutoff = std::max(trv_sse_cutoff(best, stored, s.ndata, shift, modeler), reach);
    } else {
      m.cutoff = reach;
    }
    if (m.cutoff < huge_value) m.cutoff /= m.S * m.S;
    // An infinite (or undefined) cutoff means no cutoff at all; nor, under BIC, Cp and RIC, does a
    // best value without a reach.
    m.has_cutoff = std::isfinite(m.cutoff) && (inverted || reach < huge_value);
  }
  m.fixed_gaps = modeler == 6 && s.convpen <= 0;
  if (m.fixed_gaps) {
    m.epsa = m.epsr = 1e-6;
  } else {
    m.epsa = s.mipoptca;
    m.epsr = s.mipoptcr;
  }
  m.maxtime = std::max(time_left(s), 0.0);

  if (s.prbfcns_defined)
    for (const int j : m.J)
      if (j >= s.trv_prbf_first && j < s.trv_prbf_first + s.nprbfbas) m.prbf.push_back(j);

  if (m.constrained) {
    const CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
    for (int p = 1; p <= r.crndata; ++p) {
      const int t = r.crtype(p);
      if (crtype_lower(t)) m.lower_points.push_back(p);
      if (crtype_upper(t)) m.upper_points.push_back(p);
      if (crtype_custom_point(t)) m.custom_points.push_back(p);
    }
    for (int c = 1; c <= s.crncustom && c <= s.crcustomind.extent(); ++c)
      if (s.crcustomind(c) == k) m.custom_rows.push_back(c);
  }

  m.groups = flag(s.hasgroupcon, k);
  if (m.groups) {
    select_best_groups(s, k);
    if (s.grpsel.extent() < s.ngroups) {
      fail(s, 51, 40);
      return false;
    }
    for (int g = 1; g <= s.ngroups; ++g)
      if (s.grpsel(g)) m.start_groups.push_back(g);
    const int first = s.gcon_start(k);
    const int last = s.gcon_start(k + 1) - 1;
    for (int row = first; row <= last; ++row) {
      const int type = s.gcon_type(row);
      if (type < 1 || type > 4) continue;
      m.rules.push_back({row - first + 1, type, s.gcon_group(row), s.gcon_par(row)});
    }
  }

  m.warm_start = flag(s.modelfound, k);
  if (m.warm_start) {
    // The start is in the model's units: the stored coefficient times the basis scale, divided
    // by the output scale.
    for (std::size_t q = 0; q < m.J.size(); ++q) {
      const int j = m.J[q];
      m.start_beta.push_back(s.best_beta(k, j) * m.scale[q] / m.S);
      m.start_y.push_back(s.best_choice(k, j) ? 1 : 0);
    }
  }
  return true;
}

std::string bounding_point_model_text(const Store& s, const SubsetModel& m, int p, const std::string& prefix) {
  const CRELEM& r = s.crset[static_cast<std::size_t>(m.k) - 1];
  std::string text;
  for (std::size_t q = 0; q < m.J.size(); ++q) {
    const int j = m.J[q];
    text += " + ( " + list_real_text(r.crxij(p, j) / m.scale[q]) + " ) * " + prefix + int_text(j);
  }
  return text;
}

std::string custom_relation_text(const Store& s, const SubsetModel& m, int row, int p, const std::string& prefix) {
  const CRELEM& r = s.crset[static_cast<std::size_t>(m.k) - 1];
  std::string text(s.customcon(row));
  // The optimizer files take "^" as the power operator.
  replace_token(text, "**", "^");
  // The constraint is written in the output's own units: the scaled model value times the scale.
  std::string value = bounding_point_model_text(s, m, p, prefix);
  if (m.S != 1) value = list_real_text(m.S) + " * (" + value + " )";
  // One pass over the user's text: an input labelled like a name inside the inserted text
  // (the coefficients' prefix, say) leaves the inserted text alone.
  std::vector<std::pair<std::string, std::string>> names;
  names.emplace_back(trim_right(s.zlabels_lc(m.k)), "(" + value + ")");
  for (int d = 1; d <= s.ninputs; ++d)
    names.emplace_back(trim_right(s.xlabels_lc(d)), "((" + list_real_text(bounding_point_input(s, r, p, d)) + " ))");
  return trim_blanks(replace_tokens(text, names));
}

void take_subset_solution(Store& s, const SubsetModel& m, const std::vector<bool>& chosen,
                          const std::vector<double>& beta) {
  for (std::size_t q = 0; q < m.J.size(); ++q) {
    const int j = m.J[q];
    s.thischoice(j) = chosen[q];
    // Only the coefficients of this answer are rescaled; entries outside J are another model's.
    s.thisbeta(j) = chosen[q] ? beta[q] / m.scale[q] * m.S : 0.0;
  }
}

}  // namespace trv
