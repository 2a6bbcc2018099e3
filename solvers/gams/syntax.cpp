// The built-in names of the model language (see syntax.h).
#include "syntax.h"

namespace trv::gms {

using solver::Op;

// Each table is a function-local static, built once on first call; the returned reference stays
// valid for the whole run.
const std::set<std::string>& reserved_words() {
  static const std::set<std::string> w = {"and", "or", "xor", "not", "eq", "ne", "lt", "le", "gt", "ge", "sum",
                                          "prod", "smin", "smax", "inf", "else", "all", "using", "minimizing",
                                          "maximizing"};
  return w;
}

// Each entry gives the argument count and the solver core operation; sqr shares Op::power with
// power but takes one argument, and min, max, round, floor, ceil, ord and card map to
// Op::constant.
const std::map<std::string, FunctionInfo>& functions() {
  static const std::map<std::string, FunctionInfo> f = {
      {"abs", {1, Op::abs}},   {"exp", {1, Op::exp}},     {"log", {1, Op::log}},       {"log10", {1, Op::log10}},
      {"sqrt", {1, Op::sqrt}}, {"sin", {1, Op::sin}},     {"cos", {1, Op::cos}},       {"tan", {1, Op::tan}},
      {"arctan", {1, Op::atan}}, {"arcsin", {1, Op::asin}}, {"arccos", {1, Op::acos}}, {"sinh", {1, Op::sinh}},
      {"cosh", {1, Op::cosh}}, {"tanh", {1, Op::tanh}},   {"sqr", {1, Op::power}},     {"power", {2, Op::power}},
      {"min", {2, Op::constant}}, {"max", {2, Op::constant}}, {"round", {1, Op::constant}},
      {"floor", {1, Op::constant}}, {"ceil", {1, Op::constant}}, {"ord", {1, Op::constant}},
      {"card", {1, Op::constant}}};
  return f;
}

// Attribute suffixes a variable reference may carry.
const std::set<std::string>& var_attrs() {
  static const std::set<std::string> a = {"l", "lo", "up", "fx", "m", "scale", "prior"};
  return a;
}

// Attribute names a model accepts; solve reads optca, optcr, reslim, cutoff and optfile and writes
// modelstat, solvestat, numequ, numvar and objval.
const std::set<std::string>& model_attrs() {
  static const std::set<std::string> a = {"modelstat", "solvestat", "objval", "optfile", "cutoff", "reslim",
                                          "iterlim", "optca", "optcr", "holdfixed", "limrow", "limcol",
                                          "solprint", "numequ", "numvar", "numdvar", "resusd", "nodlim", "cheat",
                                          "tolinfrep", "workspace", "scaleopt"};
  return a;
}

const std::set<std::string>& solver_types() {
  static const std::set<std::string> t = {"lp", "nlp", "mip", "miqcp", "minlp", "qcp", "rmip", "rminlp", "dnlp", "rmiqcp"};
  return t;
}

// Only mip, miqcp and minlp count as discrete; the relaxed rmip and rmiqcp do not, though solve
// still treats a model with a binary variable as discrete.
bool discrete_type(const std::string& t) { return t == "mip" || t == "miqcp" || t == "minlp"; }

}  // namespace trv::gms
