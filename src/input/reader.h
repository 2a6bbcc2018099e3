#pragma once
#include <istream>

namespace trv {

struct Store;

// Reads the input file named by fname into the store (console use); in callable use only the
// end-of-input checks run, silently, on what the setters stored.
void trv_read_input(Store& s);

// The reading itself, on an open input: keyword lines up to the end, then the end-of-input
// checks. trv_read_input calls it on the file; the fuzz target on a buffer.
void read_input_stream(Store& s, std::istream& in);

}  // namespace trv
