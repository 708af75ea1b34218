#pragma once
// Name -> node within one scope: a module's members, a type's methods, an
// importer's bound names.
//
// A repository has a table per module, type and importer, most holding a
// handful of names: as a node-based hash map each cost a bucket array and a
// heap node per name (and a string built per lookup by a view), most of the
// symbol table's build. Here the names lie in one list, in insertion order,
// looked up by scanning while the table is small; a table that grows past
// that adds an open-addressed index of positions into the list.
//
// Iteration order is insertion order (a name assigned again keeps its place).
// Nothing should depend on it beyond that: tables read back from storage come
// in name order. Equality ignores order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_graph::types {

class ScopeNames {
 public:
  using key_type = std::string;
  using mapped_type = vesk_core::NodeId;
  using value_type = std::pair<std::string, vesk_core::NodeId>;
  using size_type = std::size_t;
  // Keys must not be changed through an iterator: the index hashes them.
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  ScopeNames() = default;
  ScopeNames(std::initializer_list<value_type> items) {
    reserve(items.size());
    for (const auto& kv : items) insert_or_assign(kv.first, kv.second);
  }
  ScopeNames& operator=(std::initializer_list<value_type> items) {
    ScopeNames t(items);
    *this = std::move(t);
    return *this;
  }

  size_type size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(std::string_view name) {
    const std::size_t i = position(name);
    return i == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  const_iterator find(std::string_view name) const {
    const std::size_t i = position(name);
    return i == kNone ? entries_.end() : entries_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  bool contains(std::string_view name) const { return position(name) != kNone; }
  size_type count(std::string_view name) const { return contains(name) ? 1 : 0; }
  const mapped_type& at(std::string_view name) const {
    const std::size_t i = position(name);
    if (i == kNone) throw std::out_of_range("ScopeNames::at: no such name");
    return entries_[i].second;
  }
  mapped_type& at(std::string_view name) {
    return const_cast<mapped_type&>(static_cast<const ScopeNames&>(*this).at(name));
  }

  // The node under `name`, a default one placed first if none.
  mapped_type& operator[](std::string_view name) { return try_emplace(name).first->second; }

  std::pair<iterator, bool> try_emplace(std::string_view name, mapped_type node = {}) {
    const std::size_t i = position(name);
    if (i != kNone) return {entries_.begin() + static_cast<std::ptrdiff_t>(i), false};
    entries_.emplace_back(std::string(name), node);
    note_added();
    return {entries_.end() - 1, true};
  }
  std::pair<iterator, bool> try_emplace(std::string&& name, mapped_type node = {}) {
    const std::size_t i = position(name);
    if (i != kNone) return {entries_.begin() + static_cast<std::ptrdiff_t>(i), false};
    entries_.emplace_back(std::move(name), node);
    note_added();
    return {entries_.end() - 1, true};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view name, mapped_type node) {
    auto r = try_emplace(name, node);
    if (!r.second) r.first->second = node;
    return r;
  }
  std::pair<iterator, bool> insert_or_assign(std::string&& name, mapped_type node) {
    auto r = try_emplace(std::move(name), node);
    if (!r.second) r.first->second = node;
    return r;
  }

  void clear() {
    entries_.clear();
    index_.clear();
  }
  // Room for n names without growing the list (or the index).
  void reserve(size_type n) {
    entries_.reserve(n);
    if (n > kScan && index_.size() < slots_for(n)) rebuild_index(slots_for(n));
  }

  friend bool operator==(const ScopeNames& a, const ScopeNames& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, node] : a) {
      const std::size_t j = b.position(name);
      if (j == kNone || b.entries_[j].second != node) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  // Up to this many names a lookup scans the list (lengths first).
  static constexpr std::size_t kScan = 8;

  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  // Kept at most half full.
  static std::size_t slots_for(std::size_t n) {
    std::size_t cap = 32;
    while (cap < n * 2) cap <<= 1;
    return cap;
  }

  std::size_t position(std::string_view name) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& k = entries_[i].first;
        if (k.size() == name.size() && std::string_view(k) == name) return i;
      }
      return kNone;
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t s = hash(name) & mask;; s = (s + 1) & mask) {
      const std::uint32_t at = index_[s];
      if (at == 0) return kNone;
      if (entries_[at - 1].first == name) return at - 1;
    }
  }
  // The list's last entry is new: the index learns it, or is built once the
  // list outgrows a scan, or grows.
  void note_added() {
    const std::size_t n = entries_.size();
    if (index_.empty()) {
      if (n > kScan) rebuild_index(slots_for(n));
      return;
    }
    if (n * 2 > index_.size()) {
      rebuild_index(index_.size() * 2);
      return;
    }
    place(n - 1);
  }
  void place(std::size_t i) {
    const std::size_t mask = index_.size() - 1;
    std::size_t s = hash(entries_[i].first) & mask;
    while (index_[s] != 0) s = (s + 1) & mask;
    index_[s] = static_cast<std::uint32_t>(i + 1);
  }
  void rebuild_index(std::size_t slots) {
    index_.assign(slots, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
  }

  std::vector<value_type> entries_;   // insertion order
  std::vector<std::uint32_t> index_;  // position + 1; 0: empty. Empty while the list is scanned
};

}  // namespace vesk_graph::types
