// The best-subset model as the optimizer program's input file "surrogate.pno", its run and the
// reading of the chosen bases and coefficients from "res.lst".
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "control/setters.h"
#include "control/store.h"
#include "control/timers.h"
#include "formulations/perno_files.h"
#include "formulations/perno_io.h"
#include "formulations/run_notice.h"
#include "modeling/bounding.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"
#include "modeling/build.h"

namespace trv {
namespace {

// Input file written in the work directory through write_exchange_file; when debugging it is also
// copied as "surrogate<n>.pno".
constexpr const char* surrogate_file = "surrogate.pno";
// An output whose absolute value is at most this is never divided by. Such points take absolute
// rather than relative or percentage errors. For example, z = 0.0005 gives a = 0.0005 <= 1e-3, so
// its deviation rows are of the "2_" kind.
constexpr double small_output = 1e-3;

std::string n(long long v) { return int_text(v); }

// Line writer of the optimizer files: plain lines stand as given, list lines are free-form
// records (one blank, then the items). Lines gather in a buffer that goes to the stream in large
// pieces; ok() writes the rest.
class PnoWriter {
 public:
  // One coefficient name per screened basis, in the order of m.J, so position q here matches q in
  // m.J, m.bound, m.scale and the solution read back.
  PnoWriter(std::ostream& out, const SubsetModel& m) : out_(out) {
    for (const int j : m.J) beta_.push_back("trv_beta_" + n(j));
  }
  void plain(std::string_view text) { add(text); }
  void list(const FreeLine& line) { add(line.view()); }
  void list(const std::string& text) { list(FreeLine().text(text)); }
  // Sends what is buffered and reports the stream state. A failure during an earlier flush sticks
  // on the stream, so the final call still reports it.
  bool ok() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
    return !out_.fail();
  }
  // The name of the coefficient of screened basis q.
  const std::string& beta(std::size_t q) const { return beta_[q]; }

 private:
  void add(std::string_view line) {
    buffer_ += line;
    buffer_ += '\n';
    // Flushes at 65536 buffered characters, which keeps memory bounded when a model has a term
    // line per basis per point. The flush result is read only by the final ok().
    if (buffer_.size() >= (std::size_t(1) << 16)) ok();
  }

  std::ostream& out_;
  std::string buffer_;
  std::vector<std::string> beta_;
};

// The term lines of a sum over the screened bases: `open` + coefficient + `close` + name.
// (One line for each basis at each point of a large file: the items are appended, not joined first.)
template <class Coefficient>
void term_lines(PnoWriter& w, const SubsetModel& m, std::string_view open, std::string_view close,
                const Coefficient& coef) {
  FreeLine line;
  // One FreeLine is cleared and reused for every item, not built anew each time. Each emitted line
  // is `open`, the real from `coef(q)`, `close`, then the name of coefficient q.
  for (std::size_t q = 0; q < m.J.size(); ++q) w.list(line.clear().text(open).real(coef(q)).text(close).text(w.beta(q)));
}

// Names of a list: the first one opens the list with `first`, the others with `rest`.
void name_lines(PnoWriter& w, const std::vector<std::string>& names, const std::string& first,
                const std::string& rest) {
  // Writes one name per line. The first line starts with `first` and every later one with `rest`,
  // giving "   a", " , b", " , c".
  for (std::size_t q = 0; q < names.size(); ++q) w.plain((q == 0 ? first : rest) + names[q]);
}

// Values as the model sees them. x is the basis value at data point V[p] for basis J[q], divided
// by scale[q]; the bounding point rows divide by the same scale. a is the absolute output used to
// pick relative or absolute rows.
struct Quantities {
  const Store& s;
  const SubsetModel& m;
  double x(std::size_t p, std::size_t q) const { return s.xij(m.V[p], m.J[q]) / m.scale[q]; }
  double a(std::size_t p) const { return std::fabs(m.z[p]); }
};

// A basis or group counts as a member only where its grpbas entry is nonzero.
bool in_group(const Store& s, int g, int j) { return s.grpbas(g, j) != 0; }

}  // namespace

