#include "vesk/core/multi_find.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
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

}  // namespace

// The patterns of every shared finder, by fold class (exact, folded), and
// the finder over them as last built. Never freed: static finders join it
// and may be asked questions until the process ends.
struct MultiFindSharedTable {
  std::mutex mu;
  // Prebuilt tables installed before anything shared was made, and whether
  // anything was (they can no longer be installed then).
  const MultiFind::Prebuilt* prebuilt = nullptr;
  bool started = false;
  // Every shared pattern of each class, folded, end to end, with each
  // joining finder's run. With prebuilt tables these stay empty (the tables
  // hold them) until a finder they lack joins: the prebuilt patterns are
  // copied in first, so every prebuilt run keeps its place.
  bool listed = true;
  std::string bytes[2];
  std::vector<std::uint32_t> ends[2] = {{0}, {0}};
  std::vector<MultiFind::Prebuilt::Run> runs;
  std::shared_ptr<const MultiFind> finder[2];
  std::size_t covered[2] = {0, 0};
  // Both finders as last built, looked for together.
  std::shared_ptr<const void> joint;

  std::size_t count(int k) const { return listed ? ends[k].size() - 1 : prebuilt->finder[k].count; }
  // The finders and joint over prebuilt tables, in place; at the first
  // shared finder or scope of the process.
  void start();
  // The prebuilt patterns copied into the lists, before a finder they lack
  // joins.
  void list_prebuilt();
};

namespace {

MultiFindSharedTable& multi_find_shared_table() {
  static auto* table = new MultiFindSharedTable;
  return *table;
}

thread_local MultiFind::SharedScope* tls_multi_find_scope = nullptr;
thread_local std::uint64_t tls_multi_find_own_passes = 0;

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

// Whether the `n` bytes at `a` and `b` are equal. Patterns are mostly
// shorter than 17 bytes: two loads of a word (overlapping when the length is
// not a multiple of it) from each side cover every byte without a call; a
// process compares every shared finder's patterns once, hundreds of them.
bool multi_find_same_bytes(const char* a, const unsigned char* b, std::size_t n) {
  auto same = [&]<class Word>(Word) {
    Word x, y, u, v;
    std::memcpy(&x, a, sizeof(Word));
    std::memcpy(&y, b, sizeof(Word));
    std::memcpy(&u, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&v, b + n - sizeof(Word), sizeof(Word));
    return ((x ^ y) | (u ^ v)) == 0;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return same(std::uint64_t{});
  if (n >= 4) return same(std::uint32_t{});
  if (n >= 2) return same(std::uint16_t{});
  return n == 0 || static_cast<unsigned char>(a[0]) == b[0];
}

// Whether `patterns`, folded by `map`, are the prebuilt run's (patterns
// [first, first + count) of `f`).
bool multi_find_same_run(const std::vector<std::string_view>& patterns, const unsigned char* map,
                         const MultiFind::Prebuilt::Finder& f, std::uint32_t first) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view p = patterns[i];
    const std::uint32_t begin = f.ends[first + i];
    if (f.ends[first + i + 1] - begin != p.size()) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(f.bytes + begin);
    // The run's bytes are folded, so a pattern equal to them byte for byte
    // folds to them too: most patterns are written folded already, and the
    // block compare spares every finder of a process a loop over its bytes.
    if (multi_find_same_bytes(p.data(), b, p.size())) continue;
    for (std::size_t j = 0; j < p.size(); ++j)
      if (map[static_cast<unsigned char>(p[j])] != b[j]) return false;
  }
  return true;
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
  // any). `gates` reads `own_gates` or a prebuilt table's.
  const std::uint64_t* gates = nullptr;
  std::vector<std::uint64_t> own_gates;
  // By the byte at an even offset: the before-bits of the finders with a
  // two-byte pattern that may end there (`own_ends_two` or a prebuilt table's).
  const std::uint8_t* ends_two = nullptr;
  std::array<std::uint8_t, 256> own_ends_two{};
  // False when a finder holds a one-byte pattern, which no three bytes cover:
  // each finder then makes its own pass.
  bool strided = true;
};

