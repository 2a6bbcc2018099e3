// Fuzz target of the optimizer input language: any text is read without a crash, and every
// model read can be evaluated (values, gradients, interval enclosures, polynomials) at a point
// inside its bounds without a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model.h"
#include "pno_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  trv::solver::Model m;
  trv::perno::ReadError e;
  if (!trv::perno::read_model(text, m, e)) return 0;
  std::vector<double> x, lo, hi, g(m.vars.size(), 0.0);
  for (const auto& v : m.vars) {
    lo.push_back(v.lo);
    hi.push_back(v.hi);
    x.push_back(std::isfinite(v.lo) ? v.lo : (std::isfinite(v.hi) ? v.hi : 0.5));
  }
  auto exercise = [&](int32_t root) {
    m.pool.eval(root, x.data());
    m.pool.eval_grad(root, x.data(), 1.0, g.data());
    m.pool.eval_interval(root, lo.data(), hi.data());
    trv::solver::Poly p;
    m.pool.poly(root, p);
  };
  if (m.objective >= 0) exercise(m.objective);
  for (const auto& r : m.rows) exercise(r.body);
  trv::solver::max_violation(m, x);
  return 0;
}
