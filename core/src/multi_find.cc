#include "vesk/core/multi_find.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vesk_core {

namespace {

// Every byte folded, and every byte as it is.
constexpr auto kMultiFindFold = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}();
constexpr auto kMultiFindSame = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  return t;
}();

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
// and may be asked questions until the process ends. The patterns' bytes lie
// in `store`, one block per shared finder, which the finders read in place.
struct MultiFindSharedTable {
  std::mutex mu;
  std::vector<std::string_view> patterns[2];
  std::vector<std::unique_ptr<char[]>> store;
  std::shared_ptr<const MultiFind> finder[2];
  std::size_t covered[2] = {0, 0};
  // Both finders as last built, looked for together.
  std::shared_ptr<const void> joint;
};

MultiFindSharedTable& multi_find_shared_table() {
  static auto* table = new MultiFindSharedTable;
  return *table;
}

thread_local MultiFind::SharedScope* tls_multi_find_scope = nullptr;

// Flags as bools. Few flags are set: the bits start clear and only those are
// written (a copy through the bit iterator cost several times as much).
std::vector<bool> multi_find_bools(const char* flags, std::size_t n) {
  std::vector<bool> out(n);
  for (std::size_t i = 0; i < n; ++i)
    if (flags[i] != 0) out[i] = true;
  return out;
}

// The functions recorded by `MultiFind::Early` objects (at load, before any
// scope); never freed, like the finders they make.
std::vector<void (*)()>& multi_find_early_makers() {
  static auto* makers = new std::vector<void (*)()>;
  return *makers;
}

}  // namespace

// Three bytes, each with its 0x20 bit set (a superset of ASCII folding: a
// byte matches its pattern byte, exactly or folded, only if this agrees),
// hashed onto the 32,768 slots of a joint pass's gates.
static std::uint32_t multi_find_gate_slot(std::uint32_t three_bytes) {
  return ((three_bytes | 0x202020u) * 0x9E3779B1u) >> 17;
}

struct MultiFind::Joint {
  // The gate bits of a slot or of an even offset's byte, by finder.
  static constexpr unsigned kAtEven[2] = {1, 2}, kBeforeEven[2] = {4, 8};
  std::shared_ptr<const MultiFind> finder[2];  // exact, folded; either may be null
  // Four bits per slot of the three bytes at an even offset of the text:
  // whether a pattern of each finder may start there (its first three bytes;
  // a two-byte pattern's two and any), and whether one may start the byte
  // before (its second to fourth bytes; a three-byte pattern's last two and
  // any).
  std::vector<std::uint64_t> gates;
  // By the byte at an even offset: the before-bits of the finders with a
  // two-byte pattern that may end there.
  std::array<std::uint8_t, 256> ends_two{};
  // False when a finder holds a one-byte pattern, which no three bytes cover:
  // each finder then makes its own pass.
  bool strided = true;
};

// The shared pass over a scope's text: the finders it used (and so how many
// shared patterns of each fold class it covers) and their flags.
struct MultiFind::SharedScope::Done {
  std::shared_ptr<const Joint> joint;
  std::vector<char> found[2];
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
  delete done_;
}

const char* MultiFind::SharedScope::flags(bool fold, std::size_t needed) {
  // Both fold classes at the first question: every file is asked about both.
  if (done_ == nullptr) {
    done_ = new Done;
    {
      MultiFindSharedTable& table = multi_find_shared_table();
      const std::lock_guard lock(table.mu);
      // Rebuilt when finders joined since: after the first files of a
      // process every shared finder has been made and this stays as it is.
      bool rebuilt = false;
      for (int k = 0; k < 2; ++k) {
        if (table.covered[k] < table.patterns[k].size()) {
          table.finder[k].reset(new MultiFind(Adopted{}, table.patterns[k], k == 1));
          table.covered[k] = table.patterns[k].size();
          rebuilt = true;
        }
      }
      if (rebuilt) table.joint = make_joint(table.finder[0], table.finder[1]);
      done_->joint = std::static_pointer_cast<const Joint>(table.joint);
    }
    if (done_->joint) scan_joint(*done_->joint, text_, done_->found);
  }
  const int k = fold ? 1 : 0;
  const MultiFind* finder = done_->joint ? done_->joint->finder[k].get() : nullptr;
  return finder != nullptr && needed <= finder->size() ? done_->found[k].data() : nullptr;
}

