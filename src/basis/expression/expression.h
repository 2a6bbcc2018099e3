#pragma once
// The expression language of custom bases, custom constraints and output transformations.
//
// A text over named variables is checked once (syntax errors go to the console), compiled into
// a short stack code, and then evaluated at every point without allocating or looking at text.
//
// The language: real numbers, the constant pi, variables named by the caller, the binary
// operators + - * / ^ (** is a synonym of ^), a sign at the start of the text or right after an
// opening parenthesis, parentheses, and the functions abs exp log10 log sqrt sinh cosh tanh sin
// cos tan asin acos atan (names in any case). Blanks are ignored everywhere.
//
// Grouping is this language's own: the lowest-priority operator (+, then -, *, /, ^) is split
// first at its rightmost occurrence, so 2^3^2 is 64, -2^2 is -4, a+b-c is a+(b-c) and
// a*b/c is a*(b/c).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/expr_table.h"

namespace trv {

// Operation codes, executed in order on the expression's stack.
enum fs_opcode : int32_t {
  fs_op_const = 1,   // push the next constant
  fs_op_negate = 2,  // top := -top
  fs_op_add = 3,     // 3..7: the two top values are the operands, the top one on the right
  fs_op_subtract = 4,
  fs_op_multiply = 5,
  fs_op_divide = 6,
  fs_op_power = 7,
  fs_op_abs = 8,  // 8..21: the functions of one argument, applied to the top value
  fs_op_exp = 9,
  fs_op_log10 = 10,
  fs_op_log = 11,
  fs_op_sqrt = 12,
  fs_op_sinh = 13,
  fs_op_cosh = 14,
  fs_op_tanh = 15,
  fs_op_sin = 16,
  fs_op_cos = 17,
  fs_op_tan = 18,
  fs_op_asin = 19,
  fs_op_acos = 20,
  fs_op_atan = 21,
};
// Code fs_op_variable + n pushes variable n (n from 1); codes are 32-bit, so any number of
// names can be referenced.
inline constexpr int32_t fs_op_variable = 21;

// Replaces the table by max(n, 0) empty entries. Returns 0, or 1 when it cannot be allocated.
int32_t trv_expr_alloc(fs_expr_table& table, int32_t n);
// Frees every entry and the table.
void trv_expr_free(fs_expr_table& table);

// Checks `text` and compiles it into entry i; variable n of the text is names[n - 1] (compared
// exactly, trailing blanks ignored). Syntax errors are reported on the console when `print`.
// Returns 0 on success; 1 when i is outside the table, the text has a syntax error or cannot be
// compiled, or the code cannot be allocated; 2 when the position map cannot be allocated.
// A text with a syntax error leaves the entry as it was.
int32_t fs_parse(fs_expr_table& table, int32_t i, std::string_view text,
                 std::span<const std::string> names, bool print = true);

// The function name that begins `name` (in any case), or empty: an expression reads that function
// where such a name stands, so a variable of that name ("cost", "expansion") cannot be read.
std::string_view fs_function_prefix(std::string_view name);

// The preprocessing and syntax check of fs_parse without compiling. Returns 1 when the text has
// a syntax error, else 0.
int32_t fs_check_only(std::string_view text, std::span<const std::string> names, bool print = true);

// Value of compiled entry i with variable n at values[(n - 1) * stride] (so one row of a
// column-major point matrix can be passed in place). Sets table.fs_eval_error; on an error
// (1 division by zero or zero to a negative power, 2 square root of a negative number,
// 3 logarithm of a number not above 0, 4 asin or acos outside [-1, 1], 5 base not above 0 to a
// fractional power) returns 0. NaN and infinities pass through without an error.
// Allocates nothing. Entry i must have been compiled.
double fs_eval(fs_expr_table& table, int32_t i, const double* values, std::ptrdiff_t stride = 1);

// Whether compiled entry i reads variable n (from 1). False for an entry outside the table.
bool fs_uses_variable(const fs_expr_table& table, int32_t i, int32_t n);

// Text of an evaluation error code ("" for 0 and for codes outside 1..5).
std::string_view fs_eval_error_text(int32_t code);
// Text of the table's current evaluation error.
std::string_view fs_eval_error_text(const fs_expr_table& table);

}  // namespace trv
