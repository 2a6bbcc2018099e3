#pragma once

namespace trv {

struct Store;

// The listing of the options and data used, written to the open listing.
void trv_write_listing(Store& s);

}  // namespace trv