void MultiFindSharedTable::start() {
  if (started) return;
  started = true;
  if (prebuilt == nullptr) return;
  listed = false;
  for (int k = 0; k < 2; ++k) {
    covered[k] = prebuilt->finder[k].count;
    if (covered[k] > 0) finder[k].reset(new MultiFind(MultiFind::Adopted{}, prebuilt->finder[k], k == 1));
  }
  if (!finder[0] && !finder[1]) return;
  auto j = std::make_shared<MultiFind::Joint>();
  j->finder[0] = finder[0];
  j->finder[1] = finder[1];
  j->gates = prebuilt->gates;
  j->ends_two = prebuilt->ends_two;
  j->strided = prebuilt->strided;
  joint = std::move(j);
}

void MultiFindSharedTable::list_prebuilt() {
  if (listed) return;
  listed = true;
  for (int k = 0; k < 2; ++k) {
    const MultiFind::Prebuilt::Finder& f = prebuilt->finder[k];
    bytes[k].clear();
    ends[k].assign(1, 0);
    if (f.count == 0) continue;
    bytes[k].assign(f.bytes, f.ends[f.count]);
    ends[k].assign(f.ends, f.ends + f.count + 1);
  }
  runs.assign(prebuilt->runs, prebuilt->runs + prebuilt->run_count);
}

namespace {

// Calls every `Early`'s function once per process, unless prebuilt tables
// already hold their finders' patterns.
void multi_find_make_early() {
  static std::once_flag made;
  std::call_once(made, [] {
    {
      MultiFindSharedTable& table = multi_find_shared_table();
      const std::lock_guard lock(table.mu);
      table.start();
      if (table.prebuilt != nullptr) return;
    }
    for (void (*make)() : multi_find_early_makers()) make();
  });
}

}  // namespace

// The shared pass over a scope's text: the finders it used (and so how many
// shared patterns of each fold class it covers) and their flags.
struct MultiFind::SharedScope::Done {
  std::shared_ptr<const Joint> joint;
  std::vector<char> found[2];
};

MultiFind::Early::Early(void (*make)()) { multi_find_early_makers().push_back(make); }

MultiFind::SharedScope::SharedScope(std::string_view text) : text_(text), outer_(tls_multi_find_scope) {
  multi_find_make_early();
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
      table.start();
      // Rebuilt when finders joined since: after the first files of a
      // process every shared finder has been made and this stays as it is.
      bool rebuilt = false;
      for (int k = 0; k < 2; ++k) {
        if (table.covered[k] < table.count(k)) {
          table.finder[k].reset(new MultiFind(Adopted{}, table.bytes[k], table.ends[k], k == 1));
          table.covered[k] = table.count(k);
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

void MultiFind::own_folded(const std::vector<std::string_view>& patterns) {
  std::size_t bytes = 0;
  for (std::string_view p : patterns) bytes += p.size();
  owned_ = std::make_unique_for_overwrite<char[]>(bytes);
  owned_ends_.resize(patterns.size() + 1);
  char* out = owned_.get();
  std::uint32_t at = 0;
  owned_ends_[0] = 0;
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    const std::string_view p = patterns[k];
    if (fold_) {
      for (std::size_t i = 0; i < p.size(); ++i)
        out[at + i] = static_cast<char>(kMultiFindFold[static_cast<unsigned char>(p[i])]);
    } else if (!p.empty()) {
      std::memcpy(out + at, p.data(), p.size());
    }
    at += static_cast<std::uint32_t>(p.size());
    owned_ends_[k + 1] = at;
  }
  count_ = patterns.size();
  bytes_ = owned_.get();
  ends_ = owned_ends_.data();
}

MultiFind::MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold, Pass pass) : fold_(ascii_fold) {
  if (pass == Pass::shared && !patterns.empty()) {
    MultiFindSharedTable& table = multi_find_shared_table();
    const std::lock_guard lock(table.mu);
    table.start();
    const int k = fold_ ? 1 : 0;
    std::size_t size = 0;
    for (std::string_view p : patterns) size += p.size();
    // The run of prebuilt tables holding these very patterns, read in place.
    if (const Prebuilt* p = table.prebuilt) {
      const Prebuilt::Finder& f = p->finder[k];
      const unsigned char* map = fold_ ? kMultiFindFold.data() : kMultiFindSame.data();
      for (const Prebuilt::Run& run : std::span(p->runs, p->run_count)) {
        if (run.fold != static_cast<std::uint32_t>(k) || run.count != patterns.size() || run.size != size ||
            !multi_find_same_run(patterns, map, f, run.first))
          continue;
        shared_at_ = run.first;
        count_ = run.count;
        bytes_ = f.bytes;
        ends_ = f.ends + run.first;
        break;
      }
    }
    // A prebuilt run's empty patterns are those the whole finder over the
    // prebuilt patterns found, in the run's range: no sweep of its own.
    if (const MultiFind* whole = table.finder[k].get();
        shared_at_ != kNotShared && whole != nullptr && whole->count_ >= shared_at_ + count_) {
      const auto from = std::lower_bound(whole->empties_.begin(), whole->empties_.end(), shared_at_);
      for (auto at = from; at != whole->empties_.end() && *at < shared_at_ + count_; ++at)
        empties_.push_back(static_cast<std::uint32_t>(*at - shared_at_));
      tables_once_ = std::make_unique<std::once_flag>();
      return;
    }
    if (shared_at_ == kNotShared) {
      own_folded(patterns);
      table.list_prebuilt();
      shared_at_ = table.ends[k].size() - 1;
      table.runs.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(shared_at_),
                            static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(size)});
      const std::uint32_t base = static_cast<std::uint32_t>(table.bytes[k].size());
      table.bytes[k].append(bytes_, ends_[count_]);
      for (std::size_t i = 1; i <= count_; ++i) table.ends[k].push_back(base + ends_[i]);
    }
    tables_once_ = std::make_unique<std::once_flag>();
  } else {
    own_folded(patterns);
    build_tables();
  }
  index_empties();
}

