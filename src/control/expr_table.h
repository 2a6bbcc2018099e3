#pragma once
// The store's table of compiled expressions (custom bases, custom constraints, output
// transformations). The expression language in basis/expression compiles texts into it and
// evaluates them; the store only holds the table.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trv {

// One compiled expression. Empty (no ops) until compiled.
struct fs_expr {
  std::vector<int32_t> ops;    // operation codes in execution order
  std::vector<double> consts;  // the constants, in the order the const code uses them
  std::vector<double> stack;   // evaluation stack, sized stack_depth
  int32_t stack_depth = 0;     // largest number of values on the stack during evaluation
};

// The compiled-expression table: in the problem store, custom bases come first, then custom
// constraints, then output transformations. Entries are numbered from 1.
struct fs_expr_table {
  std::vector<fs_expr> entries;  // entry i is entries[i - 1]
  int32_t fs_parse_error = 0;    // 1 when the last fs_parse found a syntax error
  int32_t fs_eval_error = 0;     // error code of the last evaluation (0 none, 1..5)

  int32_t size() const { return static_cast<int32_t>(entries.size()); }
  fs_expr& entry(int32_t i) { return entries[static_cast<std::size_t>(i) - 1]; }
  const fs_expr& entry(int32_t i) const { return entries[static_cast<std::size_t>(i) - 1]; }
};

}  // namespace trv
