#pragma once
// The lengths and first bytes of a set of names, as bit sets: a name whose
// length or first byte no name of the set has is not among them, told without
// hashing or comparing it. Passing says nothing; being passed over means no
// name of the set equals it. Lengths from 63 up share one mark; an empty name
// has a length and no first byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk_core {

class NameSieve {
 public:
  constexpr NameSieve() = default;
  // The names of every table given (each a range of string_view-like names).
  template <class Table, class... Tables>
  constexpr explicit NameSieve(const Table& table, const Tables&... tables) {
    add_all(table);
    (add_all(tables), ...);
  }

  constexpr void add(std::string_view name) {
    sizes_ |= std::uint64_t{1} << size_mark(name);
    if (!name.empty()) {
      const auto b = static_cast<unsigned char>(name.front());
      firsts_[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }

  constexpr bool may_hold(std::string_view name) const {
    if (((sizes_ >> size_mark(name)) & 1) == 0) return false;
    if (name.empty()) return true;
    const auto b = static_cast<unsigned char>(name.front());
    return ((firsts_[b / 64] >> (b % 64)) & 1) != 0;
  }

 private:
  static constexpr std::size_t size_mark(std::string_view name) { return name.size() < 63 ? name.size() : 63; }
  template <class Table>
  constexpr void add_all(const Table& table) {
    for (std::string_view name : table) add(name);
  }

  std::uint64_t sizes_ = 0;
  std::array<std::uint64_t, 4> firsts_{};
};

}  // namespace vesk_core
