#include "input/reader.h"

#include <fstream>

#include "control/store.h"

namespace trv {

void trv_read_input(Store& s) {
  if (s.cmdcount < 0) return;
  std::ifstream in(s.fname);
  if (!in) fail(s, 4, 190);
}

}  // namespace trv
