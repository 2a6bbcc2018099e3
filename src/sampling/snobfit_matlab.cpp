#include "sampling/snobfit_matlab.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/timers.h"
#include "control/messages.h"
#include "control/scratch.h"
#include "control/setters.h"
#include "control/store.h"
#include "sampling/free_format.h"
#include "sampling/snobfit_points.h"
#include "util/files.h"
#include "util/numfmt.h"
#include "util/process.h"
#include "util/text.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

// The script adds both package directories before either call of the method (MATLAB is a new
// process every time, so a continuation must find the method too), and prints the points with 17
// significant digits, enough to give every double back exactly.
constexpr const char* kScriptLines[] = {
    "function trvEMS",
    "filename = 'ems.in'; outputfilename = 'ems.out';",
    "addpath(genpath(pwd));fid=fopen(filename);",
    "ndata=str2double(strtrim(fgetl(fid)));",
    "ninputs=str2double(strtrim(fgetl(fid)));",
    "xmin=readVector(strtrim(fgetl(fid)));",
    "xmax=readVector(strtrim(fgetl(fid)));",
    "snobfitinit=str2double(strtrim(fgetl(fid)));",
    "snobfitfile=strtrim(fgetl(fid));",
    "snobfitres=str2double(strtrim(fgetl(fid)));",
    "snobfitnreq=str2double(strtrim(fgetl(fid)));",
    "snobfitp=str2double(strtrim(fgetl(fid)));",
    "snobfitpath = strtrim(fgetl(fid));",
    "minqpath = strtrim(fgetl(fid));",
    "for i=1:ndata",
    "  temp=readVector(strtrim(fgetl(fid)));",
    "  x(i,:)=temp(1:ninputs);",
    "  obj(i,1)=-temp(ninputs+1);",
    "  obj(i,2)=snobfitres;",
    "end",
    "fclose(fid); ",
    "dx = (xmax-xmin)'*snobfitres; ",
    "paramSNOBFIT = struct('bounds',{xmin,xmax},'nreq',snobfitnreq,'p',snobfitp);",
    "addpath(genpath(snobfitpath));",
    "addpath(genpath(minqpath));",
    "if snobfitinit == 1",
    "  [xReq,~,~] = snobfit(snobfitfile,x,obj,paramSNOBFIT,dx);",
    "else",
    "  [xReq,~,~] = snobfit(snobfitfile,x,obj,paramSNOBFIT);",
    "end",
    "fid=fopen(outputfilename,'w');",
    "fprintf(fid,'%d\\n',size(xReq,1));",
    "for i=1:size(xReq,1)",
    "  fprintf(fid,'%.17g ',xReq(i,1:ninputs-1));",
    "  fprintf(fid,'%.17g\\n',xReq(i,ninputs));",
    "end",
    "fclose(fid); ",
    "end  ",
    "function v=readVector(str)",
    "temp=regexp(str,'[ ]*','split');",
    "v=str2double(temp(:))';",
    "end",
};

std::string text_line(std::string_view t) { return FreeLine().text(trim_blanks(t)).str() + "\n"; }
std::string int_line(long long v) { return FreeLine().integer(v).str() + "\n"; }
std::string real_line(double v) { return FreeLine().real(v).str() + "\n"; }

