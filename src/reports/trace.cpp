/*
 * Writes the trace file's header and its data records, one comma-separated line per traced output
 * and data set. trv_trace_records picks the outputs and sets and builds a TraceSet for each from
 * the Store's per-output and per-test-set arrays. trv_trace_record then writes the 66 fields in
 * the order of kColumns through Record, which formats each value and hands it to trv_trace_field.
 * Array reads go through `at`, so an index beyond an array's extent yields a fixed default instead
 * of an out-of-range access. The model equation comes last and is written straight to the stream.
 */
#include "reports/trace.h"

#include <cmath>
#include <string>

#include "control/store.h"
#include "modeling/metrics.h"
#include "modeling/model_text.h"
#include "reports/test_metrics.h"
#include "util/numfmt.h"
#include "util/version.h"

namespace trv {
namespace {

// Column names in record order. trv_trace_record must write its fields in exactly this order, and
// the static_assert below pins the count that both writers rely on.
constexpr std::string_view kColumns[] = {
    "#filename",    "NINPUTS",      "NOUTPUTS",     "INITIALPOINTS", "OUTPUT",      "SET",
    "INITIALIZER",  "SAMPLER",      "MODELER",      "BUILDER",       "GREEDYBUILD", "BACKSTEPPER",
    "GREEDYBACK",   "REGULARIZER",  "SOLVEMIP",     "SSEOLR",        "SSE",         "RMSE",
    "R2",           "ModelSize",    "BIC",          "RIC",           "Cp",          "AICc",
    "HQC",          "MSE",          "SSEp",         "MADp",          "OLRTime",     "numOLRs",
    "OLRoneCalls",  "OLRoneFails",  "OLRgsiCalls",  "OLRgsiFails",   "OLRdgelCalls", "OLRdgelFails",
    "OLRclrCalls",  "OLRclrFails",  "OLRgmsCalls",  "OLRgmsFails",   "CLRTime",     "numCLRs",
    "MIPTime",      "NumMIPs",      "LassoTime",    "Metric1Lasso",  "Metric2Lasso", "LassoSuccess",
    "LassoRed",     "nBasInitAct",  "nBas",         "SimTime",       "SimData",     "TotData",
    "NdataConv",    "OtherTime",    "NumIters",     "IterConv",      "TimeConv",    "Step0Time",
    "Step1Time",    "Step2Time",    "TotalTime",    "TrevoStatus",   "TrevoVersion", "Model",
};
static_assert(std::size(kColumns) == 66);

// Element k of a per-output array, or `missing` when the array does not reach it.
template <class T>
T at(const Array1<T>& a, int k, T missing) {
  // Indices are 1-based: with an extent of 3, k = 0 or k = 4 gives `missing`.
  return k >= 1 && k <= a.extent() ? a(k) : missing;
}
double at(const Array2<double>& a, int i, int j, double missing) {
  return i >= 1 && i <= a.extent(1) && j >= 1 && j <= a.extent(2) ? a(i, j) : missing;
}

// The record's fields in their number forms; each is trimmed as it is written.
class Record {
 public:
  explicit Record(std::ostream& out) : out_(out) {}
  void text(std::string_view t) { trv_trace_field(out_, t); }
  void i9(long long v) { text(format_int(v, 9)); }
  void f15(double x) { text(fixed(x, 15, 3)); }
  void f20(double x) { text(fixed(x, 20, 8)); }
  void logical(bool v) { text(v ? "T" : "F"); }

 private:
  // An infinity does not fit any field: a run of "*" as wide as the field, as for a value too large.
  static std::string fixed(double x, int w, int d) {
    // Any other value goes to format_fixed, for example 15 wide with 3 decimals for f15.
    return std::isinf(x) ? std::string(static_cast<std::size_t>(w), '*') : format_fixed(x, w, d);
  }

