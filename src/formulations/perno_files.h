#pragma once
// The input files of the optimizer program `trvperno`, their runs and the reading of the
// answers: the best-subset model "surrogate.pno" (`trvsolvemippno`) and the least-squares fit
// "olr.pno" (`trvolrpno`, declared with the least-squares chain), and the bounding-point search
// "conreg.pno". The writers spell the models of subset_model.h, olr_model.h and
// bounding_model.h and decide nothing.
#include <cstdint>
#include <ostream>
#include <span>

#include "util/arrays.h"
#include "formulations/bounding_model.h"
#include "formulations/olr_model.h"
#include "formulations/subset_model.h"

namespace trv {

struct Store;

// Writes the best-subset model `m` of output m.k in the optimizer's input language. False when
// a write fails.
bool write_subset_pno(Store& s, const SubsetModel& m, std::ostream& out);

// The debug blocks of a best-subset route in the listing: the data it starts from (with the
// `active` array when `active_line`) and what it answers.
void subset_entry_block(Store& s, int k, const char* routine, bool active_line);
void subset_exit_block(Store& s, const char* routine, int it, int k, const double* sseplus, int miperr);

// Writes the least-squares fit `m` as "olr.pno".
bool write_olr_pno(const Store& s, const LeastSquaresModel& m, std::ostream& out);

// Writes the bounding-point search `m` as "conreg.pno". 0 when written, else the location of the
// first failed write.
int write_bounding_pno(const Store& s, const BoundingModel& m, std::ostream& out);

}  // namespace trv
