#pragma once
// Work arrays that grow with the problem: the lasso vectors and the row tables of the group
// sections. Each returns true on failure, with code 51 and its location set.

namespace trv {

struct Store;

bool trv_alloc_work_arrays(Store& s);
bool trv_size_work_arrays(Store& s);
// Room for group row n (and group-constraint row n): doubles the capacity when needed.
bool trv_grow_reader_arrays(Store& s, int n);

}  // namespace trv
