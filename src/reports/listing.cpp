#include "reports/listing.h"

#include "control/store.h"
#include "reports/version.h"

namespace trv {

void trv_write_listing(Store& s) {
  trv_write_version(s.listing);
  s.listing << "\n The options and data used in solving this problem are as follows:\n\n";
}

}  // namespace trv
