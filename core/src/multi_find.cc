#include "vesk/core/multi_find.h"

#include <array>

namespace vesk_core {

namespace {

unsigned char fold_byte(unsigned char c, bool fold) {
  return fold && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

MultiFind::MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold)
    : fold_(ascii_fold), pair_bits_(65536 / 64, 0), bucket_start_(65537, 0) {
  patterns_.reserve(patterns.size());
  for (std::string_view p : patterns) {
    std::string s(p);
    for (auto& c : s) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c), fold_));
    patterns_.push_back(std::move(s));
  }
  // Counting sort of (pair, pattern) entries into the buckets.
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
  for (const auto& [pair, index] : entries) {
    ++bucket_start_[pair + 1];
    pair_bits_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  for (std::size_t k = 1; k < bucket_start_.size(); ++k) bucket_start_[k] += bucket_start_[k - 1];
  bucket_items_.resize(entries.size());
  std::vector<std::uint32_t> fill(bucket_start_.begin(), bucket_start_.end() - 1);
  for (const auto& [pair, index] : entries) bucket_items_[fill[pair]++] = index;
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
  unsigned next = n > 0 ? map[t[0]] : 0;
  for (std::size_t at = 0; at < n && left > 0; ++at) {
    const unsigned a = next;
    next = at + 1 < n ? map[t[at + 1]] : 0;
    const unsigned pair = a << 8 | next;
    if (!(pair_bits_[pair >> 6] >> (pair & 63) & 1)) continue;
    for (std::uint32_t k = bucket_start_[pair]; k < bucket_start_[pair + 1]; ++k) {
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
  }
  return {found.begin(), found.end()};
}

}  // namespace vesk_core
