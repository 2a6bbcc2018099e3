#pragma once
// The reader of the input file, shared by its source files: the keyword loop and the option
// branches (reader.cpp), the data and text sections (sections.cpp), the group sections
// (groups_input.cpp) and the end-of-input checks (end_checks.cpp).
#include <functional>
#include <initializer_list>
#include <istream>
#include <string>
#include <string_view>

#include "util/arrays.h"
#include "input/lexer.h"

namespace trv {

struct Store;
struct OptionDef;

// The checks and derived defaults after the last line (and, in callable use, on what the setters
// stored). Messages only when `console_use`.
void trv_end_of_input_checks(Store& s, bool console_use);

class Reader : public Lexer {
 public:
  Reader(Store& s, std::istream& in) : Lexer(s, in) {}
  // Reads keyword lines until the end of the file, then runs the end-of-input checks. Returns at
  // the first error with its code set.
  void run();

 private:
  // Each branch returns true when the keyword loop goes on, false when the reading ends (the
  // code is set, or the end-of-input checks have run after a failed end line).
  bool dispatch();
  bool value_list();
  bool power_list();
  bool text_option(const OptionDef& d);
  bool numeric_option();
  bool store_numeric(const OptionDef& d, double value);
  bool ntrans_option(double value);
  bool nbank_option(double value);
  bool ntestsets_option(const OptionDef& d, double value);
  bool check_labels(TextArray& labels, int n, bool inputs);
  // Reads n values of a list with store_value(i), each followed by its continuation line when
  // it ended with "&", and checks the line end. When the line holds too few values, or more
  // numbers than the list takes, a second line from need(held) names the list and both counts
  // (the line reader's own message and code stand); an empty text adds nothing.
  template <class StoreValue, class Need>
  bool read_list(int n, StoreValue store_value, Need need) {
    const std::string first_line = strbuf();
    for (int i = 1; i <= n; ++i) {
      if (!store_value(i)) {
        if (s_status() == 55) say_count(need(i - 1), first_line, i - 1);
        return false;
      }
      if (continuation_flag && read_logical_line() != 0) {
        if (s_status() == 55) say_count(need(i), first_line, i);
        return false;
      }
    }
    const int extra = extra_numbers();
    if (check_line_end() == 0) return true;
    if (extra > 0) say_count(need(n + extra), first_line, n + extra);
    return false;
  }
  template <class StoreValue>
  bool read_list(int n, StoreValue store_value) {
    return read_list(n, store_value, [](int) { return std::string(); });
  }
  // The termination code set so far.
  int s_status() const;
  // "<need>; line L holds K" (nothing when need is empty).
  static void say_count(const std::string& need, const std::string& line, int held);
  // Numbers left on the logical line before a comment mark, when nothing else is left there
  // (0 when a word or other text follows: that is not a list too long).
  int extra_numbers() const;

  // sections
  bool begin_data();
  bool begin_xdata();
  bool begin_zdata();
  bool test_set_list(bool given_points);
  bool begin_testdata();
  bool begin_bounds(bool upper);
  bool begin_customcon();
  bool begin_custombas();
  bool begin_transforms();
  bool begin_xpredata();
  bool begin_comment();

  // The next row of a section that holds something (blank and comment lines skipped).
  bool start_row();
  // Moves to a section's next physical line: counted, with columns from its start. The rest of
  // the section keyword's own line ("begin_data   ! points") is no new line: read first, it keeps
  // the keyword's number and columns. A continuation line is counted by the line reader.
  void next_section_line();
  // The keyword did not end its physical line (a blank, tab, ":" or "=" ended it): the rest of
  // that line is still unread.
  bool keyword_line_open_ = false;
  // Reads `rows` rows of nx input and nz output values. Rows up to `split` go to row r of x and
  // z, later ones to row r - split of xb and zb. The arrays are sized by `size_arrays` only once
  // every row has been read (its failure is a memory failure): a count far above the rows the
  // section holds ends at the first missing row without first taking memory for the count.
  bool read_points(int rows, int split, int nx, int nz, const std::function<bool()>& size_arrays,
                   Array2<double>* x, Array2<double>* z, Array2<double>* xb, Array2<double>* zb);
  // The text of a text row: the logical line from its first non-blank character. A text longer
  // than its field is refused with the message naming `what` and the section's code.
  bool text_row(std::string& text, std::string_view what, int code, int detail);
  // The end line of a counted section: one of `ends`, else the section's code.
  bool end_line(std::initializer_list<std::string_view> ends, int code, int detail);
  bool create_output_results();
  bool create_bank_results();
  void lower_ndata_once();
  bool memory_failure();
  bool section_message(std::string_view text, int code, int detail);

  // groups
  bool begin_groups();
  bool begin_groupcon();
  bool group_row(int& k);
  bool groupcon_row(int m);
  bool read_index(int& index);
  bool grow_groups(int k);
};

}  // namespace trv
