// The dollar-control lines (see dollar.h).
#include "dollar.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "fault.h"
#include "util/files.h"

namespace trv::gms {
namespace {

// Only the text is lowered, so the prefix must be given in lower case.
bool starts_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

// Each input line produces exactly one '\n' in the output text, so the lexer's line numbers match
// the file.
Source prepass(std::string_view text, const std::string& scrdir) {
  Source src;
  // The lines are views of the text; the program text is the same size as the file but for the
  // scratch directory's name.
  src.text.reserve(text.size() + 1);
  std::vector<std::string_view> lines;
  {
    std::size_t b = 0;
    // Using <= yields a final empty line after a trailing newline, so "a\n" becomes lines "a" and
    // "" and the output "a\n\n".
    while (b <= text.size()) {
      std::size_t e = text.find('\n', b);
      if (e == std::string_view::npos) e = text.size();
      std::string_view l = text.substr(b, e - b);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      lines.push_back(l);
      b = e + 1;
    }
  }
  bool in_text = false, in_echo = false;
  int open_line = 0;
  static const std::set<std::string> switches = {"offdigit",   "ondigit",    "offsymxref", "onsymxref", "offsymlist",
                                                  "onsymlist",  "offlisting", "onlisting",  "offupper",  "onupper"};
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const int line = static_cast<int>(n) + 1;
    const std::string_view l = lines[n];
    if (in_text) {
      // The $offtext line itself is blanked too.
      if (starts_ci(l, "$offtext")) in_text = false;
      src.text += '\n';
      continue;
    }
    if (in_echo) {
      if (starts_ci(l, "$offecho")) in_echo = false;
      else src.echoes.back().text.append(l) += '\n';
      src.text += '\n';
      continue;
    }
    // Dollar-control is recognised only in the first column.
    if (!l.empty() && l[0] == '$') {
      std::size_t p = 1;
      // Skips blanks, then reads an alphanumeric word in lower case; returns empty at the end of
      // the line.
      auto word = [&] {
        while (p < l.size() && (l[p] == ' ' || l[p] == '\t')) ++p;
        const std::size_t b = p;
        while (p < l.size() && std::isalnum(static_cast<unsigned char>(l[p]))) ++p;
        return lower(l.substr(b, p - b));
      };
      const std::string w = word();
      if (w == "ontext") {
        in_text = true;
        open_line = line;
      } else if (w == "onecho") {
        while (p < l.size() && l[p] == ' ') ++p;
        Echo e;
        // ">" writes the file and ">>" appends to it.
        if (p < l.size() && l[p] == '>') {
          ++p;
          if (p < l.size() && l[p] == '>') {
            e.append = true;
            ++p;
          }
        } else {
          fault(line, static_cast<int>(p) + 1, "$onecho needs \"> file\"");
        }
        while (p < l.size() && l[p] == ' ') ++p;
        std::string name(l.substr(p));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (!plain_file_name(name)) fault(line, static_cast<int>(p) + 1, "$onecho writes only a plain file name in the current directory");
        e.file = name;
        src.echoes.push_back(std::move(e));
        in_echo = true;
        open_line = line;
      } else if (switches.count(w)) {
        // Several listing switches may share one line; any other word faults.
        for (std::string more = word(); !more.empty(); more = word()) {
          if (!switches.count(more)) fault(line, static_cast<int>(p - more.size()) + 1, "unknown dollar-control option \"" + more + "\"");
        }
        if (p < l.size() && l.find_first_not_of(" \t", p) != std::string_view::npos)
          fault(line, static_cast<int>(p) + 1, "unexpected text after a dollar-control option");
      } else if (w == "offtext" || w == "offecho") {
        fault(line, 2, "$" + w + " without its opening line");
      } else {
        fault(line, 2, "unknown dollar-control option \"$" + w + "\"");
      }
      src.text += '\n';
      continue;
    }
    if (!l.empty() && l[0] == '*') {  // a comment line
      src.text += '\n';
      continue;
    }
    for (std::size_t p = 0; p < l.size();) {
      // Only %gams.scrdir% is replaced, in any case; any other '%' is copied one character at a
      // time.
      const std::size_t q = std::min(l.find('%', p), l.size());
      src.text.append(l.substr(p, q - p));
      p = q;
      if (p == l.size()) break;
      if (starts_ci(l.substr(p), "%gams.scrdir%")) {
        if (scrdir.empty()) fault(line, static_cast<int>(p) + 1, "%gams.scrdir% without a scratch directory");
        src.text += scrdir;
        // 13 is the length of "%gams.scrdir%".
        p += 13;
      } else {
        src.text += l[p++];
      }
    }
    src.text += '\n';
  }
  // An unclosed block faults at the line that opened it.
  if (in_text) fault(open_line, 1, "$ontext without $offtext");
  if (in_echo) fault(open_line, 1, "$onecho without $offecho");
  return src;
}

}  // namespace trv::gms