// Sections go out in a fixed order: header, options, variable declarations, bounds, equation
// names, equation bodies, objective and start point. Every equation body below is written under
// the same conditions as its name in the declaration list, so both lists hold the same rows.
// Returns the state of the stream after the last flush.
bool write_subset_pno(Store& s, const SubsetModel& m, std::ostream& out) {
  PnoWriter w(out, m);
  const Quantities Q{s, m};
  const int k = m.k;
  const bool linear = m.measure == ErrorMeasure::linear;
  const std::size_t nJ = m.J.size(), nV = m.V.size();
  auto J = [&](std::size_t q) { return n(m.J[q]); };
  auto I = [&](std::size_t p) { return n(m.V[p]); };
  // An integer output's value is its model rounded: its custom constraints hold the model's value
  // at each point within the range that rounds to whole numbers keeping them, where one is found
  // (one row for each finite end); elsewhere the constraint as written.
  struct Whole {
    bool found = false;
    double lo = 0.0, hi = 0.0;
  };
  // Filled only when output k is flagged as an integer, with one entry per pair of custom row and
  // custom point. An end that is not finite gives no row on that side.
  std::map<std::pair<int, int>, Whole> whole;
  if (k <= s.zisint.extent() && s.zisint(k))
    for (const int p : m.custom_points)
      for (const int c : m.custom_rows) {
        Whole& h = whole[{c, p}];
        h.found = whole_number_values(s, c, k, p, h.lo, h.hi);
      }
  // A pair never computed comes back with found false. Such a constraint is then written as given,
  // so outputs that are not integers always take that path.
  auto whole_at = [&](int c, int p) {
    const auto it = whole.find({c, p});
    return it == whole.end() ? Whole{} : it->second;
  };

  // Header.
  w.plain("// file written by TREVO");
  if (s.debug) {
    w.list("// Screened basis functions:");
    for (const int j : m.J)
      w.list(FreeLine().text("//  j = " + format_int(j, 2) + ",  basis: " + std::string(trim_right(s.bastext_f(j)))));
    w.plain("");
  }
  w.plain("");

  // Options.
  w.plain("OPTIONS{");
  if (!s.allowcplex) w.plain("allowcplex: 0;");
  if (!s.print_perno_out) w.plain("prlevel: 0;");
  // A cutoff is passed only when the model carries one; otherwise the solver runs without it.
  if (m.has_cutoff) w.list(FreeLine().text("cutoff: ").real(m.cutoff).text(" ;"));
  // With fixed gaps the tolerances are the constants here, and the model's epsa and epsr are
  // ignored.
  if (m.fixed_gaps) {
    w.plain("epsa: 1e-6 ;");
    w.plain("epsr: 1e-6 ;");
  } else {
    w.list(FreeLine().text("epsa: ").real(m.epsa).text(" ;"));
    w.list(FreeLine().text("epsr: ").real(m.epsr).text(" ;"));
  }
  w.list(FreeLine().text("maxtime: ").real(m.maxtime).text(" ;"));
  if (s.firstfeas) w.plain("firstfeas: 1;");
  if (s.dive || s.shortcut) w.plain("maxiphdives: -1;");
  if (s.deltaterm || s.shortcut) {
    w.plain("deltaTerm: 1;");
    w.plain("deltaT: 5;");
    w.plain("deltaA: 0.1;");
    w.plain("deltaR: 0.1;");
  }
  w.list("AbsIntFeasTol: 1e-12;");
  w.list("RelIntFeasTol: 0;");
  w.plain("}");
  w.plain("");
  // Solver options end here; variable declarations follow.
  w.list(FreeLine());

  // Variables.
  std::vector<std::string> names;
  w.plain("BINARY_VARIABLES ");
  // One binary per screened basis. When groups are on, group indicators trv_yg_g follow in the
  // same list, each prefixed with " , ".
  for (std::size_t q = 0; q < nJ; ++q) names.push_back("trv_y_" + J(q));
  name_lines(w, names, "   ", " , ");
  if (m.groups)
    for (int g = 1; g <= s.ngroups; ++g) w.plain(" , trv_yg_" + n(g));
  w.plain(" ;");
  w.list(FreeLine());
  // Positive variables exist only for the maximum deviation or for absolute errors (one trv_e per
  // point).
  if (m.mad || linear) {
    w.list("POSITIVE_VARIABLES ");
    names.clear();
    if (m.mad) names.push_back("trv_mad");
    if (linear)
      for (std::size_t p = 0; p < nV; ++p) names.push_back("trv_e_" + I(p));
    // With mad, trv_mad is names[0] and is written by hand, so the loop starts at 1 and every
    // error variable follows with " , ".
    if (m.mad) {
      w.plain(" trv_mad");
      for (std::size_t q = 1; q < names.size(); ++q) w.plain(" , " + names[q]);
    } else {
      name_lines(w, names, "   ", " , ");
    }
    w.plain(" ;");
  }
  w.list(FreeLine());
  w.plain("VARIABLES ");
  names.clear();
  for (std::size_t q = 0; q < nJ; ++q) names.push_back("trv_beta_" + J(q));
  name_lines(w, names, "   ", " , ");
  w.plain(" ;");
  w.list(FreeLine());

  // Bounds.
  w.plain("LOWER_BOUNDS{");
  // Each coefficient gets a box of plus or minus bound[q]; the links trv_eq2 and trv_eq3 narrow it
  // further by the binary.
  for (std::size_t q = 0; q < nJ; ++q)
    w.list(FreeLine().text("   trv_beta_" + J(q) + ": ").real(-m.bound[q]).text(" ;"));
  w.list("}");
  w.list(FreeLine());
  w.plain("UPPER_BOUNDS{");
  for (std::size_t q = 0; q < nJ; ++q)
    w.list(FreeLine().text("   trv_beta_" + J(q) + ": ").real(m.bound[q]).text(" ;"));
  w.plain("}");
  w.plain("");

  // Zero when groups are off, so every group loop below runs no times.
  const int ng = m.groups ? s.ngroups : 0;

  // Declarations.
  w.plain("EQUATIONS ");
  w.plain(" trv_eq1");
  for (std::size_t q = 0; q < nJ; ++q) {
    w.plain(" , trv_eq2_" + J(q));
    w.plain(" , trv_eq3_" + J(q));
  }
  if (!m.prbf.empty()) w.plain(" , trv_pc1");
  if (linear)
    for (std::size_t p = 0; p < nV; ++p) {
      w.plain(", trv_erra_" + I(p));
      w.plain(", trv_errb_" + I(p));
    }
  if (m.mad)
    for (std::size_t p = 0; p < nV; ++p) {
      // The same test decides between the kinds here and in the bodies, so each declared name has
      // exactly one body.
      const char* kind = Q.a(p) <= small_output ? "2_" : "1_";
      w.plain(std::string(", trv_erra") + kind + I(p));
      w.plain(std::string(", trv_errb") + kind + I(p));
    }
  for (int g = 1; g <= ng; ++g) w.plain(", trv_selgrp1_" + n(g));
  for (int g = 1; g <= ng; ++g)
    for (const int j : m.J)
      if (in_group(s, g, j)) w.plain(", trv_selgrp2_" + n(g) + "_" + n(j));
  for (int g = 1; g <= ng; ++g)
    for (int h = 1; h <= ng; ++h)
      if (s.grpgrp(g, h)) w.plain(", trv_selgrp3_" + n(g) + "_" + n(h));
  // Slot 0 is empty so that a rule type from 1 to 4 indexes its name directly. Rules are emitted
  // type by type in both the declaration and body loops.
  static const char* const rule_names[] = {"", "eqnmt", "eqatl", "eqreq", "eqxcl"};
  for (int type = 1; type <= 4; ++type)
    for (const auto& r : m.rules)
      if (r.type == type) w.plain(", trv_" + std::string(rule_names[type]) + "_" + n(r.m) + "_" + n(r.group));
  {
    // The bounding data of output k sits at k - 1 in crset. It is looked at only when the model
    // has some bounding point.
    const CRELEM* cr = m.lower_points.empty() && m.upper_points.empty() && m.custom_points.empty()
                           ? nullptr
                           : &s.crset[static_cast<std::size_t>(k) - 1];
    if (cr) {
      for (int p = 1; p <= cr->crndata; ++p) {
        const int t = cr->crtype(p);
        if (crtype_lower(t)) w.plain(", trv_conreglo_" + n(p));
        if (crtype_upper(t)) w.plain(", trv_conregup_" + n(p));
        if (crtype_custom_point(t))
          for (const int c : m.custom_rows) {
            const Whole h = whole_at(c, p);
            // trv_crc is declared for a constraint written as given or for a finite upper end, and
            // trv_crclo for a finite lower end. This mirrors the body loop further down.
            if (!h.found || std::isfinite(h.hi)) w.plain(", trv_crc_" + n(c) + "_" + n(p));
            if (h.found && std::isfinite(h.lo)) w.plain(", trv_crclo_" + n(c) + "_" + n(p));
          }
      }
    }
  }
  w.plain(" ;");
  w.plain("");

  // Cardinality.
  w.plain("trv_eq1: ");
  for (std::size_t q = 0; q < nJ; ++q) w.plain((q == 0 ? "   trv_y_" : " + trv_y_") + J(q));
  // Exactly m.terms binaries are 1, so the subset has exactly that many bases.
  w.list(FreeLine().text(" == ").integer(m.terms).text(" ;"));
  // Coefficient links.
  for (std::size_t q = 0; q < nJ; ++q) {
    // Together these give -bound*y <= beta <= bound*y. With y = 0 the coefficient is forced to 0;
    // with y = 1 and bound 10 it may lie anywhere in [-10, 10].
    w.list(FreeLine()
               .text("trv_eq2_" + J(q) + ": (")
               .real(-m.bound[q])
               .text(") * trv_y_" + J(q) + " - trv_beta_" + J(q) + " <= 0 ;"));
    w.list(FreeLine()
               .text("trv_eq3_" + J(q) + ": ")
               .text(" trv_beta_" + J(q) + " - ( ")
               .real(m.bound[q])
               .text(") * trv_y_" + J(q) + " <= 0 ;"));
  }
  // The coefficients of the power radial-basis family sum to zero.
  if (!m.prbf.empty()) {
    // Only the bases listed in m.prbf appear; the row is declared above as trv_pc1 under the same
    // test.
    w.plain("trv_pc1: ");
    for (const int j : m.prbf) w.plain(" + trv_beta_" + n(j));
    w.plain(" == 0;");
  }
  // Absolute errors. The error variables are defined by these links and the objective alone.
  if (linear)
    for (std::size_t p = 0; p < nV; ++p) {
      // The pair gives e_p >= z - pred and e_p >= pred - z, so at the optimum e_p = |z - pred|.
      // Minimizing their sum gives the sum of absolute errors.
      w.list(FreeLine().text("trv_erra_" + I(p) + ": ").real(m.z[p]).text(" - ("));
      term_lines(w, m, " + ", " * ", [&](std::size_t q) { return Q.x(p, q); });
      w.plain(" ) <= trv_e_" + I(p) + " ;");
      w.list(FreeLine().text("trv_errb_" + I(p) + ": ").real(-m.z[p]).text(" + ("));
      term_lines(w, m, " + ", " * ", [&](std::size_t q) { return Q.x(p, q); });
      w.plain(" ) <= trv_e_" + I(p) + " ;");
    }
  // Maximum deviation.
  if (m.mad)
    for (std::size_t p = 0; p < nV; ++p) {
      auto terms = [&] { term_lines(w, m, " + (", ") * ", [&](std::size_t q) { return Q.x(p, q); }); };
      // Percentage deviation: for z = 4 and pred = 3.8, (4 - 3.8)/4*100 = 5, so trv_mad must be at
      // least 5. Near-zero outputs bound the plain absolute deviation instead.
      if (Q.a(p) > small_output) {
        w.list(FreeLine().text("trv_erra1_" + I(p) + ": ( ").real(m.z[p]).text(" - ("));
        terms();
        w.list(FreeLine().text(") ) /").real(Q.a(p)).text("* 100 <= trv_mad ;"));
        w.list(FreeLine().text("trv_errb1_" + I(p) + ": ( ").real(-m.z[p]));
        terms();
        w.list(FreeLine().text(") /").real(Q.a(p)).text("* 100 <= trv_mad;"));
      } else {
        w.list(FreeLine().text("trv_erra2_" + I(p) + ": ").real(m.z[p]).text(" - ("));
        terms();
        w.plain(" ) <= trv_mad ;");
        w.list(FreeLine().text("trv_errb2_" + I(p) + ": ").real(-m.z[p]));
        terms();
        w.plain(" <= trv_mad;");
      }
    }

  // The error of point p as squared or relative terms: the value v and divisor d.
  auto squared_term = [&](std::size_t p, bool first, const char* lead_first, const char* lead_rest,
                          const char* after_value) {
    // For a relative measure and |z| above small_output, v = 1 and d = z, so the term is (1 -
    // pred/z)^2; for z = 2 and pred = 1.5 that is 0.0625. Otherwise it is (z - pred)^2.
    double v = m.z[p], d = 1;
    if (m.measure == ErrorMeasure::relative && Q.a(p) > small_output) {
      v = 1;
      d = m.z[p];
    }
    w.list(FreeLine().text(first ? lead_first : lead_rest).real(v).text(after_value));
    term_lines(w, m, " + (", ") * ", [&](std::size_t q) { return Q.x(p, q) / d; });
    w.list(" ) ) ^2");
  };

  // Group selection and group rules.
  for (int g = 1; g <= ng; ++g) {
    // A group may be selected only when one of its member bases or linked groups is selected,
    // since yg_g minus their sum must stay at or below 0.
    w.plain("trv_selgrp1_" + n(g) + ": trv_yg_" + n(g));
    for (const int j : m.J)
      if (in_group(s, g, j)) w.plain(" -  trv_y_" + n(j));
    for (int h = 1; h <= ng; ++h)
      if (s.grpgrp(g, h)) w.plain(" -  trv_yg_" + n(h));
    w.plain(" <= 0 ;");
  }
  for (int g = 1; g <= ng; ++g)
    for (const int j : m.J)
      if (in_group(s, g, j)) w.plain("trv_selgrp2_" + n(g) + "_" + n(j) + ": trv_y_" + n(j) + "- trv_yg_" + n(g) + " <= 0 ;");
  for (int g = 1; g <= ng; ++g)
    for (int h = 1; h <= ng; ++h)
      if (s.grpgrp(g, h)) w.plain("trv_selgrp3_" + n(g) + "_" + n(h) + ": trv_yg_" + n(h) + "- trv_yg_" + n(g) + " <= 0 ;");
  for (int type = 1; type <= 4; ++type)
    for (const auto& r : m.rules) {
      if (r.type != type) continue;
      const std::string name = "trv_" + std::string(rule_names[type]) + "_" + n(r.m) + "_" + n(r.group);
      if (type <= 2) {
        w.plain(name + ": ");
        // Without a counted term the row would have an empty left side, so " 0" is written for it.
        bool counted = false;  // a group none of whose members is a candidate here counts 0
        for (const int j : m.J)
          if (in_group(s, r.group, j)) {
            w.plain(" +  trv_y_" + n(j));
            counted = true;
          }
        for (int h = 1; h <= ng; ++h)
          if (s.grpgrp(r.group, h)) {
            w.plain(" +  trv_yg_" + n(h));
            counted = true;
          }
        if (!counted) w.plain(" 0");
        // Type 1 caps the count of selected members at r.par and type 2 requires at least r.par.
        w.list(FreeLine().text(type == 1 ? " <= " : " >= ").integer(r.par).text(" ;"));
      } else {
        w.plain(name + ": trv_yg_" + n(r.group));
        // Type 3 gives yg_group <= yg_par, so the group needs group par. Type 4 gives yg_group +
        // yg_par <= 1, so at most one of the two is selected.
        w.plain((type == 3 ? " -  trv_yg_" : " +  trv_yg_") + n(r.par) + (type == 3 ? " <= 0 ;" : " <= 1 ;"));
      }
    }

  // Bounding points.
  if (!m.lower_points.empty() || !m.upper_points.empty() || !m.custom_points.empty()) {
    // Predictions at lower points must reach zmin(k) and at upper points stay under zmax(k), both
    // divided by m.S like the model's outputs.
    const CRELEM& cr = s.crset[static_cast<std::size_t>(k) - 1];
    auto point_terms = [&](int p) {
      term_lines(w, m, " + (", ") * ", [&](std::size_t q) { return cr.crxij(p, m.J[q]) / m.scale[q]; });
    };
    for (int p = 1; p <= cr.crndata; ++p) {
      const int t = cr.crtype(p);
      if (crtype_lower(t)) {
        w.plain("trv_conreglo_" + n(p) + ":");
        point_terms(p);
        w.list(FreeLine().text(" >= ").real(s.zmin(k) / m.S).text(" ;"));
      }
      if (crtype_upper(t)) {
        w.plain("trv_conregup_" + n(p) + ":");
        point_terms(p);
        w.list(FreeLine().text(" <= ").real(s.zmax(k) / m.S).text(" ;"));
      }
    }
    for (const int p : m.custom_points)
      for (const int c : m.custom_rows) {
        const Whole h = whole_at(c, p);
        if (!h.found) {
          // No whole-number range was found, so the custom relation text is written as given, with
          // its terms named by the trv_beta_ prefix.
          w.plain("trv_crc_" + n(c) + "_" + n(p) + ": " + custom_relation_text(s, m, c, p, "trv_beta_") + "<= 0;");
          continue;
        }
        if (std::isfinite(h.hi)) {
          w.plain("trv_crc_" + n(c) + "_" + n(p) + ":");
          point_terms(p);
          w.list(FreeLine().text(" <= ").real(h.hi / m.S).text(" ;"));
        }
        if (std::isfinite(h.lo)) {
          w.plain("trv_crclo_" + n(c) + "_" + n(p) + ":");
          point_terms(p);
          w.list(FreeLine().text(" >= ").real(h.lo / m.S).text(" ;"));
        }
      }
  }

  // Objective: the error measure, or the largest deviation.
  w.plain("");
  w.plain("OBJ: minimize ");
  // The maximum deviation alone is minimized; its rows above tie it to every point.
  if (m.mad) {
    w.plain(" trv_mad ");
    w.plain(" ; ");
  } else {
    for (std::size_t p = 0; p < nV; ++p) {
      if (linear) w.plain((p == 0 ? "   trv_e_" : " + trv_e_") + I(p));
      else squared_term(p, p == 0, "   ((", " + ((", ") - (");
    }
    w.plain(" ;");
  }

  // Start point: the stored model and the groups it selects. The best criterion value starts
  // the maximum deviation (as its lower bound it would make every better subset score the same).
  const bool mad_start = m.mad && m.warm_start && std::isfinite(m.best) && std::fabs(m.best) < 1e30;
  if (m.groups || m.warm_start) {
    w.list(FreeLine());
    w.plain("STARTING_POINT{");
    // Only groups listed in start_groups are started at 1; other group indicators get no start
    // value.
    if (m.warm_start)
      for (std::size_t q = 0; q < nJ; ++q) {
        w.list(FreeLine().text("trv_beta_" + J(q) + ": ").real(m.start_beta[q]).text(";"));
        w.plain("trv_y_" + J(q) + (m.start_y[q] ? ": 1;" : ": 0;"));
      }
    if (mad_start) w.list(FreeLine().text("trv_mad: ").real(m.best).text(";"));
    for (const int g : m.start_groups) w.plain("trv_yg_" + n(g) + ": 1;");
    w.list("}");
  }
  // Writes whatever is still buffered; the result tells whether the whole file reached the stream.
  return w.ok();
}

