// The executor (see executor.h).
#include "executor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fault.h"
#include "solution_file.h"
#include "util/files.h"
#include "util/process.h"

namespace trv::gms {
namespace {

namespace fs = std::filesystem;

std::string put_number(double v, int w, int d) {
  std::string t;
  if (d == 0 && std::isfinite(v) && std::fabs(v) < 1e15) t = std::to_string(std::llround(v));
  else t = number_text(v);
  if (w > 0 && static_cast<int>(t.size()) < w) t = std::string(static_cast<std::size_t>(w) - t.size(), ' ') + t;
  return t;
}

}  // namespace

void Executor::run(const std::vector<Echo>& echoes, const std::vector<Stmt>& program) {
  if (!env_.dry_run) {
    for (const Echo& e : echoes) {
      std::ofstream out;
      // When clear_write_target refuses the name, the stream stays closed, so the write fails and
      // the check below faults.
      if (clear_write_target(e.file)) out.open(e.file, e.append ? std::ios::app : std::ios::trunc);
      out << e.text;
      if (!out) fault(0, 0, "the file \"" + e.file + "\" of $onecho cannot be written");
    }
  }
  for (const Stmt& s : program) exec(s);
  // Put files that no putclose ended still get their unfinished line written here.
  close_files();
}

void Executor::close_files() {
  for (auto& [name, s] : table_.symbols) {
    if (s.kind == Kind::file && s.out) {
      // pending holds the line being built; it is ended with a newline only when it holds text.
      if (!s.pending.empty()) *s.out << s.pending << '\n';
      s.pending.clear();
      s.out->close();
      s.out.reset();
    }
  }
}

void Executor::exec_all(const std::vector<Stmt>& body) {
  for (const Stmt& s : body) exec(s);
}

void Executor::exec(const Stmt& s) {
  // Every statement, including each pass through a loop body, costs one unit before its line is
  // recorded for the budget's faults.
  ev_.work();
  ev_.set_line(s.line);
  switch (s.k) {
    case Stmt::assign: return exec_assign(s);
    case Stmt::option:
      for (const auto& [k, v] : s.options) {
        // Solver choices keep their text, solprint and sysout are dropped, and any other option is
        // parsed by strtod, so text that is not a number is stored as 0.
        if (solver_types().count(k)) settings_.solvers[k] = v;
        else if (k == "solprint" || k == "sysout") continue;
        else settings_.options[k] = std::strtod(v.c_str(), nullptr);
      }
      return;
    case Stmt::solve: return solve(s, env_, table_, ev_, settings_);
    case Stmt::put:
    case Stmt::putclose: return exec_put(s);
    case Stmt::loop: {
      ev_.each(s.over, s.cond.get(), [&] { exec_all(s.body); });
      return;
    }
    case Stmt::if_:
      // Any nonzero value counts as true.
      if (ev_.num(*s.cond) != 0.0) exec_all(s.body);
      else exec_all(s.other);
      return;
    case Stmt::display: return exec_display(s);
    case Stmt::execute: return exec_execute(s);
    case Stmt::execute_load: return exec_load(s);
  }
}

void Executor::exec_assign(const Stmt& s) {
  const Expr& l = *s.lhs;
  Symbol& sym = *table_.find(l.name);
  // For each combination the right side is evaluated first, then the key, which must lie in the
  // symbol's domain before anything is stored.
  ev_.each(s.over, s.cond.get(), [&] {
    const double v = ev_.num(*s.rhs);
    const Key k = ev_.key_of(l);
    if (!table_.in_domain(sym, k)) fault(l.line, l.col, "\"" + l.name + "(" + table_.key_text(k) + ")\" is outside its domain");
    switch (sym.kind) {
      case Kind::parameter: {
        auto it = sym.values.find(k);
        if (it == sym.values.end()) {
          // Only a key that is new uses up the stored-value budget; overwriting an existing value
          // costs nothing.
          ev_.new_value();
          it = sym.values.emplace(k, v).first;
        }
        it->second = v;
        break;
      }
      case Kind::variable: {
        auto it = sym.recs.find(k);
        if (it == sym.recs.end()) {
          ev_.new_value();
          // A new record starts from the symbol's defaults, and only the assigned attribute is
          // changed.
          it = sym.recs.emplace(k, SymbolTable::default_rec(sym)).first;
        }
        VarRec& r = it->second;
        if (l.attr == "l") {
          r.l = v;
          r.l_set = true;
        } else if (l.attr == "lo") {
          r.lo = v;
        } else if (l.attr == "up") {
          r.up = v;
        } else if (l.attr == "fx") {
          // Fixing sets both bounds and the level to the same value.
          r.lo = r.up = r.l = v;
          r.l_set = true;
        } else if (l.attr == "m") {
          r.m = v;
        }
        break;
      }
      case Kind::model: sym.attrs[l.attr] = v; break;
      case Kind::file:
        // Of a file's attributes only pc is kept; the others are accepted and dropped.
        if (l.attr == "pc") sym.pc = v;
        break;
      default: break;
    }
  });
}

void Executor::exec_put(const Stmt& s) {
  // A put that names a file makes it current for later puts that name none.
  if (!s.file.empty()) current_file_ = s.file;
  if (current_file_.empty()) fault(s.line, s.col, "put without a file");
  Symbol& f = *table_.find(current_file_);
  // The file is opened on first use and truncated, so a put after a putclose starts the file
  // again. In a dry run no stream exists: lines are built, then discarded.
  if (!env_.dry_run && !f.out) {
    if (!plain_file_name(f.path)) fault(s.line, s.col, "the put file name is not a plain file name");
    f.out = std::make_unique<std::ofstream>();
    if (clear_write_target(f.path)) f.out->open(f.path, std::ios::out | std::ios::trunc);
    if (!*f.out) fault(s.line, s.col, "the put file \"" + f.path + "\" cannot be opened");
    f.pending.clear();
    f.items = 0;
  }
  for (const PutItem& it : s.items) {
    if (it.k == PutItem::newline) {
      if (f.out) *f.out << f.pending << '\n';
      f.pending.clear();
      f.items = 0;
      continue;
    }
    std::string t;
    bool number = false;
    if (it.k == PutItem::literal) {
      t = it.text;
    } else {
      t = put_number(ev_.num(*it.e), it.w, it.d);
      number = true;
    }
    if (f.items > 0) {
      // With pc=4 items are separated by commas. Otherwise only a number whose text does not start
      // with padding gets a space, so "x" then 3 gives "x 3", but with w=3 it gives "x  3".
      if (f.pc == 4) f.pending += ',';
      else if (number && !t.empty() && t[0] != ' ') f.pending += ' ';
    }
    f.pending += t;
    ++f.items;
  }
  if (s.k == Stmt::putclose && f.out) {
    if (!f.pending.empty()) *f.out << f.pending << '\n';
    f.pending.clear();
    f.items = 0;
    f.out->close();
    // Close flushes, so only after it does fail show a failed write.
    if (f.out->fail()) fault(s.line, s.col, "the put file \"" + f.path + "\" cannot be written");
    f.out.reset();
  }
}

void Executor::exec_display(const Stmt& s) {
  std::ostream& L = *env_.listing;
  // decimals defaults to 3 and is clamped to 0..17 when printing.
  const int decimals = static_cast<int>(settings_.options.count("decimals") ? settings_.options.at("decimals") : 3);
  for (const ExprPtr& e : s.shown) {
    // A call prints only a header line with its op text, no values.
    if (e->k == Expr::call) {
      L << "\n----" << std::string(6, ' ') << s.line << " " << e->op << "\n";
      continue;
    }
    const Symbol& sym = *table_.find(e->name);
    L << "\n----" << std::string(6, ' ') << s.line << " " << (sym.kind == Kind::variable ? "VARIABLE " : sym.kind == Kind::set ? "SET " : "PARAMETER ")
      << sym.name << (e->attr.empty() ? "" : "." + e->attr) << "\n";
    auto value = [&](double v) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 17), v);
      return std::string(buf);
    };
    if (sym.kind == Kind::set) {
      for (const int id : sym.elems) L << "    " << table_.labels[static_cast<std::size_t>(id)] << '\n';
    } else if (sym.kind == Kind::parameter) {
      for (const auto& [k, v] : sym.values) L << "    " << table_.key_text(k) << "  " << value(v) << '\n';
    } else {
      for (const auto& [k, r] : sym.recs) {
        // A variable or equation shows lo, up or m when named, and its level for any other
        // attribute or none.
        const double v = e->attr == "lo" ? r.lo : e->attr == "up" ? r.up : e->attr == "m" ? r.m : r.l;
        L << "    " << table_.key_text(k) << "  " << value(v) << '\n';
      }
    }
  }
}

