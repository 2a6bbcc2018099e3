#pragma once
// Sends the console to a string for the life of the object.
#include <sstream>
#include <string>

#include "util/console.h"

namespace trv {

class ConsoleCapture {
 public:
  ConsoleCapture() : old_(set_console(&out_)) {}
  ~ConsoleCapture() { set_console(old_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::ostream* old_;
};

}  // namespace trv
