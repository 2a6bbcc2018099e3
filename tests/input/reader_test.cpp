// The input reader's lexical layer, keywords, value lists and options with their bounds.
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/options.h"
#include "input/lexer.h"
#include "reader_fixture.h"
#include "support/sanitizers.h"

namespace trv::testing {
namespace {

class Lexical : public ReaderTest {};

// Each case must leave exactly the expected status and detail in the store. Columns count bytes
// from 1, with a tab as one: in "ninputs 2 xy" the stray "x" is column 11, and a leading blank and
// tab move it to 13. Values found on lines after a bare keyword are still cited at the keyword's
// line.
TEST_F(Lexical, RefusalsCiteLineColumnAndCode) {
  // As the two length cases count it, the blank that ends the keyword is not part of the value
  // part. So "xmin " plus 10000 blanks and "0" has 10001 characters and is refused, while "xmin"
  // plus 9996 blanks and "0 0.5" has exactly 10000 and is read.
  const std::vector<Refusal> cases = {
      {"blank before '=' leaves it in the value part", "ninputs 2\nxmin = 0 1\n", 86, 198,
       {" Disallowed character \"=\" found in input file (line 2 column 6)",
        " Hint: \"=\" may join a keyword to its values only when no blank stands before it"}},
      {"17-character keyword", "abcdefghijklmnopq 1\n", 6, 94, {" Keyword too long at line 1"}},
      {"16-character keyword is read", "abcdefghijklmnop 1\n", 5, 174,
       {" >>> TREVO option abcdefghijklmnop not recognized at line 1"}},
      {"keyword repeated in capitals", "ninputs 2\nNINPUTS 3\n", 64, 95,
       {" Keyword ninputs has already been defined. ", " Second definition found in line 2"}},
      {"val spelling is the same keyword", "ntestsets 1\nntestdata 1\nnvaldata 1\n", 64, 95,
       {" Keyword ntestdata has already been defined. ", " Second definition found in line 3"}},
      {"two characters after the value", "ninputs 2 xy\n", 87, 202,
       {" Extraneous characters found in input file (line 1 column 11)"}},
      {"leading blank and tab shift the column", " \tninputs 2 xy\n", 87, 202,
       {" Extraneous characters found in input file (line 1 column 13)"}},
      {"values on the next line cite the keyword's line", "# c\n\nninputs\n2 xy\n", 87, 202,
       {" Extraneous characters found in input file (line 3 column 11)"}},
      {"a list cannot begin with &", "ninputs 2\nxmin & \n0 1\n", 86, 200,
       {" Unexpected character in input file at line 2", " The value \"&\" in column 6 is not a number"}},
      {"& glued to a value", "ninputs 2\nxmin 0& \n1\n", 86, 200,
       {" Unexpected character in input file at line 2", " The value \"0&\" in column 6 is not a number"}},
      {"blank line after &", "ninputs 2\nxmin 0 &\n\n1\n", 55, 199,
       {" Premature end of input file at line 2", " XMIN needs 2 values (NINPUTS 2); line 2 holds 1"}},
      {"comment line after &", "ninputs 2\nxmin 0 &\n# c\n1\n", 55, 199,
       {" Premature end of input file at line 2", " XMIN needs 2 values (NINPUTS 2); line 2 holds 1"}},
      {"closing & makes the next line a continuation", "ninputs 2\nxmin 0 1 &\nxmax 1 1\n", 87, 202,
       {" Extraneous characters found in input file (line 2 column 1)"}},
      {"too few values", "ninputs 3\nxmin 0 0\n", 55, 199,
       {" Premature end of input file at line 2", " XMIN needs 3 values (NINPUTS 3); line 2 holds 2"}},
      {"keyword ends the file", "ninputs", 55, 196, {" Premature end of input file at line 1"}},
      {"value part of 10001 characters", "ninputs 1\nxmin " + std::string(10000, ' ') + "0\n", 85, 197,
       {" More than 10000 characters read in input file at line 2"}},
      {"word for a logical option", "debug yes\n", 8, 193,
       {" Unexpected character in input file at line 1", " The value \"yes\" in column 7 is not a number",
        " Error while reading option value at line 1"}},
      // A misspelt keyword fails on its value first; a line then says the keyword is unknown.
      {"unknown keyword with a word", "foo bar\n", 8, 193,
       {" Unexpected character in input file at line 1", " The value \"bar\" in column 5 is not a number",
        " Error while reading option value at line 1", " >>> TREVO option foo not recognized at line 1"}},
      {"misspelt list with labels", "ninputs 2\nxlables a b\n", 8, 193,
       {" Unexpected character in input file at line 2", " The value \"a\" in column 9 is not a number",
        " Error while reading option value at line 2", " >>> TREVO option xlables not recognized at line 2"}},
      {"misspelt text option with a path", "simulater ./sim.sh\n", 8, 193,
       {" Unexpected character in input file at line 1", " The value \"./sim.sh\" in column 11 is not a number",
        " Error while reading option value at line 1", " >>> TREVO option simulater not recognized at line 1"}},
      {"misspelt section opener", "ninputs 1\nbegin_transform\nlog(z)\n", 8, 193,
       {" Unexpected character in input file at line 2", " The value \"log(z)\" in column 17 is not a number",
        " Error while reading option value at line 2", " >>> TREVO option begin_transform not recognized at line 2"}},
      {"stray word ends the file", "ninputs 1\nend\n", 55, 196,
       {" Premature end of input file at line 2", " >>> TREVO option end not recognized at line 2"}},
      {"disallowed character after an unknown keyword", "tracefile a,b\n", 86, 198,
       {" Disallowed character \",\" found in input file (line 1 column 12)", " Hint: separate values by blanks or tabs, and write decimals with a point",
        " >>> TREVO option tracefile not recognized at line 1"}},
      {"keyword known, value missing at the end", "ninputs 1\nmaxtime\n", 55, 196,
       {" Premature end of input file at line 2"}},
      {"number beyond a double", "maxtime 1e400\n", 8, 193,
       {" Unexpected character in input file at line 1", " The value \"1e400\" in column 9 is not a number",
        " Error while reading option value at line 1"}},
      {"nan is not a number", "maxtime nan\n", 8, 193, {}},
      {"inf is not a number", "maxtime -inf\n", 8, 193, {}},
      {"repeat form is not a number", "maxtime 3*2.5\n", 8, 193, {}},
      {"a CR inside a line is a character", "ninputs 2\rx\n", 86, 198, {}},
      {"empty file reaches the checks", "", 22, 175, {" NINPUTS not defined in input file"}},
      {"comments only", "# a\n! b\n% c\n* d\n/ e\n   \n\t\n", 22, 175, {" NINPUTS not defined in input file"}},
  };
  // expect_refusals goes through read for every case, which resets the store and empties the
  // captured console, so no case sees another's state or lines.
  expect_refusals(cases);
}

// The keywords named in messages are written in capitals whatever locale a library host has set:
// a Turkish one takes 'i' to a dotted capital in the C library's toupper.
TEST_F(Lexical, MessagesNameKeywordsInCapitalsWhateverTheHostsLocale) {
  // The name is copied into a std::string because the pointer setlocale returns may be overwritten
  // by the next setlocale call, and the name is needed again to restore the locale.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const char* set = nullptr;
  // Hosts install the Turkish locale under different names, so each spelling is tried in turn and
  // the first that setlocale accepts is kept.
  for (const char* name : {"tr_TR.ISO-8859-9", "tr_TR.iso88599", "tr_TR.UTF-8", "tr_TR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      set = name;
      break;
    }
  }
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (set == nullptr) GTEST_SKIP() << "no Turkish locale is installed";
  // XMIN, NINPUTS and MONOMIALPOWER each contain an "i", which a Turkish toupper would not turn
  // into an ASCII "I", so these exact lines expose any locale-dependent upper-casing.
  const std::vector<Refusal> cases = {
      {"too few values", "ninputs 3\nxmin 0 0\n", 55, 199,
       {" Premature end of input file at line 2", " XMIN needs 3 values (NINPUTS 3); line 2 holds 2"}},
      {"powers beyond the count given first", "mono 2\nmonomialpower 2 3 -1\n", 87, 202,
       {" Extraneous characters found in input file (line 2 column 19)",
        " MONOMIALPOWER needs 2 values (MONO 2); line 2 holds 3"}},
  };
  // expect_refusals uses only non-fatal EXPECT checks, so the restore below still runs when a case
  // fails.
  expect_refusals(cases);
  // Restoring the locale keeps later tests in the same process from running under the Turkish one.
  std::setlocale(LC_ALL, before.c_str());
}

TEST_F(Lexical, EveryCharacterOutsideTheSetIsRefused) {
  const std::string refused = ",';$=?@<>[]{}|`";
  for (const char c : refused) {
    // The trace shows the byte as a number, so a failing case can be told apart even for
    // characters that print poorly.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    Store& s = read("ninputs 2\nxmin 0 0" + std::string(1, c) + "\n");
    EXPECT_EQ(s.trvstatus, 86);
    EXPECT_EQ(s.trv_status_detail, 198);
    // Only ",", ";" and "=" add a hint line; every other refused character gets just the one
    // message line.
    std::vector<std::string> expected{" Disallowed character \"" + std::string(1, c) +
                                      "\" found in input file (line 2 column 9)"};
    // A list copied from a spreadsheet or a program, or "=" after a blank, is told how to write it.
    if (c == ',' || c == ';') expected.push_back(" Hint: separate values by blanks or tabs, and write decimals with a point");
    if (c == '=') expected.push_back(" Hint: \"=\" may join a keyword to its values only when no blank stands before it");
    EXPECT_EQ(lines(), expected);
  }
  // The message never writes a control character or a broken UTF-8 sequence to the terminal: a
  // character of several bytes is named whole, anything else by its code.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"\x01", "\\x01"},
      {"\x1b[2J", "\\x1B"},        // a terminal escape
      {"\rx", "\\x0D"},            // a line end of a file saved with CR alone
      {std::string(1, '\0'), "\\x00"},
      {"\x7f", "\\x7F"},
      {"\xe9", "\\xE9"},           // Latin-1, not UTF-8
      {"\xc3\xa9", "\xc3\xa9"},     // U+00E9 in UTF-8
      {"\xc2\xb5m", "\xc2\xb5"},    // U+00B5
      {"\xe2\x80\x93", "\xe2\x80\x93"},  // U+2013, a dash an editor put in
      {"\xc2\x9b", "\\xC2\\x9B"},  // U+009B, a C1 control
      {"\xef\xbb\xbf", "\\xEF\\xBB\\xBF"},  // a byte-order mark inside the file
      {"\xe2\x80", "\\xE2"},        // a character cut short
  };
  // Only the first offending character is named, so "\x1b[2J" yields \x1B alone. A well-formed
  // printable UTF-8 character is echoed whole. A C1 control and the byte-order mark are spelled
  // out byte by byte in upper-case hex, and a sequence cut short is named by its first byte.
  for (const auto& [given, name] : shown) {
    SCOPED_TRACE(name);
    // Building the text as a std::string keeps an embedded NUL byte, and the fixture writes the
    // file in binary mode, so CR and NUL reach the reader unchanged.
    Store& s = read("ninputs 2\nxmin 0 0" + given + "\n");
    EXPECT_EQ(s.trvstatus, 86);
    EXPECT_EQ(lines(), std::vector<std::string>{" Disallowed character \"" + name +
                                                "\" found in input file (line 2 column 9)"});
  }
  // Keywords take any byte but a blank, a tab, ":" and "=": the keyword messages name them the
  // same way.
  Store& s1 = read("ninputs 2\n\xef\xbb\xbfninputs 3\n");
  // A mark that is not at the very start of the file stays part of the keyword, which then fails
  // with the same status an unknown keyword gets in the refusal table.
  EXPECT_EQ(s1.trvstatus, 5);
  EXPECT_EQ(lines(), std::vector<std::string>{" >>> TREVO option \\xEF\\xBB\\xBFninputs not recognized at line 2"});
  Store& s2 = read("a\x1b[2Jb 1\n");
  EXPECT_EQ(s2.trvstatus, 5);
  // The keyword is echoed in lower case, so "[2J" becomes "[2j", while the escape byte is written
  // as \x1B in upper-case hex.
  EXPECT_EQ(lines(), std::vector<std::string>{" >>> TREVO option a\\x1B[2jb not recognized at line 1"});
  // Every allowed character, in a text that keeps them as they stand; "&" ends the line.
  const std::string allowed = "aZ09\".-+_^:/*~()\\ x&";
  // kHead makes the problem complete, so status 0 shows the whole text was accepted. The stored
  // simulator text keeps every character up to and including the "&"; only " dropped" after it is
  // discarded.
  Store& s = read(kHead + "simulator " + allowed + " dropped\n");
  EXPECT_EQ(s.trvstatus, 0);
  EXPECT_EQ(s.simulator, allowed);
}

// Every variant must yield xmin values 0 and 0.5 inside an otherwise complete problem, so each
// case is one way of writing the same two-value list.
TEST_F(Lexical, ValuePartsCommentsAndContinuations) {
  // In the continuation case, everything after "&" on its line is dropped, "=" included, and the
  // list goes on with " 0.5" on the next line.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"colon ends the keyword", "xmin: 0 0.5\n"},
      {"equals ends the keyword", "xmin=0 0.5\n"},
      {"tab ends the keyword", "xmin\t0\t0.5\n"},
      {"keyword alone, values below", "xmin\n0 0.5\n"},
      {"continuation drops what follows &", "xmin 0 & ignored = text\n 0.5\n"},
      {"comment marks", "xmin 0 0.5 # c\n"},
      {"comment mark !", "xmin 0 0.5! c\n"},
      {"comment mark %", "xmin 0 0.5 % = c\n"},
      {"a closing & after the last value", "xmin 0 0.5 &\n\n"},
      {"comment past the first 100 characters", "xmin 0 0.5 #" + std::string(300, '=') + "\n"},
      {"value part of exactly 10000 characters", "xmin" + std::string(9996, ' ') + "0 0.5\n"},
      {"characters after a comment do not count", "xmin 0 0.5 !" + std::string(20000, ' ') + "\n"},
      {"number forms", "xmin 0.0D0 5e-1\n"},
      {"number forms 2", "xmin -.0 +.5\n"},
      {"number forms 3", "xmin 0. 5.0d-1\n"},
  };
  for (const auto& [what, list] : cases) {
    SCOPED_TRACE(what);
    // noutputs and xmax complete the problem around the list, so status 0 means the list itself
    // was accepted.
    Store& s = read("ninputs 2\nnoutputs 1\n" + list + "xmax 1 1\n");
    // ASSERT ends the test at the first refused text, so the xmin checks never look at a refused
    // store.
    ASSERT_EQ(s.trvstatus, 0) << console();
    // xmin is indexed from 1.
    EXPECT_EQ(s.xmin(1), 0.0);
    EXPECT_EQ(s.xmin(2), 0.5);
  }
}

