// The last resort of the least-squares chain through GAMS: the fit of the chosen bases as the
// model "olr.gms", its run, and the model status, the sum of squares and the coefficients read
// back from the put file "res.put".
#include <algorithm>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/gams_files.h"
#include "formulations/olr_model.h"
#include "formulations/perno_io.h"
#include "modeling/least_squares.h"
#include "util/numfmt.h"

namespace trv {
namespace {

constexpr const char* olr_file = "olr.gms";

}  // namespace

// Writes the data as GAMS assignments: z for the rows in V, xij for those rows and the chosen
// bases, and a 0/1 `chosen` flag for every basis. Then it writes an NLP minimizing the sum of
// squared residuals and a put block that `trvolrgms` reads back.
bool write_olr_gms(const Store& s, const LeastSquaresModel& m, std::ostream& out) {
  auto plain = [&](const std::string& t) { out << t << '\n'; };
  auto list = [&](const FreeLine& f) { out << f.str() << '\n'; };
  auto text = [&](const std::string& t) { list(FreeLine().text(t)); };
  const auto n = [](long long v) { return int_text(v); };
  plain("$offdigit");
  plain("$offsymxref offsymlist");
  if (s.debug) {
    plain("$ONTEXT");
    text("Chosen basis functions:");
    for (const int j : m.J)
      text("  j = " + std::string(j < 10 ? " " : "") + n(j) + ",  basis: " + std::string(trim_right(s.bastext_f(j))));
    plain("$OFFTEXT");
  }
  list(FreeLine().text("set i /1*").integer(m.ndata).text("/;"));
  list(FreeLine().text("set j /1*").integer(m.nbas).text("/;"));
  text("parameters z(i), xij(i,j), chosen(j) ;");
  // Only rows in V get z and xij. Every other row keeps GAMS's default of zero, so its residual is
  // 0 and adds nothing to sse.
  for (std::size_t p = 0; p < m.V.size(); ++p)
    list(FreeLine().text("z('" + n(m.V[p]) + "') = ").real(trv_clamp_huge(m.z[p])).text(";"));
  for (std::size_t p = 0; p < m.V.size(); ++p)
    for (std::size_t q = 0; q < m.J.size(); ++q)
      list(FreeLine()
               .text("xij('" + n(m.V[p]) + "', '" + n(m.J[q]) + "') = ")
               .real(trv_clamp_huge(m.value(p, q)))
               .text(";"));
  // Indexed by basis number 1..nbas, with slot 0 unused, so each j in m.J must be at most nbas.
  std::vector<bool> chosen(static_cast<std::size_t>(m.nbas) + 1, false);
  for (const int j : m.J) chosen[static_cast<std::size_t>(j)] = true;
  for (int j = 1; j <= m.nbas; ++j)
    list(FreeLine().text("chosen('" + n(j) + "') = ").integer(chosen[static_cast<std::size_t>(j)] ? 1 : 0).text(";"));
  text("variables beta(j), sse;");
  text("equation obj;");
  // Only the chosen bases enter the sum. Other beta(j) are free but appear in no equation, so
  // their level is whatever the solver leaves.
  text("obj .. sse =e=  sum(i, ( power ( sum(j $(chosen(j)), xij(i,j)*beta(j)) - z(i), 2) ) ) ;");
  text("model olrnlp /all/;");
  list(FreeLine().text("option optca = ").real(m.epsa).text(" ;"));
  list(FreeLine().text("option optcr = ").real(m.epsr).text(" ;"));
  text("option limrow=0 ;");
  text("option limcol=0 ;");
  text("option solprint=off ;");
  list(FreeLine().text("option reslim =").real(m.maxtime).text(" ;"));
  text("solve olrnlp minimizing sse using nlp;");
  // The put file's order is the status, the sum of squares, then one beta per basis 1..nbas.
  // `trvolrgms` reads exactly this sequence.
  for (const char* line : {"file res;", "put res;", "res.pc=4;", "put olrnlp.modelstat:3:0 / ;", "put sse.l:20:10 / ;",
                           "loop(j,", "put beta.l(j):20:10 /;", ");", "putclose res;"})
    text(line);
  return !out.fail();
}

// Returns true on failure, with ferr 1 for a write or read error. It returns false otherwise, and
// `has_coefficients` then tells whether `beta` and `sse` were set.
bool trvolrgms(Store& s, const Array2<double>& xij, int ndata, int nbas, const Array1<std::uint8_t>& chosen,
               std::span<const int> cols, const Array1<std::uint8_t>& fitrows, const Array2<double>& zdata,
               int iout, Array1<double>& beta, double& sse, bool& has_coefficients) {
  has_coefficients = false;
  int ferr = 0;
  // Every failure path ends here, writing the exit lines when debugging, and returns true.
  auto failure = [&] {
    if (s.debug && s.listing_open) {
      s.listing << FreeLine().text(">>> Exiting trvolr with ").str() << '\n';
      s.listing << FreeLine().text("    ferr      = ").integer(ferr).str() << '\n';
    }
    return true;
  };
  // A put file left from an earlier run is removed first, so it cannot be read as this run's
  // answer.
  delete_gams_file(s, gams_put_file);
  if (!write_exchange_file(s, olr_file, [&](std::ofstream& out) {
        return write_olr_gms(s, least_squares_model(s, xij, ndata, nbas, cols, fitrows, zdata, iout), out);
      })) {
    ferr = 1;
    return failure();
  }
  if (s.debug) {
    s.imodel_olr += 1;
    if (!copy_exchange_file(s, olr_file, "olr" + int_text(s.imodel_olr) + ".gms")) {
      fail(s, 74, 3);
      return failure();
    }
  }
  double seconds = 0;
  const int code = run_gams(s, "olr", "", seconds);
  // The wall time counts toward `trv_time_olr`. When nothing ran (code -2), `seconds` is 0.
  add_wall_time(s, seconds, &s.trv_time_olr);
  if (child_ended_at_time_limit(s, code)) return failure();
  if (s.debug) {
    if (const int which = copy_gams_listing(s, "olr", s.imodel_olr); which != 0) {
      fail(s, 74, which == 1 ? 4 : 5);
      return failure();
    }
  }
  std::error_code ec;
  // A non-zero exit code is tolerated as long as the put file was written; its status then
  // decides.
  if (code != 0 && !std::filesystem::is_regular_file(work_file(s, gams_put_file), ec)) {
    fail(s, 67, 6);
    return failure();
  }
  // The whole file is read before anything is taken: a file that ends early is a read failure.
  ResultReader r;
  std::string value;
  int status = 0;
  if (!r.open(s, gams_put_file) || !r.read_first_value(value) || !parse_int(value, status)) {
    ferr = 1;
    return failure();
  }
  // A status without a solution is not a failure. It returns false with `has_coefficients` still
  // false and the put file left in place.
  if (!gams_solution_status(status)) {
    r.close();
    return false;
  }
  double objective = 0;
  if (!r.read_first_value(value) || !parse_real(value, objective)) {
    ferr = 1;
    return failure();
  }
  // Sized nbas+1 and indexed by basis number, so values[j] is beta(j) as written by the loop of
  // the put block.
  std::vector<double> values(static_cast<std::size_t>(nbas) + 1, 0.0);
  for (int j = 1; j <= nbas; ++j) {
    if (!r.read_first_value(value) || !parse_real(value, values[static_cast<std::size_t>(j)])) {
      ferr = 1;
      return failure();
    }
  }
  if (!r.close()) {
    ferr = 1;
    return failure();
  }
  sse = objective;
  // As every fit of the chain: only the chosen coefficients are this fit's to write.
  (void)chosen;
  // Only the bases in `cols` are overwritten, and every other entry of `beta` keeps its value.
  for (const int j : cols) beta(j) = values[static_cast<std::size_t>(j)];
  has_coefficients = true;
  // The put file is deleted only on this path. The failure paths leave it for inspection.
  delete_gams_file(s, gams_put_file);
  return false;
}

}  // namespace trv
