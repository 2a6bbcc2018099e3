#pragma once
// The request step, the second half of a call of the method (used by snobfit.cpp only).
#include "sampling/snobfit/arrays.h"
#include "sampling/snobfit/state.h"

namespace trv::snob {

// What the first half of a call hands over: the state brought up to date, the search box of the
// call, the number of points wanted, the probability parameter and the best point.
struct RequestInput {
  const State& s;
  const DVec& u1;
  const DVec& v1;
  int nreq;
  double p;
  int jbest;
};

// Fills request (every entry already 2^666) from row 1 without gaps; ifail as for snobfit.
void snob_request(const RequestInput& in, DMat& request, int& ifail);

}  // namespace trv::snob
