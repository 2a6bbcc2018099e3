#pragma once
// Reader of the optimizer input language, exactly the statement forms TREVO writes:
//   // comment to the end of the line
//   OPTIONS { name : number ; ... }             (numbers may be Infinity)
//   BINARY_VARIABLES a , b ;   POSITIVE_VARIABLES ... ;   VARIABLES ... ;   VARIABLE ... ;
//   LOWER_BOUNDS { name : number ; ... }   UPPER_BOUNDS { ... }   STARTING_POINT { ... }
//   EQUATIONS e1 , e2 ;   EQUATION e ;
//   e1 : expression (<= | >= | ==) expression ;
//   OBJ : (minimize | maximize) expression ;
// Expressions: numbers, declared variables, pi, + - * / ^ (** too), |x|, parentheses and the
// functions abs exp log10 log sqrt sinh cosh tanh sin cos tan asin acos atan.
#include <string>
#include <string_view>

#include "model.h"

namespace trv::perno {

struct ReadError {
  int line = 0, column = 0;
  std::string message;
};

// Reads the text into `model`; false with `error` set at the first fault.
bool read_model(std::string_view text, solver::Model& model, ReadError& error);

}  // namespace trv::perno
