/*
 * Stores a list of strings that other data refers to by position, and converts it to archive bytes
 * and back. An Interner adds each new text once to a table it does not own, so the table must
 * outlive it. The bytes are read through a StringTableView, which validate hands out only after
 * checking every string.
 */
#include "vesk/store/string_table.h"

namespace vesk_store::code_section {

using archive::StrRef;
using archive::VecRef;

// On a repeated string the first position wins: {"a", "b", "a"} maps "a" to 0.
Interner::Interner(StringTable& table) : table_(&table) {
  index_.reserve(table.strings.size());
  for (std::size_t i = 0; i < table.strings.size(); ++i) index_.try_emplace(table.strings[i], i);
}

// A new text gets the table's size before the append, so existing positions never shift.
std::uint64_t Interner::ix(std::string_view text) {
  auto it = index_.find(text);
  if (it != index_.end()) return it->second;
  std::uint64_t i = table_->strings.size();
  table_->strings.emplace_back(text);
  index_.emplace(std::string(text), i);
  return i;
}

std::expected<archive::ByteBuf, StoreError> archive_string_table(const StringTable& table) {
  archive::Writer w;
  std::vector<StrRef> refs;
  refs.reserve(table.strings.size());
  for (const auto& s : table.strings) refs.push_back(w.prepare_string(s));
  VecRef arr = w.begin_array(archive::kStringSize, 4, refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) w.put_string(arr.at + i * archive::kStringSize, refs[i]);
  std::uint64_t root = w.reserve(archive::kVecSize, 4);
  // Writer errors are tested once, after the last write.
  w.put_vec(root, arr);
  if (w.error()) return std::unexpected(StoreError::archive(*w.error()));
  return w.take();
}

std::optional<StringTableView> StringTableView::validate(archive::Bytes section) {
  archive::Validator val(section);
  auto root = val.root(archive::kVecSize, 4);
  if (!root) return std::nullopt;
  auto arr = val.vec_begin(*root, archive::kStringSize, 4, *root);
  if (!arr) return std::nullopt;
  // The index is widened first so that the offset is multiplied in 64 bits.
  for (std::uint32_t i = 0; i < arr->count; ++i)
    if (!val.string(arr->at + std::uint64_t{i} * archive::kStringSize, arr->at)) return std::nullopt;
  StringTableView t;
  t.v_ = val.view();
  t.at_ = arr->at;
  t.count_ = arr->count;
  return t;
}

std::vector<std::string_view> StringTableView::all() const {
  std::vector<std::string_view> out;
  out.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) out.push_back(at(i));
  return out;
}

StringTable StringTableView::to_owned() const {
  StringTable t;
  t.strings.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) t.strings.emplace_back(at(i));
  return t;
}

}  // namespace vesk_store::code_section
