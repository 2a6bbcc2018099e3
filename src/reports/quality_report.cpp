/*
 * Writes the end-of-run quality report from figures that trv_test_metrics leaves in the store.
 * trv_report_metrics puts the error tables of training, pool and test points in the listing first.
 * It then writes an output_block for each output that is not ignored, with a MetricBlock aligning
 * the metric lines sent through trv_message. When the listing is open, each block adds its chosen
 * coefficients and bases, and the prediction and extrapolation sections follow. The column offsets
 * b and t are fixed once from the pool and test-set counts, so every output's block lines up
 * alike.
 */
#include "reports/quality_report.h"

#include <string>

#include "control/messages.h"
#include "control/store.h"
#include "modeling/metrics.h"
#include "reports/listing.h"
#include "util/numfmt.h"
#include "reports/test_metrics.h"

namespace trv {
namespace {

// This is format_fixed(x, 15, 3) with its blanks trimmed, so where the value starts depends only
// on the padding before it.
std::string metric_text(double x) { return trim_blanks(format_fixed(x, 15, 3)); }

// A negative count gives an empty string, so a label longer than its column is followed directly
// by the value.
std::string blanks(int n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

// Lays out the metric lines of one output: main values begin in column 20 + b + t, banked and
// single-test values in column 31 (the blanks after each label are part of the layout).
class MetricBlock {
 public:
  MetricBlock(Store& s, int k, int b, int t) : s_(s), k_(k), main_column_(20 + b + t) {}

  void main(const std::string& label, const std::string& value) {
    // Label and pad together fill main_column_ - 1 characters, so the value starts in column
    // main_column_. For example, with a pool and no test set (b = 11, t = 0) the column is 31 and
    // "R2:" gets 27 blanks.
    const int pad = main_column_ - 1 - static_cast<int>(label.size());
    trv_message(s_, label + blanks(pad) + value);
  }
  void main(const std::string& label, double v) { main(label, metric_text(v)); }
  // A label followed by the given number of blanks and the value.
  void line(const std::string& label, int gap, double v) { trv_message(s_, label + blanks(gap) + metric_text(v)); }
  bool banked() const { return s_.nbank >= 1; }
  // At most one of single_test and per_set holds, so a group prints either one test line or one
  // line per set.
  bool single_test() const { return s_.ntestdata >= 1 && s_.ntestsets == 1; }
  bool per_set() const { return s_.ntestdata >= 1 && s_.ntestsets >= 2; }
  // The lines of every test set: "<name> for test set <s>:", the blanks, the set's value.
  void per_set_lines(const std::string& name, int gap, const Array2<double>& a) {
    for (int set = 1; set <= s_.ntestsets; ++set)
      line(name + " for test set " + int_text(set) + ":", gap, a(set, k_));
  }
  // The usual group: main line, banked line, test line or lines.
  void group(const std::string& name, double main_value, double bank_value, int bank_gap, int test_gap,
             const Array2<double>& test) {
    main(name + ":", main_value);
    if (banked()) line(name + " for banked set:", bank_gap, bank_value);
    if (single_test()) line(name + " for test set:", test_gap, test(1, k_));
    // Per-set lines use a gap of 6 whatever test_gap is.
    if (per_set()) per_set_lines(name, 6, test);
  }

 private:
  Store& s_;
  int k_;
  int main_column_;
};

// Each matrix adds its row i over all its columns, and the line ends only after the last matrix,
// so the list must not be empty.
void point_row(std::ostream& out, int i, std::initializer_list<const Array2<double>*> matrices) {
  out << "  ";
  const auto* last = *(matrices.end() - 1);
  for (const Array2<double>* m : matrices) trv_write_real_row(out, i, *m, m == last);
}

void error_tables(Store& s) {
  std::ostream& out = s.listing;
  const char* const columns = " (for each data point: x, z, zmodel, square error, absolute error):\n";
  out << " Errors on observed data points \n" << columns;
  for (int i = 1; i <= s.ndata; ++i)
    point_row(out, i, {&s.xdata, &s.zdata, &s.zmodel, &s.trv_point_error, &s.trv_point_abserror});
  out << " Maximum absolute errors (%) on observed data points \n  ";
  trv_write_real_vector(out, std::span<const double>(s.mad_data.data(), static_cast<std::size_t>(s.mad_data.extent())),
                        true);
  out << '\n';
  if (s.nbank >= 1) {
    out << " Errors on banked data points \n" << columns;
    for (int i = 1; i <= s.nbank; ++i)
      point_row(out, i, {&s.xbank, &s.zbank, &s.zmodel_bank, &s.trv_bank_error, &s.trv_bank_abserror});
    out << " Maximum absolute errors (%) on banked data points \n  ";
    trv_write_real_vector(out, std::span<const double>(s.mad_bank.data(), static_cast<std::size_t>(s.mad_bank.extent())),
                          true);
    out << '\n';
  }
  if (s.ntestdata >= 1) {
    out << " Errors for test points (for each data point: x, z, zmodel, square error, absolute error):\n";
    // Test rows of all sets lie one after another, so m counts through them across the set loop
    // while p counts within one set.
    int m = 0;
    for (int set = 1; set <= s.ntestsets; ++set) {
      // A section line heads each set only when there are two or more sets.
      if (s.ntestsets >= 2) out << FreeLine().text("-- Test section " + int_text(set)).str() << '\n';
      for (int p = 1; p <= s.ntestdata_set(set); ++p) {
        ++m;
        point_row(out, m, {&s.xtestdata, &s.ztestdata, &s.zmodel_test, &s.trv_test_error, &s.trv_test_abserror});
      }
    }
    out << '\n';
  }
}

void chosen_bases(Store& s, int k) {
  std::ostream& out = s.listing;
  // " None" is appended when the reported model size is below 1.
  out << "\n BETAS and BASES chosen for this output:" << (reported_model_size(s, k) < 1 ? " None" : "") << '\n';
  for (int j = 1; j <= s.nbas; ++j) {
    // Terms outside the reported model, and bases whose text is blank, are left out of the list.
    if (!reported_term(s, k, j)) continue;
    const std::string text = trim_blanks(s.bastext_out(j));
    if (text.empty()) continue;
    out << FreeLine().real(s.best_beta(k, j)).text(" " + text).str() << '\n';
  }
  out << '\n';
}

void output_block(Store& s, int k, int b, int t) {
  const std::string heading = "Quality metrics for output " + trim_blanks(s.zlabels(k));
  trv_message(s, " ");
  trv_message(s, heading);
  // The underline is b characters longer than the heading.
  trv_message(s, std::string(heading.size() + static_cast<std::size_t>(b), '-'));
  // Without a model the block ends after its heading, with no metrics and no bases.
  if (!s.modelfound(k)) {
    trv_message(s, "No model has been found for this output");
    return;
  }
  MetricBlock m(s, k, b, t);
  const int size = reported_model_size(s, k);
  const int nb = s.nbank;
  // When sseolr has no entry for output k, 1e50 is printed.
  m.main("SSE OLR:", s.sseolr.extent() >= k ? s.sseolr(k) : 1e50);
  // The pool value 0 used without a pool is never printed, because group writes the pool line only
  // when banked() holds.
  m.group("SSE", s.sse_data(k), nb ? s.sse_bank(k) : 0, 11, 13, s.sse_test);
  m.group("RMSE", s.rmse_data(k), nb ? s.rmse_bank(k) : 0, 10, 12, s.rmse_test);

  // The adjusted R2 counts the output's converged points when it converged and trv_iteration is
  // not 1; otherwise it counts all ndata points.
  const int n = (s.trv_converged.extent() >= k && s.trv_converged(k) && s.trv_iteration != 1) ? s.ndataconv(k)
                                                                                             : s.ndata;
  m.main("R2:", s.r2_data(k));
  if (m.banked()) m.line("R2 for banked set:", 12, s.r2_bank(k));
  m.main("R2 adjusted:", trv_r2_adjusted(s.r2_data(k), size, n));
  if (m.banked()) m.line("R2 adjusted for banked set:", 3, trv_r2_adjusted(s.r2_bank(k), size, nb));
  // A test set without a value of the output has no R2 to adjust (its figures hold the
  // missing-value marker).
  auto r2_adjusted_test = [&](int set) {
    return test_set_values(s, set, k) > 0 ? trv_r2_adjusted(s.r2_test(set, k), size, s.ntestdata_set(set)) : s.preset;
  };
  if (m.single_test()) {
    m.line("R2 for test set:", 14, s.r2_test(1, k));
    m.line("R2 adjusted for this set:", 5, r2_adjusted_test(1));
  }
  if (m.per_set()) {
    for (int set = 1; set <= s.ntestsets; ++set) {
      m.line("R2 for test set " + int_text(set) + ":", 13, s.r2_test(set, k));
      m.line("R2 adjusted for this set:", 6, r2_adjusted_test(set));
    }
  }
  m.main("Model size:", trim_blanks(format_int(size, 9)));

  struct Criterion {
    const char* name;
    int number, bank_gap, test_gap;
    const Array2<double>* test;
  };
  // number selects the criterion inside model_metric, and bank_gap and test_gap align the pool and
  // single-test lines.
  const Criterion criteria[] = {
      {"BIC", 1, 11, 13, &s.bic_test}, {"Cp", 2, 12, 14, &s.cp_test},     {"AICc", 3, 10, 13, &s.aicc_test},
      {"HQC", 4, 11, 13, &s.hqc_test}, {"MSE", 5, 11, 13, &s.mse_test},   {"SSEp", 6, 10, 12, &s.ssep_test},
      {"RIC", 7, 11, 13, &s.ric_test}, {"MAD", 8, 11, 13, &s.mad_test},
  };
  for (const Criterion& c : criteria) {
    // MAD: the training and pool lines show MADp from the largest error, the test lines the error.
    const double fit = c.number == 8 ? s.mad_data(k) : s.sse_data(k);
    const double fit_bank = nb ? (c.number == 8 ? s.mad_bank(k) : s.sse_bank(k)) : 0;
    m.group(c.name, model_metric(s, fit, size, s.ndata, c.number), model_metric(s, fit_bank, size, nb, c.number),
            c.bank_gap, c.test_gap, *c.test);
  }
  if (s.lassopath) {
    m.main("Lasso metric 1:", s.metric1lasso.extent() >= k ? s.metric1lasso(k) : 0.0);
    m.main("Lasso metric 2:", s.metric2lasso.extent() >= k ? s.metric2lasso(k) : 0.0);
    // A literal "T" or "F" takes the text overload of main, so it is printed as it stands.
    m.main("Lasso success:", s.lassosuccess.extent() >= k && s.lassosuccess(k) ? "T" : "F");
  }
  // The chosen bases go only to the listing, while the metric lines above go through trv_message.
  if (s.listing_open) chosen_bases(s, k);
}

}  // namespace

double trv_r2_adjusted(double r2, int k, int n) {
  // For example, r2 = 0.9, k = 2 and n = 11 give 1 - 10 * 0.1 / 8 = 0.875; n = k + 1 would make
  // the divisor zero, so -1e31 is returned instead.
  if (n == k + 1) return -1e31;
  return 1 - (static_cast<double>(n) - 1) * (1 - r2) / ((static_cast<double>(n) - k) - 1);
}

void trv_report_metrics(Store& s) {
  if (!s.print_to_screen && !s.listing_open) return;
  // b and t move the main column right by 11 when there is a pool, and by 11 or 12 for one or
  // several test sets. A pool with two sets gives column 43.
  const int b = s.nbank >= 1 ? 11 : 0;
  const int t = s.ntestsets >= 2 ? 12 : s.ntestsets == 1 ? 11 : 0;
  // The tables come before the metric blocks and the prediction sections after them, all only when
  // the listing is open.
  if (s.listing_open) error_tables(s);
  for (int k = 1; k <= s.noutputs; ++k)
    if (!output_ignored(s, k)) output_block(s, k, b, t);
  if (s.listing_open) {
    trv_report_predictions(s);
    trv_report_extrapolation(s);
  }
}

}  // namespace trv
