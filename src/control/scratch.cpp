#include "control/scratch.h"

#include <filesystem>

#include "util/console.h"
#include "control/messages.h"
#include "util/process.h"
#include "control/setters.h"
#include "control/store.h"

namespace trv {
namespace fs = std::filesystem;

void trv_setup_dirs(Store& s) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return void(fail(s, 34, 207));
  s.execution_dir = cwd.string();

  if (s.usescratch) {
    const std::string dir(trim_right(s.SCRATCH));
    std::error_code ignore;
    const fs::path input = s.fname.empty() ? fs::path() : fs::absolute(std::string(trim_right(s.fname)), ignore);
    const ScratchResult r = prepare_scratch_dir(dir, cwd, s.cmdcount >= 0 ? input : fs::path());
    if (r.status != ScratchStatus::ready) {
      if (!r.message.empty()) console_line(" " + r.message);
      return void(fail(s, 35, 208));
    }
    s.scratch_created = r.created;
    s.groups_file = work_file(s, "grps.txt");
    s.grps.open(s.groups_file, std::ios::out | std::ios::trunc);
    if (!s.grps) return void(fail(s, 127, 209));
    s.grps << " BEGIN_GROUPS\n";
    for (const auto& line : s.held_group_lines) s.grps << ' ' << line << '\n';
    s.grps.flush();
  } else {
    // The lock on the start directory is taken with the run's first exchange file.
    release_scratch_lock();
  }
  s.held_group_lines.clear();
  s.PERNOEXE = perno_default_path().string();
}

std::string find_executable(Store& s, const std::string& name) {
  const fs::path scratch = s.usescratch ? fs::path(std::string(trim_right(s.SCRATCH))) : fs::path();
  const ProgramLookup r = find_program(name, s.execution_dir, scratch);
  if (r.status == LookupStatus::scratch_inaccessible) {
    fail(s, 35, 66);
    return {};
  }
  return r.status == LookupStatus::found ? r.path.string() : std::string();
}

void remove_run_scratch(Store& s) {
  // Only the directory this run created is removed, while the run still holds it (so that nothing
  // else can take its place unseen); the start directory was read when it was made, so the
  // current one (which may no longer exist) is not asked for again.
  if (s.usescratch && s.removescratch && s.scratch_created.made) {
    std::error_code ec;
    const fs::path start = s.execution_dir.empty() ? fs::current_path(ec) : fs::path(s.execution_dir);
    remove_scratch_dir(std::string(trim_right(s.SCRATCH)), start, s.scratch_created);
  }
  release_scratch_lock();
  s.scratch_created = {};
}

fs::path work_dir(const Store& s) {
  fs::path base(s.execution_dir);
  if (base.empty()) {
    std::error_code ec;
    base = fs::current_path(ec);
  }
  if (!s.usescratch) return base;
  return base / std::string(trim_right(s.SCRATCH));
}

std::string work_file(const Store& s, const std::string& name) { return (work_dir(s) / name).string(); }

bool work_dir_usable(const Store& s) { return !s.usescratch || directory_usable(work_dir(s)); }

bool exchange_files_held(const Store& s, bool say) {
  if (s.usescratch) return true;
  const ScratchResult r = hold_start_dir(work_dir(s));
  if (r.status == ScratchStatus::ready) return true;
  if (say) console_line(" " + r.message);
  return false;
}

}  // namespace trv
