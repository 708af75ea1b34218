#pragma once
// Contract and schema files read as their text after every leading UTF-8
// byte-order mark: an editor that adds one on each save may have added several.
#include <string_view>

namespace vesk_code_extractors::contract_text {

inline std::string_view skip_leading_boms(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  return text;
}

}  // namespace vesk_code_extractors::contract_text
