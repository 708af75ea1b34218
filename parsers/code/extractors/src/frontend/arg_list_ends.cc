/*
 * Finds where an argument list closes, given the offset just past its opening parenthesis. A scan
 * that fails leaves a trail of depths and closing parentheses, from which later calls inside it
 * are answered without reading the text again.
 */
#include "arg_list_ends.h"

#include <algorithm>

namespace vesk_code_extractors::angular {

std::size_t ArgListEnds::end_from(std::size_t from) {
  const std::string_view t = text_;
  if (trail_from_ != std::string_view::npos && from >= trail_from_ && from - trail_from_ < depth_before_.size()) {
    // In f(a(b) a scan from 2 fails but records the ')' at 5 as leading to depth 1. A call from 4
    // stands at depth 2, looks up depth 1 and returns 6.
    const std::int32_t before = depth_before_[from - trail_from_];
    if (before != IN_QUOTES) {
      // This scan starts at depth 1 where the trail stood at `before`: it ends
      // at the first ")" at or after `from` that leaves the trail at before - 1.
      const auto it = closes_to_.find(before - 1);
      if (it == closes_to_.end()) return std::string_view::npos;
      const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
      return at == it->second.end() ? std::string_view::npos : *at + 1;
    }
  }
  // Bytes within quotes keep IN_QUOTES, which forces a fresh scan from there.
  std::vector<std::int32_t> depth_before(t.size() - std::min(from, t.size()) + 1, IN_QUOTES);
  std::unordered_map<std::int32_t, std::vector<std::size_t>> closes_to;
  std::int32_t depth = 1;
  for (std::size_t i = from; i < t.size(); ++i) {
    depth_before[i - from] = depth;
    const char c = t[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < t.size() && t[i] != c; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
      if (depth == 0 && c == ')') return i + 1;
      if (c == ')') closes_to[depth].push_back(i);
    }
  }
  trail_from_ = from;
  depth_before_ = std::move(depth_before);
  closes_to_ = std::move(closes_to);
  return std::string_view::npos;
}

}  // namespace vesk_code_extractors::angular
