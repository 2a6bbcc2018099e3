#pragma once
// The executor: runs the statements the parser built, in order. It writes the $onecho files,
// keeps the options, assigns values and records, writes put files, displays into the listing,
// runs the two commands an execute may run, loads solution files, and hands each solve to the
// solve bridge.
#include <string>
#include <vector>

#include "dollar.h"
#include "evaluator.h"
#include "gms.h"
#include "solve.h"
#include "symbols.h"
#include "syntax.h"

namespace trv::gms {

class Executor {
 public:
  Executor(const Environment& env, SymbolTable& table) : env_(env), table_(table), ev_(table, env.dry_run) {}

  // Writes the $onecho files, runs the program and closes the put files.
  void run(const std::vector<Echo>& echoes, const std::vector<Stmt>& program);
  // Writes what is pending in the put files and closes them.
  void close_files();
  // The line of the statement being run.
  int line() const { return ev_.line(); }

 private:
  void exec_all(const std::vector<Stmt>& body);
  void exec(const Stmt& s);
  void exec_assign(const Stmt& s);
  void exec_put(const Stmt& s);
  void exec_display(const Stmt& s);
  bool in_scratch(const std::string& path) const;
  void exec_execute(const Stmt& s);
  void exec_load(const Stmt& s);

  const Environment& env_;
  SymbolTable& table_;
  Evaluator ev_;
  Settings settings_;
  std::string current_file_;  // of put statements that name none
};

}  // namespace trv::gms
