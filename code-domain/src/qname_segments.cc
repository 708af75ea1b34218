/*
 * Splits a qualified name at each `::` into views of the input, keeping empty segments: `a::::b`
 * gives `a`, an empty one and `b`.
 */
#include "vesk/code_domain/qname_segments.h"

namespace vesk_code_domain {

std::vector<std::string_view> qname_segments(std::string_view qname) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t sep = qname.find("::", start);
    if (sep == std::string_view::npos) {
      out.push_back(qname.substr(start));
      return out;
    }
    out.push_back(qname.substr(start, sep - start));
    start = sep + 2;
  }
}

}  // namespace vesk_code_domain
