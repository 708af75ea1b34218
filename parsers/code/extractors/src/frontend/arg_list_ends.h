#pragma once
// Where the argument list of a decorator closes, for many decorators of one
// text. Each answer is what one scan from the list's start gives: quoted
// stretches ('…', "…", `…`, with backslash escapes) are stepped over, (, [
// and { open, ), ] and } close, and the list ends at the ")" that brings the
// depth from 1 to 0. A file of unclosed decorators would make one scan per
// decorator quadratic, so a scan that finds no end keeps its trail: a later
// start it passed outside a quoted stretch is answered from that trail, since
// from there on both scans read the same bytes the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk_code_extractors::angular {

class ArgListEnds {
 public:
  explicit ArgListEnds(std::string_view text) : text_(text) {}
  // Offset just past the ")" closing a list that opens just before `from`,
  // or npos.
  std::size_t end_from(std::size_t from);

 private:
  static constexpr std::int32_t IN_QUOTES = INT32_MIN;
  std::string_view text_;
  // The last scan that found no end: where it started, its depth before each
  // offset from there (IN_QUOTES inside a quoted stretch), and the offsets of
  // the ")" after which it stood at each depth, in text order.
  std::size_t trail_from_ = std::string_view::npos;
  std::vector<std::int32_t> depth_before_;
  std::unordered_map<std::int32_t, std::vector<std::size_t>> closes_to_;
};

}  // namespace vesk_code_extractors::angular
