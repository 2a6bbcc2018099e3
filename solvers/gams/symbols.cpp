// The symbol table (see symbols.h).
#include "symbols.h"

#include "fault.h"

namespace trv::gms {

Symbol* SymbolTable::find(const std::string& n) {
  auto it = symbols.find(n);
  return it == symbols.end() ? nullptr : &it->second;
}

// Follows at most one alias step, from the alias to its set name, and then answers only for a
// symbol of kind set; any other kind, or an unknown name, gives null.
Symbol* SymbolTable::set_of(const std::string& n) {
  auto a = aliases.find(n);
  Symbol* s = find(a == aliases.end() ? n : a->second);
  return s && s->kind == Kind::set ? s : nullptr;
}

// Lower-cases the text first, so "Paris" and "paris" share one id; ids are positions in `labels`
// in order of first use, so the first new label gets 0 and the next 1.
int SymbolTable::label_id(const std::string& text) {
  const std::string l = lower(text);
  auto it = label_ids.find(l);
  if (it != label_ids.end()) return it->second;
  labels.push_back(l);
  label_ids.emplace(l, static_cast<int>(labels.size()) - 1);
  return static_cast<int>(labels.size()) - 1;
}

bool SymbolTable::in_domain(const Symbol& s, const Key& k) {
  for (std::size_t q = 0; q < k.size(); ++q)
    if (s.domain[q] != "*" && !set_of(s.domain[q])->pos.count(k[q])) return false;
  return true;
}

std::string SymbolTable::key_text(const Key& k) const {
  std::string t;
  for (std::size_t q = 0; q < k.size(); ++q) t += (q ? "," : "") + labels[static_cast<std::size_t>(k[q])];
  return t;
}

// A free variable keeps the unbounded range; positive gets lower bound 0; binary gets [0, 1]; the
// level stays 0 in each case.
VarRec SymbolTable::default_rec(const Symbol& v) {
  VarRec r;
  if (v.vtype == VarType::positive) r.lo = 0;
  if (v.vtype == VarType::binary) {
    r.lo = 0;
    r.up = 1;
  }
  return r;
}

// A key with no record gives the default by value and adds nothing to `recs`.
VarRec SymbolTable::var_rec(const Symbol& v, const Key& k) {
  auto it = v.recs.find(k);
  return it == v.recs.end() ? default_rec(v) : it->second;
}

}  // namespace trv::gms
