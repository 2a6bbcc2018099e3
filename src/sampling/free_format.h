#pragma once
// Reader of the records another program writes in free format (the simulator's output file):
// reals separated by blanks, tabs, commas or line ends; each record starts on a new line and may
// continue over several lines; what stands after the last value a record needs on its last line
// is ignored. A value is a decimal number with an optional exponent written with e, E, d or D,
// or NaN, Inf or Infinity in any case, each with an optional sign.
#include <istream>
#include <string>

namespace trv {

class FreeFormReader {
 public:
  enum class Result { record, end, error };

  explicit FreeFormReader(std::istream& in) : in_(in) {}

  // Reads the next record of `count` values into values[0 .. count-1]. `end` when the file ends
  // before the record is complete (nothing is written then); `error` for a token that is not a
  // number, a value left empty between two commas, or a stream failure.
  Result next(double* values, int count);

  // The first line on which a record that began on an earlier line ended with numbers left
  // after its last value (0: none so far). Such a record is most likely one whose program
  // writes fewer values per point than are read, so that each record takes its last values
  // from the next point's line.
  int spill_line() const { return spill_line_; }

  // A record the end of the file cut short: the number of its values that were read (0: the file
  // ended between records), and the line of the last of them.
  int cut_values() const { return cut_values_; }
  int cut_line() const { return cut_line_; }

  // Where the last error stands (1-based), and what was found there.
  int error_line() const { return error_line_; }
  int error_column() const { return error_column_; }
  const std::string& error_token() const { return error_token_; }

 private:
  bool fail_at(std::size_t column, std::string token);

  std::istream& in_;
  int line_no_ = 0;
  int spill_line_ = 0;
  int cut_values_ = 0;
  int cut_line_ = 0;
  int error_line_ = 0;
  int error_column_ = 0;
  std::string error_token_;
};

// Parses one value token as the reader does; false when it is not a number.
bool parse_free_real(const std::string& token, double& value);

}  // namespace trv
