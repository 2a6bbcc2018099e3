// The error-message facility of the constrained least-squares package: messages with an
// error number and a level, a summary table of what was reported, control values, and the
// stop of the program on fatal errors. All state is static and lives for the whole run.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "util/console.h"
#include "modeling/lsei/lsei.h"
#include "util/numfmt.h"

namespace trv {
namespace {

// The control table: current error number, control flag, unit 1, MAXMES, NUNIT, units 2..5.
constexpr std::array<int, 9> kInitialControl = {0, 2, 0, 10, 1, 0, 0, 0, 0};
// Indexed 1..9 through J4SAVE. Index 2 is the control flag, read clamped to -2..2; index 4 is
// MAXMES; index 5 is the count of output units.
std::array<int, 9> g_control = kInitialControl;

// One row of the summary table. A count of zero marks a free row. XERSAV fills the first free row,
// and clearing empties every row, so used rows always come first; print_summary relies on this
// when it stops at the first free row.
struct SummaryEntry {
  char word[4];
  int nerr;
  int level;
  int count;  // 0 = free
};
SummaryEntry g_summary[10] = {};
// Messages that arrived when all ten rows were taken and matched none of them.
int g_overflow = 0;

// Empty until set; XERABT then falls back to default_stop.
XerStopHandler g_stop;

constexpr int kLineChars = 72;

// How many units the output list holds (one to five). Every unit number writes to the
// console, the program's only output stream; the list still decides how many times a line
// appears.
int unit_count() { return std::clamp(g_control[4], 1, 5); }

// Prints the table once per output unit. With clear set, the counts and the overflow tally start
// over, so the next summary shows only later messages.
void print_summary(bool clear) {
  if (g_summary[0].count == 0) return;
  const int n = unit_count();
  for (int k = 0; k < n; ++k) {
    std::ostream& out = console();
    out << "0          ERROR MESSAGE SUMMARY\n";
    out << " FIRST WORD      NERR     LEVEL     COUNT\n";
    for (const auto& e : g_summary) {
      if (e.count == 0) break;
      out << ' ' << std::string(e.word, 4) << format_int(e.nerr, 16) << format_int(e.level, 10)
          << format_int(e.count, 10) << '\n';
    }
    if (g_overflow != 0) {
      out << "0OTHER ERRORS NOT INDIVIDUALLY TABULATED=" << format_int(g_overflow, 10) << '\n';
    }
    out << " \n";
  }
  if (clear) {
    for (auto& e : g_summary) e.count = 0;
    g_overflow = 0;
  }
}

// Flushes every stream first, because _Exit skips destructors and atexit handlers and buffered
// output would be lost.
void default_stop() {
  console().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

void print_text(std::string_view text) { XERPRT(text, static_cast<int>(text.size())); }

// A fault in the facility's own arguments: always ends the program.
void argument_fault(std::string_view text) {
  const int n = static_cast<int>(text.size());
  // With a control flag below 1, only the text is printed, without the fatal banner and summary.
  if (g_control[1] < 1) {
    XERPRT(text, n);
  } else {
    print_text("FATAL ERROR IN...");
    XERPRT(text, n);
    print_text("JOB ABORT DUE TO FATAL ERROR.");
    print_summary(true);
  }
  XERABT(text, n);
}

}  // namespace

// Returns the handler it replaces, so a caller can put it back, as NumericalStopThrows does.
XerStopHandler set_xer_stop_handler(XerStopHandler handler) {
  return std::exchange(g_stop, std::move(handler));
}

// Restores the control values and empties the summary; the stop handler is left as it is.
void xer_reset() {
  g_control = kInitialControl;
  for (auto& e : g_summary) e = SummaryEntry{};
  g_overflow = 0;
}

// For this object's lifetime, every stop throws NumericalStop instead of ending the program. The
// destructor restores the handler that was in place before.
NumericalStopThrows::NumericalStopThrows()
    : previous_(set_xer_stop_handler([] { throw NumericalStop{}; })) {}

NumericalStopThrows::~NumericalStopThrows() { set_xer_stop_handler(std::move(previous_)); }

// Both arguments are ignored; the stop handler, or default_stop when none is set, decides what
// happens.
void XERABT(std::string_view, int) {
  if (g_stop) {
    g_stop();
  } else {
    default_stop();
  }
}

// Each unit gets the text cut into lines of at most 72 characters, each with a leading blank. An
// NMESSG larger than the text is ignored. Example: 150 characters print as lines of 72, 72 and 6.
void XERPRT(std::string_view MESSG, int NMESSG) {
  const int len = std::min(NMESSG, static_cast<int>(MESSG.size()));
  if (len <= 0) return;
  const int nunit = unit_count();
  for (int k = 0; k < nunit; ++k) {
    for (int start = 0; start < len; start += kLineChars) {
      const int count = std::min(kLineChars, len - start);
      console() << ' ' << MESSG.substr(static_cast<size_t>(start), static_cast<size_t>(count))
                << '\n';
    }
  }
}

// A nonpositive NMESSG only prints the summary, and clears it when NMESSG is exactly 0. Otherwise
// the message is keyed by its first four characters, NERR and LEVEL. ICOUNT returns how often that
// key has now been seen, or 1 when the table is full and the key is new.
void XERSAV(std::string_view MESSG, int NMESSG, int NERR, int LEVEL, int& ICOUNT) {
  if (NMESSG <= 0) {
    print_summary(NMESSG == 0);
    return;
  }
  char word[4] = {' ', ' ', ' ', ' '};
  const size_t len = std::min<size_t>({4, MESSG.size(), static_cast<size_t>(NMESSG)});
  std::copy_n(MESSG.begin(), len, word);
  for (auto& e : g_summary) {
    if (e.count == 0) {
      std::copy_n(word, 4, e.word);
      e.nerr = NERR;
      e.level = LEVEL;
      e.count = 1;
      ICOUNT = 1;
      return;
    }
    if (std::equal(word, word + 4, e.word) && e.nerr == NERR && e.level == LEVEL) {
      ++e.count;
      ICOUNT = e.count;
      return;
    }
  }
  ++g_overflow;
  ICOUNT = 1;
}

void XERRWV(std::string_view MESSG, int NMESSG, int NERR, int LEVEL, int NI, int I1, int I2, int NR,
            float R1, float R2) {
  if (NMESSG < 1) return argument_fault("XERRWV -- NMESSG MUST BE POSITIVE");
  if (NERR == 0) return argument_fault("XERRWV -- NERR=0 IS AN ERROR");
  if (LEVEL < -1 || LEVEL > 2) return argument_fault("XERRWV -- INVALID VALUE OF LEVEL");

  g_control[0] = NERR;
  int kount = 0;
  XERSAV(MESSG, NMESSG, NERR, LEVEL, kount);
  // Out-of-range flags act as the nearest value in -2..2. The sign decides whether banners and
  // error numbers print; the magnitude decides whether recoverable errors are fatal.
  const int lkntrl = std::clamp(g_control[1], -2, 2);
  const int mkntrl = std::abs(lkntrl);
  // With the flag at 0, only level 2 messages go on.
  if (LEVEL < 2 && lkntrl == 0) return;

  const int maxmes = g_control[3];
  // A message falls silent once its count passes its limit. Level -1 is silenced after its first
  // count, or at once when MAXMES is below 1. Level 0 stops after MAXMES. Level 1 stops after
  // MAXMES only when the flag's magnitude is 1. Level 2 stops after max(1, MAXMES). Example: with
  // MAXMES 10, the eleventh identical warning prints nothing.
  const bool quiet =
      (LEVEL == -1 && kount > std::min(1, maxmes)) || (LEVEL == 0 && kount > maxmes) ||
      (LEVEL == 1 && kount > maxmes && mkntrl == 1) || (LEVEL == 2 && kount > std::max(1, maxmes));
  if (!quiet) {
    if (lkntrl > 0) {
      print_text(" ");
      switch (LEVEL) {
        case -1:
          print_text("WARNING MESSAGE...THIS MESSAGE WILL ONLY BE PRINTED ONCE.");
          break;
        case 0:
          print_text("WARNING IN...");
          break;
        case 1:
          print_text("RECOVERABLE ERROR IN...");
          break;
        default:
          print_text("FATAL ERROR IN...");
          break;
      }
    }
    XERPRT(MESSG, NMESSG);
    const std::string lead(11, ' ');
    const int nunit = unit_count();
    for (int k = 0; k < nunit; ++k) {
      std::ostream& out = console();
      if (NI >= 1) out << lead << "IN ABOVE MESSAGE, I1=" << format_int(I1, 10) << '\n';
      if (NI >= 2) out << lead << "IN ABOVE MESSAGE, I2=" << format_int(I2, 10) << '\n';
      if (NR >= 1) out << lead << "IN ABOVE MESSAGE, R1=" << format_exp(R1, 20, 10) << '\n';
      if (NR >= 2) out << lead << "IN ABOVE MESSAGE, R2=" << format_exp(R2, 20, 10) << '\n';
      if (lkntrl > 0) out << " ERROR NUMBER =" << format_int(NERR, 10) << '\n';
    }
  }

  // Level 2 always stops the program; level 1 stops it only when the flag's magnitude is 2.
  const bool fatal = LEVEL == 2 || (LEVEL == 1 && mkntrl == 2);
  if (!fatal) return;
  if (lkntrl > 0) {
    if (LEVEL == 1) {
      print_text("JOB ABORT DUE TO UNRECOVERED ERROR.");
    } else {
      print_text("JOB ABORT DUE TO FATAL ERROR.");
    }
    print_summary(true);
  }
  XERABT(MESSG, NMESSG);
}

void XERROR(std::string_view MESSG, int NMESSG, int NERR, int LEVEL) {
  if (NMESSG < 1) return argument_fault("XERROR -- NMESSG MUST BE POSITIVE");
  if (NERR == 0) return argument_fault("XERROR -- NERR=0 IS AN ERROR");
  if (LEVEL < -1 || LEVEL > 2) return argument_fault("XERROR -- INVALID VALUE OF LEVEL");
  XERRWV(MESSG, NMESSG, NERR, LEVEL, 0, 0, 0, 0, 0.0F, 0.0F);
}

// NMESSG 0 makes XERSAV print the summary and then clear it.
void XERDMP() {
  int kount = 0;
  XERSAV(" ", 0, 0, 0, kount);
}

// Sets the current error number back to 0, so NUMXER reports none.
void XERCLR() { J4SAVE(1, 0, true); }

// Returns the number of the last message passed to XERRWV, also through NERR, and leaves it in
// place.
int NUMXER(int& NERR) {
  NERR = J4SAVE(1, 0, false);
  return NERR;
}

void XERMAX(int MAX) { J4SAVE(4, MAX, true); }

void XGETF(int& KONTRL) { KONTRL = J4SAVE(2, 0, false); }

// Widening before abs keeps INT_MIN from overflowing. Values beyond -2..2 raise a level 2 message
// that reaches XERABT, and the flag keeps its old value.
void XSETF(int KONTRL) {
  if (std::abs(static_cast<long long>(KONTRL)) > 2) {
    constexpr std::string_view text = "XSETF  -- INVALID VALUE OF KONTRL (I1).";
    XERRWV(text, static_cast<int>(text.size()), 1, 2, 1, KONTRL, 0, 0, 0.0F, 0.0F);
    return;
  }
  J4SAVE(2, KONTRL, true);
}

void XGETUN(int& IUNIT) { IUNIT = J4SAVE(3, 0, false); }

// Setting a single unit also makes the unit list one unit long.
void XSETUN(int IUNIT) {
  J4SAVE(3, IUNIT, true);
  J4SAVE(5, 1, true);
}

// Unit 1 sits at control index 3 and units 2..5 at indices 6..9, hence i + 4.
void XGETUA(int* IUNITA, int& N) {
  N = unit_count();
  for (int i = 1; i <= N; ++i) IUNITA[i - 1] = J4SAVE(i == 1 ? 3 : i + 4, 0, false);
}

void XSETUA(const int* IUNITA, int N) {
  if (N < 1 || N > 5) {
    constexpr std::string_view text = "XSETUA -- INVALID VALUE OF N (I1).";
    XERRWV(text, static_cast<int>(text.size()), 1, 2, 1, N, 0, 0, 0.0F, 0.0F);
    return;
  }
  for (int i = 1; i <= N; ++i) J4SAVE(i == 1 ? 3 : i + 4, IUNITA[i - 1], true);
  J4SAVE(5, N, true);
}

// An IWHICH outside 1..9 returns 0 and changes nothing. Otherwise the value held before the call
// is returned, whether or not ISET stores IVALUE.
int J4SAVE(int IWHICH, int IVALUE, bool ISET) {
  if (IWHICH < 1 || IWHICH > 9) return 0;
  const int old = g_control[IWHICH - 1];
  if (ISET) g_control[IWHICH - 1] = IVALUE;
  return old;
}

// Writes the last N decimal digits of IVALUE, one per four-character word, each digit followed by
// three blanks, with the least significant digit last. A negative value gives the digits of its
// magnitude without a sign. Example: N=3 and IVALUE=42 give the words 0, 4, 2.
void S88FMT(int N, int IVALUE, char* IFMT) {
  int value = IVALUE;
  for (int i = N; i >= 1; --i) {
    char* word = IFMT + 4 * static_cast<ptrdiff_t>(i - 1);
    word[0] = static_cast<char>('0' + std::abs(value % 10));
    word[1] = word[2] = word[3] = ' ';
    value /= 10;
  }
}

int I1MACH(int I) {
  static const int table[16] = {5,          6, 7,  6,    32,  4,  2,     31,
                                2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  if (I < 1 || I > 16) {
    console() << FreeLine().text("I1MACH(I): I =").integer(I).text(" is out of bounds.").str()
              << '\n';
    XERABT("", 0);
    return 0;
  }
  return table[I - 1];
}

}  // namespace trv
