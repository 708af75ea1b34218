#pragma once
// Which of a fixed set of byte strings occur in a text, found in one pass over
// the text however many strings there are: for scanners that test dozens of
// needles or gates against every file before doing any real work.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_core {

class MultiFind {
 public:
  // With `ascii_fold`, ASCII letters match either case (the patterns are
  // folded when the finder is made).
  explicit MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold = false);

  // One flag per pattern, in the order given: true when the text contains it
  // (an empty pattern is always contained).
  std::vector<bool> present(std::string_view text) const;
  std::size_t size() const { return patterns_.size(); }

 private:
  bool fold_;
  std::vector<std::string> patterns_;
  // Patterns by their first two bytes (a one-byte pattern under each second
  // byte), and a bitmap of the pairs that start any pattern.
  std::vector<std::uint64_t> pair_bits_;
  std::vector<std::uint32_t> bucket_start_;  // 65537 offsets into bucket_items_
  std::vector<std::uint32_t> bucket_items_;
};

}  // namespace vesk_core
