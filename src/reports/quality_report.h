#pragma once
// The quality report at the end of a run: the error tables, one block of metrics per output with
// its chosen coefficients and bases, then the predictions at the user's points and in the
// extrapolation range.

namespace trv {

struct Store;

// Writes the report to the console (metric blocks only) and the listing; nothing when neither is
// on. Changes nothing in the store but the random generator's state.
void trv_report_metrics(Store& s);

// Adjusted R2 of a model of k terms on n points; -1e31 when n = k + 1.
double trv_r2_adjusted(double r2, int k, int n);

// The predictions at the given points and in the extrapolation range (listing only).
void trv_report_predictions(Store& s);
void trv_report_extrapolation(Store& s);

}  // namespace trv
