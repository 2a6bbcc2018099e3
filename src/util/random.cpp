#include "util/random.h"

#include <cstdint>

namespace trv {
namespace {

std::uint32_t g_state = 0;
std::uint32_t g_state2 = 0;

// One step on a state: the 32-bit product with wrap-around, of which the low 31 bits are kept.
double step(std::uint32_t& state, int seed, bool reset) {
  const std::uint32_t x = (reset || state == 0) ? static_cast<std::uint32_t>(seed) : state;
  state = (x * 65539u) & 0x7fffffffu;
  return static_cast<double>(state) * 0x1p-31;
}

}  // namespace

double rand_mcg(int seed, bool reset) { return step(g_state, seed, reset); }

double rand_mcg2(int seed, bool reset) { return step(g_state2, seed, reset); }

void rand_reset_states() {
  g_state = 0;
  g_state2 = 0;
}

}  // namespace trv