namespace {

// Entry and exit blocks need both debug mode and an open listing.
bool debugging(const Store& s) { return s.debug && s.listing_open; }

// Reads the chosen bases and their coefficients, one record per declared variable.
bool read_subset_solution(Store& s, const SubsetModel& m, std::vector<bool>& chosen, std::vector<double>& beta) {
  ResultReader r;
  if (!r.open(s, perno_res) || !r.find_line_starting("The best solution found")) return false;
  r.skip_line();
  r.skip_line();
  const std::size_t nJ = m.J.size();
  chosen.assign(nJ, false);
  beta.assign(nJ, 0.0);
  double v = 0;
  for (std::size_t q = 0; q < nJ; ++q) {
    if (!r.read_variable(v)) return false;
    // A NaN fails the comparison, so it leaves the basis unchosen.
    chosen[q] = v > 0.5;  // a value that is not a number is no choice
  }
  if (m.groups)
    for (int g = 1; g <= s.ngroups; ++g)
      if (!r.read_variable(v)) return false;
  if (m.mad && !r.skip_line()) return false;
  if (m.measure == ErrorMeasure::linear)
    for (std::size_t p = 0; p < m.V.size(); ++p)
      if (!r.skip_line()) return false;
  for (std::size_t q = 0; q < nJ; ++q) {
    if (!r.read_variable(v)) return false;
    beta[q] = v;
  }
  return r.close();
}

}  // namespace

