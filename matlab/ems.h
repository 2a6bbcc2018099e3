#pragma once
// The two files TREVO's `matlab` program reads and writes in place of MATLAB running the
// exchange script: "ems.in" read as the script reads it, and "ems.out" written as it writes it.
#include <string>
#include <vector>

namespace trv::matlab {

struct EmsInput {
  int ndata = 0, ninputs = 0;
  std::vector<double> xmin, xmax;
  int init = 0;             // 1: start afresh; otherwise carry on from the state file
  std::string state_file;   // the method's state file
  double resolution = 0.0;  // relative resolution: uncertainty of every value, dx = (xmax - xmin) × it
  int nreq = 0;
  double p = 0.0;
  std::string snobfitpath, minqpath;  // read and not used: the method is built in
  std::vector<std::vector<double>> rows;  // ndata rows: the point, then its summed squared error
};

struct EmsError {
  int line = 0, column = 0;
  std::string message;
};

// Parses the text of "ems.in". Counts must be whole numbers (ndata >= 0, ninputs >= 1, nreq from 0
// to ninputs + 6, the most points a call of the exchange asks for),
// the bound lines hold ninputs numbers and each point line at least ninputs + 1 (further ones are
// ignored, as the script takes the first ones); numbers as the script's str2double takes them,
// NaN and Inf included; the state file is a plain name in the current directory. False with the
// place of the first fault.
bool read_ems_input(const std::string& text, EmsInput& in, EmsError& err);

// A number as MATLAB's "%.17g" prints it (NaN, Inf, -Inf).
std::string matlab_g17(double x);

// "ems.out": the row count, then each row's first n values, blank-separated, as the script's
// fprintf lines give them.
std::string ems_output(const std::vector<std::vector<double>>& points, int n);

}  // namespace trv::matlab
