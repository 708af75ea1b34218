/*
 * Accepts a path whose file name ends in ".prisma" with at least one character before the suffix.
 */
#include "vesk/code_extractors/prisma.h"

namespace vesk_code_extractors::prisma {

bool is_prisma_schema(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  return last.size() >= 8 && last.ends_with(".prisma");
}

}  // namespace vesk_code_extractors::prisma
