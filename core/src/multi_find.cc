#include "vesk/core/multi_find.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vesk_core {

namespace {

unsigned char fold_byte(unsigned char c, bool fold) {
  return fold && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Fibonacci hashing of a byte pair onto the bucket table's slots.
std::uint32_t multi_find_slot(std::uint32_t pair, unsigned shift) {
  return static_cast<std::uint32_t>((pair * 0x9E3779B1u) >> shift);
}

// A pair and the byte after it, hashed onto the 65,536 bits of the triple
// bitmap.
constexpr std::size_t kMultiFindTripleWords = 65536 / 64;
std::uint32_t multi_find_triple(std::uint32_t pair, std::uint32_t third) {
  return static_cast<std::uint32_t>(((pair << 8 | third) * 0x9E3779B1u) >> 16);
}

// The patterns of every shared finder, by fold class (exact, folded), and
// the finder over them as last built. Never freed: static finders join it
// and may be asked questions until the process ends.
struct MultiFindSharedTable {
  std::mutex mu;
  std::vector<std::string> patterns[2];
  std::shared_ptr<const MultiFind> finder[2];
  std::size_t covered[2] = {0, 0};
};

MultiFindSharedTable& multi_find_shared_table() {
  static auto* table = new MultiFindSharedTable;
  return *table;
}

thread_local MultiFind::SharedScope* tls_multi_find_scope = nullptr;

// The functions recorded by `MultiFind::Early` objects (at load, before any
// scope); never freed, like the finders they make.
std::vector<void (*)()>& multi_find_early_makers() {
  static auto* makers = new std::vector<void (*)()>;
  return *makers;
}

}  // namespace

// One fold class's shared pass over a scope's text: the finder it used, how
// many shared patterns that finder covers and their flags.
struct MultiFind::SharedScope::Done {
  std::shared_ptr<const MultiFind> finder;
  std::size_t covered = 0;
  std::vector<char> found;
};

MultiFind::Early::Early(void (*make)()) { multi_find_early_makers().push_back(make); }

MultiFind::SharedScope::SharedScope(std::string_view text) : text_(text), outer_(tls_multi_find_scope) {
  static std::once_flag made;
  std::call_once(made, [] {
    for (void (*make)() : multi_find_early_makers()) make();
  });
  tls_multi_find_scope = this;
}

MultiFind::SharedScope::~SharedScope() {
  tls_multi_find_scope = outer_;
  delete done_[0];
  delete done_[1];
}

const char* MultiFind::SharedScope::flags(bool fold, std::size_t needed) {
  Done*& done = done_[fold ? 1 : 0];
  if (done == nullptr) {
    done = new Done;
    {
      MultiFindSharedTable& table = multi_find_shared_table();
      const std::lock_guard lock(table.mu);
      const int k = fold ? 1 : 0;
      // Rebuilt when finders joined since: after the first files of a
      // process every shared finder has been made and this stays as it is.
      if (table.covered[k] < table.patterns[k].size()) {
        const std::vector<std::string_view> all(table.patterns[k].begin(), table.patterns[k].end());
        table.finder[k] = std::make_shared<const MultiFind>(all, fold);
        table.covered[k] = all.size();
      }
      done->finder = table.finder[k];
      done->covered = table.covered[k];
    }
    if (done->finder) done->finder->scan(text_, done->found);
  }
  return needed <= done->covered ? done->found.data() : nullptr;
}

MultiFind::MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold, Pass pass) : fold_(ascii_fold) {
  patterns_.reserve(patterns.size());
  for (std::string_view p : patterns) {
    std::string s(p);
    for (auto& c : s) c = static_cast<char>(fold_byte(static_cast<unsigned char>(c), fold_));
    patterns_.push_back(std::move(s));
  }
  if (pass == Pass::shared && !patterns_.empty()) {
    MultiFindSharedTable& table = multi_find_shared_table();
    const std::lock_guard lock(table.mu);
    std::vector<std::string>& shared = table.patterns[fold_ ? 1 : 0];
    shared_at_ = shared.size();
    shared.insert(shared.end(), patterns_.begin(), patterns_.end());
    tables_once_ = std::make_unique<std::once_flag>();
  } else {
    build_tables();
  }
}

