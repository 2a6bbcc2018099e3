#pragma once
// The symbol table: every declared set, parameter, variable, equation, model and file with its
// data, the aliases of sets, and the labels (lower case) by id. The parser declares the symbols
// and fills the sets; the executor keeps the values and records.
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "syntax.h"

namespace trv::gms {

enum class Kind { set, parameter, variable, equation, model, file };
enum class VarType { free, positive, binary };

struct VarRec {
  double l = 0, lo = -HUGE_VAL, up = HUGE_VAL, m = 0;
  bool l_set = false;
};

struct Symbol {
  Kind kind = Kind::set;
  std::string name;
  int dim = 0;
  bool dim_open = false;            // an equation declared without its domain
  std::vector<std::string> domain;  // underlying set names, "*" for any label
  std::vector<int> elems;           // set: its labels in order
  std::unordered_map<int, int> pos; //   and the place of each
  std::map<Key, double> values;     // parameter
  VarType vtype = VarType::free;    // variable
  std::map<Key, VarRec> recs;
  std::unique_ptr<EqDef> def;       // equation
  bool all = false;                 // model: all equations, or those of `eqs`
  std::vector<std::string> eqs;
  std::map<std::string, double> attrs;
  std::string path;                 // file: NAME.put
  double pc = 2;                    //   its .pc (4: items separated by commas)
  std::unique_ptr<std::ofstream> out;
  std::string pending;              //   the line being written and its number of items
  int items = 0;
};

struct SymbolTable {
  std::map<std::string, Symbol> symbols;
  std::map<std::string, std::string> aliases;  // alias name -> set name
  std::vector<std::string> eq_order;           // equations in the order of their declaration
  std::vector<std::string> labels;
  std::unordered_map<std::string, int> label_ids;

  Symbol* find(const std::string& n);
  // The set an index or set name stands for (aliases followed); null when it is none.
  Symbol* set_of(const std::string& n);
  // The id of the label (any case), added when it is new.
  int label_id(const std::string& text);
  // Whether every label of the key is in the symbol's domain.
  bool in_domain(const Symbol& s, const Key& k);
  // The labels of the key separated by commas.
  std::string key_text(const Key& k) const;
  // The record of a variable that no statement has set (the bounds of its type), and the record
  // of the key.
  static VarRec default_rec(const Symbol& v);
  static VarRec var_rec(const Symbol& v, const Key& k);
};

}  // namespace trv::gms
