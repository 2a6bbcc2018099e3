#pragma once
// Our handler of the argument errors that LAPACK and BLAS report. The libraries' own handler
// ends the process with exit status 0, so a failure would pass for success; ours prints the
// library's message on the console and stops through the replaceable stop handler of the
// constrained least-squares package (`set_xer_stop_handler`): exit status 1 by default, a
// throwing handler in tests.
//
// The handler lives in a static library of ours, and a linker takes an object from a static
// library only when something already linked refers to it; the libraries' definition would win
// otherwise. So every file that calls LAPACK or BLAS includes this header: the reference below
// then comes with its object and brings the handler into the program.
#include <cstddef>

// Called by LAPACK and BLAS (Fortran convention: arguments by address, the length of the name
// appended). `srname` is the routine's name, blank-padded; `info` the number of the argument
// that had an illegal value.
extern "C" void xerbla_(const char* srname, const int* info, std::size_t len);

namespace trv::lapack_detail {
[[gnu::used]] inline void (*const xerbla_in_program)(const char*, const int*, std::size_t) = &xerbla_;
}  // namespace trv::lapack_detail
