#pragma once
// Substring search for the needle tables of the text extractors: glibc's
// memmem, much faster than a first-byte scan when needles start with a byte
// as common as '.'.
#include <string.h>

#include <cstddef>
#include <string_view>

namespace vesk_code_extractors::text_find {

// The offset of the first `needle` at or after `from`, or npos.
inline std::size_t find_text(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (from > hay.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<const char*>(hit) - hay.data() : std::string_view::npos;
}

}  // namespace vesk_code_extractors::text_find
