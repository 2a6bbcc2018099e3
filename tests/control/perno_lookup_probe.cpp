// A shared library built like libtrevo.so (the core linked in) that reports where it would look
// for the optimizer program.
#include <string>

#include "util/process.h"

extern "C" __attribute__((visibility("default"))) const char* probe_perno_path() {
  static std::string path;
  path = trv::perno_default_path().string();
  return path.c_str();
}