// The texts use CR LF, LF, a final CR, a missing final line end, an empty CR LF line, a
// continuation ended by CR LF, or a leading UTF-8 byte-order mark, and each must read as the same
// complete problem.
TEST_F(Lexical, LineEndsOfEveryKind) {
  for (const std::string& text : {std::string("ninputs 2\r\nnoutputs 1\r\nxmin 0 0 # c\r\nxmax 1 1\r\n"),
                                  std::string("ninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1"),
                                  std::string("ninputs 2\r\nnoutputs 1\r\nxmin 0 0\r\nxmax 1 1\r"),
                                  std::string("ninputs 2\r\n\r\nnoutputs 1\nxmin 0 &\r\n0\r\nxmax 1 1"),
                                  // A UTF-8 byte-order mark before the first line, as Windows editors write.
                                  std::string("\xEF\xBB\xBFninputs 2\r\nnoutputs 1\r\nxmin 0 0\r\nxmax 1 1\r\n"),
                                  std::string("\xEF\xBB\xBF\r\nninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1")}) {
    SCOPED_TRACE(text);
    Store& s = read(text);
    EXPECT_EQ(s.trvstatus, 0) << console();
    // xmax is the last keyword, so finding it defined shows the final line was read even without a
    // line end.
    EXPECT_TRUE(s.xmax_defined);
    EXPECT_EQ(s.xmax(2), 1.0);
  }
  // Only the whole mark, and only at the start of the file, is dropped.
  for (const std::string& text : {std::string("\xEF\xBBninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\n"),
                                  std::string("\xEFninputs 2\nnoutputs 1\nxmin 0 0\nxmax 1 1\n"),
                                  std::string("ninputs 2\n\xEF\xBB\xBFnoutputs 1\nxmin 0 0\nxmax 1 1\n")}) {
    SCOPED_TRACE(text);
    // A partial mark, or a whole one after the first line, stays in the text and makes the read
    // fail; any non-zero status passes.
    EXPECT_NE(read(text).trvstatus, 0) << console();
  }
}

