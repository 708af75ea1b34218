/*
 * Brings HTTP paths and endpoint names to one form, so that client paths and routes written in
 * different placeholder styles compare as plain strings. A qualified name is first split into
 * method and raw path, and the path is then rewritten segment by segment with each placeholder as
 * "{}". The prefix helpers expect that rewritten form, since they compare whole segments with "{}"
 * and with the configured prefix list. No state is kept here; the list is built from the
 * environment on each call, so callers fetch it once and pass it along.
 */
#include "vesk/graph/cross/http_path.h"

#include <algorithm>
#include <cstdlib>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/utf8.h"

namespace vesk_graph::resolvers::http {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_nonempty(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Running one step past the end lets the same branch close the last piece. Empty pieces are
  // dropped, so "/a//b" gives "a" and "b".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Upper-cases the letters of the common alphabets (ASCII, Latin-1, Latin
// Extended-A, Greek, Cyrillic); every other character is copied unchanged.
// Invalid UTF-8 is copied byte for byte.
std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0 >= 'a' && b0 <= 'z' ? static_cast<char>(b0 - 'a' + 'A') : static_cast<char>(b0));
      ++i;
      continue;
    }
    // Only well-formed two-byte sequences are decoded. Longer ones fall through to the byte copy
    // below, which leaves them unchanged.
    if ((b0 & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      char32_t cp = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      i += 2;
      // This is the one letter that grows into two characters, so it cannot go through the single
      // code point path.
      if (cp == 0xDF) {  // sharp s
        out.append("SS");
        continue;
      }
      if (cp == 0xB5) cp = 0x39C;                                       // micro sign
      else if (cp == 0xFF) cp = 0x178;                                  // y diaeresis
      else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;      // Latin-1
      else if (cp >= 0x100 && cp <= 0x17F) {                            // Latin Extended-A
        // Capitals in this block mostly have even code points (0x101 to 0x100), but in these two
        // ranges they are odd (0x13A to 0x139), so the parity test flips.
        const bool odd_pairs = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        if (cp != 0x131 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
          if (odd_pairs ? (cp % 2 == 0) : (cp % 2 == 1)) cp -= 1;
        }
        if (cp == 0x17F) cp = 'S';
        if (cp == 0x131) cp = 'I';
      } else if (cp >= 0x3B1 && cp <= 0x3C9 && cp != 0x3C2) cp -= 0x20;  // Greek
      else if (cp == 0x3C2) cp = 0x3A3;
      else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;                 // Cyrillic
      else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
      vesk_core::utf8::append(out, cp);
      continue;
    }
    out.push_back(static_cast<char>(b0));
    ++i;
  }
  return out;
}

}  // namespace

std::string_view fold_name(PlaceholderFold fold) {
  switch (fold) {
    case PlaceholderFold::Angle: return "angle";
    case PlaceholderFold::Splat: return "splat";
    case PlaceholderFold::Bracket: return "bracket";
  }
  return "angle";
}

std::optional<PlaceholderFold> fold_kind(std::string_view seg) {
  if (seg.empty()) return std::nullopt;
  // At least one character must stand between the brackets, so "<>" and "[]" remain literal
  // segments.
  if (seg.size() >= 3) {
    // The unresolved-path marker must survive as text, because the resolver recognises such
    // endpoints by comparing with it.
    if (seg.front() == '<' && seg.back() == '>' && seg != vesk_code_domain::endpoint::UNRESOLVED_PATH) {
      return PlaceholderFold::Angle;
    }
    if (seg.front() == '[' && seg.back() == ']') return PlaceholderFold::Bracket;
  }
  // A splat needs an identifier after the star: "*rest" folds, while "*", "**" and "*.js" do not.
  if (seg.front() == '*' && seg.size() >= 2 && (is_alpha(seg[1]) || seg[1] == '_')) {
    for (std::size_t i = 2; i < seg.size(); ++i) {
      if (!(is_alpha(seg[i]) || is_digit(seg[i]) || seg[i] == '_')) return std::nullopt;
    }
    return PlaceholderFold::Splat;
  }
  return std::nullopt;
}

