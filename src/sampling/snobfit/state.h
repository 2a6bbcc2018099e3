#pragma once
// The state of the sampling method, the parameters of one call and the state file.
#include <string>

#include "sampling/snobfit/arrays.h"

namespace trv::snob {

// The search box, the number of points wanted and the probability parameter of one call.
struct Parameters {
  DVec u, v;
  int nreq = 0;
  double p = 0.0;
  bool created = false;

  // Copies the box and the scalars. On an object already created it writes
  // "create_parameters: (u,v) are already created!" and returns -1, leaving the object as it was;
  // 0 otherwise.
  int create(const DVec& lo, const DVec& hi, int nreq_, double p_);
  // Releases the box; nreq and p back to 0. Harmless on an object never created.
  void destroy();
};

// Everything the method knows about the points so far. Row j of every per-point array describes
// point j, whose box is [xl(j,:), xu(j,:)].
struct State {
  DMat x;        // nx × n points, repeated points merged
  DMat f;        // nx × 3: value (1e100 missing), uncertainty, local model value at y(j,:)
  DVec xbest;    // n: the best point of the last call
  DMat xl, xu;   // nx × n box corners
  IMat nsplit;   // nx × n cuts per coordinate
  IVec small;    // nx smallness of each box
  IMat near;     // nx × (n + 5) neighbours, nearest first; no rows while there are too few points
  DVec d;        // nx distance to the farthest neighbour (HUGE while none)
  IVec np;       // nx values merged into the row
  DVec t;        // nx sum of squared deviations of the merged values
  IVec fnan;     // rows whose value is missing
  DVec u, v;     // n: the overall box
  DVec dx;       // n: resolution per coordinate
  DMat y, g;     // nx × n: point proposed by the local linear fit, its gradient
  DVec sigma;    // nx: error estimate of the local linear fit
};

// The state file: for each of the 18 arrays in the order of State, a shape record (rows and
// columns, or the length) and a data record (column-major, raw little-endian bytes), each record
// framed by its byte count as a 32-bit integer before and after. save_data replaces the file;
// ifail 0, or 500 with "save_data: error: failed to open file! <name>" when it cannot be opened
// or written. load_data reads it back (500 with "load_data: error: failed to open file! <name>"
// when it cannot be opened, or when it is short or damaged); on failure the state is empty.
void save_data(const std::string& file, const State& s, int& ifail);
void load_data(const std::string& file, State& s, int& ifail);

}  // namespace trv::snob
