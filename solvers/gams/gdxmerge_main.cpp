// gdxmerge FILE... [output=F]: merges solution files into one ("merged.gdx" by default); every
// record gets the stem of the file it came from as a new first label. A name holding * or ? is
// matched against the files of the current directory (no shell is involved). The output file itself is
// never an input.
//
// Exit status: 0 when the output was written; 1 when there is nothing to merge, an input cannot
// be read, two inputs have the same stem, or the output cannot be written; 2 for a usage error
// (a name that is not a plain file name of the current directory among them).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/process.h"
#include "util/text.h"
#include "solution_file.h"

int main(int argc, char** argv) {
  trv::end_with_parent();
  using namespace trv::gms;
  std::string output = "merged.gdx";
  std::vector<std::string> patterns;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    std::string key = arg.substr(0, arg.find('='));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (arg.find('=') != std::string::npos && (key == "output" || key == "o")) {
      output = arg.substr(arg.find('=') + 1);
      if (output.empty()) {
        std::cerr << "gdxmerge: output= needs a file name\n";
        return 2;
      }
    } else if (arg.empty()) {
      std::cerr << "gdxmerge: an empty file name\n";
      return 2;
    } else {
      patterns.push_back(arg);
    }
  }
  if (patterns.empty()) {
    std::cerr << "usage: gdxmerge FILE... [output=F]\n";
    return 2;
  }
  // Only files of the working directory are read or written.
  for (int a = 1; a < argc; ++a) {
    if (!trv::plain_file_name(gdxmerge_file_name(argv[a]))) {
      std::cerr << "gdxmerge: only plain file names in the current directory are accepted: \"" << argv[a] << "\"\n";
      return 2;
    }
  }
  std::vector<std::string> files;
  for (const std::string& p : patterns) {
    for (std::string& f : expand_pattern(p)) {
      if (std::filesystem::path(f).filename() == std::filesystem::path(output).filename()) continue;
      if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(std::move(f));
    }
  }
  if (files.empty()) {
    std::cout << "gdxmerge: no input files\n";
    return 1;
  }
  std::vector<SolutionRecord> merged;
  std::set<std::string> stems;
  for (const std::string& f : files) {
    const std::string stem = file_stem(f);
    if (stem.empty() || stem.find_first_of(" \t") != std::string::npos || !stems.insert(stem).second) {
      std::cout << "gdxmerge: " << f << ": the stem \"" << stem << "\" cannot label its records\n";
      return 1;
    }
    std::vector<SolutionRecord> records;
    std::string error;
    if (!read_solution_file(f, records, error)) {
      // The error quotes the file's own text: shown short and without control characters.
      std::cout << "gdxmerge: " << trv::console_text(error, 300) << '\n';
      return 1;
    }
    for (SolutionRecord& r : records) {
      r.labels.insert(r.labels.begin(), stem);
      merged.push_back(std::move(r));
    }
    std::cout << "gdxmerge: " << f << " (" << records.size() << " records)\n";
  }
  if (!write_solution_file(output, merged)) {
    std::cout << "gdxmerge: " << output << " cannot be written\n";
    return 1;
  }
  std::cout << "gdxmerge: " << files.size() << " files merged into " << output << '\n';
  return 0;
}
