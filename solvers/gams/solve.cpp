// The solve statement (see solve.h).
#include "solve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "fault.h"
#include "instantiate.h"
#include "quiet_stdout.h"
#include "solution_file.h"
#include "util/files.h"

namespace trv::gms {
namespace {

struct SolverOptions {
  std::string gdxout;
  std::vector<std::string> listed;  // what the option file said, for the listing
};

void read_option_file(const std::string& name, int at_line, solver::Options& o, SolverOptions& so) {
  std::string text;
  const ReadStatus read = read_regular_file(name, text);
  if (read != ReadStatus::ok) {
    so.listed.push_back("option file " + name + (read == ReadStatus::cannot_open ? " not found" : std::string(" ") + read_status_text(read)) + "; defaults used");
    return;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '=' || c == ':' || c == '\t') c = ' ';
    std::istringstream w(line);
    std::string key, value;
    w >> key;
    if (key.empty() || key[0] == '*') continue;
    key = lower(key);
    if (key == "secret") {
      w >> key;
      key = lower(key);
    }
    w >> value;
    const double v = std::strtod(value.c_str(), nullptr);
    bool used = true;
    if (key == "firstfeas") o.firstfeas = v != 0;
    else if (key == "numsol") o.numsol = std::clamp(static_cast<int>(v), 1, 1000);
    else if (key == "isoltol") o.isoltol = v;
    else if (key == "absintfeastol") o.abs_int_tol = v;
    else if (key == "relintfeastol") o.rel_int_tol = v;
    else if (key == "gdxout") {
      if (!plain_file_name(value + "1.gdx") || value.empty()) fault(at_line, 1, "the option gdxout of " + name + " is not a plain file name");
      so.gdxout = value;
    } else {
      used = false;
      o.ignored.push_back(key);
    }
    so.listed.push_back(name + ": " + key + " " + value + (used ? "" : " (accepted, not used)"));
  }
}

int model_status(const solver::Result& r, bool discrete) {
  switch (r.status) {
    case solver::Status::optimal: return 1;
    case solver::Status::infeasible: return discrete ? 10 : 4;
    case solver::Status::feasible:
      if (discrete) return 8;
      return r.backend == solver::Backend::nonconvex ? 2 : 7;
    case solver::Status::search_none:
    case solver::Status::subset_none: return 14;
    case solver::Status::numerical: return 13;
    case solver::Status::unbounded: return 18;
  }
  return 13;
}

const char* model_status_text(int s) {
  switch (s) {
    case 1: return "Optimal";
    case 2: return "Locally Optimal";
    case 4: return "Infeasible";
    case 7: return "Feasible Solution";
    case 8: return "Integer Solution";
    case 10: return "Integer Infeasible";
    case 13: return "Error No Solution";
    case 14: return "No Solution Returned";
    case 18: return "Unbounded - No Solution";
    default: return "";
  }
}

std::atomic<bool> solver_left_running{false};

// The back ends are not made to search side by side (a nonlinear solve keeps state of its own in
// its linear algebra): one search at a time. A search that its time limit cut off keeps them
// while it runs on, and a later solve waits for it within its own limit.
std::mutex back_ends;

// The answer of the time limit for a solve that never had the back ends.
solver::Result held_by_earlier_search(const solver::Model& flat) {
  solver::Result r = solver::time_limit_result(flat);
  r.notes.push_back("the solvers were still held by an earlier search that its time limit cut off");
  return r;
}

// The core's answer, or, when a back end is still searching shortly after the time limit (an
// NLP solve that keeps iterating does not look at the clock), the answer of the time limit: that
// search is left running on its own thread and the program goes on with the statements after
// the solve. The search works on its own copy of the model.
solver::Result solve_within_limit(const solver::Model& flat, std::chrono::steady_clock::time_point started, bool& cut_off) {
  cut_off = false;
  const double wait = solver::watched_seconds(flat.options.maxtime);
  if (wait < 0) {
    // No limit: the solve waits as long as an earlier search keeps the back ends.
    const std::lock_guard<std::mutex> hold(back_ends);
    return solver::solve(flat, started);
  }
  struct Search {
    solver::Model model;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool searching = false;  // the search has the back ends
    bool abandoned = false;  // the solve answered without it: it does not start
    solver::Result result;
  };
  auto search = std::make_shared<Search>();
  search->model = flat;
  std::thread worker;
  try {
    worker = std::thread([search, started] {
      const std::lock_guard<std::mutex> hold(back_ends);
      {
        std::lock_guard<std::mutex> lock(search->mutex);
        if (search->abandoned) return;
        search->searching = true;
      }
      solver::Result r = solver::solve(search->model, started);
      std::lock_guard<std::mutex> lock(search->mutex);
      search->result = std::move(r);
      search->finished = true;
      search->done.notify_all();
    });
  } catch (const std::system_error&) {
    // A system that refuses the thread: the search answers when it ends, unless an earlier one
    // still holds the back ends.
    std::unique_lock<std::mutex> hold(back_ends, std::try_to_lock);
    if (!hold.owns_lock()) {
      cut_off = true;
      return held_by_earlier_search(flat);
    }
    return solver::solve(flat, started);
  }
  // A solve that begins after its limit still has the grace past it to give its own answer of
  // the limit.
  const double limit = std::max(flat.options.maxtime, 0.0);
  auto seconds = [](double x) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(x));
  };
  const auto until = std::max(started + seconds(limit), std::chrono::steady_clock::now()) + seconds(wait - limit);
  std::unique_lock<std::mutex> lock(search->mutex);
  if (search->done.wait_until(lock, until, [&] { return search->finished; })) {
    solver::Result r = std::move(search->result);
    lock.unlock();
    worker.join();
    return r;
  }
  search->abandoned = true;
  const bool searched = search->searching;
  lock.unlock();
  worker.detach();
  solver_left_running = true;
  cut_off = true;
  return searched ? solver::time_limit_result(flat) : held_by_earlier_search(flat);
}

}  // namespace

