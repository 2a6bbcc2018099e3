// trvperno FILE: TREVO's optimizer program. Reads one model file in the optimizer input
// language, solves it with the back end its class calls for, and writes "tim.lst", "res.lst"
// and "sum.lst" in the current directory.
//
// Exit status: 0 when the result files were written (whatever the status inside them);
// 2 when the file cannot be read or holds an input error (message on stderr and in "sum.lst");
// 3 when the result files cannot be written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "model.h"
#include "pno_reader.h"
#include "quiet_stdout.h"
#include "results.h"

namespace {

int input_error(const std::string& file, const std::string& message) {
  const std::string text = file + ": " + message;
  std::cerr << "trvperno: " << text << '\n';
  if (!trv::perno::write_error_summary(file, text)) return 3;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::cerr << "usage: trvperno FILE\n";
    return 2;
  }
  const std::string file = argv[1];
  if (!trv::perno::remove_result_files()) {
    std::cerr << "trvperno: the result files of an earlier run cannot be removed\n";
    return 3;
  }
  std::string text;
  {
    std::ifstream in(file, std::ios::in | std::ios::binary);
    if (!in) return input_error(file, "cannot be opened");
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return input_error(file, "cannot be read");
    text = s.str();
  }
  trv::solver::Model model;
  trv::perno::ReadError err;
  if (!trv::perno::read_model(text, model, err)) {
    return input_error(file, std::to_string(err.line) + ":" + std::to_string(err.column) + ": " + err.message);
  }
  trv::solver::Result result;
  {
    trv::solver::QuietStdout quiet;
    result = trv::solver::solve(model);
  }
  if (!trv::perno::write_results(file, model, result)) {
    std::cerr << "trvperno: the result files cannot be written\n";
    return 3;
  }
  if (model.options.prlevel > 0) {
    std::cout << " trvperno: " << file << ": status " << static_cast<int>(result.status) << " ("
              << trv::perno::status_text(result.status) << ")\n";
  }
  return 0;
}
