// The best-subset model as the GAMS model "surrogate.gms", its run and the reading of the model
// status, the chosen bases and the coefficients from the put file "res.put".
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/setters.h"
#include "control/store.h"
#include "util/text.h"
#include "control/timers.h"
#include "formulations/bounding_model.h"
#include "formulations/gams_files.h"
#include "formulations/perno_files.h"
#include "formulations/perno_io.h"
#include "formulations/run_notice.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"
#include "modeling/build.h"
#include "modeling/bounding.h"

namespace trv {
namespace {

constexpr const char* surrogate_file = "surrogate.gms";

// Short helpers for GAMS labels: `q(3, 7)` gives "('3', '7')".
std::string n(long long v) { return int_text(v); }
std::string q(long long a, long long b) { return "('" + n(a) + "', '" + n(b) + "')"; }

// Wraps the output stream. A failed write is not checked line by line but once through `ok()` when
// the model is complete.
class GmsWriter {
 public:
  explicit GmsWriter(std::ostream& out) : out_(out) {}
  void plain(const std::string& t) { out_ << t << '\n'; }
  void list(const FreeLine& f) { out_ << f.str() << '\n'; }
  void list(const std::string& t) { list(FreeLine().text(t)); }
  // "<head>" <clamped value> "<tail>"
  void value(const std::string& head, double v, const std::string& tail = ";") {
    list(FreeLine().text(head).real(trv_clamp_huge(v)).text(tail));
  }
  bool ok() const { return !out_.fail(); }

