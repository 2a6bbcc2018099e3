// The last resort of the least-squares chain through the optimizer program: the fit of the chosen
// bases as the input file "olr.pno", its run, and the objective and coefficients read back.
#include <cmath>
#include <fstream>
#include <string>

#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "formulations/olr_model.h"
#include "formulations/perno_files.h"
#include "formulations/perno_io.h"
#include "modeling/least_squares.h"
#include "util/numfmt.h"

namespace trv {
namespace {

constexpr const char* olr_file = "olr.pno";
// Output values beyond this size cannot be fitted by the optimizer.
constexpr double huge_output = 1e50;

}  // namespace

bool write_olr_pno(const Store& s, const LeastSquaresModel& m, std::ostream& out) {
  auto plain = [&](const std::string& t) { out << t << '\n'; };
  auto list = [&](const FreeLine& f) { out << f.str() << '\n'; };
  auto beta = [&](std::size_t q) { return "beta_" + int_text(m.J[q]); };
  if (s.debug) {
    plain("// Chosen basis functions:");
    for (const int j : m.J)
      plain("//  j = " + std::string(j < 10 ? " " : "") + int_text(j) + ",  basis: " +
            std::string(trim_right(s.bastext_f(j))));
  }
  plain("OPTIONS {");
  if (!s.allowcplex) plain("allowcplex: 0;");
  if (!s.print_perno_out) plain("prlevel: 0;");
  list(FreeLine().text("epsa : ").real(m.epsa).text(" ;"));
  list(FreeLine().text("epsr : ").real(m.epsr).text(" ;"));
  list(FreeLine().text("maxtime : ").real(m.maxtime).text(" ;"));
  plain("}");
  plain("VARIABLES ");
  for (std::size_t q = 0; q < m.J.size(); ++q) plain((q == 0 ? " " : " , ") + beta(q));
  plain(" ;");
  plain("OBJ: minimize ");
  for (const LeastSquaresModel::Square& sq : m.squares) {
    plain(" + ( ");
    for (const std::size_t q : sq.terms) list(FreeLine().text(" + (").real(m.value(sq.p, q)).text(") * " + beta(q)));
    list(FreeLine().text(" - ( ").real(m.z[sq.p]).text(" ) )^2"));
  }
  plain(" ;");
  return !out.fail();
}

bool trvolrpno(Store& s, const Array2<double>& xij, int ndata, int nbas, const Array1<std::uint8_t>& chosen,
               std::span<const int> cols, const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata,
               int iout, Array1<double>& beta, double& sse, bool& has_coefficients) {
  has_coefficients = false;
  const bool debug_block = s.debug && s.listing_open;
  int ferr = 0;
  auto failure = [&] {
    if (debug_block) {
      s.listing << FreeLine().text(">>> Exiting trvolrpno with ").str() << '\n';
      s.listing << FreeLine().text("    ferr      = ").integer(ferr).str() << '\n';
    }
    return true;
  };
  // The optimizer cannot fit outputs of this size: no fit.
  for (int i = 1; i <= ndata; ++i)
    if (std::fabs(zdata(i, iout)) > huge_output) return true;

  delete_perno_results(s);
  if (!write_exchange_file(s, olr_file, [&](std::ofstream& out) {
        return write_olr_pno(s, least_squares_model(s, xij, ndata, nbas, cols, fitrows, zdata, iout), out);
      })) {
    ferr = 1;
    return failure();
  }
  if (s.debug) {
    s.imodel_olr += 1;
    if (!copy_exchange_file(s, olr_file, "olr" + int_text(s.imodel_olr) + ".pno")) {
      fail(s, 74, 7);
      return true;
    }
  }
  const int code = run_perno(s, olr_file, &s.trv_time_olr);
  if (child_ended_at_time_limit(s, code)) return true;
  if (s.debug) {
    const int failed_copy = copy_perno_results(s, "olr", s.imodel_olr);
    if (failed_copy != 0) {
      fail(s, 74, 7 + failed_copy);
      return true;
    }
  }
  if (code != 0) {
    fail(s, 67, 11);
    return true;
  }
  if (!perno_results_present(s, 67, 12)) return true;
  TimRecord tim;
  if (!read_tim(s, tim)) {
    ferr = 1;
    return failure();
  }
  sse = tim.objective;
  if (perno_status_class(tim.status) != PernoStatus::solution) return false;

  ResultReader r;
  if (!r.open(s, perno_res) || !r.find_line_starting("The best solution found")) {
    ferr = 1;
    return failure();
  }
  r.skip_line();
  r.skip_line();
  // Read into a copy first: a failed read leaves the caller's coefficients as they were.
  std::vector<double> values;
  for (std::size_t q = 0; q < cols.size(); ++q) {
    double v = 0;
    if (!r.read_variable(v)) {
      ferr = 1;
      return failure();
    }
    values.push_back(v);
  }
  if (!r.close()) {
    ferr = 1;
    return failure();
  }
  // The chosen bases are `cols`; the other coefficients are not this fit's to write.
  (void)chosen;
  for (std::size_t q = 0; q < cols.size(); ++q) beta(cols[q]) = values[q];
  has_coefficients = true;
  delete_perno_results(s);
  return false;
}

}  // namespace trv