// miperr stays 0 on success, on an empty screen and at the time limit. It is 1 when infeasible, 2
// when a file cannot be written or read, and 3 when the solver failed. Run errors are reported
// through fail().
void trvsolvemippno(Store& s, int it, int k, double bound, double best, int& miperr) {
  const bool debug = debugging(s);
  if (debug) subset_entry_block(s, k, "trvsolvemippno", true);
  miperr = 0;
  // Returns before finish exists, so an exhausted time budget writes no exit block.
  if (trv_time_exceeded(s)) return;

  double sseplus = 0;
  bool have_sse = false;
  auto finish = [&] {
    if (debug) subset_exit_block(s, "trvsolvemippno", it, k, have_sse ? &sseplus : nullptr, miperr);
  };

  // Results are cleared before anything else, so a run that writes none is never read from an
  // earlier one.
  delete_perno_results(s);
  SubsetModel m;
  if (!subset_model_setup(s, it, k, bound, best, m)) return finish();
  // Without a screened basis the answer is the empty model; there is nothing to ask.
  if (m.J.empty()) return finish();

  if (!write_exchange_file(s, surrogate_file, [&](std::ofstream& out) { return write_subset_pno(s, m, out); })) {
    s.ferr_mip = 1;
    miperr = 2;
    return finish();
  }
  if (s.debug) {
    // The counter numbers the debug copies; the entry block shows the number the next model will
    // take.
    s.imodel_mip += 1;
    if (!copy_exchange_file(s, surrogate_file, "surrogate" + int_text(s.imodel_mip) + ".pno")) {
      fail(s, 74, 33);
      return finish();
    }
  }

  double seconds = 0;
  int code = 0;
  {
    // The notice lives only in this scope and is destroyed as soon as run_perno returns.
    const SlowRunNotice notice(s, subset_run_text(s, k, m.terms));
    code = run_perno(s, surrogate_file, &s.trv_time_mip_pno, &seconds);
  }
  // -2 means nothing was run, so neither time nor counts are added. A run that could not start
  // (-1) is still counted.
  if (code != -2) {
    if (k <= s.miptime.extent()) s.miptime(k) += seconds;
    if (k <= s.nummips.extent()) s.nummips(k) += 1;
    s.trv_nmip += 1;
  }
  if (child_ended_at_time_limit(s, code)) return finish();
  if (s.debug) {
    const int failed_copy = copy_perno_results(s, "surrogate", s.imodel_mip);
    if (failed_copy != 0) {
      fail(s, 74, 33 + failed_copy);
      return finish();
    }
  }
  // A nonzero exit is reported as 33/37. Missing "res.lst" or "tim.lst" gives detail 38 or 39.
  if (code != 0) {
    fail(s, 33, 37);
    return finish();
  }
  if (!perno_results_present(s, 33, 38)) return finish();

  TimRecord tim;
  if (!read_tim(s, tim)) {
    s.ferr_mip = 1;
    miperr = 2;
    return finish();
  }
  switch (perno_status_class(tim.status)) {
    case PernoStatus::infeasible:
      miperr = 1;
      return finish();
    case PernoStatus::failed:
      // Nothing found within a limit that used up the budget: the run ends at its time limit.
      if (trv_time_exceeded(s)) return finish();
      miperr = 3;
      return finish();
    case PernoStatus::solution:
      break;
  }
  std::vector<bool> chosen;
  std::vector<double> beta;
  if (!read_subset_solution(s, m, chosen, beta)) {
    s.ferr_mip = 1;
    miperr = 2;
    return finish();
  }
  // Cleared only after a full read, so a failure anywhere above leaves it set.
  s.ferr_mip = 0;
  take_subset_solution(s, m, chosen, beta);
  // Any status other than 0 or 1 still gives a usable solution but raises the warning for k and
  // m.terms.
  if (tim.status != 0 && tim.status != 1) warn_unproven_subset(s, k, m.terms);
  // The error sum is computed only for these settings; otherwise the exit block shows sseplus
  // empty.
  if (s.linearerror || s.modeler == 1 || s.modeler == 2 || s.modeler == 6 || s.modeler == 7) {
    sseplus = model_sse(s, k);
    have_sse = true;
  }
  // Results are deleted after they are taken, so the next run starts with none.
  delete_perno_results(s);
  finish();
}