// parse_number is called without a store: it reports success by its return value and writes the
// number through its second argument. "d" and "D" serve as exponent letters like "e". An underflow
// such as 1e-400 gives 0, while an overflow such as 1e309 is refused, and the largest finite
// double is read exactly.
TEST(ParseNumber, StrictDecimalForms) {
  const std::vector<std::pair<const char*, double>> good = {
      {"1", 1},      {"-2.5", -2.5},    {"+3.", 3},       {".5", 0.5},       {"1e3", 1000},
      {"1E+3", 1000}, {"2d-1", 0.2},   {"2D1", 20},      {"1e-400", 0},     {"0e999999999999", 0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  // v starts at -1, which is none of the good values, so a call that returned true without writing
  // the result would fail the value check.
  for (const auto& [text, value] : good) {
    double v = -1;
    EXPECT_TRUE(parse_number(text, v)) << text;
    EXPECT_EQ(v, value) << text;
  }
  // Refused are a bare sign or point, an exponent without digits, a second point, a comma decimal,
  // hex, nan and inf, repeat and fraction forms, an inner blank and trailing letters.
  for (const char* text : {"", ".", "+", "-", "e5", "1e", "1e+", "1.5.2", "1,5", "0x10", "nan", "inf", "1e309",
                           "-1e99999999999999", "3*2", "1/", "1 2", "1q3", "0.1e1x"}) {
    double v = 0;
    EXPECT_FALSE(parse_number(text, v)) << text;
  }
}

// Options tests read option keywords through the same fixture and check the stored values, their
// defined flags and the lines written when a value is replaced.
class Options : public ReaderTest {};

// Values out of their bounds are replaced by the row's replacement value, with three lines.
TEST_F(Options, BoundsReplaceWithThreeLines) {
  // get returns the checked field as a double, so integer, logical and real options share one
  // loop; an empty lines vector means the lines are not compared.
  struct Case {
    std::string text;
    std::function<double(const Store&)> get;
    double value;
    std::vector<std::string> lines;
  };
  const auto funform = [](const Store& s) { return double(s.funform); };
  // "funform 7" is above its maximum and becomes 1, and "funform 3.5" is not an integer and also
  // becomes 1. But 2.0000004 is taken as 2 with no lines, so values that close to an integer pass.
  // "crnviol 0" stays 0 alone but reads 6 after "ninputs 3". lassometric drops the fraction toward
  // zero (2.7 gives 2, -2.7 gives -2), and 1e20 gives 2147483647, the largest 32-bit int.
  const std::vector<Case> cases = {
      {"funform 7\n", funform, 1,
       {" Supplied value for funform is 7.00000000000000", " This is above allowable maximum for this option.",
        " Setting funform to 1.00000000000000 and continuing."}},
      {"funform 3.5\n", funform, 1,
       {" Supplied value for funform is 3.50000000000000", " Noninteger values are not allowable for this option.",
        " Setting funform to 1.00000000000000 and continuing."}},
      {"funform 2.0000004\n", funform, 2, {}},
      {"ncvf 1\n", [](const Store& s) { return double(s.ncvf); }, 5,
       {" Supplied value for ncvf is 1.00000000000000", " This is below allowable minimum for this option.",
        " Setting ncvf to 5.00000000000000 and continuing."}},
      {"ncvf 2\n", [](const Store& s) { return double(s.ncvf); }, 2, {}},
      {"seed 3e9\n", [](const Store& s) { return double(s.seed); }, 19631963,
       {" Supplied value for seed is 3000000000.00000", " Noninteger values are not allowable for this option.",
        " Setting seed to 19631963.0000000 and continuing."}},
      {"minpoints 0\n", [](const Store& s) { return double(s.minpoints); }, 0, {}},
      {"debug 1.0000001\n", [](const Store& s) { return double(s.debug); }, 0, {}},
      {"crnviol 0\n", [](const Store& s) { return double(s.crnviol); }, 0, {}},
      {"ninputs 3\ncrnviol 0\n", [](const Store& s) { return double(s.crnviol); }, 6, {}},
      {"maxiter 0.5\n", [](const Store& s) { return double(s.maxiter); }, 1, {}},
      {"screener -3\n", [](const Store& s) { return double(s.screener); }, 0, {}},
      {"regularizer -3\n", [](const Store& s) { return double(s.screener); }, -3, {}},
      {"gsimaxi -1\n", [](const Store& s) { return double(s.gsimaxi); }, -1, {}},
      {"sigma -5\n", [](const Store& s) { return s.sigma; }, -5, {}},
      {"tolsse -1\n", [](const Store& s) { return s.tolsse; }, 1e-5, {}},
      {"nvars 0\n", [](const Store& s) { return double(s.ninputs); }, 1,
       {" Supplied value for nvars is 0.000000000000000E+000",
        " This is below allowable minimum for this option.", " Setting nvars to 1.00000000000000 and continuing."}},
      {"lassometric 2.7\n", [](const Store& s) { return double(s.lassometric); }, 2, {}},
      {"lassometric -2.7\n", [](const Store& s) { return double(s.lassometric); }, -2, {}},
      {"lassometric 1e20\n", [](const Store& s) { return double(s.lassometric); }, 2147483647, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Store& s = read(c.text);
    // The end check's status is the same one the empty file gets in the refusal table.
    EXPECT_EQ(s.trvstatus, 22);  // nothing else given: the first end check refuses
    EXPECT_EQ(c.get(s), c.value);
    auto got = lines();
    // The end check's line comes last, so once it is dropped only the replacement lines remain for
    // comparison.
    got.pop_back();  // the end check's line
    if (!c.lines.empty()) {
      EXPECT_EQ(got, c.lines);
    }
  }
}

TEST_F(Options, OptionKindsFlagsAndIgnoredValues) {
  // The text packs many options into one read. Status 54 proves the reading itself went through to
  // the end checks.
  Store* s = &read(kHead + "linfcns 1\nlinfcns 1\nmono 0\nndata 0\nkeepscratch 1\nconreg 5\ngamsmiqcpsolver CPLEX\n"
                           "simulator  /opt/My Sim/run  -x  # comment\ntracefname t.trc\nmaxsim -1\nnpredata 0.4\n"
                           "usegams 1\nsigma 2\nntestsections 2\nmaxtime 1.5D2\nchkblnk 1\n");
  ASSERT_EQ(s->trvstatus, 54) << console();  // two test sets and nothing to test them with
  // Two "linfcns 1" lines are not refused as a repeat, and they set the value yet leave
  // linfcns_defined false.
  EXPECT_TRUE(s->linfcns);
  EXPECT_FALSE(s->linfcns_defined);
  // "mono 0" leaves mono_defined false, whereas "ndata 0" does set ndata_defined.
  EXPECT_EQ(s->mono, 0);
  EXPECT_FALSE(s->mono_defined);
  EXPECT_EQ(s->ndata, 0);
  EXPECT_TRUE(s->ndata_defined);
  // "keepscratch 1" is stored as removescratch false with removescratch_defined set, which is why
  // keepscratch followed by removescratch is refused as a repeat below.
  EXPECT_FALSE(s->removescratch);
  EXPECT_TRUE(s->removescratch_defined);
  // The solver given under gamsmiqcpsolver lands in gamssolver, lower-cased.
  EXPECT_EQ(s->gamssolver, "cplex");
  // Blanks inside the simulator text are kept, while the blanks around it and the comment are not.
  EXPECT_EQ(s->simulator, "/opt/My Sim/run  -x");
  EXPECT_EQ(s->tracefname, "t.trc");
  // Naming a trace file also turns trace on and marks it defined.
  EXPECT_TRUE(s->trace);
  EXPECT_TRUE(s->trace_defined);
  // The test for a negative value does not reject -1, because -1 has already been replaced by 10
  // by then.
  EXPECT_EQ(s->maxsim, 10);  // -1 is replaced by 10 before the test for a negative value
  EXPECT_TRUE(s->maxsim_defined);
  // npredata is read without being refused, but npredata_defined stays false.
  EXPECT_FALSE(s->npredata_defined);
  EXPECT_TRUE(s->usegams);
  EXPECT_EQ(s->sigma, 2.0);
  // ntestsections sets ntestsets.
  EXPECT_EQ(s->ntestsets, 2);
  // "1.5D2" uses D as the exponent letter: 1.5 times 10 squared is 150.
  EXPECT_EQ(s->maxtime, 150.0);
  EXPECT_TRUE(s->chkblnk);

  // "linfcns 0" does set linfcns_defined, and a second logfcns is then refused with the same
  // status as any repeated keyword.
  s = &read("linfcns 0\nlogfcns 1\nlogfcns 1\n");
  EXPECT_EQ(s->trvstatus, 64);
  EXPECT_FALSE(s->linfcns);
  EXPECT_TRUE(s->linfcns_defined);

  s = &read("keepscratch 1\nremovescratch 1\n");
  EXPECT_EQ(s->trvstatus, 64);
  // A text option with nothing after it at the end of the file is refused like a bare numeric
  // keyword. With an empty line following instead, as at 418, the detail differs.
  s = &read("gamssolver\n");
  EXPECT_EQ(s->trvstatus, 55);
  EXPECT_EQ(s->trv_status_detail, 196);
  s = &read("simulator\n\n");
  EXPECT_EQ(s->trvstatus, 55);
  EXPECT_EQ(s->trv_status_detail, 201);
  // gamssolver takes one word, so a second word is extraneous, whereas simulator keeps several
  // words.
  s = &read("gamssolver a bc\n");
  EXPECT_EQ(s->trvstatus, 87);
}

TEST_F(Options, KeywordsRefusedWithTheirCodes) {
  const std::vector<Refusal> cases = {
      {"unknown keyword", "foo 1\n", 5, 174, {" >>> TREVO option foo not recognized at line 1"}},
      {"bounds-only keyword", "requestpoints 2\n", 5, 174, {}},
      {"setter-only option", "cmdcount 2\n", 5, 174, {}},
      {"ntrans before noutputs", "ntrans 1\n", 97, 172, {" NTRANS found in line 1"}},
      {"ntrans after ZDATA", "ninputs 1\nnoutputs 1\nndata 0\nbegin_zdata\nend_zdata\nntrans 1\n", 98, 173,
       {" NTRANS found in line 6"}},
      {"ntrans after DATA", "ninputs 1\nnoutputs 1\nndata 0\nbegin_data\nend_data\nntrans 1\n", 98, 173, {}},
      {"ngroups fixed once", "ngroups 1\nngroups 2\n", 64, 95,
       {" Keyword ngroups has already been defined. ", " Second definition found in line 2"}},
      {"ncustombas fixed once", "ncustombas 1\nncustombas 2\n", 64, 95, {}},
      {"crncustom fixed once", "crncustom 1\ncrncustom 1\n", 64, 95, {}},
      {"monomialpower fixes mono", "monomialpower 1 2 3\nmono 2\n", 64, 95, {}},
      {"powers beyond the count given first", "mono 2\nmonomialpower 2 3 -1\n", 87, 202,
       {" Extraneous characters found in input file (line 2 column 19)",
        " MONOMIALPOWER needs 2 values (MONO 2); line 2 holds 3"}},
      {"powers beyond the first line's", "multi2power 2 &\n3 -1\n", 87, 202,
       {" Extraneous characters found in input file (line 1 column 3)",
        " MULTI2POWER needs 2 values (as many as its first line holds, a closing & counted); line 1 holds 3"}},
      {"nbank before ndata", "nbank 1\n", 135, 207, {" NBANK found in line 1"}},
      {"nbank above ndata", "ndata 5\nnbank 6\n", 138, 386, {" NBANK found in line 2"}},
      {"nbank below -1", "ndata 5\nnbank -2\n", 8, 548, {" Negative NBANK found in line 2"}},
      {"xmin before ninputs", "xmin 0\n", 9, 96, {" XMIN found in line 1"}},
      {"xisint before ninputs", "xisint 0\n", 130, 118, {" XISINT found in line 1"}},
      {"zisint before noutputs", "zisint 0\n", 99, 117, {" ZISINT found in line 1"}},
      {"maxterms before noutputs", "maxterms 1\n", 90, 114, {}},
      {"extrapxmax before ninputs", "extrapxmax 1\n", 60, 122, {}},
      {"a zero scale factor", "ninputs 2\nxfactor 1 0\n", 39, 98, {" A zero XFACTOR found in line 2"}},
      {"a negative scale factor", "ninputs 2\nxfactors -1 1\n", 39, 98, {" A negative XFACTOR found in line 2"}},
      {"four values for three inputs", "ninputs 3\nxmin 0 0 0 12\n", 87, 202, {}},
      {"label beginning with a digit", "ninputs 2\nxlabels x1 2y\n", 80, 100,
       {" Unacceptable input variable label in line 2", " Syntax error in XLABEL for variable 2"}},
      {"label with a hyphen", "ninputs 2\nxlabel x1 y-2\n", 81, 101, {}},
      {"label with the reserved prefix", "ninputs 2\nxlabels a TRV_b\n", 133, 102,
       {" Unacceptable input variable label in line 2", " Syntax error in XLABEL for variable 2"}},
      {"labels differing in case only", "ninputs 4\nxlabels a Bc b BC\n", 82, 103,
       {" Unacceptable input variable labels in line 2", " Found duplicate label Bc",
        " XLABELS are identical for input variables 2 and 4"}},
      {"first duplicate pair by the first label", "ninputs 4\nxlabels a b b A\n", 82, 103,
       {" Unacceptable input variable labels in line 2", " Found duplicate label a",
        " XLABELS are identical for input variables 1 and 4"}},
      {"output labels", "noutputs 2\nzlabels y Y\n", 82, 108,
       {" Unacceptable output variable labels in line 2", " Found duplicate label y",
        " ZLABELS are identical for output variables 1 and 2"}},
      {"bad output label", "noutputs 1\nzlabel _y\n", 80, 105, {" Unacceptable output variable label in line 2"}},
      {"test-set count after its list", "ntestdata 4\nntestsets 2\n", 8, 545,
       {" NTESTSETS found in line 2 after NTESTDATA or NTESTSAMPLE; it must come before them"}},
  };
  expect_refusals(cases);
}

TEST_F(Options, ValueListsFillTheirArrays) {
  // The text spreads value lists over a continuation, integer and logical lists, labels and
  // per-output tolerances, all inside one complete problem.
  Store& s = read("ninputs 3\nnoutputs 2\nxmin 0 0 0\nxmax 1 2 &\n 3\nxfactor 2 4 8\n"
                  "xlabels Alpha b2 c_3\nzlabel y z\nmaxterms 3.9 -1\nignore 0 1\nexclude 1 0.5 1.5\n"
                  "zmin -1 -2\ntolmaxerror 0.1 0.2\n");
  ASSERT_EQ(s.trvstatus, 0) << console();
  // The third xmax value comes from the line after "&".
  EXPECT_EQ(s.xmax(3), 3.0);
  // Giving xfactor also turns on xscaling.
  EXPECT_TRUE(s.xscaling);
  EXPECT_EQ(s.xfactors(3), 8.0);
  EXPECT_EQ(s.xlabels(1), "Alpha");
  EXPECT_EQ(s.zlabels(2), "z");
  // 3.9 in the integer list maxterms is stored as 3.
  EXPECT_EQ(s.maxterms(1), 3);
  EXPECT_EQ(s.maxterms(2), -1);
  EXPECT_EQ(s.ignore(2), 1);
  EXPECT_EQ(s.exclude(1), 1);
  EXPECT_EQ(s.exclude(2), 1);
  EXPECT_EQ(s.exclude(3), 0);
  EXPECT_EQ(s.zmin(2), -2.0);
  // zmin alone sets zbounds_given and marks each output's lower bound as given, while the upper
  // marks stay 0.
  EXPECT_TRUE(s.zbounds_given);
  EXPECT_EQ(s.zmin_given(1), 1);
  EXPECT_EQ(s.zmin_given(2), 1);
  EXPECT_EQ(s.zmax_given(1), 0);
  EXPECT_EQ(s.tolmaxerror(2), 0.2);
  // tolmeanerror was never given; it reads 0 because noutputs filled it.
  EXPECT_EQ(s.tolmeanerror(1), 0.0);  // filled by noutputs
  EXPECT_TRUE(s.xfactors_defined && s.xlabels_defined && s.zlabels_defined && s.maxterms_defined);
}

TEST_F(Options, PowerLists) {
  Store* s = &read(kHead + "mono 2\nmonomialpower 1 2\nmulti2power 0.5 1.5 &\n -1\nprbfpower 1 3\n");
  ASSERT_EQ(s->trvstatus, 0) << console();
  EXPECT_EQ(s->mono, 2);
  EXPECT_EQ(s->monomialpower(2), 2.0);
  // The closing "&" counts as a token: three values, the last on the next line.
  EXPECT_EQ(s->multi2, 3);
  EXPECT_TRUE(s->multi2_defined);
  EXPECT_EQ(s->multi2power(3), -1.0);
  // The two prbfpower values set prbf to 2 and mark prbfcns_defined, although prbf itself was not
  // given.
  EXPECT_EQ(s->prbf, 2);
  EXPECT_TRUE(s->prbfcns_defined);
  EXPECT_EQ(s->prbfpower(2), 3);

  // "ratiopower:" with nothing after the colon still counts as given, so the second ratiopower is
  // refused as a repeat.
  s = &read(kHead + "ratiopower:\nratios 2\nratiopower 1\n");
  EXPECT_EQ(s->trvstatus, 64);  // the list was given, though empty
  // A power list fixes its count, so multi3 after multi3power is a repeat.
  s = &read(kHead + "multi3power 1 2\nmulti3 3\n");
  EXPECT_EQ(s->trvstatus, 64);
  // multi3 without its powers passes the reading and fails at the end check, with only the line
  // shown.
  s = &read(kHead + "multi3 2\n");
  EXPECT_EQ(s->trvstatus, 48);
  EXPECT_EQ(lines(), std::vector<std::string>{" MULTI3 is nonzero but MULTI3POWER are missing."});
}

// Resident memory of this process in MB.
double resident_mb() {
  // The second field of /proc/self/statm is the resident set in pages; multiplied by the page size
  // and divided by 1048576, it gives MB. If the file cannot be read, resident stays 0 and so does
  // the result.
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

TEST_F(Options, ACountWithZerosTooManyIsRefusedAtOnce) {
  // A count sizes its arrays when it is read, and the values that would fill them never come:
  // the arrays must not be written in full first ('mono 1000000000' wrote 8 GB for over a minute
  // before code 46; 'ngroups 1000000000' 1 GB before code 111).
  const std::vector<std::pair<std::string, int>> cases = {{"mono 200000000\n", 46}, {"ngroups 200000000\n", 111}};
  // At even one byte per entry, 200000000 entries would take about 191 MB, far above the 64 MB
  // allowed, so filling the arrays before refusing would fail the check.
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    // Memory is measured just before each read, so growth from an earlier case does not count
    // against this one.
    const double before = resident_mb();
    Store& s = read(kHead + text);
    EXPECT_EQ(s.trvstatus, code) << console();
    // The sanitizers' allocator keeps its own books of what it hands out.
    if (!trv::test::kSanitized) {
      EXPECT_LT(resident_mb() - before, 64.0);
    }
  }
}

}  // namespace
}  // namespace trv::testing
