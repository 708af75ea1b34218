/*
 * Turns path bytes into valid UTF-8 text and compares names with ASCII-only case folding.
 * lossy_utf8 does the decoding; lossy_utf8_in, lossy and rel_text go through it, so ill-formed
 * bytes are replaced the same way whichever is called. The case helpers change or fold only A-Z
 * and a-z and take other bytes as they are, so the locale has no influence.
 */
#include "vesk/code_domain/path_text.h"

#include <algorithm>
#include <cstdint>

#include "vesk/code_domain/unicode_case.h"

namespace vesk_code_domain::path_text {

std::string lossy_utf8(std::string_view s) {
  // Most names are ASCII: those are their own text, copied whole.
  if (unicode_case::is_ascii(s)) return std::string(s);
  static constexpr std::string_view kRepl = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  while (i < n) {
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // lo and hi bound the second byte only. Narrowing them rejects overlong forms after E0 and F0,
    // surrogates after ED and values above U+10FFFF after F4. A lead byte that matches no branch
    // keeps len at 0.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    }
    if (len == 0) {
      out += kRepl;
      ++i;
      continue;
    }
    std::size_t k = 1;
    bool ok = true;
    for (; k < len; ++k) {
      if (i + k >= n) {
        ok = false;
        break;
      }
      // The bytes E2 82 41 stop here at k = 2: one replacement is written, i moves by 2, and 41 is
      // then read again as `A`.
      const std::uint8_t c = byte(i + k);
      const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kRepl;
      i += k;  // the maximal valid prefix (at least the lead byte)
    }
  }
  return out;
}

// The result points into s when s is ASCII and into buf otherwise, so both must outlive it.
std::string_view lossy_utf8_in(std::string_view s, std::string& buf) {
  if (unicode_case::is_ascii(s)) return s;
  buf = lossy_utf8(s);
  return buf;
}

std::string lossy(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::string rel_text(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), re = root.end();
  auto p = path.begin(), pe = path.end();
  for (; r != re; ++r) {
    if (r->native().empty()) continue;  // trailing separator of the root
    // Whole components are compared, so root `/a/b` does not match `/a/bc`. An empty result stands
    // both for a path outside the root and for the root itself.
    if (p == pe || p->native() != r->native()) return {};
    ++p;
  }
  std::string out;
  for (; p != pe; ++p) {
    if (p->native().empty()) continue;
    if (!out.empty()) out.push_back('/');
    out += lossy_utf8(p->native());
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ascii_ci(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the subtraction would wrap around.
  return s.size() >= suffix.size() && equals_ascii_ci(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace vesk_code_domain::path_text
