// The console program: the command line goes to the named setters, then one run.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
  // The console is flushed at every line end, also when it is a file or a pipe, so whoever reads
  // it sees a run's progress as it happens. (The console writes through C's stdout.)
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::vector<std::string> args(argv + 1, argv + argc);
  return trv::trv_main(args);
}
