#pragma once
// The main program of a generated reference: with no argument it prints the reference; with
// `--check FILE` it exits 0 when FILE holds exactly that reference, else 1 naming the first line
// that differs and how to regenerate it.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

inline int doc_main(int argc, char** argv, const std::string& text, const char* program, const char* source,
                    const char* doc) {
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream file;
    file << in.rdbuf();
    if (in && file.str() == text) return 0;
    std::istringstream want(text), have(file.str());
    std::string w, h;
    int line = 0;
    for (;;) {
      ++line;
      const bool more_w = static_cast<bool>(std::getline(want, w)), more_h = static_cast<bool>(std::getline(have, h));
      if (!more_w && !more_h) break;
      if (w != h || more_w != more_h) {
        std::cerr << argv[2] << " does not match the " << source << " at line " << line << ":\n  table: " << w
                  << "\n  file:  " << h << "\nRun `make docs` and commit " << doc << ".\n";
        break;
      }
    }
    return 1;
  }
  if (argc != 1) {
    std::cerr << "usage: " << program << " [--check FILE]\n";
    return 2;
  }
  std::cout << text;
  return 0;
}
