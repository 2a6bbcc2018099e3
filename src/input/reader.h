#pragma once

namespace trv {

struct Store;

// Reads the input file named by fname into the store (console use); in callable use only the
// end-of-input checks run, silently, on what the setters stored.
void trv_read_input(Store& s);

}  // namespace trv
