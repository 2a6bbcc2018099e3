#include "reports/test_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "basis/evaluate.h"
#include "control/messages.h"
#include "control/steps.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/metrics.h"
#include "util/numfmt.h"
#include "util/text.h"

namespace trv {
namespace {

constexpr double percent = 100;
// A total sum of squares this small, of values that are all equal (to nine digits), is replaced
// by 1, so R2 becomes 1 - SSE. Values that differ keep their own sum however small it is: an
// output of magnitude 1e-6 has an R2 of its own, not 1 - SSE.
constexpr double tss_floor = 1e-8;
constexpr double equal_values = 1e-9;

template <class T, int R>
void fill(TrackedArray<T, R>& a, T v) {
  for (T& e : a) e = v;
}

bool missing(const Store& s, double z) { return std::fabs(z - s.preset) <= missing_value_tolerance; }

// Test row r has a value of output j and of its model (test_points marks a model without a
// value there by the marker).
bool point_measured(const Store& s, int r, int j) {
  return !missing(s, s.ztestdata(r, j)) && s.zmodel_test(r, j) != s.preset;
}

// Total sum of squares of the values handed to `add`: about their mean with the constant basis,
// about zero without it; at most 1e-8 becomes 1 when the values are all equal.
class TotalSquares {
 public:
  void add(double z) {
    sum_ += z;
    squares_.push_back(z);
    low_ = std::min(low_, z);
    high_ = std::max(high_, z);
  }
  double value(bool about_mean) const {
    const double S = scaled_sum(about_mean, 0);
    const bool all_equal = !(high_ - low_ > equal_values * std::max(std::fabs(low_), std::fabs(high_)));
    return S <= tss_floor && all_equal ? 1.0 : S;
  }
  // R2 = 1 - sse / S, with `errors` the values less their model values (sse the sum of their
  // squares). Where the sums fall below the normal doubles (values of magnitude 1e-154 and below:
  // the squares lose their digits or become 0) or overflow, the ratio is taken over the values
  // and errors divided by a power of two near the largest value; every other ratio is as before.
  double r2(bool about_mean, double sse, const std::vector<double>& errors) const {
    const double S = value(about_mean);
    const bool representable = S >= std::numeric_limits<double>::min() && std::isfinite(S) && std::isfinite(sse);
    if (representable || squares_.empty()) return 1 - sse / S;
    int exponent = 0;
    std::frexp(std::max(std::fabs(low_), std::fabs(high_)), &exponent);
    double scaled_sse = 0;
    for (const double e : errors) scaled_sse += std::ldexp(e, -exponent) * std::ldexp(e, -exponent);
    return 1 - scaled_sse / scaled_sum(about_mean, exponent);
  }

 private:
  // The sum of squares about the mean (or zero), each value divided by 2 to the power `exponent`.
  double scaled_sum(bool about_mean, int exponent) const {
    const double m = about_mean && !squares_.empty() ? sum_ / static_cast<double>(squares_.size()) : 0.0;
    double S = 0;
    for (const double z : squares_) {
      const double d = std::ldexp(z - m, -exponent);
      S += d * d;
    }
    return S;
  }

  double sum_ = 0;
  double low_ = std::numeric_limits<double>::infinity(), high_ = -std::numeric_limits<double>::infinity();
  std::vector<double> squares_;
};

// The last point row of xdata and zdata is where each sampled test point lands; it is copied
// aside while borrowed and put back on every way out.
class BorrowedRow {
 public:
  explicit BorrowedRow(Store& s) : s_(s), row_(s.trv_point_capacity) {
    for (int i = 1; i <= s_.ninputs; ++i) s_.xsave(i) = s_.xdata(row_, i);
    for (int j = 1; j <= s_.noutputs; ++j) s_.zsave(j) = s_.zdata(row_, j);
  }
  ~BorrowedRow() {
    for (int i = 1; i <= s_.ninputs; ++i) s_.xdata(row_, i) = s_.xsave(i);
    for (int j = 1; j <= s_.noutputs; ++j) s_.zdata(row_, j) = s_.zsave(j);
  }
  BorrowedRow(const BorrowedRow&) = delete;
  BorrowedRow& operator=(const BorrowedRow&) = delete;
  int row() const { return row_; }

