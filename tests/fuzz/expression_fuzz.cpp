// Fuzz target of the expression language: any text, with the usual label-like names or with
// names taken from the input itself, is checked and compiled without a crash, and whatever
// compiles is well-formed code that evaluates without a crash.
//
// Input: the text alone, or "name,name,...\x01text" to supply the names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "basis/expression/expression.h"
#include "util/console.h"

namespace {

// The reports are written (their code runs) into a stream that keeps nothing.
std::ostream g_discard(nullptr);

// The code of an entry: codes in range, constants all used, the stack never short, one value
// left, and the deepest point equal to the entry's stack depth.
bool well_formed(const trv::fs_expr& x, std::size_t nnames) {
  int64_t depth = 0, deepest = 0;
  std::size_t used = 0;
  for (const int32_t c : x.ops) {
    if (c == trv::fs_op_const) {
      ++used;
      ++depth;
    } else if (c > trv::fs_op_variable) {
      if (static_cast<std::size_t>(c - trv::fs_op_variable) > nnames) return false;
      ++depth;
    } else if (c >= trv::fs_op_add && c <= trv::fs_op_power) {
      if (depth < 2) return false;
      --depth;
    } else if (c == trv::fs_op_negate || (c >= trv::fs_op_abs && c <= trv::fs_op_atan)) {
      if (depth < 1) return false;
    } else {
      return false;
    }
    if (depth > deepest) deepest = depth;
  }
  return depth == 1 && used == x.consts.size() && deepest == x.stack_depth &&
         x.stack.size() == static_cast<std::size_t>(x.stack_depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  static bool quiet = (trv::set_console(&g_discard), true);
  (void)quiet;

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names = {"x", "y", "z1", "x1e", "t2d", "e", "d", "pie", "a_1"};
  bool label_names = true;
  const std::size_t split = input.find('\x01');
  if (split != std::string_view::npos) {
    names.clear();
    std::string_view list = input.substr(0, split);
    while (names.size() < 200) {
      const std::size_t comma = list.find(',');
      names.emplace_back(list.substr(0, comma));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    input.remove_prefix(split + 1);
    label_names = false;
  }

  trv::fs_expr_table table;
  if (trv::trv_expr_alloc(table, 1) != 0) return 0;
  const int32_t status = trv::fs_parse(table, 1, input, names);
  const int32_t bad = trv::fs_check_only(input, names, false);
  if (status == 0) {
    if (bad != 0 || !well_formed(table.entry(1), names.size())) std::abort();
    std::vector<double> values(names.size(), 0.0);
    for (const double v : {0.0, -1.5, 2.0, 1e300}) {
      for (std::size_t k = 0; k < values.size(); ++k) values[k] = v * static_cast<double>(k + 1);
      trv::fs_eval(table, 1, values.data());
      if (table.fs_eval_error < 0 || table.fs_eval_error > 5) std::abort();
    }
  } else if (label_names && bad == 0) {
    // With names that follow the label rule, every text the check accepts compiles.
    std::abort();
  }
  return 0;
}
