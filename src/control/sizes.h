#pragma once
// Arrays whose size an option fixes. The input reader and the integer setter store the count and
// then call these, so the two routes create the same arrays with the same contents.
#include <string_view>

namespace trv {

struct Store;

// Creates the arrays that depend on the count option `name` (ninputs, noutputs, ngroups, ntrans,
// ncustombas, crncustom, mono, multi2, multi3, ratios), after its value has been stored.
// Returns false when memory runs out; other names do nothing and return true.
bool create_count_arrays(Store& s, std::string_view name);

// Counts whose value sizes arrays of the store when it is set, or the blocks and lists set after
// it (the fixed sizes, the power-list counts, the point counts, the test sets). A setter refuses
// a value of these outside the option's bounds instead of replacing it, as the arrays already
// made from it could not follow a replacement. Other counts are held to their bounds when a run
// starts, before anything is sized from them.
bool is_array_count(std::string_view name);

// Options that are a size: fixed once given (a repeat is refused with code 64).
bool is_fixed_size_option(std::string_view name);

// Doubles the group-constraint arrays when constraint n does not fit; true on memory failure
// (code 51), false otherwise.
bool trv_grow_group_arrays(Store& s, int n);

}  // namespace trv