 private:
  std::ostream& out_;
};

// The lines of the error measure.
void error_lines(GmsWriter& w, const SubsetModel& m) {
  // The squared measure sums squared residuals over rows not dismissed. The relative measure uses
  // 1 - prediction/z where |z| > 1e-3 and the absolute residual otherwise, so z = 0.0005 falls in
  // the second sum. The linear measure sums e(i), which `erra` and `errb` hold at or above each
  // absolute residual.
  switch (m.measure) {
    case ErrorMeasure::squared:
      w.list("sum(i $ (dismiss(i) < 0.5), ");
      w.list("power(z(i)-sum(j $(screened(j)),xij(i,j)*beta(j)),2))");
      break;
    case ErrorMeasure::relative:
      w.list("sum(i $ (dismiss(i) < 0.5 and abs(z(i)) > 1e-3), ");
      w.list("power(1-sum(j $(screened(j)), xij(i,j)/z(i)*beta(j)),2)) +");
      w.list(" sum(i $ (dismiss(i) < 0.5 and abs(z(i)) <= 1e-3), ");
      w.list(" power(z(i)-sum(j$(screened(j)),xij(i,j)*beta(j)),2))");
      break;
    case ErrorMeasure::linear: w.list("sum(i $ (dismiss(i) < 0.5), e(i))"); break;
  }
}

}  // namespace

// Writes output k's best-subset MIQCP or MIP. It writes the data and the screened bases' scaled
// coefficients, then any bounding-point rows and group rules, then the solver options and a put
// block that `trvsolvemipgms` reads back record by record.
bool write_subset_gms(Store& s, const SubsetModel& m, std::ostream& out) {
  GmsWriter w(out);
  const int k = m.k;
  const bool linear = m.measure == ErrorMeasure::linear;
  // Lookup tables by basis number 1..nbas, built from the parallel vectors m.J, m.scale and
  // m.bound. An unscreened basis keeps scale 1 and bound 0.
  std::vector<double> scale_of(static_cast<std::size_t>(s.nbas) + 1, 1.0), bound_of(scale_of.size(), 0.0);
  std::vector<bool> in_J(scale_of.size(), false);
  for (std::size_t p = 0; p < m.J.size(); ++p) {
    const auto j = static_cast<std::size_t>(m.J[p]);
    in_J[j] = true;
    scale_of[j] = m.scale[p];
    bound_of[j] = m.bound[p];
  }

  w.plain("$offdigit");
  w.plain("$offsymxref offsymlist");
  if (s.debug) {
    w.plain("$ONTEXT");
    w.list("Screened basis functions:");
    for (const int j : m.J)
      w.list("  j = " + std::string(j < 10 ? " " : "") + n(j) + ",  basis: " + std::string(trim_right(s.bastext_f(j))));
    w.plain("$OFFTEXT");
  }
  w.list(FreeLine().text("set i /1*").integer(s.ndata).text("/;"));
  w.list(FreeLine().text("set j /1*").integer(s.nbas).text("/;"));
  // The family's range; its bases that are not screened have their coefficients held at 0.
  const bool prbf = !m.prbf.empty();
  // The family's bases are consecutive: first 5 with 3 bases gives "set prbf(j) / 5*7 /;".
  if (prbf)
    w.list("set prbf(j) / " + n(s.trv_prbf_first) + "*" + n(s.trv_prbf_first + s.nprbfbas - 1) + " /;");

  // Bounding points (a bounding set without points has nothing to say).
  struct WholeRows {
    std::vector<int> raw;                         // points kept by the constraint as written
    std::vector<std::pair<int, double>> up, low;  // points held below / above a value
  };
  std::vector<WholeRows> whole;  // an integer output's, one per custom constraint row
  const CRELEM* cr = m.constrained ? &s.crset[static_cast<std::size_t>(k) - 1] : nullptr;
  // With no bounding points the whole block is skipped, and `cr` being null also keeps every
  // bounding equation out below.
  if (cr && cr->crndata <= 0) cr = nullptr;
  if (cr) {
    w.list(FreeLine().text("set i2   /1*").integer(cr->crndata).text("/;"));
    w.list(FreeLine().text("set d   /1*").integer(s.ninputs).text("/;"));
    // Writes one set line, for example " set i2lo /2,5/;". It writes nothing for an empty list,
    // and the matching equations are likewise declared only when their list is not empty.
    auto point_set = [&](const char* head, const std::vector<int>& points) {
      if (points.empty()) return;
      std::string line = head;
      for (std::size_t p = 0; p < points.size(); ++p) line += (p ? "," : "") + n(points[p]);
      w.plain(line + "/;");
    };
    point_set(" set i2lo /", m.lower_points);
    point_set(" set i2up /", m.upper_points);
    point_set(" set i2cust /", m.custom_points);
    w.list("parameters crxij(i2,j), crxdata(i2, d), zmin, zmax;");
    for (int p = 1; p <= cr->crndata; ++p) {
      // Rows with crtype 0 or less get no values and are left at GAMS's default of zero.
      if (cr->crtype(p) <= 0) continue;
      // Divided by the basis's scale exactly as xij is below, so one beta fits both the data and
      // the bounding rows.
      for (const int j : m.J) w.value("crxij" + q(p, j) + " = ", cr->crxij(p, j) / scale_of[static_cast<std::size_t>(j)]);
      // Only the custom constraints read these, in the user's units.
      for (int d = 1; d <= s.ninputs; ++d) w.value("crxdata" + q(p, d) + " = ", bounding_point_input(s, *cr, p, d));
    }
    // An integer output's value is its model rounded: its custom constraints hold the model's value
    // at each point within the range that rounds to whole numbers keeping them, where one is found.
    if (k <= s.zisint.extent() && s.zisint(k) && !m.custom_points.empty())
      for (const int c : m.custom_rows) {
        // One entry per custom row, in the order of `m.custom_rows`, so `whole[q]` below belongs
        // to `custom_rows[q]`.
        WholeRows& h = whole.emplace_back();
        for (const int p : m.custom_points) {
          double lo = 0.0, hi = 0.0;
          // A point for which no whole-number range is found keeps the constraint as written.
          if (!whole_number_values(s, c, k, p, lo, hi)) {
            h.raw.push_back(p);
            continue;
          }
          // An infinite side means no limit on that side, and no row is written for it.
          if (std::isfinite(hi)) h.up.emplace_back(p, hi);
          if (std::isfinite(lo)) h.low.emplace_back(p, lo);
        }
        const std::string name = n(c);
        auto declare = [&](const std::string& set, const std::vector<std::pair<int, double>>& points,
                           const std::string& parameter) {
          if (points.empty()) return;
          std::vector<int> ps;
          for (const auto& [p, v] : points) ps.push_back(p);
          point_set((" set " + set + " /").c_str(), ps);
          w.list("parameters " + parameter + "(i2);");
          for (const auto& [p, v] : points) w.value(parameter + "('" + n(p) + "') = ", v);
        };
        // The sets and parameters for custom row c are named i2c<c>raw, i2c<c>up, i2c<c>lo, cru<c>
        // and crl<c>.
        point_set((" set i2c" + name + "raw /").c_str(), h.raw);
        declare("i2c" + name + "up", h.up, "cru" + name);
        declare("i2c" + name + "lo", h.low, "crl" + name);
      }
    // The limits are divided by m.S like the z data, so they compare with the scaled model's sum.
    if (s.zmin_given.extent() >= k && s.zmin_given(k)) w.value("zmin=", s.zmin(k) / m.S);
    if (s.zmax_given.extent() >= k && s.zmax_given(k)) w.value("zmax=", s.zmax(k) / m.S);
  }

  w.list("parameters z(i), xij(i,j), screened(j), dismiss(i) ;");
  w.list("dismiss(i) = 0;");
  w.list("parameters betalo(j), betaup(j) ;");
  for (int i = 1; i <= s.ndata; ++i) w.value("z('" + n(i) + "') = ", s.zdata(i, k) / m.S);
  // A row not simulated gets dismiss 1, and each sum and error row takes only rows with dismiss <
  // 0.5.
  for (int i = 1; i <= s.ndata; ++i)
    if (!s.simulated(i, k)) w.list("dismiss('" + n(i) + "') = 1;");
  for (int i = 1; i <= s.ndata; ++i)
    for (const int j : m.J) w.value("xij" + q(i, j) + " = ", s.xij(i, j) / scale_of[static_cast<std::size_t>(j)]);
  for (int j = 1; j <= s.nbas; ++j) {
    const auto u = static_cast<std::size_t>(j);
    w.list(FreeLine().text("screened('" + n(j) + "') = ").integer(in_J[u] ? 1 : 0).text(";"));
    // Only screened bases get bounds: beta lies in [-bound, bound].
    if (in_J[u]) {
      w.list(FreeLine().text("betalo('" + n(j) + "') = ").real(-bound_of[u]).text(";"));
      w.list(FreeLine().text("betaup('" + n(j) + "') = ").real(bound_of[u]).text(";"));
    }
  }
  w.list("binary variables y(j);");
  w.list("variables beta(j), sseplus;");
  if (m.mad) {
    w.list("positive variable mad;");
    if (m.warm_start) w.value("mad.L = ", m.best);
  }
  w.list("beta.lo(j)=betalo(j);beta.up(j)=betaup(j);");
  // The bases that are not screened cannot be chosen, so no group rule is met through them.
  w.list("y.fx(j)$(not screened(j)) = 0;");
  if (linear) w.list("positive variables e(i);");
  if (m.warm_start) {
    w.plain("");
    for (std::size_t p = 0; p < m.J.size(); ++p) {
      // Starting levels come from the parallel vectors start_beta and start_y, in m.J's order.
      w.value("beta.L(\"" + n(m.J[p]) + "\") = ", m.start_beta[p]);
      w.list("y.L(\"" + n(m.J[p]) + "\") = " + (m.start_y[p] ? "1;" : "0;"));
    }
  }
  w.list("equations eq1;");
  w.list("equations eq2, eq3, obj;");
  if (prbf) w.list("equations pc1;");
  if (cr) {
    if (!m.lower_points.empty()) w.list("equations conreglo(i2);");
    if (!m.upper_points.empty()) w.list("equations conregup(i2);");
    if (!m.custom_points.empty()) {
      // Puts the model's value back into the output's units: with S = 1000 it becomes
      // "(1000*sum(...))".
      std::string value = "sum(j$screened(j),crxij(i2,j)*beta(j))";
      if (m.S != 1) value = "(" + list_real_text(m.S) + "*" + value + ")";
      for (std::size_t q = 0; q < m.custom_rows.size(); ++q) {
        const int c = m.custom_rows[q];
        const WholeRows* h = whole.empty() ? nullptr : &whole[q];
        const std::string name = n(c);
        std::vector<std::pair<std::string, std::string>> names;
        // The output's label is replaced by the model's value, and each input's label by that
        // point's value of the input, so the user's constraint reads per point.
        names.emplace_back(trim_right(s.zlabels_lc(k)), value);
        for (int d = 1; d <= s.ninputs; ++d) names.emplace_back(trim_right(s.xlabels_lc(d)), "crxdata(i2,'" + n(d) + "')");
        // The constraint as written applies to the points in i2cust when the output is not
        // integer, and only to the raw points when it is.
        if (!h || !h->raw.empty()) {
          w.list("equations c" + name + "(i2);");
          w.list("c" + name + "(i2)$(" + (h ? "i2c" + name + "raw" : std::string("i2cust")) + "(i2)) ..  " +
                 trim_blanks(replace_tokens(gams_spelling(s.customcon(c)), names)) + "=L= 0;");
        }
        if (h && !h->up.empty()) {
          w.list("equations c" + name + "up(i2);");
          w.list("c" + name + "up(i2)$(i2c" + name + "up(i2)) ..  " + value + " =L= cru" + name + "(i2);");
        }
        if (h && !h->low.empty()) {
          w.list("equations c" + name + "lo(i2);");
          w.list("c" + name + "lo(i2)$(i2c" + name + "lo(i2)) ..  " + value + " =G= crl" + name + "(i2);");
        }
      }
    }
    // The scaled model must reach zmin at each point in the lower set and stay at or below zmax at
    // each point in the upper set.
    if (!m.lower_points.empty())
      w.list("conreglo(i2)$(i2lo(i2)).. sum(j$screened(j),crxij(i2,j)*beta(j)) =G= zmin;");
    if (!m.upper_points.empty())
      w.list("conregup(i2)$(i2up(i2)).. sum(j$screened(j),crxij(i2,j)*beta(j)) =L= zmax;");
  }
  if (linear) w.list("equations erra(i), errb(i);");
  if (m.mad) w.list("equations erra1, erra2, errb1, errb2;");
  // Exactly `m.terms` screened bases are chosen.
  w.list(FreeLine().text("eq1 .. sum(j $(screened(j)), y(j)) =e= ").integer(m.terms).text(" ;"));
  // With bound 5, y = 1 allows beta in [-5, 5] and y = 0 forces beta to 0, so an unchosen basis
  // adds nothing.
  w.list("eq2(j) $(screened(j)) .. betalo(j)*y(j) =l= beta(j);");
  w.list("eq3(j) $(screened(j)) .. beta(j) =l= betaup(j)*y(j);");

  // Objective: the error measure, or the largest deviation.
  w.list("obj .. sseplus =e= ");
  if (m.mad) {
    w.list(" mad ");
    w.list(" ; ");
    // mad bounds the deviation in both directions: as a percentage of |z| where |z| > 1e-3, as an
    // absolute value elsewhere.
    w.list("erra1(i) $(dismiss(i) < 0.5 and abs(z(i)) > 1e-3) .. (z(i)-sum(j $(screened(j)),xij(i,j)*beta(j)))/abs(z(i)) * 100 =L= mad ;");
    w.list("erra2(i) $(dismiss(i) < 0.5 and abs(z(i)) <= 1e-3) .. z(i)-sum(j $(screened(j)),xij(i,j)*beta(j)) =L= mad ;");
    w.list("errb1(i) $(dismiss(i) < 0.5 and abs(z(i)) > 1e-3) .. (-z(i)+sum(j$(screened(j)),xij(i,j)*beta(j)))/abs(z(i)) *100 =L= mad;");
    w.list("errb2(i) $(dismiss(i) < 0.5 and abs(z(i)) <= 1e-3) .. -z(i)+sum(j $(screened(j)),xij(i,j)*beta(j)) =L= mad;");
  } else {
    error_lines(w, m);
    w.list(" ;");
  }
  if (linear) {
    w.list("erra(i) $(dismiss(i) < 0.5) ..  z(i)-sum(j $(screened(j)),xij(i,j)*beta(j)) =L= e(i);");
    w.list("errb(i) $(dismiss(i) < 0.5) ..  -z(i)+sum(j $(screened(j)),xij(i,j)*beta(j)) =L= e(i);");
  }
  // The coefficients of the family's bases must add up to 0.
  if (prbf) w.list("pc1 .. sum(prbf, beta(prbf)) =e= 0;");

  if (m.groups) {
    // The number of rules of output k is the distance between its start and the next output's
    // start in `gcon_start`.
    const int rows = s.gcon_start(k + 1) - s.gcon_start(k);
    w.list(FreeLine().text("set g /1*").integer(s.ngroups).text("/;"));
    w.list(FreeLine().text("set m /1*").integer(rows).text("/;"));
    for (const char* line : {"alias (g, gp);", "parameters grpbas(g,j), grpgrp(g,g);", "grpbas(g,j)=0; grpgrp(g,g)=0;",
                             "parameters nmt(m,g), nmtp(m,g);", "parameters atl(m,g), atlp(m,g);",
                             "parameters req(m,g), reqp(m,g);", "parameters xcl(m,g), xclp(m,g);",
                             "nmt(m,g)=0; nmtp(m,g)=0;", "atl(m,g)=0; atlp(m,g)=0;", "req(m,g)=0; reqp(m,g)=0;",
                             "xcl(m,g)=0; xclp(m,g)=0;"})
      w.list(line);
    // Only the 1 entries are written; the rest keep the zeroes set just above.
    for (int g = 1; g <= s.ngroups; ++g)
      for (int j = 1; j <= s.nbas; ++j)
        if (s.grpbas(g, j)) w.list("grpbas" + q(g, j) + " = 1;");
    for (int g = 1; g <= s.ngroups; ++g)
      for (int h = 1; h <= s.ngroups; ++h)
        if (s.grpgrp(g, h)) w.list("grpgrp" + q(g, h) + " = 1;");
    w.list("binary variables yg(g);");
    for (const int g : m.start_groups) w.list("yg.l('" + n(g) + "') = 1;");
    for (const char* line : {"equations eqnmt, eqatl, eqreq, eqxcl;", "equations selgrp1, selgrp2, selgrp3;",
                             "selgrp1(g) .. yg(g) =L= sum(j $ grpbas(g,j), y(j)) + sum(gp $ grpgrp(g,gp), yg(gp)) ;",
                             "selgrp2(g,j) $ grpbas(g,j) ..y(j) =L= yg(g);", "selgrp3(g,gp) $ grpgrp(g,gp) ..yg(gp) =L= yg(g);"})
      w.list(line);
    // `r.type` indexes this table, so it must lie in 0..4. Types 1 to 4 select the nmt, atl, req
    // and xcl flags and parameters.
    static const char* const kinds[] = {"", "nmt", "atl", "req", "xcl"};
    for (const auto& r : m.rules) {
      const std::string kind = kinds[r.type];
      w.list(kind + q(r.m, r.group) + " = 1;");
      w.list(FreeLine().text(kind + "p" + q(r.m, r.group) + " = ").integer(r.par).text(";"));
    }
    // A group counts its chosen bases and chosen subgroups. nmt caps that count at the parameter
    // and atl requires at least it. req makes group g need the group numbered by the parameter,
    // and xcl forbids g together with that group.
    for (const char* line :
         {"eqnmt(m,g) $ nmt(m,g) ..sum(j $ grpbas(g, j), y(j)) + sum(gp $ grpgrp(g, gp), yg(gp)) =L= nmtp(m,g); ",
          "eqatl(m,g) $ atl(m,g) ..sum(j $ grpbas(g, j), y(j)) + sum(gp $ grpgrp(g, gp), yg(gp)) =G= atlp(m,g); ",
          "eqreq(m,g) $ req(m,g) ..yg(g) =L= sum(gp $ (ord(gp) eq reqp(m,g)), yg(gp)); ",
          "eqxcl(m,g) $ xcl(m,g) ..sum(gp $ (ord(gp) eq xclp(m,g)), yg(gp)) =L= 1-yg(g); "})
      w.list(line);
  }

  w.list("model ssemip /all/;");
  // A cutoff the clamp of written numbers would lower (an error sum above 1e30, an output of
  // magnitude 1e15 or so) is left out: the clamped one would cut off every subset, the best too.
  if (m.has_cutoff && trv_clamp_huge(m.cutoff) == m.cutoff) w.value("ssemip.cutoff =", m.cutoff);
  if (m.fixed_gaps) {
    w.list("option optca = 1e-6 ;");
    w.list("option optcr = 1e-6 ;");
  } else {
    w.list(FreeLine().text("option optca = ").real(m.epsa).text(" ;"));
    w.list(FreeLine().text("option optcr = ").real(m.epsr).text(" ;"));
  }
  w.list("option limrow=0 ;");
  w.list("option limcol=0 ;");
  w.list("option solprint=off ;");
  w.list(FreeLine().text("option reslim =").real(m.maxtime).text(" ;"));
  const std::string solver(trim_right(s.gamssolver));
  if (solver == "perno") {
    w.plain("$onecho > perno.opt");
    if (s.firstfeas) w.list("firstfeas 1");
    if (s.dive || s.shortcut) w.list("secret maxiphdives: -1");
    if (s.shortcut || s.deltaterm) {
      w.list("deltaTerm 1");
      w.list("deltaT 5");
      w.list("deltaA 0.1");
      w.list("deltaR 0.1");
    }
    w.list("AbsIntFeasTol 1e-12");
    w.list("RelIntFeasTol 0");
    w.plain("$offecho");
    w.plain("ssemip.optfile = 1;");
  } else if (solver == "cplex") {
    w.plain("$onecho > cplex.opt");
    w.list("OptimalityTarget=3");
    w.plain("$offecho");
    w.plain("ssemip.optfile = 1;");
  }
  // The linear and largest-deviation objectives are linear, so a MIP is solved. The squared
  // measures need the quadratic form.
  if (linear || m.mad) {
    w.list("option mip=" + solver + " ;");
    w.list("solve ssemip minimizing sseplus using mip;");
  } else {
    w.list("option miqcp=" + solver + " ;");
    w.list("solve ssemip minimizing sseplus using miqcp;");
  }
  // The put file holds the status, then sseplus, then one line "y beta" per basis 1..nbas, the
  // order read back in `trvsolvemipgms`.
  for (const char* line : {"file res;", "put res;", "res.pc=4;", "put ssemip.modelstat:3:0 / ;", "put sseplus.l / ;",
                           "loop(j,", "put y.l(j):1:0, beta.l(j) /;", ");", "putclose res;"})
    w.list(line);
  return w.ok();
}

// Results go through `miperr`. It is 0 with a solution taken or with nothing run, 1 when the
// solver proved there is no subset, 2 on a write or read error and 3 on any other status without a
// solution. `ferr_mip` is -1 before the put file is read, 1 on a read failure and 0 once the
// status was read.
void trvsolvemipgms(Store& s, int it, int k, double bound, double best, int& miperr) {
  const bool debug = s.debug && s.listing_open;
  if (debug) subset_entry_block(s, k, "trvsolvemipgms", false);
  miperr = 0;
  if (trv_time_exceeded(s)) return;

  double sseplus = 0;
  bool have_sse = false;
  s.ferr_mip = -1;
  // Each return goes through `finish`, so the debug exit block is written on every path.
  auto finish = [&] {
    if (debug) subset_exit_block(s, "trvsolvemipgms", it, k, have_sse ? &sseplus : nullptr, miperr);
  };

  delete_gams_file(s, gams_put_file);
  SubsetModel m;
  if (!subset_model_setup(s, it, k, bound, best, m)) return finish();
  // Without a screened basis the answer is the empty model; there is nothing to ask.
  if (m.J.empty()) return finish();
  if (!write_exchange_file(s, surrogate_file, [&](std::ofstream& out) { return write_subset_gms(s, m, out); })) {
    miperr = 2;
    return finish();
  }
  if (s.debug) {
    s.imodel_mip += 1;
    if (!copy_exchange_file(s, surrogate_file, "surrogate" + int_text(s.imodel_mip) + ".gms")) {
      fail(s, 74, 41);
      return finish();
    }
  }
  double seconds = 0;
  int code = 0;
  {
    // The notice exists only while the GAMS run lasts.
    const SlowRunNotice notice(s, subset_run_text(s, k, m.terms));
    code = run_gams(s, "surrogate", std::string(trim_right(s.gamsopts1)), seconds);
  }
  // Time, run count and the output's totals change only when GAMS actually ran.
  if (code != -2) {
    add_wall_time(s, seconds, &s.trv_time_mip_gms);
    if (k <= s.miptime.extent()) s.miptime(k) += seconds;
    if (k <= s.nummips.extent()) s.nummips(k) += 1;
    s.trv_nmip += 1;
  }
  if (child_ended_at_time_limit(s, code)) return finish();
  if (s.debug) {
    if (const int which = copy_gams_listing(s, "surrogate", s.imodel_mip); which != 0) {
      fail(s, 74, which == 1 ? 42 : 43);
      return finish();
    }
  }
  std::error_code ec;
  // A non-zero exit code is tolerated when the put file exists, and its status then decides.
  if (code != 0 && !std::filesystem::is_regular_file(work_file(s, gams_put_file), ec)) {
    fail(s, 33, 44);
    return finish();
  }

  ResultReader r;
  std::string value;
  int status = 0;
  // A put file that ends before its status or its last basis line is a read failure.
  if (!r.open(s, gams_put_file) || !r.read_first_value(value) || !parse_int(value, status)) {
    s.ferr_mip = 1;
    miperr = 2;
    return finish();
  }
  s.ferr_mip = 0;
  const bool perno_solver = trim_right(s.gamssolver) == "perno";
  // Statuses 4, 10 and 19 count as "no subset". Status 14 counts only with the perno solver under
  // dive or shortcut.
  if (status == 4 || status == 10 || status == 19 || (status == 14 && perno_solver && (s.dive || s.shortcut))) {
    miperr = 1;
    return finish();
  }
  if (!gams_solution_status(status)) {
    // Nothing found within a limit that used up the budget: the run ends at its time limit.
    if (trv_time_exceeded(s)) return finish();
    miperr = 3;
    return finish();
  }
  double objective = 0;
  std::vector<bool> chosen(m.J.size(), false);
  std::vector<double> beta(m.J.size(), 0.0);
  bool ok = r.read_first_value(value) && parse_real(value, objective);
  std::size_t p = 0;
  // Every basis has a record and each must read, but only those of m.J are kept. With J = {2, 5},
  // the record for j = 2 fills position 0 and the one for j = 5 fills position 1.
  for (int j = 1; j <= s.nbas && ok; ++j) {
    std::vector<std::string> items;
    double y = 0, b = 0;
    ok = r.read_record(2, items) && parse_real(items[0], y) && parse_real(items[1], b);
    if (ok && p < m.J.size() && m.J[p] == j) {
      // A basis counts as chosen only when its y level is at least 1.
      chosen[p] = y >= 1.0;
      beta[p] = b;
      ++p;
    }
  }
  if (!ok || !r.close()) {
    s.ferr_mip = 1;
    miperr = 2;
    return finish();
  }
  take_subset_solution(s, m, chosen, beta);
  // Optimal (1) and the solved statuses of a solver without a gap (15-17) are proofs; a local
  // optimum, a feasible or an integer solution (2, 7, 8) are not.
  if (status == 2 || status == 7 || status == 8) warn_unproven_subset(s, k, m.terms);
  sseplus = objective;
  have_sse = true;
  // For these settings the error sum reported is the one `model_sse` computes from the taken
  // solution, not the solver's objective.
  if (s.linearerror || s.modeler == 1 || s.modeler == 2 || s.modeler == 6 || s.modeler == 7) sseplus = model_sse(s, k);
  delete_gams_file(s, gams_put_file);
  finish();
}

}  // namespace trv