 private:
  Store& s_;
  int row_;
};

// Samples the test points of every set through the simulator and lays the sets out: set k's
// given points in their order, then its sampled points, the first drawn last. The draws are kept
// aside until every set is complete, so that an early end leaves the given points and the counts
// as they were. False when sampling ended early.
bool sample_test_points(Store& s) {
  trv_message(s, " ");
  // With the time budget spent only the reserve pool can still give a point (a simulator would
  // be stopped at once, and the sampling ends after the first attempt): without a pool point
  // left, the console says that nothing is sampled rather than announce the sampling.
  if (s.trv_nbank_left <= 0 && trv_time_exceeded(s)) {
    trv_message(s, "Test data are not sampled: the time budget is used up.");
    return false;
  }
  trv_message(s, "Sampling test data");
  const int cap = s.trv_point_capacity;
  if (cap < 1 || s.xdata.extent(1) < cap || s.zdata.extent(1) < cap || s.xsave.extent() < s.ninputs ||
      s.zsave.extent() < s.noutputs || s.ntestdata_set.extent() < s.ntestsets ||
      s.ntestsample_set.extent() < s.ntestsets ||
      s.xtestdata.extent(1) < static_cast<long long>(s.ntestdata) + s.ntestsample ||
      s.ztestdata.extent(1) < static_cast<long long>(s.ntestdata) + s.ntestsample)
    return false;

  // draws[k - 1]: the points drawn for set k, in the order drawn (inputs, then outputs).
  std::vector<std::vector<std::vector<double>>> draws(static_cast<std::size_t>(std::max(s.ntestsets, 0)));
  {
    const BorrowedRow borrowed(s);
    for (int k = s.ntestsets; k >= 1; --k) {
      for (int p = 1; p <= s.ntestsample_set(k); ++p) {
        for (int failed = 0;;) {
          int obtained = 0;
          int first = cap, last = cap;  // copies: the sampler may lower `last`
          run_steps().sample_points(s, s.initializer, first, last, obtained, false);
          if (s.trvstatus != 0 && s.trvstatus != 68 && s.trvstatus != 31) return false;
          if (trv_time_exceeded(s)) return false;
          if (obtained == cap) {
            std::vector<double> point;
            for (int i = 1; i <= s.ninputs; ++i) point.push_back(s.xdata(cap, i));
            for (int j = 1; j <= s.noutputs; ++j) point.push_back(s.zdata(cap, j));
            draws[static_cast<std::size_t>(k - 1)].push_back(std::move(point));
            break;
          }
          // A maxsim of 0 gives up after the first failure rather than retrying until the time runs out.
          if (++failed >= std::max(s.maxsim, 1)) {
            // Without a simulator the points can only come from the reserve pool.
            if (trim_right(s.simulator).empty())
              trv_message(s, "No simulator is given and the reserve pool has no point left for test set " +
                                 int_text(k) + ".");
            s.trvstatus = 124;
            return false;
          }
        }
      }
      trv_message(s, "Sampled " + int_text(s.ntestsample_set(k)) + " points for test set " + int_text(k));
    }
  }
  // From the last set down: its given points move just before its sampled ones (source and
  // target may overlap, the target lying at or after the source), which land first drawn last.
  int free_row = s.ntestdata + s.ntestsample;
  int given_left = s.ntestdata;
  for (int k = s.ntestsets; k >= 1; --k) {
    for (const std::vector<double>& point : draws[static_cast<std::size_t>(k - 1)]) {
      for (int i = 1; i <= s.ninputs; ++i) s.xtestdata(free_row, i) = point[static_cast<std::size_t>(i - 1)];
      for (int j = 1; j <= s.noutputs; ++j)
        s.ztestdata(free_row, j) = point[static_cast<std::size_t>(s.ninputs + j - 1)];
      --free_row;
    }
    const int n = s.ntestdata_set(k);
    for (int r = 0; r < n; ++r) {
      const int from = given_left - r, to = free_row - r;
      for (int i = 1; i <= s.ninputs; ++i) s.xtestdata(to, i) = s.xtestdata(from, i);
      for (int j = 1; j <= s.noutputs; ++j) s.ztestdata(to, j) = s.ztestdata(from, j);
    }
    given_left -= n;
    free_row -= n;
  }
  s.ntestdata += s.ntestsample;
  for (int k = 1; k <= s.ntestsets; ++k) s.ntestdata_set(k) += s.ntestsample_set(k);
  trv_mem_free(s.ntestsample_set);
  trv_mem_free(s.xsave);
  trv_mem_free(s.zsave);
  return true;
}

// Figures start at 0 and per-point entries at `preset`, so that what is not computed in this run
// never shows as data.
void reset_figures(Store& s) {
  for (auto* a : {&s.sse_test, &s.mad_test, &s.r2_test, &s.rmse_test, &s.aicc_test, &s.bic_test, &s.cp_test,
                  &s.mse_test, &s.ric_test, &s.hqc_test, &s.ssep_test})
    fill(*a, 0.0);
  for (auto* a : {&s.r2_bank, &s.rmse_bank, &s.sse_bank, &s.mad_bank, &s.r2_data, &s.rmse_data, &s.sse_data,
                  &s.mad_data})
    fill(*a, 0.0);
  for (auto* a : {&s.zmodel, &s.trv_point_error, &s.trv_point_abserror, &s.zmodel_bank, &s.trv_bank_error,
                  &s.trv_bank_abserror})
    fill(*a, s.preset);
}

// A point's model value, squared and reported errors, and the output's largest error so far.
void judge_point(double z, double v, double& model, double& sq, double& abs_err, double& mad) {
  model = v;
  sq = trv_sq_error(z, v);
  abs_err = point_abs_error(z, v);
  mad = std::max(mad, abs_err);
}

void training_points(Store& s) {
  for (int i = 1; i <= s.ndata; ++i) {
    for (int j = 1; j <= s.noutputs; ++j) {
      if (output_ignored(s, j) || !s.simulated(i, j)) continue;
      judge_point(s.zdata(i, j), trv_model_value(s, i, j, s.xij), s.zmodel(i, j), s.trv_point_error(i, j),
                  s.trv_point_abserror(i, j), s.mad_data(j));
    }
  }
}

// Every pool point counts, handed out during the run or not.
void bank_points(Store& s) {
  for (int b = 1; b <= s.nbank; ++b) {
    fill(s.xijbank, s.preset);
    trv_eval_bases(s, s.xbank, s.xijbank, b, false, true);
    for (int j = 1; j <= s.noutputs; ++j) {
      if (output_ignored(s, j)) continue;
      judge_point(s.zbank(b, j), trv_model_value(s, 1, j, s.xijbank, true), s.zmodel_bank(b, j),
                  s.trv_bank_error(b, j), s.trv_bank_abserror(b, j), s.mad_bank(j));
    }
  }
}

void test_points(Store& s) {
  for (int r = 1; r <= s.ntestdata; ++r) {
    fill(s.xijtest, s.preset);
    trv_eval_bases(s, s.xtestdata, s.xijtest, r, false, true);
    for (int j = 1; j <= s.noutputs; ++j) {
      if (output_ignored(s, j)) {
        s.zmodel_test(r, j) = s.trv_test_abserror(r, j) = s.trv_test_error(r, j) = s.preset;
        continue;
      }
      // A point where the model has no value adds no error, as one without an observed value.
      const bool valued = !model_lacks_value(s, j, s.xijtest, 1);
      const double v = valued ? trv_model_value(s, 1, j, s.xijtest, true) : s.preset, z = s.ztestdata(r, j);
      s.zmodel_test(r, j) = v;
      const bool have = valued && !missing(s, z);
      s.trv_test_abserror(r, j) = have ? z - v : 0.0;
      s.trv_test_error(r, j) = have ? (z - v) * (z - v) : 0.0;
    }
  }
}

void output_figures(Store& s, int j) {
  const bool about_mean = s.constant == 1;
  TotalSquares S, Sb, St;
  double sse = 0;
  std::vector<double> errors;
  for (int i = 1; i <= s.ndata; ++i) {
    if (!s.simulated(i, j)) continue;
    S.add(s.zdata(i, j));
    sse += s.trv_point_error(i, j);
    errors.push_back(s.zdata(i, j) - s.zmodel(i, j));
  }
  s.sse_data(j) = sse;
  s.r2_data(j) = S.r2(about_mean, sse, errors);
  s.rmse_data(j) = s.ndata > 0 ? std::sqrt(sse / s.ndata) : 0.0;

  if (s.nbank > 0) {
    double sseb = 0;
    errors.clear();
    for (int b = 1; b <= s.nbank; ++b) {
      Sb.add(s.zbank(b, j));
      sseb += s.trv_bank_error(b, j);
      errors.push_back(s.zbank(b, j) - s.zmodel_bank(b, j));
    }
    s.sse_bank(j) = sseb;
    s.r2_bank(j) = Sb.r2(about_mean, sseb, errors);
    s.rmse_bank(j) = std::sqrt(sseb / s.nbank);
  }

  for (int r = 1; r <= s.ntestdata; ++r)
    if (point_measured(s, r, j)) St.add(s.ztestdata(r, j));
  static constexpr int kCriteria[] = {1, 2, 3, 4, 5, 6, 7};
  Array2<double>* const criteria[] = {&s.bic_test, &s.cp_test, &s.aicc_test, &s.hqc_test,
                                      &s.mse_test, &s.ssep_test, &s.ric_test};
  int row = 0;
  for (int k = 1; k <= s.ntestsets; ++k) {
    const int n = s.ntestdata_set(k);
    double ssek = 0, madk = 0;
    errors.clear();
    for (int r = row + 1; r <= row + n; ++r) {
      ssek += s.trv_test_error(r, j);
      if (point_measured(s, r, j)) errors.push_back(s.ztestdata(r, j) - s.zmodel_test(r, j));
      const double e = s.trv_test_abserror(r, j), z = s.ztestdata(r, j);
      madk = std::max(madk, std::fabs(z) > relative_error_threshold ? std::fabs(e) / std::fabs(z) * percent
                                                                     : std::fabs(e));
    }
    row += std::max(n, 0);
    // A set without a value of the output (its sampling cut short by the time budget or a failing
    // simulator with no point given, or every value missing) has no figures: the missing-value
    // marker, not the SSE 0 and R2 1 of a perfect fit.
    const bool measured = test_set_values(s, k, j) > 0;
    s.sse_test(k, j) = measured ? ssek : s.preset;
    s.mad_test(k, j) = measured ? madk : s.preset;
    s.r2_test(k, j) = measured ? St.r2(about_mean, ssek, errors) : s.preset;
    s.rmse_test(k, j) = measured ? std::sqrt(ssek / n) : s.preset;
    for (int c = 0; c < 7; ++c)
      (*criteria[c])(k, j) = measured ? model_metric(s, ssek, reported_model_size(s, j), n, kCriteria[c]) : s.preset;
  }
}

}  // namespace

int test_set_values(const Store& s, int k, int j) {
  int first = 0;
  for (int set = 1; set < k; ++set) first += std::max(s.ntestdata_set(set), 0);
  int values = 0;
  for (int r = first + 1; r <= first + s.ntestdata_set(k); ++r) values += point_measured(s, r, j);
  return values;
}

bool model_lacks_value(const Store& s, int k, const Array2<double>& values, int row) {
  const int nb = std::min({s.nbas, s.best_choice.extent(2), values.extent(2)});
  for (int b = 1; b <= nb; ++b)
    if (reported_term(s, k, b) && values(row, b) == s.preset) return true;
  return false;
}

bool output_ignored(const Store& s, int k) { return k <= s.ignore.extent() && s.ignore(k) != 0; }

double trv_sq_error(double a, double b) { return (a - b) * (a - b); }
double trv_abs_error(double a, double b) { return std::fabs(a - b); }

double point_abs_error(double z, double v) {
  return std::fabs(z) > relative_error_threshold ? std::fabs((z - v) / z) * percent : trv_abs_error(z, v);
}

void trv_test_metrics(Store& s) {
  reset_figures(s);
  bool any_model = false;
  for (int j = 1; j <= std::min(s.noutputs, s.modelfound.extent()); ++j) any_model = any_model || s.modelfound(j);
  if (!any_model) {
    fill(s.modelsize, 0);
    return;
  }
  // Test sampling that ends early (time budget, failing simulator) leaves the given test points
  // as they were: the figures are still those of the training, pool and given test points.
  if (s.ntestsample > 0) sample_test_points(s);

  trv_message(s, " ");
  trv_message(s, "Calculating quality metrics");
  training_points(s);
  bank_points(s);
  test_points(s);
  for (int j = 1; j <= s.noutputs; ++j)
    if (!output_ignored(s, j)) output_figures(s, j);
}

}  // namespace trv
