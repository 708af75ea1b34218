// Writes the C++ source of the shared pass's tables over every shared finder
// the extractors make early (vesk_core::MultiFind::shared_tables_source), for
// the extension module to hold as constants: a process that parses a file
// then builds none of them. Linked with every extractor, whole, so that each
// one's early finders are made.
//
// usage: vesk_shared_finder_tables <output.cc>   (rewritten only when changed)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "vesk/core/multi_find.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cc>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::string text = vesk_core::MultiFind::shared_tables_source();
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return 0;
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
    return 1;
  }
  return 0;
}
