#pragma once
// The heap of an optimizer program (trvperno, the GAMS stand-in): grown in large steps and never
// handed back in small ones.

namespace trv::solver {

// Call first thing in main, before the heap holds anything of the program's.
void large_heap_pages();

}  // namespace trv::solver
