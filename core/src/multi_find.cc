#include "vesk/core/multi_find.h"

#include <algorithm>
#include <array>

namespace vesk_core {

namespace {

unsigned char fold_byte(unsigned char c, bool fold) {
  return fold && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Fibonacci hashing of a byte pair onto the bucket table's slots.
std::uint32_t multi_find_slot(std::uint32_t pair, unsigned shift) {
  return static_cast<std::uint32_t>((pair * 0x9E3779B1u) >> shift);
}

}  // namespace

MultiFind::MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold)
    : fold_(ascii_fold), pair_bits_(65536 / 64, 0) {
  patterns_.reserve(patterns.size());
  for (std::string_view p : patterns) {
    std::string s(p);
    for (auto& c : s) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c), fold_));
    patterns_.push_back(std::move(s));
  }
  // (pair, pattern) entries sorted by pair, patterns in their given order
  // within a pair.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const std::string& s = patterns_[i];
    if (s.empty()) continue;
    const auto first = static_cast<unsigned char>(s[0]);
    if (s.size() >= 2) {
      entries.emplace_back(first << 8 | static_cast<unsigned char>(s[1]), i);
    } else {
      for (unsigned second = 0; second < 256; ++second) entries.emplace_back(first << 8 | second, i);
    }
  }
  std::sort(entries.begin(), entries.end());
  std::size_t distinct = 0;
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (k == 0 || entries[k].first != entries[k - 1].first) ++distinct;
  // At most half full, so a probe ends after a slot or two.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * distinct) ++bits;
  bucket_shift_ = 32 - bits;
  buckets_.resize(std::size_t{1} << bits);
  bucket_items_.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size();) {
    const std::uint32_t pair = entries[k].first;
    Bucket b{pair + 1, static_cast<std::uint32_t>(bucket_items_.size()), 0};
    for (; k < entries.size() && entries[k].first == pair; ++k) bucket_items_.push_back(entries[k].second);
    b.end = static_cast<std::uint32_t>(bucket_items_.size());
    pair_bits_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    std::uint32_t slot = multi_find_slot(pair, bucket_shift_);
    while (buckets_[slot].key != 0) slot = (slot + 1) & (buckets_.size() - 1);
    buckets_[slot] = b;
  }
}

const MultiFind::Bucket& MultiFind::bucket_of(unsigned pair) const {
  // Only asked for a pair whose bit is set, so the probe always ends on it.
  std::uint32_t slot = multi_find_slot(pair, bucket_shift_);
  while (buckets_[slot].key != pair + 1) slot = (slot + 1) & (buckets_.size() - 1);
  return buckets_[slot];
}

std::vector<bool> MultiFind::present(std::string_view text) const {
  static const auto kFold = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = fold_byte(static_cast<unsigned char>(c), true);
    return t;
  }();
  static const auto kSame = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
    return t;
  }();
  const unsigned char* map = fold_ ? kFold.data() : kSame.data();
  std::vector<char> found(patterns_.size(), 0);
  std::size_t left = 0;
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    if (patterns_[i].empty())
      found[i] = 1;
    else
      ++left;
  }
  // A one-byte pattern at the text's last byte has no second byte to pair
  // with: a virtual zero byte past the end stands in (its bucket holds the
  // one-byte patterns under every second byte, zero included).
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The pair at `at`, tested against the bucket of patterns it starts; false
  // once every pattern is found.
  auto visit = [&](std::size_t at, unsigned pair) {
    const Bucket& bucket = bucket_of(pair);
    for (std::uint32_t k = bucket.begin; k < bucket.end; ++k) {
      const std::uint32_t p = bucket_items_[k];
      if (found[p]) continue;
      const std::string& s = patterns_[p];
      if (s.size() > n - at) continue;
      std::size_t j = 2;
      while (j < s.size() && map[t[at + j]] == static_cast<unsigned char>(s[j])) ++j;
      if (j >= s.size()) {
        found[p] = 1;
        --left;
      }
    }
    return left > 0;
  };
  auto pair_set = [&](unsigned pair) { return (pair_bits_[pair >> 6] >> (pair & 63) & 1) != 0; };
  if (n == 0 || left == 0) return {found.begin(), found.end()};
  // Every position but the last has a real second byte: the hot loop keeps
  // no bounds test and counts nothing until a pair starts some pattern.
  unsigned next = map[t[0]];
  for (std::size_t at = 0; at + 1 < n; ++at) {
    const unsigned first = next;
    next = map[t[at + 1]];
    const unsigned pair = first << 8 | next;
    if (pair_set(pair) && !visit(at, pair)) return {found.begin(), found.end()};
  }
  if (const unsigned pair = next << 8; pair_set(pair)) visit(n - 1, pair);
  return {found.begin(), found.end()};
}

}  // namespace vesk_core