bool Executor::in_scratch(const std::string& path) const {
  // Without a scratch directory nothing is in it. The path must extend past the directory's
  // prefix, and the rest must be a plain name: with "gamsscr.ab12/", "gamsscr.ab12/r.txt" passes
  // and "gamsscr.ab12/" fails.
  if (env_.scrdir.empty() || path.size() <= env_.scrdir.size() || path.compare(0, env_.scrdir.size(), env_.scrdir) != 0)
    return false;
  return plain_file_name(path.substr(env_.scrdir.size()));
}

void Executor::exec_execute(const Stmt& s) {
  std::vector<std::string> words;
  std::string redirect;
  {
    std::istringstream in(s.text);
    std::string w;
    bool to_file = false;
    // ">" takes the next word as the target and ">r.txt" is read as one word. Once a target is
    // set, another word faults, and a trailing ">" faults below.
    while (in >> w) {
      if (to_file) {
        redirect = w;
        to_file = false;
      } else if (w == ">") {
        to_file = true;
      } else if (w[0] == '>') {
        redirect = w.substr(1);
      } else if (!redirect.empty()) {
        fault(s.line, s.col, "execute: nothing may follow the output redirection");
      } else {
        words.push_back(w);
      }
    }
    if (to_file) fault(s.line, s.col, "execute: \">\" without a file");
  }
  // An empty command has no program and reaches the final fault.
  const std::string program = words.empty() ? "" : words[0];
  if (program == "gdxmerge") {
    // Every check runs before the dry-run return, so a dry run reports the same faults as a real
    // run.
    if (!redirect.empty() && !in_scratch(redirect))
      fault(s.line, s.col, "execute: gdxmerge writes its report only into the scratch directory");
    for (std::size_t w = 1; w < words.size(); ++w) {
      if (!plain_file_name(gdxmerge_file_name(words[w])))
        fault(s.line, s.col, "execute: gdxmerge reads and writes only plain file names in the current directory: \"" + words[w] + "\"");
    }
    if (env_.dry_run) return;
    std::vector<std::string> argv = words;
    // gdxmerge is taken from this program's directory, never from the search path.
    argv[0] = env_.program_dir + "/gdxmerge";
    // Flushing first puts out what is buffered before the child runs.
    if (env_.log) env_.log->flush();
    env_.listing->flush();
    const int code = trv::run_program(argv, {}, trv::ChildStreams{{}, redirect});
    // The exit code is reported but never stops the run.
    if (env_.log) *env_.log << "--- execute gdxmerge: exit code " << code << '\n';
    *env_.listing << "\n---- execute gdxmerge: exit code " << code << '\n';
    return;
  }
  if (program == "rm" && words.size() == 2 && redirect.empty() && in_scratch(words[1])) {
    if (env_.dry_run) return;
    std::error_code ec;
    // A failed removal is ignored.
    fs::remove(words[1], ec);
    return;
  }
  fault(s.line, s.col, "execute runs only gdxmerge, and rm of one file in the scratch directory: \"" + s.text + "\"");
}

