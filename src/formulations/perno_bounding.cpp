// The bounding-point search as the optimizer program's input file "conreg.pno", its run, and the
// solutions read back from "res.lst".
#include <fstream>
#include <string>
#include <vector>

#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/bounding_model.h"
#include "formulations/perno_files.h"
#include "formulations/perno_io.h"
#include "util/numfmt.h"
#include "modeling/bounding.h"

namespace trv {
namespace {

constexpr const char* conreg_file = "conreg.pno";

}  // namespace

int write_bounding_pno(const Store& s, const BoundingModel& m, std::ostream& out) {
  // Each stretch of lines has its location number; the first stretch whose writing failed names
  // the failure.
  int where = 223;
  bool failed = false;
  auto at = [&](int location) {
    if (!failed && out.fail()) failed = true;
    if (!failed) where = location;
  };
  auto plain = [&](const std::string& t) { out << t << '\n'; };
  auto list = [&](const FreeLine& f) { out << f.str() << '\n'; };
  const std::size_t ni = m.inputs.size();

  plain("");
  at(224);
  plain("OPTIONS{");
  at(481);
  if (!s.allowcplex) plain("allowcplex: 0;");
  at(225);
  if (!s.print_perno_out) plain("prlevel: 0;");
  at(226);
  plain("epsr: " + short_real_text(m.epsr) + ";");
  at(227);
  list(FreeLine().text("maxtime: ").real(m.maxtime).text(" ;"));
  at(229);
  if (m.early_end) {
    plain("deltaTerm: 1;");
    plain("deltaT: 5;");
    plain("deltaA: 0.1;");
    plain("deltaR: 0.1;");
  }
  at(230);
  plain("NumSol: " + int_text(m.numsol) + ";");
  plain("isoltol: " + short_real_text(m.isoltol) + ";");
  plain("}");
  plain("");
  at(231);
  list(FreeLine());
  plain("VARIABLE trv_z");
  for (const std::string& x : m.inputs) {
    plain(" ,");
    plain(x);
  }
  plain(" ;");
  at(232);
  list(FreeLine());
  plain("LOWER_BOUNDS{");
  for (std::size_t d = 0; d < ni; ++d) list(FreeLine().text(m.inputs[d]).text(": ").real(m.lo[d]).text(" ;"));
  at(m.runflag == 2 ? 233 : 234);
  // The limit and the coefficients in every digit of the model TREVO keeps (the listing's form of
  // a coefficient): in 15 digits a model of some 1e12 could be proven where it breaks its bound.
  if (!m.z_at_most) list(FreeLine().text("trv_z : " + model_number_text(m.z_limit)).text(" ;"));
  at(235);
  list(FreeLine().text("}"));
  list(FreeLine());
  at(236);
  plain("UPPER_BOUNDS{");
  for (std::size_t d = 0; d < ni; ++d) list(FreeLine().text(m.inputs[d]).text(": ").real(m.hi[d]).text(" ;"));
  if (m.z_at_most) {
    at(237);
    list(FreeLine().text("trv_z : " + model_number_text(m.z_limit)).text(" ;"));
  }
  list(FreeLine().text("}"));
  at(238);
  list(FreeLine());
  list(FreeLine().text("EQUATION trv_defz; "));
  list(FreeLine());
  list(FreeLine().text("trv_defz: - trv_z + "));
  at(241);
  const std::string model = bounding_model_text(m, [&](std::size_t q) {
    return "(" + model_number_text(m.beta[q]) + ")*" + basis_factor(std::string(trim_right(s.bastext_pno(m.J[q]))));
  });
  std::string constraint = m.constraint;
  replace_token(constraint, "**", "^");  // the optimizer program's power operator
  plain(trim_blanks(bounding_objective_text(m, constraint, model)));
  plain(" == 0;");
  at(242);
  plain("");
  plain(m.maximize ? "OBJ: maximize trv_z;" : "OBJ: minimize trv_z;");
  at(0);
  return failed ? where : 0;
}


int trvsolveconregpno(Store& s, int k, int runflag, int icust) {
  CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  const int at_entry = r.crndata;
  r.search_proven = false;
  auto failure = [&](int code, int detail, int ferr = 0) {
    if (ferr != 0) s.ferr_cr = ferr;
    fail(s, code, detail);
    return 0;
  };

  if (!exchange_files_held(s)) return failure(127, 222, 1);
  delete_perno_results(s);
  {
    if (!clear_write_target(work_file(s, conreg_file))) return failure(127, 222, 1);
    std::ofstream out(work_file(s, conreg_file), std::ios::out | std::ios::trunc);
    if (!out.is_open()) return failure(127, 222, 1);
    const int where = write_bounding_pno(s, bounding_model(s, k, runflag, icust), out);
    if (where != 0) return failure(127, where, 1);
    out.close();
    if (out.fail()) return failure(127, 242, 1);
  }
  if (s.debug) {
    s.imodel_cr += 1;
    if (!copy_exchange_file(s, conreg_file, "conreg" + int_text(s.imodel_cr) + ".pno")) return failure(74, 15);
  }
  // The search's wall time counts against the run's time budget.
  const int code = run_perno(s, conreg_file, nullptr);
  if (child_ended_at_time_limit(s, code)) return 0;
  if (s.debug) {
    const int failed_copy = copy_perno_results(s, "conreg", s.imodel_cr);
    if (failed_copy != 0) return failure(74, 15 + failed_copy);
  }
  if (code != 0) return failure(73, 19);
  if (!perno_results_present(s, 74, 20)) return 0;

  TimRecord tim;
  if (!std::ifstream(work_file(s, perno_tim)).is_open()) return failure(127, 243, 1);
  if (!read_tim(s, tim)) return failure(127, 244, 1);
  bool none = false;
  if (perno_status_class(tim.status) == PernoStatus::infeasible) {
    // Status 2 is the optimizer's proof that no point of the box reaches the bound.
    none = true;
    r.search_proven = true;
  } else if (perno_status_class(tim.status) == PernoStatus::failed) {
    // Nothing found within a limit that used up the budget: the run ends at its time limit.
    if (trv_time_exceeded(s)) return 0;
    return failure(73, 22);
  } else {
    ResultReader res;
    if (!res.open(s, perno_res)) return failure(127, 245, 1);
    if (!res.find_line_containing(" *** ", 50)) return failure(127, 246, -1);
    if (s.crnviol < 1) return failure(127, 250, 1);
    std::vector<double> x(static_cast<std::size_t>(s.ninputs));
    for (int sol = 1; sol <= s.crnviol; ++sol) {
      if (!res.find_line_containing(">>> Objective value is:", 50)) {
        // Status 4 is a search that found no point and proved nothing (its time limit, the
        // run's time left, may have ended it): no point is added and nothing is proven.
        if (sol == 1 && tim.status == 4) {
          none = true;
          if (trv_time_exceeded(s)) return 0;
          break;
        }
        if (sol == 1) return failure(127, 250, -1);
        break;
      }
      if (!res.skip_line() || !res.skip_line()) return failure(127, 248, -1);
      std::string dropped;
      if (!res.read_first_value(dropped)) return failure(127, 249, -1);
      for (int d = 1; d <= s.ninputs; ++d) {
        double v = 0;
        if (!res.read_variable(v)) return failure(127, 249, -1);
        x[static_cast<std::size_t>(d) - 1] = v;
      }
      if (take_bounding_point(s, k, runflag, icust, x, 24) < 0) return 0;
    }
    if (!res.close()) return failure(127, 23, 1);
  }
  s.ferr_cr = 0;
  delete_perno_results(s);
  const int nnew = r.crndata - at_entry;
  if (s.debug && s.listing_open) bounding_exit_block(s, "trvsolveconregpno", k, runflag, nnew, tim.status, none, &s.ferr_cr);
  s.trv_status_detail = 0;
  return nnew;
}

}  // namespace trv
