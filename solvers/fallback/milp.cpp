// Mixed-integer linear programs through Cbc, with gaps, time limit and cutoff; the continuous
// part is re-solved by Clp with the binaries fixed, so the point written is a clean vertex.
#include <algorithm>
#include <cmath>
#include <string>

#include <CbcHeuristic.hpp>
#include <CbcHeuristicFPump.hpp>
#include <CbcHeuristicLocal.hpp>
#include <CbcModel.hpp>
#include <CglClique.hpp>
#include <CglFlowCover.hpp>
#include <CglGomory.hpp>
#include <CglKnapsackCover.hpp>
#include <CglMixedIntegerRounding2.hpp>
#include <CglProbing.hpp>
#include <CoinPackedMatrix.hpp>
#include <OsiClpSolverInterface.hpp>

#include "backends.h"

namespace trv::solver {
namespace {

// Maps the model's infinite bounds to the solver's own infinity with the sign kept, and passes
// finite values through unchanged; for example, -kInfinity becomes minus the value
// si.getInfinity() reports.
double inf_to(double v, double inf) {
  if (v == kInfinity) return inf;
  if (v == -kInfinity) return -inf;
  return v;
}

// Loads rows, column bounds and costs into the solver. Row i reads lin + c against zero, so it is
// stored as a range on lin alone: le gives (-inf, -c], ge gives [-c, inf), and any other sense
// pins both ends at -c. For example, x + y with c = -5 and sense le becomes x + y <= 5.
void load(OsiClpSolverInterface& si, const Model& w, const Compiled& obj, const std::vector<Compiled>& rows,
          const std::vector<double>* fixed) {
  const int n = static_cast<int>(w.vars.size());
  const double inf = si.getInfinity();
  const double s = sense_sign(w);
  CoinPackedMatrix mat(false, 0, 0);
  mat.setDimensions(0, n);
  std::vector<double> rlo, rhi;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<int> idx;
    std::vector<double> val;
    for (const auto& [j, a] : rows[i].lin) {
      idx.push_back(j);
      val.push_back(a);
    }
    mat.appendRow(static_cast<int>(idx.size()), idx.data(), val.data());
    const double c = rows[i].c;
    const Sense se = w.rows[i].sense;
    rlo.push_back(se == Sense::le ? -inf : -c);
    rhi.push_back(se == Sense::ge ? inf : -c);
  }
  std::vector<double> clo, chi, cost(static_cast<std::size_t>(n), 0.0);
  for (int j = 0; j < n; ++j) {
    const Variable& v = w.vars[static_cast<std::size_t>(j)];
    double lo = inf_to(v.lo, inf), hi = inf_to(v.hi, inf);
    // With `fixed`, every binary column gets both bounds at its given value, so only the
    // continuous columns stay free.
    if (fixed && v.binary) lo = hi = (*fixed)[static_cast<std::size_t>(j)];
    clo.push_back(lo);
    chi.push_back(hi);
  }
  // Costs are scaled by the sense sign. The constant obj.c is left out of the solver's objective,
  // which is why the cutoff is shifted by it below.
  for (const auto& [j, a] : obj.lin) cost[static_cast<std::size_t>(j)] = s * a;
  si.loadProblem(mat, clo.data(), chi.data(), cost.data(), rlo.data(), rhi.data());
  // Integrality is marked only for the branch-and-bound load; with binaries fixed, the program
  // stays a plain linear one.
  if (!fixed) {
    for (int j = 0; j < n; ++j) {
      if (w.vars[static_cast<std::size_t>(j)].binary) si.setInteger(j);
    }
  }
  si.messageHandler()->setLogLevel(0);
  si.setHintParam(OsiDoReducePrint, true, OsiHintTry);
}

// Whether the linear relaxation just solved is proven unbounded (its dual infeasible while the
// primal is not proven infeasible).
bool relaxation_says_unbounded(CbcModel& model) {
  // Reads the relaxation that initialSolve has left in the model's solver; a null solver counts as
  // not unbounded.
  const OsiSolverInterface* lp = model.solver();
  return lp && lp->isProvenDualInfeasible() && !lp->isProvenPrimalInfeasible();
}

}  // namespace

bool fallbacks_built_in() { return true; }

