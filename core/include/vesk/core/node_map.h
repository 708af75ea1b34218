#pragma once
// A hash map keyed by NodeId, for the per-node tables that every pass reads.
//
// std::unordered_map with NodeId's identity hash costs two or three cache
// misses a lookup (bucket array, the node before, the node) and a heap node
// per entry. Here the lookup table is one flat array of 8-byte slots (open
// addressing, linear probing), each holding a 32-bit fingerprint of the mixed
// key and the index of its entry; entries live in segments that never move.
// A hit touches one slot and its entry; a miss almost always only slots.
//
// A map takes its first memory as one block: the segment pointers, the table
// and the first segments, enough for the count reserved (or for one segment).
// Most maps (a file's parse holds ten) never outgrow it, so filling one costs
// one allocation, not three; a later table or segment gets one of its own.
//
// What stays as std::unordered_map promises: a reference or pointer to an
// entry stays valid until that entry is erased or the map is destroyed,
// cleared or assigned to, whatever else is inserted or erased. Iterators are
// invalidated by any insert (like a rehash would). Iteration order is
// unspecified: insertion order until the first erase, then erased places are
// reused. Nothing may depend on it.
//
// Keys are mixed (multiplied by 2^64/phi) before the table takes their top
// bits, so small ids (tests) spread as well as real ones (hashes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_core {

template <class V>
class NodeMap {
 public:
  using key_type = NodeId;
  using mapped_type = V;
  using value_type = std::pair<const NodeId, V>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = value_type&;
  using const_reference = const value_type&;

  template <bool Const>
  class Iter {
    using Map = std::conditional_t<Const, const NodeMap, NodeMap>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    // iterator -> const_iterator
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : map_(o.map_), i_(o.i_) {}

    reference operator*() const { return map_->entry(i_); }
    pointer operator->() const { return &map_->entry(i_); }
    Iter& operator++() {
      i_ = map_->next_live(i_ + 1);
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }

   private:
    friend class NodeMap;
    template <bool>
    friend class Iter;
    Iter(Map* m, std::uint32_t i) : map_(m), i_(i) {}
    Map* map_ = nullptr;
    std::uint32_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  NodeMap() = default;
  NodeMap(std::initializer_list<value_type> items) {
    reserve(items.size());
    for (const auto& kv : items) try_emplace(kv.first, kv.second);
  }
  template <class It>
  NodeMap(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  NodeMap(const NodeMap& o) { copy_from(o); }
  NodeMap(NodeMap&& o) noexcept { steal(o); }
  NodeMap& operator=(const NodeMap& o) {
    if (this != &o) {
      NodeMap t(o);
      release();
      steal(t);
    }
    return *this;
  }
  NodeMap& operator=(NodeMap&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  NodeMap& operator=(std::initializer_list<value_type> items) {
    NodeMap t(items);
    release();
    steal(t);
    return *this;
  }
  // A map moved from (a parse is moved a dozen times on its way to the merge,
  // each move leaving ten maps behind) or never filled holds no entries: its
  // members' own destructors are then all it takes.
  ~NodeMap() {
    if (segs_ != nullptr) destroy_entries();
  }

  void swap(NodeMap& o) noexcept {
    NodeMap t(std::move(o));
    o = std::move(*this);
    *this = std::move(t);
  }
  friend void swap(NodeMap& a, NodeMap& b) noexcept { a.swap(b); }

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() { return {this, next_live(0)}; }
  iterator end() { return {this, used_}; }
  const_iterator begin() const { return {this, next_live(0)}; }
  const_iterator end() const { return {this, used_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  iterator find(NodeId k) {
    const std::uint32_t i = index_of(k);
    return {this, i == kNone ? used_ : i};
  }
  const_iterator find(NodeId k) const {
    const std::uint32_t i = index_of(k);
    return {this, i == kNone ? used_ : i};
  }
  bool contains(NodeId k) const { return index_of(k) != kNone; }

  // For a loop that looks keys up long after the table was filled: each
  // lookup waits first for its slot, then for its entry. prefetch(k) starts
  // loading k's home slot; prefetch_entry(k), called a few steps later (once
  // that slot is in), starts loading the entry a match there points at.
  // Neither changes anything or reads past the table; both do nothing on an
  // empty map.
  void prefetch(NodeId k) const {
    if (slots_ != nullptr) __builtin_prefetch(&slots_[home(fingerprint(mix(k)))]);
  }
  void prefetch_entry(NodeId k) const {
    if (slots_ == nullptr) return;
    const std::uint32_t fp = fingerprint(mix(k));
    const Slot slot = slots_[home(fp)];
    if (slot.index != kNone && slot.fp == fp) __builtin_prefetch(&entry(slot.index));
  }
  size_type count(NodeId k) const { return contains(k) ? 1 : 0; }

  V& at(NodeId k) {
    const std::uint32_t i = index_of(k);
    if (i == kNone) throw std::out_of_range("NodeMap::at: no such node");
    return entry(i).second;
  }
  const V& at(NodeId k) const {
    const std::uint32_t i = index_of(k);
    if (i == kNone) throw std::out_of_range("NodeMap::at: no such node");
    return entry(i).second;
  }
  V& operator[](NodeId k) { return try_emplace(k).first->second; }

  template <class... Args>
  std::pair<iterator, bool> try_emplace(NodeId k, Args&&... args) {
    const std::uint32_t fp = fingerprint(mix(k));
    // A miss ends on the empty slot the new entry takes, unless the table grows.
    std::size_t at = 0;
    if (slots_ != nullptr) {
      const std::uint32_t i = probe(k, fp, at);
      if (i != kNone) return {{this, i}, false};
    }
    if (size_ + 1 > capacity_limit()) {
      grow(size_ + 1);
      at = free_slot(fp);
    }
    const std::uint32_t i = place();
    try {
      ::new (static_cast<void*>(&entry(i))) value_type(std::piecewise_construct, std::forward_as_tuple(k),
                                                       std::forward_as_tuple(std::forward<Args>(args)...));
    } catch (...) {
      unplace(i);
      throw;
    }
    slots_[at] = Slot{fp, i};
    ++size_;
    return {{this, i}, true};
  }
  template <class... Args>
  std::pair<iterator, bool> emplace(NodeId k, Args&&... args) {
    return try_emplace(k, std::forward<Args>(args)...);
  }
  template <class P>
  std::pair<iterator, bool> emplace(P&& kv)
    requires requires { kv.first; kv.second; }
  {
    return try_emplace(kv.first, std::forward<P>(kv).second);
  }
  std::pair<iterator, bool> insert(const value_type& kv) { return try_emplace(kv.first, kv.second); }
  std::pair<iterator, bool> insert(value_type&& kv) { return try_emplace(kv.first, std::move(kv.second)); }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(NodeId k, M&& v) {
    auto r = try_emplace(k, std::forward<M>(v));
    if (!r.second) r.first->second = std::forward<M>(v);
    return r;
  }

  size_type erase(NodeId k) {
    if (slots_ == nullptr) return 0;
    const std::uint64_t h = mix(k);
    const std::uint32_t fp = fingerprint(h);
    for (std::size_t s = home(fp);; s = (s + 1) & mask_) {
      if (slots_[s].index == kNone) return 0;
      if (slots_[s].fp == fp && entry(slots_[s].index).first == k) {
        drop(slots_[s].index);
        unlink(s);
        return 1;
      }
    }
  }
  iterator erase(const_iterator it) {
    const std::uint32_t i = it.i_;
    erase(NodeId{entry(i).first});
    return {this, next_live(i + 1)};
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }

  void clear() { release(); }

  // Room for n entries without growing the table.
  void reserve(size_type n) {
    if (n > capacity_limit()) grow(n);
  }

  // Moves every entry whose key this map lacks out of `from`; entries with a
  // key both hold stay in `from`.
  void merge(NodeMap& from) {
    if (&from == this) return;
    if (size_ == 0) {
      // Nothing to keep: take from's storage whole (a reserved size stays).
      const size_type room = capacity_limit();
      release();
      steal(from);
      reserve(room);
      return;
    }
    reserve(size_ + from.size_);
    // Keys both hold stay in `from`; it is rebuilt from them once at the end
    // rather than erased from entry by entry.
    std::vector<std::uint32_t> shared;
    for (std::uint32_t i = from.next_live(0); i < from.used_; i = from.next_live(i + 1)) {
      value_type& kv = from.entry(i);
      if (!try_emplace(kv.first, std::move(kv.second)).second) shared.push_back(i);
    }
    if (shared.size() == from.size_) return;
    NodeMap rest;
    rest.reserve(shared.size());
    for (std::uint32_t i : shared) {
      value_type& kv = from.entry(i);
      rest.try_emplace(kv.first, std::move(kv.second));
    }
    from = std::move(rest);
  }
  void merge(NodeMap&& from) { merge(from); }

  friend bool operator==(const NodeMap& a, const NodeMap& b) {
    if (a.size_ != b.size_) return false;
    for (const auto& kv : a) {
      const std::uint32_t j = b.index_of(kv.first);
      if (j == kNone || !(b.entry(j).second == kv.second)) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // Entry i lives in segment s = floor(log2(i + 8)) - 3, which holds 8 << s
  // entries: 8, 16, 32, ... (so a small map allocates little, and finding an
  // entry is an add, a bit scan and a load).
  static constexpr unsigned kFirstBits = 3;
  static constexpr unsigned kMaxSegments = 32 - kFirstBits;
  static constexpr std::uint32_t kMaxEntries = 0xFFFFFFFFu - (1u << kFirstBits);

  struct Slot {
    std::uint32_t fp = 0;
    std::uint32_t index = kNone;
  };
  // Erased entries: a bit per entry index, and the places to reuse.
  struct Holes {
    std::vector<std::uint64_t> dead;
    std::vector<std::uint32_t> free;
  };

  static std::uint64_t mix(NodeId k) { return k.value * 0x9E3779B97F4A7C15ull; }
  static std::uint32_t fingerprint(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  std::size_t home(std::uint32_t fp) const { return static_cast<std::size_t>(fp >> (32 - bits_)); }
  size_type capacity_limit() const { return slots_ == nullptr ? 0 : (std::size_t{mask_} + 1) / 4 * 3; }

  static unsigned top_bit(std::uint32_t j) { return 31u - static_cast<unsigned>(__builtin_clz(j)); }  // j != 0
  static unsigned segment_of(std::uint32_t i) { return top_bit(i + (1u << kFirstBits)) - kFirstBits; }
  static std::size_t segment_size(unsigned s) { return std::size_t{1} << (s + kFirstBits); }

  // Every lookup and insert reads an entry: kept inline (in a unit of many
  // sources the compiler otherwise calls an out-of-line copy, a call costing
  // as much as the address arithmetic).
  [[gnu::always_inline]] value_type& entry(std::uint32_t i) const {
    const std::uint32_t j = i + (1u << kFirstBits);
    const unsigned b = top_bit(j);
    return segs_[b - kFirstBits][j ^ (1u << b)];
  }
  bool is_dead(std::uint32_t i) const {
    return holes_ != nullptr && ((holes_->dead[i >> 6] >> (i & 63)) & 1u) != 0;
  }
  std::uint32_t next_live(std::uint32_t i) const {
    if (holes_ == nullptr) return std::min(i, used_);
    while (i < used_ && is_dead(i)) ++i;
    return std::min(i, used_);
  }

  // k's entry, else kNone with `at` the empty slot that ends k's run.
  std::uint32_t probe(NodeId k, std::uint32_t fp, std::size_t& at) const {
    for (std::size_t s = home(fp);; s = (s + 1) & mask_) {
      const Slot slot = slots_[s];
      if (slot.index == kNone) {
        at = s;
        return kNone;
      }
      if (slot.fp == fp && entry(slot.index).first == k) return slot.index;
    }
  }
  std::uint32_t index_of(NodeId k) const {
    std::size_t at = 0;
    return slots_ == nullptr ? kNone : probe(k, fingerprint(mix(k)), at);
  }

  // An entry place: an erased one if any, else the next fresh one. Most
  // inserts take the next fresh place in a segment already there: that test
  // is inline, anything else (reuse, a new segment, the limit) is not.
  [[gnu::always_inline]] std::uint32_t place() {
    const std::uint32_t i = used_;
    if (holes_ == nullptr && i < kMaxEntries && segs_[segment_of(i)] != nullptr) [[likely]] {
      ++used_;
      return i;
    }
    return place_other();
  }
  [[gnu::noinline]] std::uint32_t place_other() {
    if (holes_ != nullptr && !holes_->free.empty()) {
      const std::uint32_t i = holes_->free.back();
      holes_->free.pop_back();
      holes_->dead[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
      return i;
    }
    if (used_ >= kMaxEntries) throw std::length_error("NodeMap: too many entries");
    const std::uint32_t i = used_;
    const unsigned s = segment_of(i);
    if (segs_[s] == nullptr) segs_[s] = std::allocator<value_type>().allocate(segment_size(s));
    if (holes_ != nullptr && (i >> 6) >= holes_->dead.size()) holes_->dead.push_back(0);
    ++used_;
    return i;
  }
  // Gives back a place whose entry was never constructed.
  void unplace(std::uint32_t i) {
    if (i + 1 == used_) {
      --used_;
      return;
    }
    mark_dead(i);
  }
  void mark_dead(std::uint32_t i) {
    if (holes_ == nullptr) {
      holes_ = std::make_unique<Holes>();
      holes_->dead.assign((std::size_t{used_} + 63) / 64, 0);
    }
    holes_->dead[i >> 6] |= std::uint64_t{1} << (i & 63);
    holes_->free.push_back(i);
  }
  void drop(std::uint32_t i) {
    std::destroy_at(&entry(i));
    mark_dead(i);
    --size_;
  }

  std::size_t free_slot(std::uint32_t fp) const {
    std::size_t s = home(fp);
    while (slots_[s].index != kNone) s = (s + 1) & mask_;
    return s;
  }
  // Empties slot s, shifting later slots of its run back so no probe breaks.
  void unlink(std::size_t s) {
    std::size_t j = s;
    for (;;) {
      j = (j + 1) & mask_;
      if (slots_[j].index == kNone) break;
      const std::size_t h = home(slots_[j].fp);
      if (((j - h) & mask_) >= ((j - s) & mask_)) {
        slots_[s] = slots_[j];
        s = j;
      }
    }
    slots_[s] = Slot{};
  }

  static unsigned table_bits(size_type n) {
    unsigned bits = 3;
    while (bits < 32 && (std::size_t{1} << bits) / 4 * 3 < n) ++bits;
    if (bits >= 32) throw std::length_error("NodeMap: too many entries");
    return bits;
  }
  void grow(size_type n) {
    if (segs_ == nullptr) {
      open_block(n);
      return;
    }
    const unsigned bits = table_bits(n);
    Slot* fresh = new Slot[std::size_t{1} << bits];
    const std::size_t old = std::size_t{mask_} + 1;
    Slot* prev = slots_;
    const bool prev_own = table_own_;
    slots_ = fresh;
    table_own_ = true;
    bits_ = static_cast<std::uint8_t>(bits);
    mask_ = static_cast<std::uint32_t>((std::size_t{1} << bits) - 1);
    for (std::size_t s = 0; s < old; ++s) {
      const Slot slot = prev[s];
      if (slot.index == kNone) continue;
      std::size_t t = home(slot.fp);
      while (slots_[t].index != kNone) t = (t + 1) & mask_;
      slots_[t] = slot;
    }
    if (prev_own) delete[] prev;
  }

  // The first memory, as one block: the segment pointers, then a table for n
  // entries (for at least the first segment's 8), then segments 0..k-1, the
  // fewest that hold n entries. Those segments lie end to end, so entry i of
  // them is simply the i-th value after the table.
  static constexpr std::size_t kBlockAlign = std::max({alignof(value_type), alignof(Slot), alignof(value_type*)});
  static constexpr bool kOverAligned = kBlockAlign > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static std::size_t entries_at(unsigned bits) {
    const std::size_t at = kMaxSegments * sizeof(value_type*) + (std::size_t{sizeof(Slot)} << bits);
    return (at + alignof(value_type) - 1) / alignof(value_type) * alignof(value_type);
  }
  void open_block(size_type n) {
    const unsigned bits = table_bits(std::max<size_type>(n, segment_size(0)));
    unsigned k = 1;
    while (k < kMaxSegments && (segment_size(k) - segment_size(0)) < n) ++k;
    const std::size_t bytes = entries_at(bits) + (segment_size(k) - segment_size(0)) * sizeof(value_type);
    void* block = kOverAligned ? ::operator new(bytes, std::align_val_t{kBlockAlign}) : ::operator new(bytes);
    auto* segs = static_cast<value_type**>(block);
    std::uninitialized_value_construct_n(segs, kMaxSegments);
    auto* slots = reinterpret_cast<Slot*>(static_cast<std::byte*>(block) + kMaxSegments * sizeof(value_type*));
    std::uninitialized_default_construct_n(slots, std::size_t{1} << bits);
    auto* first = reinterpret_cast<value_type*>(static_cast<std::byte*>(block) + entries_at(bits));
    for (unsigned s = 0; s < k; ++s) segs[s] = first + (segment_size(s) - segment_size(0));
    segs_ = segs;
    slots_ = slots;
    table_own_ = false;
    block_segments_ = static_cast<std::uint8_t>(k);
    bits_ = static_cast<std::uint8_t>(bits);
    mask_ = static_cast<std::uint32_t>((std::size_t{1} << bits) - 1);
  }

  void copy_from(const NodeMap& o) {
    reserve(o.size_);
    for (const auto& kv : o) try_emplace(kv.first, kv.second);
  }
  void steal(NodeMap& o) noexcept {
    slots_ = std::exchange(o.slots_, nullptr);
    segs_ = std::exchange(o.segs_, nullptr);
    holes_ = std::move(o.holes_);
    bits_ = std::exchange(o.bits_, 0);
    block_segments_ = std::exchange(o.block_segments_, 0);
    table_own_ = std::exchange(o.table_own_, false);
    mask_ = std::exchange(o.mask_, 0);
    size_ = std::exchange(o.size_, 0);
    used_ = std::exchange(o.used_, 0);
  }
  // Ends every live entry and gives back all memory (segs_ is set): the
  // segments and table with allocations of their own, then the block.
  void destroy_entries() noexcept {
    if constexpr (!std::is_trivially_destructible_v<value_type>) {
      for (std::uint32_t i = 0; i < used_; ++i)
        if (!is_dead(i)) std::destroy_at(&entry(i));
    }
    // Segments are taken in order: the first missing one ends them.
    for (unsigned s = block_segments_; s < kMaxSegments && segs_[s] != nullptr; ++s)
      std::allocator<value_type>().deallocate(segs_[s], segment_size(s));
    if (table_own_) delete[] slots_;
    if constexpr (kOverAligned)
      ::operator delete(static_cast<void*>(segs_), std::align_val_t{kBlockAlign});
    else
      ::operator delete(static_cast<void*>(segs_));
  }
  void release() noexcept {
    if (segs_ != nullptr) destroy_entries();
    slots_ = nullptr;
    segs_ = nullptr;
    holes_.reset();
    bits_ = 0;
    block_segments_ = 0;
    table_own_ = false;
    mask_ = 0;
    size_ = 0;
    used_ = 0;
  }

  Slot* slots_ = nullptr;         // in the block, unless table_own_
  value_type** segs_ = nullptr;   // the block's start; null until the first entry or reserve
  std::unique_ptr<Holes> holes_;
  std::uint8_t bits_ = 0;
  std::uint8_t block_segments_ = 0;  // segments 0..this-1 lie in the block
  bool table_own_ = false;           // the table outgrew the block's
  std::uint32_t mask_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t used_ = 0;  // entry places handed out, erased ones included
};

}  // namespace vesk_core
