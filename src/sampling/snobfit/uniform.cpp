#include "sampling/snobfit/uniform.h"

#include <cstdint>

namespace trv::snob {
namespace {

constexpr std::int32_t kM1 = 2147483563, kM2 = 2147483399;
constexpr std::int32_t kStart1 = 2147483562, kStart2 = 2147483398;
std::int32_t g_s1 = kStart1;
std::int32_t g_s2 = kStart2;

// a × s mod m by Schrage's method (q = m div a, r = m mod a), in 32-bit arithmetic.
std::int32_t schrage(std::int32_t s, std::int32_t a, std::int32_t q, std::int32_t r, std::int32_t m) {
  const std::int32_t k = s / q;
  std::int32_t t = a * (s - k * q) - k * r;
  if (t < 0) t += m;
  return t;
}

}  // namespace

double snob_uniform() {
  g_s1 = schrage(g_s1, 40014, 53668, 12211, kM1);
  g_s2 = schrage(g_s2, 40692, 52774, 3791, kM2);
  std::int32_t z = g_s1 - g_s2;
  if (z < 1) z += 2147483562;
  return z * 4.65661305739176e-10;
}

void snob_uniform_reset() {
  g_s1 = kStart1;
  g_s2 = kStart2;
}

void snob_fixed_seed() {
  g_s1 = 1;
  g_s2 = 2;
}

}  // namespace trv::snob