// Dumps the state before a subset solve to the listing; the caller must make sure the listing is
// open. The active line is printed only when requested.
void subset_entry_block(Store& s, int k, const char* routine, bool active_line) {
  auto& L = s.listing;
  auto line = [&](const FreeLine& f) { L << f.str() << '\n'; };
  line(FreeLine().text(std::string(">>> Entering ") + routine + " with"));
  line(FreeLine().text("    trvstatus = ").integer(s.trvstatus));
  line(FreeLine().text("    ndata     = ").integer(s.ndata));
  line(FreeLine().text("    nbas      = ").integer(s.nbas));
  line(FreeLine().text("    xij       = "));
  for (int i = 1; i <= s.ndata; ++i) {
    FreeLine f;
    for (int j = 1; j <= s.nbas; ++j) f.real(s.xij(i, j));
    line(f);
  }
  FreeLine active, screened, simulated;
  active.text("    active    = ");
  for (int j = 1; j <= s.active.extent(); ++j) active.logical(s.active(j) != 0);
  screened.text("    screened  = ");
  for (int j = 1; j <= s.nbas; ++j) screened.logical(s.screened(j) != 0);
  simulated.text("    simulated = ");
  // Flags are printed column by column: every i for o = 1 first, then o = 2.
  for (int o = 1; o <= s.simulated.extent(2); ++o)
    for (int i = 1; i <= s.simulated.extent(1); ++i) simulated.logical(s.simulated(i, o) != 0);
  if (active_line) line(active);
  line(screened);
  line(simulated);
  line(FreeLine().text("    k         = ").integer(k));
  line(FreeLine().text("    zdata     = "));
  for (int i = 1; i <= s.ndata; ++i) line(FreeLine().real(s.zdata(i, k)));
  // When crset holds no entry for k, np is 0 and only the crxij and crxdata headings are printed.
  const bool have = static_cast<int>(s.crset.size()) >= k;
  const int np = have ? s.crset[static_cast<std::size_t>(k) - 1].crndata : 0;
  line(FreeLine().text("    crxij     = "));
  for (int p = 1; p <= np; ++p) {
    FreeLine f;
    for (int j = 1; j <= s.nbas; ++j) f.real(s.crset[static_cast<std::size_t>(k) - 1].crxij(p, j));
    line(f);
  }
  line(FreeLine().text("    crxdata   = "));
  for (int p = 1; p <= np; ++p) {
    FreeLine f;
    for (int d = 1; d <= s.ninputs; ++d) f.real(s.crset[static_cast<std::size_t>(k) - 1].crxdata(p, d));
    line(f);
  }
  line(FreeLine().text(">>> Building model").integer(s.imodel_mip + 1));
}

// A null sseplus prints the label with no value.
void subset_exit_block(Store& s, const char* routine, int it, int k, const double* sseplus, int miperr) {
  auto line = [&](const FreeLine& f) { s.listing << f.str() << '\n'; };
  line(FreeLine().text(std::string(">>> Exiting ") + routine + " with "));
  line(FreeLine().text("    it        = ").integer(it));
  line(FreeLine().text("    k         = ").integer(k));
  // Without a computed error sum there is nothing to show.
  if (sseplus) line(FreeLine().text("    sseplus   = ").real(*sseplus));
  else line(FreeLine().text("    sseplus   = "));
  line(FreeLine().text("    miperr    = ").integer(miperr));
  line(FreeLine().text("    ferr      = ").integer(s.ferr_mip));
  line(FreeLine().text("    trvstatus = ").integer(s.trvstatus));
  line(FreeLine().text("    imodel    = ").integer(s.imodel_mip));
}

}  // namespace trv
