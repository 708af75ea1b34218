#pragma once
// Line splitting for the small text files read line by line (manifests, git
// metadata, configuration): lines end at "\n", and one "\r" before it is
// dropped, so CRLF text reads like LF text.
#include <string_view>
#include <type_traits>

namespace vesk_core::lines {

// The first line of `rest` without its "\n" and without one "\r" that ends it;
// `rest` moves past the "\n" (to empty when there is none).
inline std::string_view take_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Calls fn(line) for each line as take_line splits them, until fn returns
// false (an fn returning nothing sees every line). A final "\n" starts no
// further (empty) line.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  while (!text.empty()) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, std::string_view>>) {
      fn(take_line(text));
    } else if (!fn(take_line(text))) {
      return;
    }
  }
}

}  // namespace vesk_core::lines