bool solver_left_running_at_limit() { return solver_left_running; }

void solve(const Stmt& s, const Environment& env, SymbolTable& table, Evaluator& ev, const Settings& settings) {
  Symbol& m = *table.find(s.model);
  Instantiator in(table, ev);
  in.build(s, m);
  solver::Model& flat = in.model();
  const std::vector<std::pair<std::string, Key>>& keys = in.keys();

  const std::string solver_name = settings.solvers.count(s.type) ? settings.solvers.at(s.type) : "perno";
  auto setting = [&](const char* model_attr, const char* option, double fallback) {
    auto a = m.attrs.find(model_attr);
    if (a != m.attrs.end() && !std::isnan(a->second)) return a->second;
    auto o = settings.options.find(option);
    return o != settings.options.end() ? o->second : fallback;
  };
  solver::Options& o = flat.options;
  o.epsa = setting("optca", "optca", 0.0);
  o.epsr = setting("optcr", "optcr", 1e-4);
  o.maxtime = std::max(0.0, setting("reslim", "reslim", 1000.0));
  o.prlevel = 0;
  if (m.attrs.count("cutoff") && std::isfinite(m.attrs.at("cutoff"))) o.cutoff = m.attrs.at("cutoff");
  SolverOptions so;
  if (m.attrs.count("optfile") && m.attrs.at("optfile") >= 1 && !env.dry_run) read_option_file(solver_name + ".opt", ev.line(), o, so);

  const bool discrete = discrete_type(s.type) ||
                        std::any_of(flat.vars.begin(), flat.vars.end(), [](const solver::Variable& v) { return v.binary; });
  if (env.dry_run) {
    m.attrs["modelstat"] = 14;
    m.attrs["solvestat"] = 1;
    return;
  }
  solver::Result r;
  bool cut_off = false;
  {
    if (env.log) env.log->flush();
    solver::QuietStdout quiet;
    r = solve_within_limit(flat, env.started, cut_off);
  }
  if (r.needs_fallback) {
    const std::string why = env.hand_over ? env.hand_over() : "no program with them is known";
    fault(ev.line(), 1, "the model needs the fall-back solvers, which cannot be started: " + why);
  }
  const int ms = model_status(r, discrete);
  // The solver status of a solve that the time limit ended: a resource interrupt.
  const int ss = cut_off ? 3 : r.status == solver::Status::numerical ? 10 : 1;
  m.attrs["modelstat"] = ms;
  m.attrs["solvestat"] = ss;
  m.attrs["numequ"] = static_cast<double>(flat.rows.size());
  m.attrs["numvar"] = static_cast<double>(flat.vars.size());
  m.attrs["objval"] = r.solutions.empty() ? std::nan("") : r.solutions.front().objective;
  if (!r.solutions.empty()) {
    const solver::Solution& best = r.solutions.front();
    for (std::size_t q = 0; q < keys.size(); ++q) {
      Symbol& v = *table.find(keys[q].first);
      auto it = v.recs.find(keys[q].second);
      if (it == v.recs.end()) it = v.recs.emplace(keys[q].second, SymbolTable::default_rec(v)).first;
      it->second.l = best.x[q];
    }
  }
  if (!so.gdxout.empty()) {
    for (std::size_t n = 0; n < r.solutions.size(); ++n) {
      std::vector<SolutionRecord> recs;
      for (std::size_t q = 0; q < keys.size(); ++q) {
        SolutionRecord rec;
        rec.name = keys[q].first;
        for (const int id : keys[q].second) rec.labels.push_back(table.labels[static_cast<std::size_t>(id)]);
        rec.value = r.solutions[n].x[q];
        recs.push_back(std::move(rec));
      }
      const std::string file = so.gdxout + std::to_string(n + 1) + ".gdx";
      if (!write_solution_file(file, recs)) fault(s.line, s.col, "the solution file \"" + file + "\" cannot be written");
    }
  }

  std::ostream& L = *env.listing;
  std::string type = s.type;
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  L << "\n               S O L V E      S U M M A R Y\n\n"
    << "     MODEL   " << m.name << "\n     OBJECTIVE  " << s.var << "\n     TYPE    " << type
    << "\n     DIRECTION  " << (s.maximize ? "MAXIMIZE" : "MINIMIZE") << "\n     SOLVER  " << solver_name
    << " (answered by TREVO's solver core)\n     FROM LINE  " << s.line << "\n\n"
    << "**** SOLVER STATUS     " << ss
    << (ss == 1 ? " Normal Completion" : ss == 3 ? " Resource Interrupt" : " Solver Failure") << '\n'
    << "**** MODEL STATUS      " << ms << ' ' << model_status_text(ms) << '\n';
  if (!r.solutions.empty()) L << "**** OBJECTIVE VALUE   " << number_text(r.solutions.front().objective) << '\n';
  L << "\n     " << flat.vars.size() << " variables, " << flat.rows.size() << " equations, "
    << r.solutions.size() << " solutions\n"
    << "     class: " << r.problem_class << "\n     back end: " << solver::backend_name(r.backend)
    << "\n     proof: " << r.proof << '\n';
  for (const std::string& n : r.notes) L << "     " << n << '\n';
  for (const std::string& n : so.listed) L << "     " << n << '\n';
  if (env.log)
    *env.log << "--- solve " << m.name << " (line " << s.line << "): model status " << ms << " " << model_status_text(ms)
              << ", solver status " << ss << '\n';
}

}  // namespace trv::gms