// False when the file could not be completed (a failed write or close) or a link or special file
// at its name cannot be removed (it is never written through); a file that cannot be opened is
// passed over, as MATLAB then reports the problem itself.
bool write_file(const std::string& path, const std::string& text) {
  if (!clear_write_target(path)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return true;
  out << text;
  out.close();
  return !out.fail();
}

std::string ems_input(const Store& s, int nobt, int nreq) {
  const int n = s.ninputs;
  std::ostringstream row;
  write_real_row(row, s.xmin.data(), n);
  write_real_row(row, s.xmax.data(), n);
  std::string t = int_line(nobt) + int_line(n) + row.str();
  t += int_line(nobt == s.ndata ? 1 : 0);
  t += text_line(s.SNOBFITTEST);
  t += real_line(s.snobfitresolution);
  t += int_line(nreq);
  t += real_line(s.snobfitp);
  t += text_line(s.snobfitpath);
  t += text_line(s.minqpath);
  std::vector<double> v(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= nobt; ++i) {
    // The points in the coordinates of the box (the stored ones are scaled).
    for (int j = 1; j <= n; ++j) v[static_cast<std::size_t>(j - 1)] = s.xdata(i, j) * input_scale(s, j);
    double sum = 0.0;
    for (int k = 1; k <= s.noutputs; ++k) sum += s.trv_point_error(i, k);
    v[static_cast<std::size_t>(n)] = sum;
    std::ostringstream line;
    write_real_row(line, v.data(), n + 1);
    t += line.str();
  }
  return t;
}

}  // namespace

const std::string& ems_script_text() {
  static const std::string text = [] {
    std::string t;
    for (const char* line : kScriptLines) t += std::string(" ") + line + "\n";
    return t;
  }();
  return text;
}

bool read_ems_points(std::istream& in, Store& s, int nobt, int nreq, int& count) {
  count = nreq;
  FreeFormReader reader(in);
  double c = 0.0;
  if (reader.next(&c, 1) != FreeFormReader::Result::record || !std::isfinite(c) || c != std::floor(c)) {
    return false;
  }
  const int announced = c < 0 ? 0 : c > nreq ? nreq : static_cast<int>(c);
  count = announced;
  std::vector<double> v(static_cast<std::size_t>(std::max(s.ninputs, 1)));
  int read = 0;
  for (int r = 1; r <= announced; ++r) {
    const FreeFormReader::Result got = reader.next(v.data(), s.ninputs);
    if (got == FreeFormReader::Result::error) return false;
    if (got == FreeFormReader::Result::end) break;
    for (int j = 1; j <= s.ninputs; ++j) {
      const double z = v[static_cast<std::size_t>(j - 1)];
      s.xdata(nobt + r, j) = std::isnan(z) ? s.xmin(j) : std::min(std::max(z, s.xmin(j)), s.xmax(j));
    }
    read = r;
  }
  count = read;
  return true;
}

void trv_snobfit_matlab_points(Store& s, int last, int& reqend, int nobt) {
  reqend = nobt;
  if (!work_dir_usable(s) || !exchange_files_held(s)) return void(fail(s, 35, 59));
  const int nreq = std::max(std::min(last - nobt, s.trv_snob_nreq), 0);

  if (!write_file(work_file(s, "trvems.m"), ems_script_text()) ||
      !write_file(work_file(s, "ems.in"), ems_input(s, nobt, nreq))) {
    return void(fail(s, 66, 61));
  }
  // A result left by an earlier request must not pass for this one's; in a directory of the
  // user's own (no scratch directory) nothing is deleted.
  const std::string answer_file = work_file(s, "ems.out");
  std::error_code ec;
  if (s.usescratch) fs::remove(answer_file, ec);

  const fs::path matlab = standin_program_path("matlab");
  const int code = matlab.empty() ? -1
                                  : run_program({matlab.string(), "-nojvm", "-nodisplay", "-nosplash", "-r",
                                                 "run('trvems.m');quit"},
                                                work_dir(s), ChildStreams{"/dev/null", "temp"},
                                                child_wait_limit(s));
  if (child_ended_at_time_limit(s, code)) return;
  if (code != 0) return void(fail(s, 66, 60));

  int count = nreq;
  std::ifstream answer(answer_file, std::ios::binary);
  if (!answer.is_open() || !read_ems_points(answer, s, nobt, nreq, count)) {
    if (s.debug) trv_message(s, "Failure in SNOBFIT; temporarily switched to random sampler");
    random_request_rows(s, nobt, count);
  }
  reqend = nobt + count;
}

}  // namespace trv
