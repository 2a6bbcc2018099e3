/*
 * Builds output k's bounding-point search from the store, spells the model's value as text, and
 * takes each point an optimizer returns into the output's bounding set. `bounding_model` fills a
 * `BoundingModel` with the box, the stored bases and coefficients, the limit and the search
 * direction. The route writers then join `basis_factor`, `bounding_model_text` and
 * `bounding_objective_text` into the function that defines trv_z. After a run,
 * `take_bounding_point` is called once per returned solution. It grows `crset[k-1]`, evaluates the
 * model at the new row and advances `crndata` only when the point is kept. `bounding_exit_block`
 * writes the route's closing debug summary to the listing.
 */
#include "formulations/bounding_model.h"

#include <algorithm>
#include <cmath>

#include "basis/evaluate.h"
#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "util/text.h"
#include "modeling/bounding.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"

namespace trv {

// The store's inputs and bases are numbered from 1, and the model's vectors hold them from
// position 0, so `inputs[d-1]`, `lo[d-1]` and `hi[d-1]` belong to input d.
BoundingModel bounding_model(const Store& s, int k, int runflag, int icust) {
  BoundingModel m;
  m.k = k;
  m.runflag = runflag;
  for (int d = 1; d <= s.ninputs; ++d) {
    m.inputs.emplace_back(trim_right(s.xlabels_lc(d)));
    m.lo.push_back(s.extrapxmin(d));
    m.hi.push_back(s.extrapxmax(d));
  }
  for (int j = 1; j <= s.nbas; ++j)
    if (s.best_choice(k, j)) {
      // Only the bases marked in `best_choice` enter, so J and beta stay parallel and in ascending
      // basis order.
      m.J.push_back(j);
      m.beta.push_back(s.best_beta(k, j));
    }
  m.output = trim_right(s.zlabels_lc(k));
  if (runflag == 3) m.constraint = std::string(s.customcon(icust));
  m.z_at_most = runflag == 1;
  // Worked example: with zmin 10 and crtol 0.001, runflag 1 gives 9.999. With zmax 10, runflag 2
  // gives 10.001. For an integer output these become ceil(9.999)-0.5 = 9.5 and floor(10.001)+0.5 =
  // 10.5. Runflag 3 uses crtol alone, so the constraint's left side must exceed 0 by crtol.
  m.z_limit = runflag == 1 ? s.zmin(k) - s.crtol : runflag == 2 ? s.zmax(k) + s.crtol : s.crtol;
  // An integer output's value is the model rounded: it breaks the bound as soon as the model
  // crosses halfway to the first whole number beyond the bound, and only there.
  if (runflag != 3 && k <= s.zisint.extent() && s.zisint(k))
    m.z_limit = runflag == 1 ? std::ceil(m.z_limit) - 0.5 : std::floor(m.z_limit) + 0.5;
  // The extra variable comes after all the inputs. Its bounds put it at position `ninputs` in lo
  // and hi, and `shift` tells `bounding_objective_text` to add it to the model.
  if (rounding_searched(s, k, runflag)) {
    m.inputs.emplace_back("trv_round");
    m.lo.push_back(-0.5);
    m.hi.push_back(0.5);
    m.shift = true;
  }
  // Runflag 2 and 3 push trv_z up from a lower limit, and runflag 1 pushes it down below an upper
  // limit, matching `z_at_most`.
  m.maximize = runflag != 1;
  m.epsr = 0.05;
  // A run already past its budget gets 0 seconds, never a negative time limit.
  m.maxtime = std::max(time_left(s), 0.0);
  m.numsol = s.crnviol;
  m.isoltol = 0.01;
  m.early_end = s.deltaterm || s.shortcut;
  return m;
}

std::string bounding_model_text(const BoundingModel& m, const std::function<std::string(std::size_t)>& term) {
  std::string text;
  for (std::size_t q = 0; q < m.J.size(); ++q) text = q > 0 ? trim_blanks(text) + " + " + term(q) : term(q);
  return m.J.empty() ? "0" : "(" + trim_blanks(text) + ")";
}

bool rounding_searched(const Store& s, int k, int runflag) {
  return runflag == 3 && k <= s.zisint.extent() && s.zisint(k);
}

std::string bounding_objective_text(const BoundingModel& m, std::string constraint, const std::string& model) {
  // Runflag 1 and 2 use the model text itself, and an empty model stays "0" without being put into
  // the constraint.
  if (m.runflag != 3 || model == "0") return model;
  // For example, constraint "y - 5", output "y" and model "(b*x)" give "(b*x) - 5". With `shift`,
  // they give "((b*x) + trv_round) - 5".
  replace_token(constraint, m.output, m.shift ? "(" + model + " + trv_round)" : model);
  return constraint;
}

// Tracks the parenthesis depth and wraps the whole text at the first top-level + or -. A sign at
// position 0 does not count: "x-1" becomes "(x-1)", while "-x" and "exp(a+b)" stay as they are.
std::string basis_factor(const std::string& text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if ((c == '+' || c == '-') && depth == 0 && i > 0) return "(" + text + ")";
  }
  return text;
}