// Loads the model, sets the Cbc options and solves the root relaxation. It notes whether that
// relaxation is unbounded before branching, then re-solves the continuous part with the binaries
// fixed and turns Cbc's flags into a status and a proof text.
Result solve_milp(const Model& w, const Compiled& obj, const std::vector<Compiled>& rows) {
  Result r;
  r.backend = Backend::milp;
  const Options& o = w.options;
  const double s = sense_sign(w);
  const bool has_binary = std::any_of(w.vars.begin(), w.vars.end(), [](const Variable& v) { return v.binary; });

  OsiClpSolverInterface si;
  load(si, w, obj, rows, nullptr);
  CbcModel model(si);
  model.setLogLevel(0);
  model.messageHandler()->setLogLevel(0);
  model.setNumberThreads(0);
  model.setRandomSeed(1);
  model.setAllowableGap(o.epsa);
  model.setAllowableFractionGap(o.epsr);
  // The limit is wall time, as the program that waits for the answer counts it.
  model.setUseElapsedTime(true);
  // A negative time limit is taken as zero.
  model.setMaximumSeconds(std::max(0.0, o.maxtime));
  // The larger of the two tolerances, kept within [1e-9, 0.49]. For example, 0.6 becomes 0.49,
  // which stays below one half.
  model.setIntegerTolerance(std::clamp(std::max(o.abs_int_tol, o.rel_int_tol), 1e-9, 0.49));
  // The cutoff is moved into the solver's terms: scaled by the sense sign and without the
  // constant. With a sign of 1, a cutoff of 10 and obj.c = 3, Cbc gets 7.
  if (o.cutoff < kInfinity && o.cutoff > -kInfinity) model.setCutoff(s * o.cutoff - s * obj.c);
  if (o.firstfeas) model.setMaximumSolutions(1);
  bool relaxation_unbounded = false;
  // Cuts and heuristics are added only when there are binaries. Their objects are locals of this
  // block, and branchAndBound runs inside the same block.
  if (has_binary) {
    CglProbing probing;
    probing.setUsingObjective(1);
    probing.setMaxPass(3);
    probing.setMaxProbe(100);
    probing.setMaxLook(50);
    probing.setRowCuts(3);
    CglGomory gomory;
    gomory.setLimit(300);
    CglKnapsackCover knapsack;
    CglClique clique;
    CglMixedIntegerRounding2 mir;
    CglFlowCover flow;
    model.addCutGenerator(&probing, -1, "Probing");
    model.addCutGenerator(&gomory, -1, "Gomory");
    model.addCutGenerator(&knapsack, -1, "Knapsack");
    model.addCutGenerator(&clique, -1, "Clique");
    model.addCutGenerator(&mir, -1, "MIR2");
    model.addCutGenerator(&flow, -1, "FlowCover");
    CbcRounding rounding(model);
    model.addHeuristic(&rounding);
    CbcHeuristicLocal local(model);
    model.addHeuristic(&local);
    model.initialSolve();
    // Checked right after the root solve, before branching changes the solver's state.
    relaxation_unbounded = relaxation_says_unbounded(model);
    model.branchAndBound();
  } else {
    model.initialSolve();
    relaxation_unbounded = relaxation_says_unbounded(model);
    model.branchAndBound();
  }
  r.nodes = model.getNodeCount();

  const double* best = model.bestSolution();
  const bool time_limit = model.isSecondsLimitReached();
  // The solution limit set for firstfeas also counts: a search that stops at its first point has
  // not proven optimality.
  const bool limit = time_limit || model.isSolutionLimitReached() || model.isNodeLimitReached();
  // A relaxation that improves without limit has no optimum; Cbc can still hand back a point far
  // out along the ray and call it optimal. With a feasible point the problem itself is unbounded
  // (the ray moves continuous variables only: the binaries have bounds).
  const bool unbounded =
      relaxation_unbounded || (!best && (model.isContinuousUnbounded() || model.isProvenDualInfeasible()));
  const bool proven_opt = model.isProvenOptimal() && !limit && best && !relaxation_unbounded;
  // Cbc takes a relaxation without a bound for infeasible: only a bounded one proves infeasibility.
  const bool proven_inf =
      !best && !relaxation_unbounded && (model.isProvenInfeasible() || (model.isProvenOptimal() && !limit));
  // The point is reported even when nothing is proven.
  if (best) {
    std::vector<double> x(best, best + w.vars.size());
    if (has_binary) {
      // The continuous part again with the binaries fixed at their rounded values.
      const std::vector<double> y = rounded_binaries(w, x);
      OsiClpSolverInterface lp;
      load(lp, w, obj, rows, &y);
      lp.initialSolve();
      if (lp.isProvenOptimal()) {
        const double* z = lp.getColSolution();
        x.assign(z, z + w.vars.size());
        for (std::size_t j = 0; j < x.size(); ++j) {
          // Binaries are taken from the rounded vector, not from Clp's columns, so they stay exact
          // 0/1 values.
          if (w.vars[j].binary) x[j] = y[j];
        }
      } else {
        // The continuous values then remain the search's own, with only the binaries rounded.
        x = y;
        r.notes.push_back("the linear program with the binaries fixed was not solved; the search's point is kept");
      }
    }
    r.solutions.push_back({x, 0.0});
  }
  const std::string gaps = "epsa " + std::to_string(o.epsa) + ", epsr " + std::to_string(o.epsr);
  // The order matters: a proof of optimality or infeasibility comes first. Unboundedness with
  // binaries needs a feasible point, because a ray in the relaxation alone does not show that any
  // integer point exists.
  if (proven_opt) {
    r.status = Status::optimal;
    r.proof = has_binary ? "Cbc closed its branch-and-bound within the gaps (" + gaps + ")"
                         : "Clp proved the linear program optimal";
  } else if (proven_inf) {
    r.status = Status::infeasible;
    r.proof = o.cutoff < kInfinity ? "Cbc proved that no point is feasible or beats the cutoff"
                                   : "Cbc proved that no point is feasible";
  } else if (unbounded && (!has_binary || best)) {
    r.status = Status::unbounded;
    r.proof = has_binary ? "Clp proved the relaxation unbounded and Cbc found a feasible point: the objective improves "
                           "without limit"
                         : "Clp proved the linear program unbounded: the objective improves without limit";
  } else if (unbounded) {
    r.status = Status::subset_none;
    r.proof = "the continuous relaxation is unbounded and no feasible point was found; nothing is proven";
  } else if (best) {
    r.status = Status::feasible;
    r.proof = time_limit ? "a feasible point; the time limit stopped the search before it proved optimality"
                         : "a feasible point; the search stopped at a limit before proving optimality";
  } else {
    // Without a point and without a proof, the status depends on whether the program had binaries.
    r.status = has_binary ? Status::subset_none : Status::search_none;
    r.proof = time_limit ? "the time limit stopped the search before it found a feasible point; nothing is proven"
                         : "the search ended without a feasible point and without a proof that none exists; "
                           "nothing is proven";
  }
  return r;
}

}  // namespace trv::solver
