// Writers of "tim.lst", "res.lst" and "sum.lst".
#include "results.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trv::perno {
namespace {

std::string real(double v) {
  // NaN and infinities get words ("NaN", "Infinity") instead of printf's spellings.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  // 17 significant digits are enough to round-trip any double exactly.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A record for every declared variable in declaration order.
void records(std::ostream& o, const solver::Model& m, const std::vector<double>& x) {
  // `x` must hold at least as many values as there are declared variables. Indices are printed
  // one-based.
  for (std::size_t j = 0; j < m.vars.size(); ++j) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %12zu  ", j + 1);
    o << ' ' << m.vars[j].name << buf << real(x[j] == 0.0 ? 0.0 : x[j]) << '\n';  // no "-0"
  }
}

bool write_file(const char* name, const std::string& text) {
  // Binary mode writes "\n" unchanged on every platform.
  std::ofstream f(name, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!f) return false;
  f << text;
  // Closing first makes a failed final flush show in the stream state that is returned.
  f.close();
  return static_cast<bool>(f);
}

}  // namespace

const char* status_text(solver::Status s) {
  switch (s) {
    case solver::Status::optimal: return "proven optimal";
    case solver::Status::infeasible: return "proven infeasible";
    case solver::Status::feasible: return "feasible, not proven optimal";
    case solver::Status::search_none: return "no feasible point found, nothing proven";
    // The two "none" statuses read the same in the files. The return after the switch covers
    // values outside the enumerators.
    case solver::Status::subset_none: return "no feasible point found, nothing proven";
    case solver::Status::numerical: return "numerical failure";
    case solver::Status::unbounded: return "unbounded";
  }
  return "numerical failure";
}

bool remove_result_files() {
  bool ok = true;
  for (const char* n : {kTimFile, kResFile, kSumFile}) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a dangling link still counts as existing and is
    // removed itself, not its target. A missing file is simply skipped.
    const auto st = std::filesystem::symlink_status(n, ec);
    if (ec || !std::filesystem::exists(st)) continue;
    std::filesystem::remove(n, ec);
    if (ec) ok = false;
  }
  return ok;
}

bool write_results(const std::string& input_name, const solver::Model& m, const solver::Result& r) {
  const int status = static_cast<int>(r.status);
  int nbin = 0;
  for (const auto& v : m.vars) nbin += v.binary ? 1 : 0;
  const bool has = !r.solutions.empty();
  // 1e300 is written as the objective when there is no solution.
  const double best = has ? r.solutions.front().objective : 1e300;

  std::ostringstream tim;
  // Node counts are capped at the largest int32 so the record stays within 32-bit integers.
  tim << " trvperno " << m.vars.size() << ' ' << nbin << ' ' << m.rows.size() << ' ' << r.solutions.size() << ' '
      << "0 " << real(best) << ' ' << std::min<int64_t>(r.nodes, 2147483647) << ' ' << status << ' ' << static_cast<int>(r.backend) << '\n';

  std::ostringstream res;
  res << " *** trvperno results for " << input_name << " ***\n";
  res << " Status " << status << ": " << status_text(r.status) << '\n';
  res << " Variables " << m.vars.size() << ", solutions " << r.solutions.size() << '\n';
  if (has) {
    res << '\n' << "The best solution found\n";
    res << " Objective value " << real(best) << '\n';
    res << " Variable  Index  Value\n";
    // The best solution is printed first, and then again as solution 1 in the full list.
    records(res, m, r.solutions.front().x);
    for (std::size_t s = 0; s < r.solutions.size(); ++s) {
      res << '\n' << " Solution " << s + 1 << " of " << r.solutions.size() << '\n';
      res << " >>> Objective value is: " << real(r.solutions[s].objective) << '\n';
      res << " Variable  Index  Value\n";
      res << " ------------------------------\n";
      records(res, m, r.solutions[s].x);
    }
  }

  std::ostringstream sum;
  sum << "trvperno summary for " << input_name << '\n';
  sum << "Problem: " << m.vars.size() << " variables (" << nbin << " binary), " << m.rows.size() << " rows, "
      << (m.objective < 0 ? "no objective" : (m.maximize ? "maximize" : "minimize")) << '\n';
  sum << "Class: " << (r.problem_class.empty() ? "not classified" : r.problem_class) << '\n';
  sum << "Back end: " << solver::backend_name(r.backend) << '\n';
  sum << "Status " << status << ": " << status_text(r.status) << '\n';
  sum << "Proof: " << (r.proof.empty() ? "none" : r.proof) << '\n';
  if (has) sum << "Objective: " << real(best) << '\n';
  sum << "Solutions listed: " << r.solutions.size() << '\n';
  sum << "Nodes or boxes: " << std::min<int64_t>(r.nodes, 2147483647) << '\n';
  const auto& o = m.options;
  sum << "Options used: epsa " << real(o.epsa) << ", epsr " << real(o.epsr) << ", maxtime " << real(o.maxtime)
      << ", cutoff " << real(o.cutoff) << ", firstfeas " << (o.firstfeas ? 1 : 0) << ", NumSol " << o.numsol
      << ", isoltol " << real(o.isoltol) << ", AbsIntFeasTol " << real(o.abs_int_tol) << ", RelIntFeasTol "
      << real(o.rel_int_tol) << '\n';
  sum << "Options ignored:";
  if (o.ignored.empty()) sum << " none";
  for (const auto& n : o.ignored) sum << ' ' << n;
  sum << '\n';
  for (const auto& n : r.notes) sum << "Note: " << n << '\n';

  // The files are written as sum, res, tim. `&&` stops at the first failure, so the files after it
  // are not written.
  return write_file(kSumFile, sum.str()) && write_file(kResFile, res.str()) && write_file(kTimFile, tim.str());
}

bool write_error_summary(const std::string& input_name, const std::string& message, const std::string& kind) {
  // Only "sum.lst" is written, as a header line plus a single "kind: message" line.
  return write_file(kSumFile, "trvperno summary for " + input_name + "\n" + kind + ": " + message + "\n");
}

}  // namespace trv::perno
