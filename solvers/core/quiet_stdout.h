#pragma once
// The solvers print banners and logs on the standard output, which is the console of the program
// that started the optimizer: while one runs, the standard output is pointed at /dev/null.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace trv::solver {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    saved_ = dup(1);
    const int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nul >= 0) dup2(nul, 1);
    if (nul >= 0) close(nul);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    std::cout.flush();
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace trv::solver