void Executor::exec_load(const Stmt& s) {
  if (!plain_file_name(s.text)) fault(s.line, s.col, "execute_load reads only a plain file name in the current directory");
  if (env_.dry_run) return;
  std::vector<SolutionRecord> records;
  std::string error;
  if (!read_solution_file(s.text, records, error)) fault(s.line, s.col, "execute_load: " + error);
  for (const auto& [target, source] : s.loads) {
    Symbol& t = *table_.find(target);
    for (const SolutionRecord& r : records) {
      // A record loads only when its lower-cased name matches the source and its label count
      // equals the target's dimension.
      if (lower(r.name) != source || static_cast<int>(r.labels.size()) != t.dim) continue;
      Key k;
      bool known = true;
      for (const std::string& l : r.labels) {
        // A label the table does not know skips the record; no new labels are created.
        auto it = table_.label_ids.find(lower(l));
        if (it == table_.label_ids.end()) {
          known = false;
          break;
        }
        k.push_back(it->second);
      }
      if (!known || !table_.in_domain(t, k)) continue;  // records outside the domain are not loaded
      // A parameter takes the value; any other target is treated as a variable and takes it as its
      // level, marked as set.
      if (t.kind == Kind::parameter) {
        if (!t.values.count(k)) ev_.new_value();
        t.values[k] = r.value;
      } else {
        auto it = t.recs.find(k);
        if (it == t.recs.end()) {
          ev_.new_value();
          it = t.recs.emplace(k, SymbolTable::default_rec(t)).first;
        }
        it->second.l = r.value;
        it->second.l_set = true;
      }
    }
  }
}

}  // namespace trv::gms
