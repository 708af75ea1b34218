#pragma once
// Short texts kept in place, for constant tables of extractor rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace vesk_code_extractors {

// A few short texts kept in place: their bytes end to end and where each
// ends, no pointer. The pattern tables are constant data made of these, so a
// process builds nothing for them and the loader relocates nothing in them
// (a pointer in a constant table is a relocation, and the page holding it a
// private copy, in every process that loads the module).
template <std::size_t Bytes, std::size_t Count>
class InlineTexts {
 public:
  constexpr InlineTexts() = default;
  constexpr InlineTexts(std::initializer_list<std::string_view> texts) {
    if (texts.size() > Count) overflow();
    for (std::string_view t : texts) {
      if (t.size() > Bytes - used_) overflow();
      for (char c : t) bytes_[used_++] = c;
      ends_[count_++] = static_cast<std::uint8_t>(used_);
    }
  }

  constexpr std::size_t size() const { return count_; }
  constexpr bool empty() const { return count_ == 0; }
  constexpr std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + from, ends_[i] - from);
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    constexpr iterator() = default;
    constexpr iterator(const InlineTexts* list, std::size_t i) : list_(list), i_(i) {}
    constexpr std::string_view operator*() const { return (*list_)[i_]; }
    constexpr iterator& operator++() {
      ++i_;
      return *this;
    }
    constexpr iterator operator++(int) {
      iterator was = *this;
      ++i_;
      return was;
    }
    constexpr bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const InlineTexts* list_ = nullptr;
    std::size_t i_ = 0;
  };
  constexpr iterator begin() const { return iterator(this, 0); }
  constexpr iterator end() const { return iterator(this, count_); }

  // Unused bytes stay zero, so equal lists compare equal member by member.
  constexpr bool operator==(const InlineTexts&) const = default;

 private:
  static_assert(Bytes <= 255, "ends are kept in one byte");
  // Reached in a constant table only by a row too long for its list, which
  // then fails to compile.
  static void overflow() { std::abort(); }
  std::array<char, Bytes> bytes_{};
  std::array<std::uint8_t, Count> ends_{};
  std::uint8_t used_ = 0;
  std::uint8_t count_ = 0;
};

// One short text kept in place, as InlineTexts keeps a few.
template <std::size_t Bytes>
class InlineText {
 public:
  constexpr InlineText() = default;
  constexpr InlineText(std::string_view text) : list_{text} {}
  constexpr InlineText(const char* text) : list_{std::string_view(text)} {}
  constexpr std::string_view view() const { return list_.empty() ? std::string_view() : list_[0]; }
  constexpr bool operator==(const InlineText&) const = default;

 private:
  InlineTexts<Bytes, 1> list_;
};

// The place of `key`'s text among the distinct texts noted in `seen` so far
// (each by the key of its first appearance), noting it when it is new: the
// pattern tables give each row's texts places once, when the module is
// compiled, so that a process hashes and compares none of them.
template <class Key, std::size_t N, class TextOf>
constexpr std::size_t first_place(std::array<Key, N>& seen, std::size_t& count, const Key& key, const TextOf& text_of) {
  const std::string_view text = text_of(key);
  std::size_t at = 0;
  while (at < count && text_of(seen[at]) != text) ++at;
  if (at == count) seen[count++] = key;
  return at;
}

}  // namespace vesk_code_extractors