int take_bounding_point(Store& s, int k, int runflag, int icust, const std::vector<double>& x, int memory_detail) {
  // A point beyond the box searched (more than rounding of the printed bounds) is no answer.
  for (int d = 1; d <= s.ninputs; ++d) {
    const double lo = s.extrapxmin(d), hi = s.extrapxmax(d);
    // The tolerance grows with the bounds' magnitude: bounds 0 and 1000 give 1e-9 * 1001, about
    // 1.0e-6.
    const double slack = 1e-9 * (1 + std::max(std::fabs(lo), std::fabs(hi)));
    // The test is written as a negation, so a NaN coordinate also fails and the point is ignored.
    if (!(x[static_cast<std::size_t>(d) - 1] >= lo - slack && x[static_cast<std::size_t>(d) - 1] <= hi + slack))
      return 0;
  }
  CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  // `crndata` advances only when the point is kept, so a rejected point's row n is overwritten by
  // the next call.
  const int n = r.crndata + 1;
  // The set must have room for row n before the input values and bases are written there.
  if (grow_bounding_set(s, n, k) != 0) {
    fail(s, 51, memory_detail);
    return -1;
  }
  for (int d = 1; d <= s.ninputs; ++d) {
    double v = x[static_cast<std::size_t>(d) - 1];
    // With `xscaling` the row holds inputs divided by `xfactors`, the units `trv_eval_bases` works
    // in, while x arrives in the user's units.
    if (s.xscaling && d <= s.xfactors.extent()) v /= s.xfactors(d);
    r.crxdata(n, d) = v;
  }
  // Fills `crxij` at row n, which `trv_model_value` and `unrounded_value` then read.
  trv_eval_bases(s, r.crxdata, r.crxij, n, true);
  const double z = trv_model_value(s, n, k, r.crxij);
  bool keep = false;
  int type = 0;
  switch (runflag) {
    case 1:
      keep = z < s.zmin(k) - s.crtol;
      type = 1;
      break;
    case 2:
      keep = z > s.zmax(k) + s.crtol;
      type = 2;
      break;
    default:
      // An integer output's model (before rounding): the search looks at it shifted by up to a half.
      keep = custom_point_broken(s, icust, k, n, unrounded_value(s, n, k));
      type = 4;
      break;
  }
  // A point where the model has no value is held to every limit of the output.
  if (const int none = kinds_without_value(s, n, k); none != 0) {
    keep = true;
    type |= none;
  }
  // Only a kept point changes the set's size, type and flag, and the caller adds up these 1s
  // through `crndata`.
  if (!keep) return 0;
  r.crndata = n;
  r.crtype(n) = type;
  r.crflag(n) = 3;
  return 1;
}

// Writes one line per item to `s.listing`. The `ferr` line is written only when the pointer is not
// null.
void bounding_exit_block(Store& s, const char* routine, int k, int runflag, int nnew, int status, bool none,
                         const int* ferr) {
  auto line = [&](const FreeLine& f) { s.listing << f.str() << '\n'; };
  line(FreeLine().text(std::string(">>> Exiting ") + routine + " with "));
  line(FreeLine().text(none ? "    No bounding points added" : "    New bounding points added"));
  line(FreeLine().text("    k         = ").integer(k));
  line(FreeLine().text("    runflag   = ").integer(runflag));
  line(FreeLine().text("    nnew      = ").integer(nnew));
  line(FreeLine().text("    modelstat = ").integer(status));
  line(FreeLine().text("    imodel    = ").integer(s.imodel_cr));
  if (ferr) line(FreeLine().text("    ferr      = ").integer(*ferr));
}

}  // namespace trv
