#pragma once
// The shard's shared text table (the "strings" section) and the interner that
// fills it while a file is written. An index is a string's 0-based position.
//
// Section layout: root (8 B, last in the section) = one vector of strings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/store/archive.h"
#include "vesk/store/error.h"

namespace vesk_store::code_section {

struct StringTable {
  std::vector<std::string> strings;
  bool empty() const { return strings.empty(); }
  bool operator==(const StringTable&) const = default;
};

// Text -> index over one table, used only while writing.
class Interner {
 public:
  // Indexes the strings already in `table` (a repeated text keeps its first index).
  explicit Interner(StringTable& table);
  // The index of `text`, appended to the table first when new.
  std::uint64_t ix(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  StringTable* table_;
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> index_;
};

std::expected<archive::ByteBuf, StoreError> archive_string_table(const StringTable& table);

// A validated "strings" section, read in place.
class StringTableView {
 public:
  StringTableView() = default;
  static std::optional<StringTableView> validate(archive::Bytes section);
  std::size_t size() const { return count_; }
  std::string_view at(std::size_t i) const { return v_.str(at_ + i * archive::kStringSize); }
  std::vector<std::string_view> all() const;
  StringTable to_owned() const;

 private:
  archive::View v_;
  std::uint64_t at_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vesk_store::code_section