MultiFind::MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold, Pass pass) : fold_(ascii_fold) {
  std::size_t bytes = 0;
  for (std::string_view p : patterns) bytes += p.size();
  // Every pattern's bytes, folded, in one block: the finder's own, or the
  // shared table's for good.
  auto folded_into = [&](char* out) {
    patterns_.reserve(patterns.size());
    for (std::string_view p : patterns) {
      if (fold_) {
        for (std::size_t i = 0; i < p.size(); ++i) out[i] = static_cast<char>(kMultiFindFold[static_cast<unsigned char>(p[i])]);
      } else if (!p.empty()) {
        std::memcpy(out, p.data(), p.size());
      }
      patterns_.emplace_back(out, p.size());
      out += p.size();
    }
  };
  if (pass == Pass::shared && !patterns.empty()) {
    MultiFindSharedTable& table = multi_find_shared_table();
    const std::lock_guard lock(table.mu);
    folded_into(table.store.emplace_back(std::make_unique_for_overwrite<char[]>(bytes)).get());
    std::vector<std::string_view>& shared = table.patterns[fold_ ? 1 : 0];
    shared_at_ = shared.size();
    shared.insert(shared.end(), patterns_.begin(), patterns_.end());
    tables_once_ = std::make_unique<std::once_flag>();
  } else {
    owned_ = std::make_unique_for_overwrite<char[]>(bytes);
    folded_into(owned_.get());
    build_tables();
  }
  index_empties();
}

MultiFind::MultiFind(Adopted, std::vector<std::string_view> folded, bool ascii_fold)
    : fold_(ascii_fold), patterns_(std::move(folded)) {
  build_tables();
  index_empties();
}

void MultiFind::index_empties() {
  empties_.clear();
  for (std::size_t i = 0; i < patterns_.size(); ++i)
    if (patterns_[i].empty()) empties_.push_back(static_cast<std::uint32_t>(i));
}

void MultiFind::build_tables() const {
  pair_bits_.assign(65536 / 64, 0);
  triple_bits_.assign(kMultiFindTripleWords, 0);
  auto mark_triple = [&](std::uint32_t pair, std::uint32_t third) {
    const std::uint32_t h = multi_find_triple(pair, third);
    triple_bits_[h >> 6] |= std::uint64_t{1} << (h & 63);
  };
  // Each pattern's pairs: its first two bytes, or a one-byte pattern's byte
  // under every second byte (any byte may follow it).
  auto for_each_pair = [&](std::string_view s, auto&& f) {
    const auto first = static_cast<unsigned char>(s[0]);
    if (s.size() >= 2) {
      f(first << 8 | static_cast<unsigned char>(s[1]));
    } else {
      for (unsigned second = 0; second < 256; ++second) f(first << 8 | second);
    }
  };
  std::size_t entries = 0, distinct = 0;
  bool one_byte = false;
  for (const std::string_view s : patterns_) {
    if (s.empty()) continue;
    for_each_pair(s, [&](std::uint32_t pair) {
      std::uint64_t& word = pair_bits_[pair >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (pair & 63);
      distinct += (word & bit) == 0;
      word |= bit;
      ++entries;
    });
    if (s.size() >= 3) {
      mark_triple(static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]),
                  static_cast<unsigned char>(s[2]));
    } else if (s.size() == 2) {
      for (unsigned third = 0; third < 256; ++third)
        mark_triple(static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]), third);
    } else {
      one_byte = true;
    }
  }
  // A one-byte pattern lets every position through the triple bitmap.
  if (one_byte) triple_bits_.assign(kMultiFindTripleWords, ~std::uint64_t{0});
  // At most half full, so a probe ends after a slot or two.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * distinct) ++bits;
  bucket_shift_ = 32 - bits;
  buckets_.assign(std::size_t{1} << bits, Bucket{});
  // The patterns by pair without sorting them: each pair's slot counts its
  // patterns, the counts become ranges of `bucket_items_` (in slot order),
  // and a second walk over the patterns fills each range in the patterns'
  // given order.
  auto slot_of = [&](std::uint32_t pair) -> Bucket& {
    std::uint32_t slot = multi_find_slot(pair, bucket_shift_);
    while (buckets_[slot].key != 0 && buckets_[slot].key != pair + 1) slot = (slot + 1) & (buckets_.size() - 1);
    return buckets_[slot];
  };
  for (const std::string_view s : patterns_)
    if (!s.empty())
      for_each_pair(s, [&](std::uint32_t pair) {
        Bucket& b = slot_of(pair);
        b.key = pair + 1;
        ++b.end;
      });
  std::uint32_t at = 0;
  for (Bucket& b : buckets_) {
    const std::uint32_t count = b.end;
    b.begin = b.end = at;
    at += count;
  }
  bucket_items_.resize(entries);
  for (std::uint32_t i = 0; i < patterns_.size(); ++i)
    if (!patterns_[i].empty()) for_each_pair(patterns_[i], [&](std::uint32_t pair) { bucket_items_[slot_of(pair).end++] = i; });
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
        return multi_find_bools(flags + shared_at_, patterns_.size());
  std::vector<char> found;
  scan(text, found);
  return multi_find_bools(found.data(), found.size());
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