MultiFind::MultiFind(Adopted, std::string_view bytes, std::span<const std::uint32_t> ends, bool ascii_fold)
    : fold_(ascii_fold) {
  owned_ = std::make_unique_for_overwrite<char[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(owned_.get(), bytes.data(), bytes.size());
  owned_ends_.assign(ends.begin(), ends.end());
  count_ = owned_ends_.size() - 1;
  bytes_ = owned_.get();
  ends_ = owned_ends_.data();
  build_tables();
  index_empties();
}

MultiFind::MultiFind(Adopted, const Prebuilt::Finder& tables, bool ascii_fold) : fold_(ascii_fold) {
  count_ = tables.count;
  bytes_ = tables.bytes;
  ends_ = tables.ends;
  pair_bits_ = tables.pair_bits;
  triple_bits_ = tables.triple_bits;
  buckets_ = tables.buckets;
  bucket_shift_ = tables.bucket_shift;
  bucket_count_ = std::size_t{1} << (32 - tables.bucket_shift);
  bucket_items_ = tables.bucket_items;
  index_empties();
}

void MultiFind::index_empties() {
  empties_.clear();
  // Empty patterns are rare, and the process's whole shared finders hold
  // thousands: a branch-free sweep, four ends at a time, says whether there
  // is any before the list is made.
  using Ends4 = std::int32_t __attribute__((vector_size(16)));
  Ends4 equal{};
  std::size_t i = 0;
  for (; i + 4 <= count_; i += 4) {
    Ends4 here, next;
    std::memcpy(&here, ends_ + i, sizeof here);
    std::memcpy(&next, ends_ + i + 1, sizeof next);
    equal |= here == next;
  }
  bool any = (equal[0] | equal[1] | equal[2] | equal[3]) != 0;
  for (; i < count_ && !any; ++i) any = ends_[i] == ends_[i + 1];
  if (!any) return;
  for (std::size_t i = 0; i < count_; ++i)
    if (ends_[i] == ends_[i + 1]) empties_.push_back(static_cast<std::uint32_t>(i));
}

void MultiFind::build_tables() const {
  own_pair_bits_.assign(kPairWords, 0);
  own_triple_bits_.assign(kTripleWords, 0);
  std::uint64_t* const pair_bits = own_pair_bits_.data();
  std::uint64_t* const triple_bits = own_triple_bits_.data();
  pair_bits_ = pair_bits;
  triple_bits_ = triple_bits;
  auto mark_triple = [&](std::uint32_t pair, std::uint32_t third) {
    const std::uint32_t h = multi_find_triple(pair, third);
    triple_bits[h >> 6] |= std::uint64_t{1} << (h & 63);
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
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string_view s = pattern(i);
    if (s.empty()) continue;
    for_each_pair(s, [&](std::uint32_t pair) {
      std::uint64_t& word = pair_bits[pair >> 6];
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
  if (one_byte) std::fill_n(triple_bits, kTripleWords, ~std::uint64_t{0});
  // At most half full, so a probe ends after a slot or two.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * distinct) ++bits;
  bucket_shift_ = 32 - bits;
  own_buckets_.assign(std::size_t{1} << bits, Bucket{});
  Bucket* const buckets = own_buckets_.data();
  buckets_ = buckets;
  bucket_count_ = own_buckets_.size();
  // The patterns by pair without sorting them: each pair's slot counts its
  // patterns, the counts become ranges of `bucket_items_` (in slot order),
  // and a second walk over the patterns fills each range in the patterns'
  // given order.
  auto slot_of = [&](std::uint32_t pair) -> Bucket& {
    std::uint32_t slot = multi_find_slot(pair, bucket_shift_);
    while (buckets[slot].key != 0 && buckets[slot].key != pair + 1) slot = (slot + 1) & (bucket_count_ - 1);
    return buckets[slot];
  };
  for (std::size_t i = 0; i < count_; ++i)
    if (const std::string_view s = pattern(i); !s.empty())
      for_each_pair(s, [&](std::uint32_t pair) {
        Bucket& b = slot_of(pair);
        b.key = pair + 1;
        ++b.end;
      });
  std::uint32_t at = 0;
  for (Bucket& b : own_buckets_) {
    const std::uint32_t count = b.end;
    b.begin = b.end = at;
    at += count;
  }
  own_bucket_items_.resize(entries);
  std::uint32_t* const items = own_bucket_items_.data();
  bucket_items_ = items;
  for (std::uint32_t i = 0; i < count_; ++i)
    if (const std::string_view s = pattern(i); !s.empty())
      for_each_pair(s, [&](std::uint32_t pair) { items[slot_of(pair).end++] = i; });
}

const MultiFind::Bucket& MultiFind::bucket_of(unsigned pair) const {
  // Only asked for a pair whose bit is set, so the probe always ends on it.
  std::uint32_t slot = multi_find_slot(pair, bucket_shift_);
  while (buckets_[slot].key != pair + 1) slot = (slot + 1) & (bucket_count_ - 1);
  return buckets_[slot];
}

std::vector<bool> MultiFind::present(std::string_view text) const {
  if (shared_at_ != kNotShared)
    if (SharedScope* scope = tls_multi_find_scope; scope != nullptr && scope->covers(text))
      if (const char* flags = scope->flags(fold_, shared_at_ + count_))
        return multi_find_bools(flags + shared_at_, count_);
  ++tls_multi_find_own_passes;
  std::vector<char> found;
  scan(text, found);
  return multi_find_bools(found.data(), found.size());
}

bool MultiFind::any_present(std::string_view text) const {
  const auto held = [](char f) { return f != 0; };
  if (shared_at_ != kNotShared)
    if (SharedScope* scope = tls_multi_find_scope; scope != nullptr && scope->covers(text))
      if (const char* flags = scope->flags(fold_, shared_at_ + count_))
        return std::any_of(flags + shared_at_, flags + shared_at_ + count_, held);
  ++tls_multi_find_own_passes;
  std::vector<char> found;
  scan(text, found);
  return std::any_of(found.begin(), found.end(), held);
}

std::uint64_t MultiFind::own_passes() { return tls_multi_find_own_passes; }

std::size_t MultiFind::start_flags(std::vector<char>& found) const {
  found.assign(count_, 0);
  for (const std::uint32_t i : empties_) found[i] = 1;
  return count_ - empties_.size();
}

bool MultiFind::visit(const unsigned char* t, std::size_t n, const unsigned char* map, std::size_t at, unsigned pair,
                      char* found, std::size_t& left) const {
  const Bucket& bucket = bucket_of(pair);
  for (std::uint32_t k = bucket.begin; k < bucket.end; ++k) {
    const std::uint32_t p = bucket_items_[k];
    if (found[p]) continue;
    const std::string_view s = pattern(p);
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
  joint->own_gates.assign(kGateWords, 0);
  joint->gates = joint->own_gates.data();
  joint->ends_two = joint->own_ends_two.data();
  auto mark = [&](unsigned bit, unsigned a, unsigned b, unsigned c) {
    const std::uint32_t slot = multi_find_gate_slot(a | b << 8 | c << 16);
    joint->own_gates[slot >> 4] |= std::uint64_t{bit} << (slot & 15) * 4;
  };
  for (int k = 0; k < 2; ++k) {
    const MultiFind* f = joint->finder[k].get();
    if (f == nullptr) continue;
    for (std::size_t i = 0; i < f->count_; ++i) {
      const std::string_view p = f->pattern(i);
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
          if ((k == 0 ? c : kMultiFindFold[c]) == b[1]) joint->own_ends_two[c] |= Joint::kBeforeEven[k];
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
  const std::uint64_t* gates = joint.gates;
  const std::uint8_t* ends_two = joint.ends_two;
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

bool MultiFind::use_prebuilt(const Prebuilt& tables) {
  MultiFindSharedTable& table = multi_find_shared_table();
  const std::lock_guard lock(table.mu);
  if (table.started) return false;
  table.prebuilt = &tables;
  return true;
}

MultiFind::PrebuiltData::PrebuiltData(const std::vector<std::pair<bool, std::vector<std::string_view>>>& runs) {
  std::string bytes[2];
  std::vector<std::uint32_t> ends[2] = {{0}, {0}};
  for (const auto& [fold, patterns] : runs) {
    if (patterns.empty()) continue;  // a finder without patterns makes its own (empty) pass
    const int k = fold ? 1 : 0;
    const std::size_t first = ends[k].size() - 1;
    for (std::string_view pat : patterns) {
      for (char c : pat)
        bytes[k].push_back(fold ? static_cast<char>(kMultiFindFold[static_cast<unsigned char>(c)]) : c);
      ends[k].push_back(static_cast<std::uint32_t>(bytes[k].size()));
    }
    runs_.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(first),
                     static_cast<std::uint32_t>(patterns.size()),
                     static_cast<std::uint32_t>(ends[k].back() - ends[k][first])});
  }
  for (int k = 0; k < 2; ++k) {
    if (ends[k].size() == 1) continue;
    finder_[k].reset(new MultiFind(Adopted{}, bytes[k], ends[k], k == 1));
    const MultiFind& f = *finder_[k];
    view_.finder[k] = {f.bytes_, f.ends_, static_cast<std::uint32_t>(f.count_), f.pair_bits_, f.triple_bits_,
                       f.buckets_, f.bucket_shift_, f.bucket_items_};
  }
  view_.runs = runs_.data();
  view_.run_count = static_cast<std::uint32_t>(runs_.size());
  if (const auto joint = make_joint(finder_[0], finder_[1])) {
    view_.gates = joint->gates;
    view_.ends_two = joint->ends_two;
    view_.strided = joint->strided;
    joint_ = joint;
  }
}

std::string MultiFind::shared_tables_source() {
  multi_find_make_early();
  MultiFindSharedTable& table = multi_find_shared_table();
  const std::lock_guard lock(table.mu);
  table.start();
  table.list_prebuilt();
  std::vector<std::pair<bool, std::vector<std::string_view>>> runs;
  for (const Prebuilt::Run& run : table.runs) {
    std::vector<std::string_view> patterns;
    const std::string& bytes = table.bytes[run.fold];
    const std::vector<std::uint32_t>& ends = table.ends[run.fold];
    for (std::uint32_t i = run.first; i < run.first + run.count; ++i)
      patterns.push_back(std::string_view(bytes).substr(ends[i], ends[i + 1] - ends[i]));
    runs.emplace_back(run.fold == 1, std::move(patterns));
  }
  const PrebuiltData data(runs);
  const Prebuilt& t = data.tables();

  std::string out;
  char buf[64];
  auto numbers = [&](const char* type, const std::string& name, auto&& values, std::size_t n, bool hex) {
    out += "alignas(64) constexpr " + std::string(type) + " " + name + "[] = {";
    if (n == 0) out += "0";
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 8 == 0) out += "\n   ";
      const std::uint64_t v = values(i);
      if (v == 0)
        std::snprintf(buf, sizeof buf, " 0,");
      else if (hex)
        std::snprintf(buf, sizeof buf, " 0x%" PRIx64 "u,", v);
      else
        std::snprintf(buf, sizeof buf, " %" PRIu64 "u,", v);
      out += buf;
    }
    out += "};\n";
  };
  out +=
      "// Written by the build (vesk_shared_finder_tables): the tables of the shared pass of\n"
      "// vesk_core::MultiFind over the patterns of every shared finder made early, as constants.\n"
      "#include <cstdint>\n\n#include \"vesk/core/multi_find.h\"\n\nnamespace {\n\nusing vesk_core::MultiFind;\n\n";
  for (int k = 0; k < 2; ++k) {
    const Prebuilt::Finder& f = t.finder[k];
    const std::string K = std::to_string(k);
    out += "constexpr char kBytes" + K + "[] =";
    const std::size_t n = f.count > 0 ? f.ends[f.count] : 0;
    if (n == 0) out += " \"\"";
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 32 == 0) out += i == 0 ? "\n    \"" : "\"\n    \"";
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(f.bytes[i]));
      out += buf;
    }
    if (n > 0) out += "\"";
    out += ";\n";
    numbers("std::uint32_t", "kEnds" + K, [&](std::size_t i) { return f.count > 0 ? f.ends[i] : 0; },
            f.count + 1, false);
    if (f.count == 0) continue;
    numbers("std::uint64_t", "kPairs" + K, [&](std::size_t i) { return f.pair_bits[i]; }, kPairWords, true);
    numbers("std::uint64_t", "kTriples" + K, [&](std::size_t i) { return f.triple_bits[i]; }, kTripleWords, true);
    const std::size_t slots = std::size_t{1} << (32 - f.bucket_shift);
    out += "constexpr MultiFind::Bucket kBuckets" + K + "[] = {";
    std::size_t items = 0;
    for (std::size_t i = 0; i < slots; ++i) {
      const Bucket& b = f.buckets[i];
      if (i % 4 == 0) out += "\n   ";
      std::snprintf(buf, sizeof buf, " {%uu, %uu, %uu},", b.key, b.begin, b.end);
      out += buf;
      items = std::max<std::size_t>(items, b.end);
    }
    out += "};\n";
    numbers("std::uint32_t", "kItems" + K, [&](std::size_t i) { return f.bucket_items[i]; }, items, false);
  }
  out += "constexpr MultiFind::Prebuilt::Run kRuns[] = {";
  if (t.run_count == 0) out += "{0, 0, 0, 0}";
  for (std::uint32_t i = 0; i < t.run_count; ++i) {
    const Prebuilt::Run& r = t.runs[i];
    std::snprintf(buf, sizeof buf, "\n    {%uu, %uu, %uu, %uu},", r.fold, r.first, r.count, r.size);
    out += buf;
  }
  out += "};\n";
  if (t.gates != nullptr) {
    numbers("std::uint64_t", "kGates", [&](std::size_t i) { return t.gates[i]; }, kGateWords, true);
    numbers("std::uint8_t", "kEndsTwo", [&](std::size_t i) { return t.ends_two[i]; }, 256, false);
  }
  out += "\nconstexpr MultiFind::Prebuilt kTables = {\n    {";
  for (int k = 0; k < 2; ++k) {
    const Prebuilt::Finder& f = t.finder[k];
    const std::string K = std::to_string(k);
    if (f.count == 0) {
      out += "{kBytes" + K + ", kEnds" + K + ", 0, nullptr, nullptr, nullptr, 32, nullptr}";
    } else {
      out += "{kBytes" + K + ", kEnds" + K + ", " + std::to_string(f.count) + "u, kPairs" + K + ", kTriples" + K +
             ", kBuckets" + K + ", " + std::to_string(f.bucket_shift) + "u, kItems" + K + "}";
    }
    out += k == 0 ? ",\n     " : "},\n";
  }
  out += "    kRuns, " + std::to_string(t.run_count) + "u, ";
  out += t.gates != nullptr ? "kGates, kEndsTwo, " : "nullptr, nullptr, ";
  out += t.strided ? "true};\n" : "false};\n";
  out += "\n// Installed at load, before any finder is made.\n"
         "[[maybe_unused]] const bool kInstalled = MultiFind::use_prebuilt(kTables);\n\n}  // namespace\n";
  return out;
}

std::pair<std::vector<bool>, std::vector<bool>> MultiFind::present_together(const MultiFind& exact,
                                                                            const MultiFind& folded,
                                                                            std::string_view text) {
  // Copies of the finders with their tables built: the joint pass keeps
  // shared ownership of what it reads.
  auto own = [](const MultiFind& f) {
    std::vector<std::string_view> patterns;
    for (std::size_t i = 0; i < f.count_; ++i) patterns.push_back(f.pattern(i));
    return std::make_shared<const MultiFind>(patterns, f.fold_);
  };
  const auto joint = make_joint(own(exact), own(folded));
  std::vector<char> found[2];
  scan_joint(*joint, text, found);
  return {std::vector<bool>(found[0].begin(), found[0].end()), std::vector<bool>(found[1].begin(), found[1].end())};
}

}  // namespace vesk_core
