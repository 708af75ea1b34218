#pragma once
// The sizes and first bytes of a table of names, as bit sets. The walk asks
// its name tables of every entry and directory it lists: a name whose size or
// first byte no name of the table has (most names) is passed over without
// going through the table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk_code_domain {

class NameSieve {
 public:
  // Names of 1 to 63 bytes (another is a compile-time error where the sieve is constexpr).
  template <class... Tables>
  constexpr explicit NameSieve(const Tables&... tables) {
    (add_all(tables), ...);
  }

  // False only when `name` is none of the table's names.
  constexpr bool may_hold(std::string_view name) const {
    if (name.empty() || name.size() >= 64 || ((sizes_ >> name.size()) & 1) == 0) return false;
    const auto b = static_cast<unsigned char>(name.front());
    return ((firsts_[b / 64] >> (b % 64)) & 1) != 0;
  }

 private:
  template <class Table>
  constexpr void add_all(const Table& table) {
    for (std::string_view name : table) add(name);
  }
  constexpr void add(std::string_view name) {
    if (name.empty() || name.size() >= 64) throw "a sieved name is 1 to 63 bytes long";
    sizes_ |= std::uint64_t{1} << name.size();
    const auto b = static_cast<unsigned char>(name.front());
    firsts_[b / 64] |= std::uint64_t{1} << (b % 64);
  }

  std::uint64_t sizes_ = 0;
  std::array<std::uint64_t, 4> firsts_{};
};

}  // namespace vesk_code_domain
