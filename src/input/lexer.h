#pragma once
// The lexical layer of the input-file reader: physical lines of the file, the logical line that
// holds a keyword's values (comments cut, "&" continuation, tabs as blanks, the character check
// and the 10000-character bound), and the token operations that the keyword branches and the
// section readers call. Every operation that fails has written its message and set the
// termination code; the caller only returns.
#include <istream>
#include <string>
#include <string_view>

namespace trv {

struct Store;

// Characters of a text file one at a time. A line ends at "\n", at "\r\n", and at the end of the
// file after its last character (a last line without a line end is a complete line); a "\r" just
// before a line end belongs to the line end. A UTF-8 byte-order mark that begins the file is
// not delivered.
class InputSource {
 public:
  static constexpr int end_of_line = -1;
  static constexpr int end_of_file = -2;

  explicit InputSource(std::istream& in) : buf_(in.rdbuf()) {}
  // The next character (0..255), end_of_line or end_of_file.
  int get();
  // Drops the rest of the current physical line.
  void skip_line();

 private:
  // The next byte of the file, or eof.
  std::streambuf::int_type next_byte();

  std::streambuf* buf_;
  bool line_open_ = false;  // characters of the current line have been delivered
  bool at_start_ = true;    // nothing read yet
  // Bytes read ahead at the start of the file and not yet delivered, in reverse order.
  std::string ahead_;
};

class Lexer {
 public:
  // Longest logical line and keyword.
  static constexpr int max_line_length = 10000;
  static constexpr int max_keyword_length = 16;

  Lexer(Store& s, std::istream& in) : s_(s), src_(in) {}

  // Reads the next logical line into the buffer. 0: a line stands there and `column` is at its
  // first non-blank character; 1: the file ended before any character (code 55); -1: another
  // error (code set).
  int read_logical_line();
  // Reads the next blank-delimited token as a number into `option_value`. With `quiet` a failure
  // returns -1 without message and code.
  int read_token(bool quiet);
  // Reads the next token as text, cut to `length` characters, case kept.
  int read_token_text(bool quiet, std::string& target, int length);
  // Copies the buffer from `column` to its end (cut to `length`); 0 or -1.
  int read_rest_of_line(std::string& target, int length);
  // Blank-separated tokens from `column` to the end of the buffer.
  int count_tokens() const;
  // 0 when nothing but a single character or a comment is left after `column`, else -1 (code 87).
  int check_line_end();
  // 0 when `index` is -1 or in 1..limit; else the member-index message and its code by type.
  int check_member_index(long long line, int index, int limit, std::string_view type);

  // One console line of the reader: one blank, then the text.
  static void say(std::string_view text);
  // The current keyword line as text (the line that lexical messages cite).
  const std::string& strbuf() const { return strbuf_; }
  void set_strbuf(long long line);

 protected:
  // Character at 1-based position p of the logical line; a blank past its end.
  char at(long long p) const {
    return p >= 1 && p <= line_length ? line_buffer[static_cast<size_t>(p - 1)] : ' ';
  }
  // The column of buffer position p on its physical line, as messages report it.
  long long message_column(long long p) const;
  // The logical line from `column` to its end.
  std::string_view rest_of_line() const;
  // One past the last character of the token at `column`.
  int token_end() const;
  void move_past_token(int end);

  Store& s_;
  InputSource src_;

  // Reader state of one reading.
  std::string line_buffer;  // the logical line, without comment, tabs as blanks
  int line_length = 0;
  bool continuation_flag = false;
  bool comment_mode = false;
  std::string keyword;
  long long line_number = 0;
  long long keyword_indent = 0;
  int keyword_length = 0;
  int column = 1;
  double option_value = 0.0;

 private:
  std::string strbuf_ = "0";
};

// Whether the text begins with "end_" (any case): the end keyword of a section.
bool starts_with_end_keyword(std::string_view text);

// Reads a decimal number: optional sign, digits with an optional point, an optional exponent
// introduced by E or D (either case). False for any other form and for a value beyond the range
// of a double; a value too small for a double reads as zero.
bool parse_number(std::string_view token, double& value);

}  // namespace trv
