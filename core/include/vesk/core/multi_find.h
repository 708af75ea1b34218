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
  // The buckets of patterns under one pair of first bytes, in a small
  // open-addressed table keyed by the pair (a direct table of every pair cost
  // half a megabyte to build and touch, paid by every process at first use).
  struct Bucket {
    std::uint32_t key = 0;  // pair + 1; 0 marks an empty slot
    std::uint32_t begin = 0, end = 0;
  };
  const Bucket& bucket_of(unsigned pair) const;

  bool fold_;
  std::vector<std::string> patterns_;
  // Patterns by their first two bytes (a one-byte pattern under each second
  // byte), and a bitmap of the pairs that start any pattern.
  std::vector<std::uint64_t> pair_bits_;
  std::vector<Bucket> buckets_;
  unsigned bucket_shift_ = 32;
  std::vector<std::uint32_t> bucket_items_;
};

}  // namespace vesk_core
