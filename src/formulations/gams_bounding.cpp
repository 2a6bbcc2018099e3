// The bounding-point search as the GAMS model "conreg.gms", its run, and the solutions read back
// from the put file "crres.put".
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/messages.h"
#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/bounding_model.h"
#include "formulations/gams_files.h"
#include "formulations/perno_io.h"
#include "formulations/subset_model.h"
#include "util/numfmt.h"
#include "util/process.h"
#include "modeling/bounding.h"

namespace trv {
namespace {
namespace fs = std::filesystem;

constexpr const char* conreg_file = "conreg.gms";
constexpr const char* crres_file = "crres.put";
constexpr const char* merged_file = "merged.gdx";

bool perno_solver(const Store& s) { return trim_right(s.gamsnlpsolver) == "perno"; }

// The solution files of an earlier search ("multsol<s>.gdx"), its merge and its put file: a run
// that writes none of them must not be read from them.
void delete_bounding_files(Store& s) {
  delete_gams_file(s, crres_file);
  delete_gams_file(s, merged_file);
  std::error_code ec;
  std::vector<std::string> old;
  for (fs::directory_iterator it(work_dir(s), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.size() > 11 && f.compare(0, 7, "multsol") == 0 && f.compare(f.size() - 4, 4, ".gdx") == 0 &&
        f.find_first_not_of("0123456789", 7) == f.size() - 4)
      old.push_back(f);
  }
  for (const std::string& f : old) delete_gams_file(s, f);
}

}  // namespace

bool write_bounding_gms(const Store& s, const BoundingModel& m, std::ostream& out) {
  auto plain = [&](const std::string& t) { out << t << '\n'; };
  auto list = [&](const FreeLine& f) { out << f.str() << '\n'; };
  auto text = [&](const std::string& t) { list(FreeLine().text(t)); };
  const auto n = [](long long v) { return int_text(v); };
  plain("$offdigit");
  plain("$offsymxref offsymlist");
  list(FreeLine().text("set trv_j /1*").integer(s.nbas).text("/;"));
  list(FreeLine().text("set trv_i /1*").integer(s.noutputs).text("/;"));
  text("VARIABLE trv_z;");
  text("PARAMETERS trv_beta(trv_j), trv_zmin, trv_zmax ;");
  for (std::size_t d = 0; d < m.inputs.size(); ++d) {
    const std::string& x = m.inputs[d];
    text("VARIABLE " + x + ";");
    list(FreeLine().text(x + ".LO = ").real(trv_clamp_huge(m.lo[d])).text(";"));
    list(FreeLine().text(x + ".UP = ").real(trv_clamp_huge(m.hi[d])).text(";"));
  }
  // The coefficients and the limit in every digit of the model TREVO keeps (the listing's form of
  // a coefficient): in 15 digits a model of some 1e12 could be proven where it breaks its bound.
  for (std::size_t q = 0; q < m.J.size(); ++q)
    list(FreeLine().text("trv_beta('" + n(m.J[q]) + "') = " + model_number_text(trv_clamp_huge(m.beta[q]))).text(";"));
  if (m.z_at_most)
    list(FreeLine().text("trv_zmin = " + model_number_text(trv_clamp_huge(m.z_limit))).text("; trv_z.up = trv_zmin;"));
  else
    list(FreeLine().text("trv_zmax = " + model_number_text(trv_clamp_huge(m.z_limit))).text("; trv_z.lo = trv_zmax;"));
  text("EQUATIONS trv_obj;");
  text("trv_obj.. trv_z =E= ");
  const std::string model = bounding_model_text(m, [&](std::size_t q) {
    return "trv_beta('" + n(m.J[q]) + "')*" + basis_factor(gams_spelling(trim_right(s.bastext_gms(m.J[q]))));
  });
  const std::string objective = trim_blanks(bounding_objective_text(m, gams_spelling(m.constraint), model));
  if (objective == "0") plain("0");
  else text(objective);
  text(" ;");
  // A row that every point of the box meets: the sum of the inputs at most the sum of their upper
  // bounds.
  double top = 0;
  for (const double h : m.hi) top += h;
  text("EQUATION trv_dummy;");
  text("trv_dummy .. ");
  for (const std::string& x : m.inputs) text(" + " + x);
  list(FreeLine().text(" =L= ").real(trv_clamp_huge(top)).text(" ;"));
  text("option limrow=0 ;");
  text("option limcol=0 ;");
  text("option optcr=" + short_real_text(m.epsr) + " ;");
  list(FreeLine().text("option reslim =").real(m.maxtime).text(" ;"));
  const std::string solver(trim_right(s.gamsnlpsolver));
  text("option nlp=" + solver + " ;");
  const bool perno = perno_solver(s);
  if (perno) {
    plain("$onecho > perno.opt");
    if (m.early_end)
      for (const char* line : {"deltaTerm 1", "deltaT 5", "deltaA 0.1", "deltaR 0.1"}) text(line);
    text("NumSol  " + n(m.numsol));
    text("isoltol " + short_real_text(m.isoltol));
    text("gdxout multsol");
    plain("$offecho");
  }
  text("MODEL trv_conreg /all/;");
  plain("trv_conreg.optfile = 1;");
  text(m.maximize ? "SOLVE trv_conreg maximizing trv_z using NLP;" : "SOLVE trv_conreg minimizing trv_z using NLP;");
  if (perno) {
    list(FreeLine().text("set trv_sol /multsol1*multsol" + n(m.numsol) + "/;").text("variables trv_zsol(trv_sol);"));
    for (const std::string& x : m.inputs) text("VARIABLE " + x + "trv_sol(trv_sol);");
    for (const char* line : {"file crres", "put crres;", "crres.pc=4;", "put trv_conreg.modelstat:3:0 / ;",
                             "parameter trv_ms; trv_ms=trv_conreg.modelstat;",
                             "if ((trv_ms ne 4) and (trv_ms ne 10) and (trv_ms ne 19) and (trv_ms ne 14),"})
      text(line);
    list(FreeLine().text("execute 'gdxmerge multsol*.gdx > ").text("%gams.scrdir%merge.scr';"));
    std::string load = "execute_load 'merged.gdx',trv_zsol=trv_z";
    for (const std::string& x : m.inputs) load += ", " + x + "trv_sol = " + x;
    text(load + ";");
    text("execute        'rm %gams.scrdir%merge.scr';");
    text("option decimals=8;");
    std::string show = "display trv_zsol.l";
    for (const std::string& x : m.inputs) show += ", " + x + "trv_sol.l";
    text(show + ";");
    text("loop(trv_sol,");
    std::string put = "put ";
    for (const std::string& x : m.inputs) put += x + "trv_sol.l(trv_sol), ";
    text(put + "trv_zsol.l(trv_sol) /;);");
    text(");");
  }
  return !out.fail();
}


int trvsolveconreggms(Store& s, int k, int runflag, int icust) {
  CRELEM& r = s.crset[static_cast<std::size_t>(k) - 1];
  const int at_entry = r.crndata;
  r.search_proven = false;
  auto failure = [&](int code, int detail) {
    fail(s, code, detail);
    return 0;
  };
  delete_bounding_files(s);
  if (!write_exchange_file(s, conreg_file, [&](std::ofstream& out) { return write_bounding_gms(s, bounding_model(s, k, runflag, icust), out); }))
    return failure(127, 31);
  if (s.debug) {
    s.imodel_cr += 1;
    if (!copy_exchange_file(s, conreg_file, "conreg" + int_text(s.imodel_cr) + ".gms")) return failure(74, 25);
  }
  double seconds = 0;
  const int code = run_gams(s, "conreg", std::string(trim_right(s.gamsopts2)), seconds);
  // The search's wall time counts against the run's time budget.
  if (code != -2) add_wall_time(s, seconds, nullptr);
  if (child_ended_at_time_limit(s, code)) return 0;
  if (s.debug) {
    if (const int which = copy_gams_listing(s, "conreg", s.imodel_cr); which != 0) return failure(74, which == 1 ? 26 : 27);
  }
  if (code != 0) {
    // The route taken because the set-up found no optimizer program (it then clears `crpno`): the
    // failure of GAMS, maybe not even installed, would otherwise hide the program that is missing.
    const std::string perno(trim_blanks(s.PERNOEXE));
    if (!s.crgms && !s.usegams && !where_available(perno, s.execution_dir))
      trv_message(s, "The optimizer program " + (perno.empty() ? std::string("trvperno") : perno) +
                         " was not found, so the search for bounding points ran through GAMS (" +
                         std::string(trim_blanks(s.gams)) + "), which failed.");
    return failure(73, 28);
  }

  ResultReader put;
  std::string value;
  int status = 0;
  // A put file that ends before its status or before its last solution line is a read failure.
  if (!put.open(s, crres_file) || !put.read_first_value(value) || !parse_int(value, status)) return failure(127, 31);
  const bool none = status == 4 || status == 10 || status == 19 ||
                    (status == 14 && perno_solver(s) && (s.dive || s.shortcut));
  if (!none && !gams_solution_status(status)) {
    // Nothing found within a limit that used up the budget: the run ends at its time limit.
    if (trv_time_exceeded(s)) return 0;
    return failure(73, 29);
  }
  // Model status 4, 10 or 19: the solver proved that no point reaches the bound. "No solution
  // returned" (14) proves nothing.
  r.search_proven = status == 4 || status == 10 || status == 19;
  if (!none) {
    std::vector<std::string> items;
    std::vector<double> x(static_cast<std::size_t>(s.ninputs));
    for (int sol = 1; sol <= s.crnviol; ++sol) {
      const std::size_t shift = rounding_searched(s, k, runflag) ? 1 : 0;
      if (!put.read_record(static_cast<std::size_t>(s.ninputs) + shift + 1, items)) return failure(127, 31);
      for (int d = 1; d <= s.ninputs; ++d)
        if (!parse_real(items[static_cast<std::size_t>(d) - 1], x[static_cast<std::size_t>(d) - 1])) return failure(127, 31);
      if (take_bounding_point(s, k, runflag, icust, x, 32) < 0) return 0;
    }
  }
  if (!put.close()) return failure(127, 31);
  std::error_code ec;
  if (fs::exists(work_file(s, crres_file), ec)) {
    if (s.debug && !copy_exchange_file(s, crres_file, "crres" + int_text(s.imodel_cr) + ".put")) return failure(74, 30);
    delete_gams_file(s, crres_file);
  }
  delete_gams_file(s, merged_file);
  const int nnew = r.crndata - at_entry;
  if (s.debug && s.listing_open) bounding_exit_block(s, "trvsolveconreggms", k, runflag, nnew, status, none, nullptr);
  return nnew;
}

}  // namespace trv
