// The interpreter of the `gams` program (see gms.h): the dollar-control lines are handled first
// (dollar.h), the lexer (lexer.h) and the parser (parser.h) compile the rest into the symbol
// table and the syntax tree, and the executor (executor.h) runs it, handing each solve to the
// solve bridge (solve.h).
#include "gms.h"

#include <string>
#include <vector>

#include "dollar.h"
#include "executor.h"
#include "fault.h"
#include "lexer.h"
#include "parser.h"
#include "symbols.h"

namespace trv::gms {

Outcome run(std::string_view text, const Environment& env, Error& error) {
  SymbolTable table;
  Source src;
  std::vector<Stmt> program;
  try {
    // A dry run without a scratch directory pretends one, so that its files name a place.
    src = prepass(text, env.dry_run && env.scrdir.empty() ? std::string("scr/") : env.scrdir);
    Parser parser(table, env.dry_run ? 200000 : 50000000);
    program = parser.parse(src.text);
  } catch (const Fault& f) {
    error = f.e;
    return Outcome::compile_error;
  }
  Executor executor(env, table);
  try {
    executor.run(src.echoes, program);
  } catch (const Fault& f) {
    error = f.e;
    if (error.line == 0) error.line = executor.line();
    executor.close_files();
    return Outcome::execution_error;
  }
  return Outcome::normal;
}

}  // namespace trv::gms