std::size_t MultiFind::start_flags(std::vector<char>& found) const {
  found.assign(patterns_.size(), 0);
  for (const std::uint32_t i : empties_) found[i] = 1;
  return patterns_.size() - empties_.size();
}

bool MultiFind::visit(const unsigned char* t, std::size_t n, const unsigned char* map, std::size_t at, unsigned pair,
                      char* found, std::size_t& left) const {
  const Bucket& bucket = bucket_of(pair);
  for (std::uint32_t k = bucket.begin; k < bucket.end; ++k) {
    const std::uint32_t p = bucket_items_[k];
    if (found[p]) continue;
    const std::string_view s = patterns_[p];
    if (s.size() > n - at) continue;
    std::size_t j = 2;
    while (j < s.size() && map[t[at + j]] == static_cast<unsigned char>(s[j])) ++j;
    if (j >= s.size()) {
      found[p] = 1;
      --left;
    }
  }
  return left > 0;
}

inline void MultiFind::try_at(const unsigned char* t, std::size_t n, std::size_t at, char* found, std::size_t& left) const {
  const unsigned char* map = fold_ ? kMultiFindFold.data() : kMultiFindSame.data();
  const unsigned pair = map[t[at]] << 8 | map[t[at + 1]];
  if (!pair_set(pair)) return;
  const std::uint32_t h = multi_find_triple(pair, at + 2 < n ? map[t[at + 2]] : 0);
  if ((triple_bits_[h >> 6] >> (h & 63) & 1) == 0) return;
  visit(t, n, map, at, pair, found, left);
}

void MultiFind::scan(std::string_view text, std::vector<char>& found) const {
  if (tables_once_) std::call_once(*tables_once_, [this] { build_tables(); });
  const unsigned char* map = fold_ ? kMultiFindFold.data() : kMultiFindSame.data();
  std::size_t left = start_flags(found);
  // A one-byte pattern at the text's last byte has no second byte to pair
  // with: a virtual zero byte past the end stands in (its bucket holds the
  // one-byte patterns under every second byte, zero included).
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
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
      if (pair_set(pair) && triple_set(pair, at + 2) && !visit(t, n, map, at, pair, found.data(), left)) return;
    }
    if (const unsigned pair = next << 8; pair_set(pair)) visit(t, n, map, n - 1, pair, found.data(), left);
  };
  if (fold_)
    run(std::true_type{});
  else
    run(std::false_type{});
}