void MultiFind::build_tables() const {
  pair_bits_.assign(65536 / 64, 0);
  triple_bits_.assign(kMultiFindTripleWords, 0);
  auto mark_triple = [&](std::uint32_t pair, std::uint32_t third) {
    const std::uint32_t h = multi_find_triple(pair, third);
    triple_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
  };
  // (pair, pattern) entries sorted by pair, patterns in their given order
  // within a pair.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const std::string& s = patterns_[i];
    if (s.empty()) continue;
    const auto first = static_cast<unsigned char>(s[0]);
    if (s.size() >= 2) {
      const std::uint32_t pair = first << 8 | static_cast<unsigned char>(s[1]);
      entries.emplace_back(pair, i);
      if (s.size() >= 3) {
        mark_triple(pair, static_cast<unsigned char>(s[2]));
      } else {
        for (unsigned third = 0; third < 256; ++third) mark_triple(pair, third);
      }
    } else {
      // Any byte may follow: the triple bitmap lets every position through.
      for (unsigned second = 0; second < 256; ++second) entries.emplace_back(first << 8 | second, i);
      triple_bits_.assign(kMultiFindTripleWords, ~std::uint64_t{0});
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
  if (shared_at_ != kNotShared)
    if (SharedScope* scope = tls_multi_find_scope; scope != nullptr && scope->covers(text))
      if (const char* flags = scope->flags(fold_, shared_at_ + patterns_.size()))
        return std::vector<bool>(flags + shared_at_, flags + shared_at_ + patterns_.size());
  std::vector<char> found;
  scan(text, found);
  return {found.begin(), found.end()};
}

bool MultiFind::any_present(std::string_view text) const {
  const auto held = [](char f) { return f != 0; };
  if (shared_at_ != kNotShared)
    if (SharedScope* scope = tls_multi_find_scope; scope != nullptr && scope->covers(text))
      if (const char* flags = scope->flags(fold_, shared_at_ + patterns_.size()))
        return std::any_of(flags + shared_at_, flags + shared_at_ + patterns_.size(), held);
  std::vector<char> found;
  scan(text, found);
  return std::any_of(found.begin(), found.end(), held);
}

void MultiFind::scan(std::string_view text, std::vector<char>& found) const {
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
  if (tables_once_) std::call_once(*tables_once_, [this] { build_tables(); });
  const unsigned char* map = fold_ ? kFold.data() : kSame.data();
  found.assign(patterns_.size(), 0);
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
  // The byte after a pair: a virtual zero past the end, which only a pattern
  // shorter than three bytes (every third byte marked) lets through.
  auto triple_set = [&](unsigned pair, std::size_t third_at) {
    const std::uint32_t h = multi_find_triple(pair, third_at < n ? map[t[third_at]] : 0);
    return (triple_bits_[h >> 6] >> (h & 63) & 1) != 0;
  };
  if (n == 0 || left == 0) return;
  // Every position but the last has a real second byte: the hot loop keeps
  // no bounds test and counts nothing until a pair starts some pattern. Exact
  // finders read the text's bytes as they are, without the folding table.
  auto run = [&](auto folds) {
    auto byte = [&](std::size_t i) -> unsigned {
      if constexpr (decltype(folds)::value) return map[t[i]];
      return t[i];
    };
    unsigned next = byte(0);
    for (std::size_t at = 0; at + 1 < n; ++at) {
      const unsigned first = next;
      next = byte(at + 1);
      const unsigned pair = first << 8 | next;
      if (pair_set(pair) && triple_set(pair, at + 2) && !visit(at, pair)) return;
    }
    if (const unsigned pair = next << 8; pair_set(pair)) visit(n - 1, pair);
  };
  if (fold_)
    run(std::true_type{});
  else
    run(std::false_type{});
}

}  // namespace vesk_core
