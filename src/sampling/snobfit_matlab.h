#pragma once
// Point requests of the DFO-SNOBFIT sampler through MATLAB (`matsnob`): the exchange script
// "trvems.m" and its input "ems.in" are written into the scratch directory, MATLAB runs the
// script, and the points come back in "ems.out".
#include <istream>
#include <string>

namespace trv {

struct Store;

// The exchange script exactly as TREVO writes it, each line with its leading blank and line end.
// TREVO's own `matlab` program accepts only this text.
const std::string& ems_script_text();

// Writes min(last - nobt, trv_snob_nreq) requested points (at most) into rows nobt + 1 .. reqend
// of xdata, clipped into the input box. The count MATLAB announces is held to 0 .. that number;
// only the rows actually read are handed over. When "ems.out" is missing, or its count or a row
// cannot be read, random points of the box take the place of the announced rows (of all the
// requested rows when the count itself was not read). Codes: 35 when the scratch directory
// cannot be entered, 66 when a file cannot be written or MATLAB ends with a nonzero status (no
// point added).
void trv_snobfit_matlab_points(Store& s, int last, int& reqend, int nobt);

// Reads the text of "ems.out": the count, held to 0 .. nreq, then up to that many rows of
// ninputs values into xdata rows nobt + 1 .., clipped into the box (NaN taken as xmin). True with
// `count` the rows read; false when the count or a row cannot be read, `count` then being the
// rows to fall back on (all nreq when the count itself was not read). xdata must have room for
// nobt + nreq rows.
bool read_ems_points(std::istream& in, Store& s, int nobt, int nreq, int& count);

}  // namespace trv