  std::ostream& out_;
};

TraceSet training_set(const Store& s, int j) {
  return {at(s.rmse_data, j, 0.0), at(s.r2_data, j, 0.0), at(s.sse_data, j, 0.0), at(s.mad_data, j, 0.0), s.ndata};
}

// The reserve pool's record counts the training points, as the columns of the other records do.
TraceSet bank_set(const Store& s, int j) {
  return {at(s.rmse_bank, j, 0.0), at(s.r2_bank, j, 0.0), at(s.sse_bank, j, 0.0), at(s.mad_bank, j, 0.0), s.ndata};
}

TraceSet test_set(const Store& s, int k, int j) {
  // The column check comes first, so an output beyond the test values' columns counts as
  // unmeasured without reaching test_set_values.
  const bool measured = s.ztestdata.extent(2) >= j && test_set_values(s, k, j) > 0;
  return {at(s.rmse_test, k, j, 0.0), at(s.r2_test, k, j, 0.0), at(s.sse_test, k, j, 0.0),
          at(s.mad_test, k, j, 0.0), at(s.ntestdata_set, k, 0), measured};
}

}  // namespace

void trv_trace_field(std::ostream& out, std::string_view text) { out << trim_blanks(text) << ", "; }

void trv_trace_last_field(std::ostream& out, std::string_view text) { out << trim_blanks(text) << '\n'; }

std::string trace_header_text() {
  std::string h;
  for (std::string_view c : kColumns) {
    h += c;
    // The comparison is by text. "Model" occurs once, so only the last name goes without a
    // separator.
    if (c != kColumns[65]) h += ", ";
  }
  return h;
}

void trv_trace_header(Store& s) {
  // Same names and order as trace_header_text, but each field is trimmed and the last one ends the
  // line.
  for (int c = 0; c < 65; ++c) trv_trace_field(s.tracefile, kColumns[c]);
  trv_trace_last_field(s.tracefile, kColumns[65]);
}

void trv_trace_records(Store& s, std::string_view fname) {
  for (int j = 1; j <= s.noutputs; ++j) {
    // A flag array shorter than noutputs reads 0 here, so such outputs are traced.
    if (at(s.ignore, j, std::uint8_t{0})) continue;
    trv_trace_record(s, fname, j, 0, training_set(s, j));
    // Set code -1 marks the reserve pool, and its record is written only when the pool holds
    // points.
    if (s.nbank > 0) trv_trace_record(s, fname, j, -1, bank_set(s, j));
    for (int k = 1; k <= s.ntestsets; ++k) trv_trace_record(s, fname, j, k, test_set(s, k, j));
  }
}

void trv_trace_record(Store& s, std::string_view fname, int j, int set, const TraceSet& f) {
  Record r(s.tracefile);
  // Without a model, or for a test set without a value of the output, the figures cannot be
  // computed.
  const bool model = at(s.modelfound, j, std::uint8_t{0}) != 0;
  // When figures is false, the SSE, RMSE and R2 columns and all eight criterion columns hold
  // `preset` instead.
  const bool figures = model && f.measured;
  const int size = reported_model_size(s, j);
  // The criteria take the training point count whatever the set.
  auto criterion = [&](double fit, int modeler) {
    return figures ? model_metric(s, fit, size, s.ndata, modeler) : s.preset;
  };
  auto figure = [&](double x) { return figures ? x : s.preset; };

  r.text(fname);
  r.i9(s.ninputs);
  r.i9(s.noutputs);
  r.i9(s.initialpoints);
  r.i9(j);
  r.i9(set);
  r.i9(s.initializer);
  r.i9(s.sampler);
  r.i9(s.modeler);
  r.i9(s.builder);
  r.logical(s.greedybuilder);
  r.i9(s.backstepper);
  r.logical(s.greedyback);
  r.i9(s.screener);
  r.logical(s.solvemip);
  r.f15(at(s.sseolr, j, s.preset));
  r.f15(figure(f.sse));
  r.f15(figure(f.rmse));
  r.f15(figure(f.r2));
  r.i9(size);
  // The modeler codes are listed so their results land in column order BIC, RIC, Cp, AICc, HQC,
  // MSE, SSEp. MADp follows with code 8, applied to the absolute deviation.
  for (int m : {1, 7, 2, 3, 4, 5, 6}) r.f15(criterion(f.sse, m));
  r.f15(criterion(f.mad, 8));
  r.f20(at(s.olrtime, j, 0.0));
  r.i9(at(s.numolrs, j, std::int64_t{0}));
  r.i9(s.trv_olrone_calls);
  r.i9(s.trv_olrone_fails);
  r.i9(s.trv_olrgsi_calls);
  r.i9(s.trv_olrgsi_fails);
  r.i9(s.trv_olrdgels_calls);
  r.i9(s.trv_olrdgels_fails);
  r.i9(s.trv_olrclr_calls);
  r.i9(s.trv_olrclr_fails);
  // The OLRgms columns count the gms and pno calls together.
  r.i9(s.trv_olrgms_calls + s.trv_olrpno_calls);
  r.i9(s.trv_olrgms_fails + s.trv_olrpno_fails);
  r.f20(at(s.clrtime, j, 0.0));
  r.i9(at(s.numclrs, j, std::int64_t{0}));
  r.f20(at(s.miptime, j, 0.0));
  r.i9(at(s.nummips, j, 0));
  r.f20(s.trv_time_lasso);
  r.f20(at(s.metric1lasso, j, 0.0));
  r.f20(at(s.metric2lasso, j, 0.0));
  r.logical(at(s.lassosuccess, j, std::uint8_t{0}) != 0);
  const int iterconv = at(s.iterconv, j, 0);
  // Mean reduction over the iterations to convergence: a sum of 6.0 over 3 iterations gives 2.0,
  // and no iterations gives 0.
  r.f20(iterconv >= 1 ? at(s.lassored_sum, j, 0.0) / iterconv : 0.0);
  r.i9(s.nbasinitact);
  r.i9(s.nbas);
  r.f20(s.trv_time_sim);
  // Points sampled beyond the initial ones, widened before subtracting: 50 points with 20 initial
  // gives 30.
  r.i9(static_cast<long long>(s.ndata) - s.initialpoints);
  r.i9(f.points);
  r.i9(at(s.ndataconv, j, 0));
  // The PERNO best-subset time and the sampling time stay in this figure.
  r.f20(s.trv_start_time - s.trv_time_mip_gms - s.trv_time_sim - s.trv_time_olr - s.trv_time_clr -
        s.trv_time_lasso);
  r.i9(s.trv_iteration);
  r.i9(iterconv);
  r.f20(at(s.timeconv, j, 0.0));
  r.f20(s.trv_time_step0);
  r.f20(s.trv_time_step1);
  r.f20(s.trv_time_step2);
  r.f20(s.trv_start_time);
  r.i9(s.trvstatus);
  int y1, m1, d1, y, m, d;
  trv_version_date(y1, m1, d1, y, m, d);
  // Each part is formatted and then trimmed, so the version reads as plain dotted numbers without
  // padding.
  r.text(trim_blanks(format_int(y, 9)) + "." + trim_blanks(format_int(m, 9)) + "." + trim_blanks(format_int(d, 9)));
  // The equation ends the record; it begins with a blank.
  s.tracefile << ' ';
  model_equation_text(s, j, s.tracefile, EquationForm::file);
}

}  // namespace trv
