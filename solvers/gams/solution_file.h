#pragma once
// Solution files of the `gams` and `gdxmerge` programs: a small text format of TREVO's own
// (the ".gdx" name is kept because the model files name them so).
//
//   trevo-solution 1
//   NAME DIM LABEL_1 .. LABEL_DIM VALUE
//
// one record per line; labels are plain tokens (no blanks); values hold 17 significant digits,
// "NA", "+INF" or "-INF". `gdxmerge` writes the same records with the stem of the file they came
// from as a new first label (DIM one larger).
#include <string>
#include <vector>

namespace trv::gms {

struct SolutionRecord {
  std::string name;
  std::vector<std::string> labels;
  double value = 0.0;
};

// Number text with 17 significant digits ("NA", "+INF", "-INF" for the special values).
std::string number_text(double v);

bool write_solution_file(const std::string& path, const std::vector<SolutionRecord>& records);
// False with `error` set (naming the line) when the file cannot be read or is malformed.
bool read_solution_file(const std::string& path, std::vector<SolutionRecord>& records, std::string& error);

// The file an argument of gdxmerge names: F of "output=F" or "o=F" (any case), else the argument
// itself (an input file or pattern).
std::string gdxmerge_file_name(const std::string& argument);

// The stem of a file name: the last component without its extension.
std::string file_stem(const std::string& path);

// Names matching a pattern with * and ? in the pattern's directory, sorted; a name without
// wildcards is returned as it is.
std::vector<std::string> expand_pattern(const std::string& pattern);

}  // namespace trv::gms
