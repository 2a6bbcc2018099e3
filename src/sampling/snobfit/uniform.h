#pragma once
// The uniform random numbers of the sampling method: one stream, shared by every routine of the
// method and separate from rand_mcg. It is never seeded and every run starts it afresh, so every
// run draws the same sequence and proposes the same points for the same data.

namespace trv::snob {

// The next number in (0, 1): L'Ecuyer's combined multiplicative generator (1988).
double snob_uniform();
// The stream back to its state at process start (the start of every run).
void snob_uniform_reset();
// Sets the state to (1, 2). Nothing in TREVO calls it; the method runs from the initial state.
void snob_fixed_seed();

}  // namespace trv::snob
