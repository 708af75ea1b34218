#include "vesk/core/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vesk/core/json_bytes.h"

namespace vesk_core::json {

using bytes::next_escape;

std::size_t plain_prefix(std::string_view s) {
  return next_escape(reinterpret_cast<const unsigned char*>(s.data()), s.size(), 0);
}

void escape_into(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = next_escape(p, n, 0); i < n; i = next_escape(p, n, i + 1)) {
    const unsigned char c = p[i];
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
    }
  }
  out.append(s.data() + run, n - run);
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  escape_into(out, s);
  return out;
}

void quote_into(std::string& out, std::string_view s) {
  out.push_back('"');
  escape_into(out, s);
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 10);
  quote_into(out, s);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Nearly every text is ASCII: one pass without branches on the bytes
  // settles it, and only a text with a high bit set takes the checking loop
  // below. A text of up to 16 bytes takes two loads; a longer one is read
  // sixteen bytes a load, four loads a step, each into a sum of its own so
  // that the ORs do not wait on one another, then its tail sixteen at a time
  // and its last sixteen (overlapping those before). The texts checked are
  // mostly a hundred bytes or more long (a cached parse's payloads).
  if (n > 16) {
    using Lanes = std::uint64_t __attribute__((vector_size(16)));
    auto lanes_at = [p](std::size_t at) {
      Lanes v;
      std::memcpy(&v, p + at, sizeof v);
      return v;
    };
    Lanes a{}, b{}, c{}, d{};
    std::size_t at = 0;
    for (; n - at >= 64; at += 64) {
      a |= lanes_at(at);
      b |= lanes_at(at + 16);
      c |= lanes_at(at + 32);
      d |= lanes_at(at + 48);
    }
    for (; n - at >= 16; at += 16) a |= lanes_at(at);
    const Lanes all = a | b | c | d | lanes_at(n - 16);
    if (((all[0] | all[1]) & 0x8080808080808080ull) == 0) return true;
  } else if (short_ascii(s)) {
    return true;
  }
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the common case, eight bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;        // no overlongs
      else if (c == 0xED) hi = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;        // no overlongs
      else if (c == 0xF4) hi = 0x8F;   // <= U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void number_into(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", d);
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  if (!first_.empty()) first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
  quote_into(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  quote_into(out_, s);
  return *this;
}

Writer& Writer::number(std::int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

Writer& Writer::number(std::uint64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

Writer& Writer::number(double v) {
  before_value();
  number_into(out_, v);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace vesk_core::json
