// Evaluation of compiled expressions. Runs at every point for every custom basis, constraint
// and transformation, so it only walks the codes over the entry's preallocated stack.
#include "basis/expression/expression.h"

#include <cmath>
#include <cstdint>

namespace trv {
namespace {

// Whole-number test of an exponent: rounded half away from zero, truncated to a 32-bit
// integer (a value outside that range, NaN included, becomes the most negative one) and
// compared with the exponent itself.
bool whole_exponent(double s) {
  const double r = std::round(s);
  int32_t k = INT32_MIN;
  if (r >= -2147483648.0 && r <= 2147483647.0) k = static_cast<int32_t>(r);
  return static_cast<double>(k) == s;
}

constexpr std::string_view kErrorTexts[5] = {
    "Division by zero", "Argument of SQRT negative", "Argument of LOG <= 0",
    "Argument of ASIN or ACOS illegal", "-ve number to fractional power"};

}  // namespace

double fs_eval(fs_expr_table& table, int32_t i, const double* values, std::ptrdiff_t stride) {
  table.fs_eval_error = 0;
  // Evaluating an entry that is absent or holds no code is a caller's fault; it yields 0.
  if (i < 1 || i > table.size()) return 0.0;
  fs_expr& x = table.entry(i);
  if (x.ops.empty() || x.stack.empty()) return 0.0;

  double* st = x.stack.data();  // st[sp - 1] is the top value, st[sp - 2] the one below it
  const double* c = x.consts.data();
  std::ptrdiff_t sp = 0;
  int32_t error = 0;
  for (const int32_t code : x.ops) {
    switch (code) {
      case fs_op_const:
        st[sp++] = *c++;
        break;
      case fs_op_negate:
        st[sp - 1] = -st[sp - 1];
        break;
      case fs_op_add:
        st[sp - 2] += st[sp - 1];
        --sp;
        break;
      case fs_op_subtract:
        st[sp - 2] -= st[sp - 1];
        --sp;
        break;
      case fs_op_multiply:
        st[sp - 2] *= st[sp - 1];
        --sp;
        break;
      case fs_op_divide:
        if (st[sp - 1] == 0.0) {
          error = 1;
        } else {
          st[sp - 2] /= st[sp - 1];
          --sp;
        }
        break;
      case fs_op_power: {
        const double s = st[sp - 1];
        const double t = st[sp - 2];
        if (t == 0.0 && s < 0.0) {
          error = 1;
        } else if (t <= 0.0 && !whole_exponent(s)) {
          error = 5;
        } else {
          st[sp - 2] = std::pow(t, s);
          --sp;
        }
        break;
      }
      case fs_op_abs:
        st[sp - 1] = std::fabs(st[sp - 1]);
        break;
      case fs_op_exp:
        st[sp - 1] = std::exp(st[sp - 1]);
        break;
      case fs_op_log10:
        if (st[sp - 1] <= 0.0) {
          error = 3;
        } else {
          st[sp - 1] = std::log10(st[sp - 1]);
        }
        break;
      case fs_op_log:
        if (st[sp - 1] <= 0.0) {
          error = 3;
        } else {
          st[sp - 1] = std::log(st[sp - 1]);
        }
        break;
      case fs_op_sqrt:
        if (st[sp - 1] < 0.0) {
          error = 2;
        } else {
          st[sp - 1] = std::sqrt(st[sp - 1]);
        }
        break;
      case fs_op_sinh:
        st[sp - 1] = std::sinh(st[sp - 1]);
        break;
      case fs_op_cosh:
        st[sp - 1] = std::cosh(st[sp - 1]);
        break;
      case fs_op_tanh:
        st[sp - 1] = std::tanh(st[sp - 1]);
        break;
      case fs_op_sin:
        st[sp - 1] = std::sin(st[sp - 1]);
        break;
      case fs_op_cos:
        st[sp - 1] = std::cos(st[sp - 1]);
        break;
      case fs_op_tan:
        st[sp - 1] = std::tan(st[sp - 1]);
        break;
      case fs_op_asin:
        if (st[sp - 1] < -1.0 || st[sp - 1] > 1.0) {
          error = 4;
        } else {
          st[sp - 1] = std::asin(st[sp - 1]);
        }
        break;
      case fs_op_acos:
        if (st[sp - 1] < -1.0 || st[sp - 1] > 1.0) {
          error = 4;
        } else {
          st[sp - 1] = std::acos(st[sp - 1]);
        }
        break;
      case fs_op_atan:
        st[sp - 1] = std::atan(st[sp - 1]);
        break;
      default:
        st[sp++] = values[static_cast<std::ptrdiff_t>(code - fs_op_variable - 1) * stride];
        break;
    }
    if (error != 0) {
      table.fs_eval_error = error;
      return 0.0;
    }
  }
  return st[0];
}

bool fs_uses_variable(const fs_expr_table& table, int32_t i, int32_t n) {
  if (i < 1 || i > table.size() || n < 1) return false;
  for (const int32_t code : table.entry(i).ops)
    if (code > fs_op_variable && code - fs_op_variable == n) return true;
  return false;
}

std::string_view fs_eval_error_text(int32_t code) {
  if (code < 1 || code > 5) return {};
  return kErrorTexts[code - 1];
}

std::string_view fs_eval_error_text(const fs_expr_table& table) {
  return fs_eval_error_text(table.fs_eval_error);
}

}  // namespace trv
