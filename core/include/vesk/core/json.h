#pragma once
// Hand-written compact JSON: the one string escaper and a small ordered writer.
//
// Escaping: '"' and '\\' get a backslash; U+0000..U+001F are written as \b \f
// \n \r \t where those short forms exist and as \u00XX (lower-case hex)
// otherwise; every other byte, UTF-8 included, passes through untouched.
//
// The writer emits compact JSON (no whitespace). Object keys come out in the
// order the caller writes them; nothing is sorted. The caller is responsible
// for a well-formed sequence of calls (a key before each object member, matched
// begin/end); misuse is not diagnosed.
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesk_core::json {

// The length of the longest prefix of `s` with no byte that escaping changes
// (a control byte, '"' or '\\').
std::size_t plain_prefix(std::string_view s);
// Appends the escaped form of `s` (without surrounding quotes) to `out`.
void escape_into(std::string& out, std::string_view s);
// The escaped form of `s`, without surrounding quotes.
std::string escape(std::string_view s);
// Appends `s` as a quoted JSON string to `out`.
void quote_into(std::string& out, std::string_view s);
// `s` as a quoted JSON string.
std::string quoted(std::string_view s);

// Whether `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Whether a text of at most 16 bytes is all ASCII, hence valid UTF-8: two
// loads that may overlap, no call (false for any longer text). Most texts a
// parse holds are such names, kinds and short payloads; a caller checks any
// other text in full.
[[gnu::always_inline]] inline bool short_ascii(std::string_view v) {
  const char* p = v.data();
  const std::size_t n = v.size();
  std::uint64_t high;
  if (n >= 8) {
    if (n > 16) return false;
    std::uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    high = first | last;
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    high = first | last;
  } else {
    if (n == 0) return true;
    // One to three bytes: the first, the middle and the last cover them.
    high = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) |
           static_cast<unsigned char>(p[n - 1]);
  }
  return (high & 0x8080808080808080ull) == 0;
}

// Appends a JSON number for `d`: shortest text that reads back to the same
// double, always with a fraction or exponent ("1.0", "0.5", "1e+20");
// NaN and infinities are written as null.
void number_into(std::string& out, double d);

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next member's key (inside an object).
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& number(std::int64_t v);
  Writer& number(std::uint64_t v);
  Writer& number(int v) { return number(static_cast<std::int64_t>(v)); }
  Writer& number(unsigned v) { return number(static_cast<std::uint64_t>(v)); }
  Writer& number(long long v) { return number(static_cast<std::int64_t>(v)); }
  Writer& number(unsigned long long v) { return number(static_cast<std::uint64_t>(v)); }
  Writer& number(double v);
  Writer& boolean(bool b);
  Writer& null();
  // A value that is already serialized JSON, inserted as is.
  Writer& raw(std::string_view json_text);

  // Convenience: key followed by a value.
  Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
  Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
  Writer& field(std::string_view k, std::int64_t v) { return key(k).number(v); }
  Writer& field(std::string_view k, std::uint64_t v) { return key(k).number(v); }
  Writer& field(std::string_view k, int v) { return key(k).number(v); }
  Writer& field(std::string_view k, unsigned v) { return key(k).number(v); }
  Writer& field(std::string_view k, long long v) { return key(k).number(v); }
  Writer& field(std::string_view k, unsigned long long v) { return key(k).number(v); }
  Writer& field(std::string_view k, double v) { return key(k).number(v); }
  Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }

  // One value of any kind a record holds: a boolean, a number, a text, a
  // record with `void write(Writer&) const`, or a range of such values (an
  // array, as `list` writes it).
  template <class T>
  Writer& value(const T& v) {
    if constexpr (std::same_as<T, bool>) {
      return boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return number(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      return number(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      return number(static_cast<double>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return string(v);
    } else if constexpr (requires(Writer& w) { v.write(w); }) {
      v.write(*this);
      return *this;
    } else {
      return list(v);
    }
  }
  // The value, or null when there is none.
  template <class T>
  Writer& value_or_null(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // Key followed by the value, or by null when there is none.
  template <class T>
  Writer& field_or_null(std::string_view k, const std::optional<T>& v) {
    key(k);
    return value_or_null(v);
  }
  // An array of the range's elements in order, each written as `value` writes it.
  template <class Range>
  Writer& list(const Range& items) {
    begin_array();
    for (const auto& item : items) value(item);
    return end_array();
  }
  // Key followed by that array.
  template <class Range>
  Writer& list(std::string_view k, const Range& items) {
    key(k);
    return list(items);
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One entry per open container: true while no element has been written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// The JSON text of one value as `Writer::value` writes it: a record with
// `void write(Writer&) const`, a range of them, a text, ...
template <class T>
std::string text_of(const T& v) {
  Writer w;
  w.value(v);
  return w.take();
}

}  // namespace vesk_core::json
