#include "reports/listing.h"

#include "control/store.h"
#include "reports/version.h"

namespace trv {

void trv_write_listing(Store& s) { trv_write_version(s.listing); }

}  // namespace trv
