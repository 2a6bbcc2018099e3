// The last two sections of the quality report: the models' values at the user's prediction
// points, and at random points of the extrapolation box that lie outside the input box.
#include <climits>
#include <cmath>
#include <string>

#include "basis/evaluate.h"
#include "util/random.h"
#include "control/store.h"
#include "control/timers.h"
#include "modeling/metrics.h"
#include "reports/listing.h"
#include "util/numfmt.h"
#include "reports/quality_report.h"
#include "reports/test_metrics.h"

namespace trv {
namespace {

// One point predicted in private work rows, so the training arrays stay as they are. The point
// is held in the user's coordinates; the bases see it as the stored points are, scaled when
// `xscaling` is on.
class Predictor {
 public:
  explicit Predictor(Store& s) : s_(s) {
    ok_ = x_.ensure({1, s.ninputs}) == 0 && scaled_.ensure({1, s.ninputs}) == 0 && values_.ensure({1, s.nbas}) == 0 &&
          z_.ensure({1, s.noutputs}) == 0;
  }
  double& input(int j) { return x_(1, j); }

  void predict_and_print() {
    if (!ok_) return;
    for (int j = 1; j <= s_.ninputs; ++j) {
      const bool scale = s_.xscaling && j <= s_.xfactors.extent();
      scaled_(1, j) = scale ? x_(1, j) / s_.xfactors(j) : x_(1, j);
    }
    for (double& v : values_) v = s_.preset;
    trv_eval_bases(s_, scaled_, values_, 1, false);
    for (int k = 1; k <= s_.noutputs; ++k) {
      const bool modelled = !output_ignored(s_, k) && k <= s_.modelfound.extent() && s_.modelfound(k);
      // A model without a value at the point gets the marker, as an output without a model does.
      z_(1, k) = modelled && !model_lacks_value(s_, k, values_, 1) ? trv_model_value(s_, 1, k, values_) : s_.preset;
    }
    s_.listing << "  ";
    trv_write_real_row(s_.listing, 1, x_, false);
    trv_write_real_row(s_.listing, 1, z_, true);
  }

 private:
  Store& s_;
  Array2<double> x_, scaled_, values_, z_;
  bool ok_ = false;
};

// The extrapolation box of input j; a side not given is the input box's (the bounds exist only
// where given or where output bounds asked for them).
double extrap_low(const Store& s, int j) { return j <= s.extrapxmin.extent() ? s.extrapxmin(j) : s.xmin(j); }
double extrap_high(const Store& s, int j) { return j <= s.extrapxmax.extent() ? s.extrapxmax(j) : s.xmax(j); }

// Draws the next point of the extrapolation box into the predictor; true when it lies outside the
// input box (a value on a bound is inside).
bool draw_point(Store& s, Predictor& p) {
  bool outside = false;
  for (int j = 1; j <= s.ninputs; ++j) {
    const double r = rand_mcg(s.seed);
    const double x = extrap_low(s, j) + r * (extrap_high(s, j) - extrap_low(s, j));
    p.input(j) = x;
    outside = outside || x > s.xmax(j) || x < s.xmin(j);
  }
  return outside;
}

// An extrapolation box far wider than the input box draws and prints millions of points (seconds
// of work): the time budget is looked at between blocks of draws. A run that already ended with
// a code keeps it; one that had none ends with code 68.
constexpr int kDrawsBetweenLooks = 4096;
bool out_of_time(Store& s, int drawn) {
  if (drawn == 0 || drawn % kDrawsBetweenLooks != 0) return false;
  return s.trvstatus != 0 ? !(time_left(s) > 0) : trv_time_exceeded(s);
}

std::string cut_short(int drawn, int N, const char* rest) {
  return " Warning: MAXTIME ran out after " + std::to_string(drawn) + " of " + std::to_string(N) +
         " extrapolation points; " + rest + "\n";
}

}  // namespace

void trv_report_predictions(Store& s) {
  if (!s.listing_open || !s.npredata_defined) return;
  s.listing << " Predictions at xpredata\n (for each data point: xpredata, zpredata):\n";
  Predictor p(s);
  for (int i = 1; i <= std::min(s.npredata, s.xpredata.extent(1)); ++i) {
    for (int j = 1; j <= s.ninputs; ++j) p.input(j) = s.xpredata(i, j);
    p.predict_and_print();
  }
  s.listing << '\n';
}

void trv_report_extrapolation(Store& s) {
  if (!s.listing_open || !s.printextrap) return;
  double W = 0, E = 0;
  for (int j = 1; j <= s.ninputs; ++j) {
    W += s.xmax(j) - s.xmin(j);
    E += extrap_high(s, j) - extrap_low(s, j);
  }
  const double q = (static_cast<double>(s.ndata) / W) * E;
  const std::string label = "NUMEXTRAPDATA     =" + std::string(15, ' ');
  // A box without width, or a quotient that is no count of points, draws nothing.
  if (W == 0 || !std::isfinite(q) || q < 0 || std::ceil(q) > INT_MAX) {
    s.listing << label << format_int(0, 10) << '\n';
    s.listing << " Warning: the extrapolation range gives no number of points to draw; none are drawn\n";
    return;
  }
  const int N = static_cast<int>(std::ceil(q));
  Predictor p(s);
  rand_mcg(s.seed, true);
  int m = 0;
  int drawn = 0;
  for (; drawn < N; ++drawn) {
    if (out_of_time(s, drawn)) {
      s.listing << label << format_int(m, 10) << '\n' << cut_short(drawn, N, "none is printed");
      return;
    }
    m += draw_point(s, p);
  }
  s.listing << label << format_int(m, 10) << '\n';
  if (m == 0) return;
  s.listing << " Predictions in extrapolation range\n (for each data point: xextrap, zextrap):\n";
  rand_mcg(s.seed, true);
  for (drawn = 0; drawn < N; ++drawn) {
    if (out_of_time(s, drawn)) {
      s.listing << cut_short(drawn, N, "the points after them are not printed");
      break;
    }
    if (draw_point(s, p)) p.predict_and_print();
  }
  s.listing << '\n';
}

}  // namespace trv
