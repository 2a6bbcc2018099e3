/*
 * Writes and reads a plain-text solution file: a header line, then one record per line giving a
 * name, a dimension, that many labels and a value. number_text() and the reader share the NA, +INF
 * and -INF spellings, so written values read back; finite values use %.17g, which round-trips a
 * double. The reader reports the first bad record with its path, line and column. The remaining
 * helpers pick the file name out of a gdxmerge argument, take a path's stem, and expand a wildcard
 * file pattern into sorted regular-file names.
 */
#include "solution_file.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

#include "util/files.h"

namespace trv::gms {
namespace fs = std::filesystem;

namespace {
// The reader also accepts this header followed by '\r', so files with CRLF line endings load.
constexpr const char* kHeader = "trevo-solution 1";
}

std::string number_text(double v) {
  if (std::isnan(v)) return "NA";
  if (std::isinf(v)) return v > 0 ? "+INF" : "-INF";
  char buf[40];
  // Seventeen significant digits reproduce any double exactly; for example, 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The whole text is built in memory first and handed to replace_file(); its result is the return
// value.
bool write_solution_file(const std::string& path, const std::vector<SolutionRecord>& records) {
  std::ostringstream out;
  out << kHeader << '\n';
  for (const SolutionRecord& r : records) {
    out << r.name << ' ' << r.labels.size();
    for (const std::string& l : r.labels) out << ' ' << l;
    out << ' ' << number_text(r.value) << '\n';
  }
  return replace_file(path, out.str());
}

bool read_solution_file(const std::string& path, std::vector<SolutionRecord>& records, std::string& error) {
  std::string text;
  const ReadStatus read = read_regular_file(path, text);
  if (read != ReadStatus::ok) {
    error = path + ": " + read_status_text(read);
    return false;
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kHeader && line != std::string(kHeader) + "\r")) {
    error = path + ":1:1: not a solution file";
    return false;
  }
  int n = 1;
  const auto fail = [&](std::size_t column, const std::string& message) {
    error = path + ":" + std::to_string(n) + ":" + std::to_string(column) + ": " + message;
    return false;
  };
  constexpr const char* kRecord = "a record is a name, a dimension, labels and a value";
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank-separated fields of the record, each with the column it starts in.
    std::vector<std::pair<std::string, std::size_t>> fields;
    for (std::size_t k = 0; k < line.size();) {
      if (line[k] == ' ' || line[k] == '\t') {
        ++k;
        continue;
      }
      const std::size_t b = k;
      while (k < line.size() && line[k] != ' ' && line[k] != '\t') ++k;
      fields.emplace_back(line.substr(b, k - b), b + 1);
    }
    // Lines holding only blanks and tabs are skipped.
    if (fields.empty()) continue;
    const std::size_t end_column = line.size() + 1;
    // A record missing fields is reported at the column just past the line's end.
    if (fields.size() < 2) return fail(end_column, kRecord);
    SolutionRecord r;
    r.name = fields[0].first;
    const std::string& dim_text = fields[1].first;
    int dim = -1;
    const auto d = std::from_chars(dim_text.data(), dim_text.data() + dim_text.size(), dim);
    if (d.ec != std::errc() || d.ptr != dim_text.data() + dim_text.size() || dim < 0 || dim > 20) {
      return fail(fields[1].second, kRecord + std::string(": \"") + dim_text + "\" is no dimension (0 to 20)");
    }
    // A record has a name, a dimension, dim labels and a value, so dim + 3 fields; "x 2 a b 1.5"
    // has 5.
    const std::size_t count = static_cast<std::size_t>(dim) + 3;
    if (fields.size() < count) return fail(end_column, kRecord);
    // A surplus field is reported at the column of the first one too many.
    if (fields.size() > count) return fail(fields[count].second, kRecord + std::string(": a field too many"));
    for (std::size_t k = 2; k + 1 < count; ++k) r.labels.push_back(fields[k].first);
    const std::string& value = fields[count - 1].first;
    if (value == "NA") {
      r.value = std::nan("");
    } else if (value == "+INF" || value == "-INF") {
      r.value = value[0] == '+' ? HUGE_VAL : -HUGE_VAL;
    } else {
      // The whole field must parse, so "1.5x" faults at that field's column.
      const auto v = std::from_chars(value.data(), value.data() + value.size(), r.value);
      if (v.ec != std::errc() || v.ptr != value.data() + value.size()) {
        return fail(fields[count - 1].second, "\"" + value + "\" is not a number");
      }
    }
    records.push_back(std::move(r));
  }
  return true;
}

// Returns the output file name of a gdxmerge argument: "output=name" or "o=name", with the key in
// any case, gives name, so "O=all.gdx" gives "all.gdx". Any other argument, such as "id=x" or a
// plain name, is returned whole.
std::string gdxmerge_file_name(const std::string& argument) {
  const auto eq = argument.find('=');
  if (eq == std::string::npos) return argument;
  std::string key = argument.substr(0, eq);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key == "output" || key == "o" ? argument.substr(eq + 1) : argument;
}

// The file name without its directory and last extension: "dir/run.gdx" gives "run".
std::string file_stem(const std::string& path) { return fs::path(path).stem().string(); }

// A name without any of * ? [ is returned as given, without checking that it exists. Otherwise
// only the last path component is matched, against entries of its parent directory or of ".".
// FNM_PERIOD keeps wildcards from matching a leading dot, and symbolic links are skipped because
// their own status is tested. A directory error ends the listing with the names found so far. The
// result is sorted, and each name keeps the pattern's directory prefix.
std::vector<std::string> expand_pattern(const std::string& pattern) {
  if (pattern.find_first_of("*?[") == std::string::npos) return {pattern};
  const fs::path p(pattern);
  const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const std::string name = p.filename().string();
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (fnmatch(name.c_str(), f.c_str(), FNM_PERIOD) != 0) continue;
    std::error_code e2;
    if (!fs::is_regular_file(it->symlink_status(e2))) continue;
    out.push_back(p.has_parent_path() ? (dir / f).string() : f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace trv::gms
