#pragma once
// The uniform random numbers of TREVO: a multiplicative congruential generator with the
// multiplier 65539 and modulus 2^31. `rand_mcg` serves every random choice of a run; `rand_mcg2`
// has a state of its own for the Faure sequence, so drawing Faure points leaves the main
// sequence alone. The states live for the process: neither a reset of the store nor the end of a
// run touches them.

namespace trv {

// The next number in (0, 1). The sequence restarts from `seed` on the first call of the process
// and whenever `reset` is true; otherwise the seed is ignored. A seed that is a multiple of 2^31
// (0 included) gives 0.0 on every call.
double rand_mcg(int seed, bool reset = false);
double rand_mcg2(int seed, bool reset = false);

// Both states back to their value at process start (for tests).
void rand_reset_states();

}  // namespace trv
