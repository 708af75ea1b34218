/*
 * Finds Unicode white space in UTF-8 text by matching the encoded bytes, without decoding code
 * points. ws_len_at holds the multi-byte table and gives a character's length or 0; the backward
 * lookup, trimming, splitting and removal build on it, with ASCII answered beforehand. Returned
 * views point into the caller's text and must not outlive it.
 */
#include "vesk/code_domain/unicode_ws.h"

namespace vesk_code_domain::unicode_ws {

namespace {
unsigned char byte_at(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }

// An ASCII byte decides on its own: white space of length 1 or none. Only a
// byte from 0x80 up can start a longer white-space character.
bool ascii_ws(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; }

// ws_len_at with the ASCII case answered here.
std::size_t ws_len(std::string_view t, std::size_t pos) {
  // Needs pos below t.size(): unlike ws_len_at, it reads the byte without a bounds check.
  const unsigned char b = byte_at(t, pos);
  if (b < 0x80) return ascii_ws(b) ? 1 : 0;
  return ws_len_at(t, pos);
}
}  // namespace

std::size_t ws_len_at(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return 0;
  const unsigned char b0 = byte_at(t, pos);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  const std::size_t left = t.size() - pos;
  // U+0085 and U+00A0, the two-byte white-space characters.
  if (b0 == 0xC2 && left >= 2) {
    const unsigned char b1 = byte_at(t, pos + 1);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  // The remaining candidates all take three bytes, so a sequence cut off by the end of the text
  // counts as no white space.
  if (left < 3) return 0;
  const unsigned char b1 = byte_at(t, pos + 1);
  const unsigned char b2 = byte_at(t, pos + 2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2) {
    if (b1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
      return 0;
    }
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    return 0;
  }
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

std::size_t ws_len_before(std::string_view t, std::size_t end) {
  if (end > t.size()) end = t.size();
  // Every white-space character longer than one byte ends in a byte from 0x80 up.
  if (end > 0 && byte_at(t, end - 1) < 0x80) return ascii_ws(byte_at(t, end - 1)) ? 1 : 0;
  // The match must reach exactly to end. For a text ending in E3 80 80, lengths 1 and 2 start on a
  // continuation byte and give 0, and length 3 matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (ws_len_at(t, end - len) == len) return len;
  }
  return 0;
}

std::string_view trim_start(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t n = ws_len(t, i);
    if (n == 0) break;
    i += n;
  }
  return t.substr(i);
}

std::string_view trim_end(std::string_view t) {
  std::size_t e = t.size();
  while (std::size_t n = ws_len_before(t, e)) e -= n;
  return t.substr(0, e);
}

std::string_view trim(std::string_view t) { return trim_end(trim_start(t)); }

bool contains_ws(std::string_view t) {
  // Stepping by single bytes is enough, as a continuation byte never starts a match.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (ws_len(t, i)) return true;
  }
  return false;
}

// Runs of white space give no empty pieces: " a  b " yields "a" and "b", and a blank text yields
// nothing.
std::vector<std::string_view> split_ws(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < t.size()) {
    if (std::size_t n = ws_len(t, i)) {
      if (in_word) out.push_back(t.substr(start, i - start));
      in_word = false;
      i += n;
    } else {
      if (!in_word) {
        start = i;
        in_word = true;
      }
      ++i;
    }
  }
  if (in_word) out.push_back(t.substr(start));
  return out;
}

std::string without_ws(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (std::size_t n = ws_len(t, i)) {
      i += n;
      continue;
    }
    out.push_back(t[i++]);
  }
  return out;
}

}  // namespace vesk_code_domain::unicode_ws