std::shared_ptr<const MultiFind::Joint> MultiFind::make_joint(std::shared_ptr<const MultiFind> exact,
                                                              std::shared_ptr<const MultiFind> folded) {
  if (!exact && !folded) return nullptr;
  auto joint = std::make_shared<Joint>();
  joint->finder[0] = std::move(exact);
  joint->finder[1] = std::move(folded);
  joint->gates.assign(32768 * 4 / 64, 0);
  auto mark = [&](unsigned bit, unsigned a, unsigned b, unsigned c) {
    const std::uint32_t slot = multi_find_gate_slot(a | b << 8 | c << 16);
    joint->gates[slot >> 4] |= std::uint64_t{bit} << (slot & 15) * 4;
  };
  for (int k = 0; k < 2; ++k) {
    const MultiFind* f = joint->finder[k].get();
    if (f == nullptr) continue;
    for (const std::string_view p : f->patterns_) {
      const auto* b = reinterpret_cast<const unsigned char*>(p.data());
      if (p.empty()) continue;
      if (p.size() == 1) {
        joint->strided = false;
        continue;
      }
      // A byte the pattern leaves open takes every value; the gate's slot
      // sees each byte with its 0x20 bit set, so the 128 values with that bit
      // set reach every slot the 256 would.
      if (p.size() >= 3) {
        mark(Joint::kAtEven[k], b[0], b[1], b[2]);
      } else {
        for (unsigned any = 0x20; any < 256; any = (any + 1) | 0x20) mark(Joint::kAtEven[k], b[0], b[1], any);
      }
      if (p.size() == 2) {
        for (unsigned c = 0; c < 256; ++c)
          if ((k == 0 ? c : kMultiFindFold[c]) == b[1]) joint->ends_two[c] |= Joint::kBeforeEven[k];
        continue;
      }
      if (p.size() >= 4) {
        mark(Joint::kBeforeEven[k], b[1], b[2], b[3]);
      } else {
        for (unsigned any = 0x20; any < 256; any = (any + 1) | 0x20) mark(Joint::kBeforeEven[k], b[1], b[2], any);
      }
    }
  }
  return joint;
}

void MultiFind::scan_joint(const Joint& joint, std::string_view text, std::vector<char> (&found)[2]) {
  const MultiFind* const f[2] = {joint.finder[0].get(), joint.finder[1].get()};
  if (!joint.strided) {
    for (int k = 0; k < 2; ++k)
      if (f[k]) f[k]->scan(text, found[k]);
    return;
  }
  std::size_t left[2] = {0, 0};
  for (int k = 0; k < 2; ++k)
    if (f[k]) left[k] = f[k]->start_flags(found[k]);
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // The finders whose bits are set, at `at`.
  auto try_set = [&](unsigned bits, unsigned first_bit, std::size_t at) {
    for (int k = 0; k < 2; ++k)
      if ((bits & first_bit << k) != 0 && left[k] > 0) f[k]->try_at(t, n, at, found[k].data(), left[k]);
  };
  const std::uint64_t* gates = joint.gates.data();
  const std::uint8_t* ends_two = joint.ends_two.data();
  // Every pattern of two bytes or more starting at an even offset shows in
  // the three bytes there; one starting at an odd offset, in the three bytes
  // after its first (a two-byte pattern, in its last byte). So the pass reads
  // every other offset, and tests the patterns that may start at it or just
  // before it.
  std::size_t q = 0;
  for (; q + 3 < n; q += 2) {
    std::uint32_t three;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&three, t + q, sizeof three);
      three &= 0xFFFFFFu;
    } else {
      three = t[q] | t[q + 1] << 8 | t[q + 2] << 16;
    }
    const std::uint32_t slot = multi_find_gate_slot(three);
    const unsigned bits = (gates[slot >> 4] >> (slot & 15) * 4 & 15) | ends_two[t[q]];
    if (bits == 0) continue;
    if ((bits & 12) != 0 && q > 0) try_set(bits, 4, q - 1);
    if ((bits & 3) != 0) try_set(bits, 1, q);
    if (left[0] == 0 && left[1] == 0) return;
  }
  // The last few offsets, with fewer than four bytes from the even one on,
  // are each tested in full.
  for (std::size_t at = q > 0 ? q - 1 : 0; at + 1 < n; ++at) try_set(3, 1, at);
}

std::pair<std::vector<bool>, std::vector<bool>> MultiFind::present_together(const MultiFind& exact,
                                                                            const MultiFind& folded,
                                                                            std::string_view text) {
  // Copies of the finders with their tables built: the joint pass keeps
  // shared ownership of what it reads.
  auto own = [](const MultiFind& f) {
    std::vector<std::string_view> patterns(f.patterns_.begin(), f.patterns_.end());
    return std::make_shared<const MultiFind>(patterns, f.fold_);
  };
  const auto joint = make_joint(own(exact), own(folded));
  std::vector<char> found[2];
  scan_joint(*joint, text, found);
  return {std::vector<bool>(found[0].begin(), found[0].end()), std::vector<bool>(found[1].begin(), found[1].end())};
}

}  // namespace vesk_core
