// The identifier reader the front-end declaration readers share.
#include "vesk/code_extractors/frontend/components.h"

#include "components_internal.h"

namespace vesk_code_extractors::components {

std::optional<std::string> take_ident(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && detail::ident_char(text[n])) ++n;
  if (n == 0) return std::nullopt;
  return std::string(text.substr(0, n));
}

}  // namespace vesk_code_extractors::components
