// The console program: the command line goes to the named setters, then one run.
#include <string>
#include <vector>

#include "control/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return trv::trv_main(args);
}
