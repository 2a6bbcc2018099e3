#pragma once
// The instantiation of a model into the solver core's flat model: every equation of the model
// for every combination of its indices becomes a row, every variable record it refers to a
// variable of the flat model (with its bounds and start), constants are folded.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "evaluator.h"
#include "model.h"
#include "symbols.h"
#include "syntax.h"

namespace trv::gms {

class Instantiator {
 public:
  Instantiator(SymbolTable& table, Evaluator& ev) : table_(table), ev_(ev) {}

  // The flat model of the solve statement `s` of the model `m`: its rows, its variables and the
  // objective variable.
  void build(const Stmt& s, Symbol& m);

  solver::Model& model() { return flat_; }
  // The variable of the flat model by its place: its symbol name and labels.
  const std::vector<std::pair<std::string, Key>>& keys() const { return flat_keys_; }

 private:
  // A constant, or a node of the flat model's expression pool.
  struct Sym {
    bool c = true;
    double v = 0.0;
    int32_t node = -1;
  };
  int32_t node_of(const Sym& s) { return s.c ? flat_.pool.constant(s.v) : s.node; }
  static Sym constant(double v) { return Sym{true, v, -1}; }
  static Sym tree(int32_t n) { return Sym{false, 0.0, n}; }

  int32_t flat_var(Symbol& v, const Key& k, const Expr& at);
  Sym sym(const Expr& e);

  SymbolTable& table_;
  Evaluator& ev_;
  solver::Model flat_;
  std::map<std::pair<std::string, Key>, int32_t> flat_index_;
  std::vector<std::pair<std::string, Key>> flat_keys_;
};

}  // namespace trv::gms