// Any placeholder style becomes "{}", including ":id", "{id}" and "[slug]". A "${" anywhere folds
// the whole segment, so "v${n}" loses its literal part as well.
std::string normalise_segment(std::string_view seg) {
  const bool placeholder = (!seg.empty() && seg.front() == ':') ||
                           (!seg.empty() && seg.front() == '{' && seg.back() == '}') ||
                           seg.find("${") != std::string_view::npos || fold_kind(seg).has_value();
  return placeholder ? std::string("{}") : std::string(seg);
}

// "/users/:id/" becomes "/users/{}". A blank path, or one made only of slashes, becomes "/", so
// the result is never empty.
std::string normalise_http_path(std::string_view path) {
  std::string_view t = trim_slashes(uws::trim(path));
  if (t.empty()) return "/";
  std::string out;
  out.reserve(t.size() + 1);
  for (auto seg : split_nonempty(t, '/')) {
    out.push_back('/');
    out.append(normalise_segment(seg));
  }
  return out;
}

// Returns the path with one, then two leading prefixes removed: with "api" and "v1" listed,
// "/api/v1/users" gives "/v1/users" and "/users".
std::vector<std::string> strip_api_prefixes(std::string_view path, std::span<const std::string> prefixes) {
  std::vector<std::string> out;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto segs = split_nonempty(path, '/');
  const std::size_t n = segs.size();
  if (n < 2 || prefixes.empty()) return out;
  // At most two segments are dropped and the last one always stays, so "/api/v1" yields just
  // "/v1".
  const std::size_t limit = n - 1 < 2 ? n - 1 : 2;
  for (std::size_t k = 1; k <= limit; ++k) {
    bool is_prefix = false;
    for (const auto& p : prefixes) {
      if (segs[k - 1] == p) {
        is_prefix = true;
        break;
      }
    }
    // Prefixes count only as an unbroken run from the front.
    if (!is_prefix) break;
    std::string rest;
    for (std::size_t i = k; i < n; ++i) {
      rest.push_back('/');
      rest.append(segs[i]);
    }
    out.push_back(std::move(rest));
  }
  return out;
}

// True once a segment is neither a placeholder nor a listed prefix: "/api/{}" names no route,
// "/api/{}/users" does.
bool names_a_route(std::string_view path, std::span<const std::string> prefixes) {
  for (std::string_view seg : split_nonempty(path, '/')) {
    if (seg == "{}") continue;
    if (std::find(prefixes.begin(), prefixes.end(), seg) == prefixes.end()) return true;
  }
  return false;
}

std::vector<std::string> api_prefixes() {
  const char* raw = std::getenv("VESK_API_PREFIXES");
  if (raw != nullptr) {
    std::string_view value(raw);
    // An unset, blank or invalid UTF-8 value falls back to the built-in list.
    if (vesk_core::json::is_valid_utf8(value) && !uws::trim(value).empty()) {
      std::vector<std::string> out;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i != value.size() && value[i] != ',') continue;
        std::string_view entry = trim_slashes(uws::trim(value.substr(start, i - start)));
        start = i + 1;
        if (entry.empty()) continue;
        std::string lower(entry);
        for (char& c : lower) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        out.push_back(std::move(lower));
      }
      // A value such as "," leaves this list empty, which turns prefix stripping off instead of
      // restoring the defaults.
      return out;
    }
  }
  return {"protected", "api", "public", "internal", "v1", "v2", "v3"};
}

std::optional<ParsedEndpoint> parse_endpoint_qname(std::string_view qname) {
  constexpr std::string_view kPrefix = "endpoint:";
  std::string_view base = vesk_code_domain::endpoint::split_owner(qname).base;
  if (base.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = base.substr(kPrefix.size());
  // Splits at the first colon after the method, so colons in the path survive:
  // "endpoint:get:/users/:id" gives GET and "/users/:id".
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ParsedEndpoint{to_upper(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

}  // namespace vesk_graph::resolvers::http
