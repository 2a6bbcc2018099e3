#pragma once
// The Faure quasi-random sequence on the unit cube [0,1)^d: in the smallest prime base not below d
// for d >= 2, the van der Corput sequence in base 2 for d = 1. One sequence for the process: it is
// started once, then each call gives its next point; the release frees its work arrays and leaves
// it unstarted, so the next use starts it again from its first point.
#include <cstdint>

namespace trv {

// Starts the sequence for d dimensions (a start discards the old work arrays). Returns true when
// the start failed (d < 1), and then changes nothing. A start whose work arrays cannot be
// allocated succeeds, and every coordinate then comes from the random fall-back.
bool trv_faure_start(int d);
// Writes the next point into x[0 .. d-1]; writes nothing while the sequence is not started.
void trv_faure_next_point(double* x);
// Frees the work arrays and marks the sequence unstarted.
void trv_faure_release();
// Dimension of the started sequence, -1 when not started.
int trv_faure_dimension();

// Smallest prime >= n (2 for n < 3); above the 250000th prime, 3497861, that prime.
int faure_prime_base(int d);
// The largest k with b^k <= n; 0 when n < 2, b < 2 or n < b.
int faure_ilog(std::int64_t n, std::int64_t b);

}  // namespace trv
