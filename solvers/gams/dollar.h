#pragma once
// The dollar-control lines of a model file, read before the lexer sees the text: comment blocks
// ($ontext .. $offtext) and '*' comment lines are blanked, the listing switches are checked and
// dropped, $onecho blocks are kept to be written before execution, and %gams.scrdir% is replaced
// by the scratch directory. Lines keep their numbers, so errors keep their place.
#include <string>
#include <string_view>
#include <vector>

namespace trv::gms {

struct Echo {
  std::string file;
  bool append = false;
  std::string text;
};

struct Source {
  std::string text;            // the program with dollar-control and comment lines blanked
  std::vector<Echo> echoes;    // $onecho blocks, written before execution
};

// The source text with the dollar-control lines handled; `scrdir` is what %gams.scrdir% stands for.
Source prepass(std::string_view text, const std::string& scrdir);

}  // namespace trv::gms
