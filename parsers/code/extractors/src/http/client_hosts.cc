// URL literals handed to client constructors. Each occurrence is scanned at
// most to the end of its options object.
#include "vesk/code_extractors/http/client_hosts.h"

#include <algorithm>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"

namespace vesk_code_extractors::client_hosts {

namespace {

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_json_space;

// Finds calls by a given name, reads a URL literal from their first argument or from a named
// option, and keeps the literal's offset with its redacted host. The two client_ functions that
// take a needle share the same checks on the text before the name and on type arguments, and both
// hand the literal to single_url_literal. Sites gathered from several searches over one source
// then go together to client_sites_in_order, which sorts them and turns offsets into line numbers.
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// The end (one past) of the string or comment starting at i, or npos when a
// quoted string meets a line feed; i itself when nothing starts there.
std::size_t skip_literal(std::string_view s, std::size_t i) {
  // The caller must pass an i inside the text, as this read has no bounds check.
  const char c = s[i];
  if (c == '"' || c == '\'' || c == '`') {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] == '\\') {
        ++j;
      } else if (s[j] == c) {
        return j + 1;
      } else if (s[j] == '\n' && c != '`') {
        return std::string_view::npos;
      }
    }
    return s.size();
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
    const std::size_t nl = s.find('\n', i);
    // The line feed itself is left for the caller, while a block comment is passed with its
    // closing mark.
    return nl == std::string_view::npos ? s.size() : nl;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const std::size_t e = s.find("*/", i + 2);
    return e == std::string_view::npos ? s.size() : e + 2;
  }
  return i;
}

bool comment_line(std::string_view s, std::size_t at) {
  // At offset 0 there is no earlier character, and at - 1 would wrap around.
  const std::size_t nl = at == 0 ? std::string_view::npos : s.rfind('\n', at - 1);
  const std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t first = skip_blanks(s, ls);
  return first < at && (s[first] == '/' || s[first] == '*');
}

// Steps back over the blanks before the name and expects the whole word new there. For "new
// Client" the name is at 4, the blanks end at 3 and the three bytes before that match; "renew
// Client" fails on the letter before them.
bool after_new(std::string_view s, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && is_json_space(s[i - 1])) --i;
  if (i == at || i < 3 || s.substr(i - 3, 3) != "new") return false;
  return i == 3 || !is_js_word(s[i - 4]);
}

// After the needle: blanks, an optional <...>, blanks; the offset there.
std::optional<std::size_t> past_generics(std::string_view s, std::size_t i) {
  i = skip_blanks(s, i);
  if (i < s.size() && s[i] == '<') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      // Nested arguments such as <Map<string, T>> raise the depth to 2, and the scan stops at the
      // second closing bracket.
      if (c == '<') ++depth;
      else if (c == '>') {
        if (--depth == 0) break;
      } else if (c == '(' || c == ')' || c == ';' || c == '{' || c == '}') {
        // These characters mean the < was a comparison or a type too complex to follow, so the
        // call is given up.
        return std::nullopt;
      }
    }
    if (i >= s.size()) return std::nullopt;
    i = skip_blanks(s, i + 1);
  }
  return i;
}

// One counter serves all three bracket kinds, so they are not checked against each other. Brackets
// inside strings and comments are skipped and do not count.
std::optional<std::size_t> matching_brace(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size();) {
    const std::size_t e = skip_literal(s, i);
    if (e == std::string_view::npos) return std::nullopt;
    if (e != i) {
      i = e;
      continue;
    }
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Site> single_url_literal(std::string_view s, std::size_t at) {
  if (at + 1 >= s.size()) return std::nullopt;
  const char q = s[at];
  if (q != '"' && q != '\'' && q != '`') return std::nullopt;
  std::size_t j = at + 1;
  for (; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
      continue;
    }
    if (s[j] == q) break;
    if (s[j] == '\n' && q != '`') return std::nullopt;
  }
  // Reached by an unclosed literal, and also when a trailing backslash carries j past the end.
  if (j >= s.size()) return std::nullopt;
  const std::string_view body = s.substr(at + 1, j - at - 1);
  // A template with a substitution is computed at run time, so its text is not a fixed URL.
  if (q == '`' && body.find("${") != std::string_view::npos) return std::nullopt;
  const std::size_t after = skip_blanks(s, j + 1);
  // The literal must be the whole value. One followed by + is just part of an expression and is
  // dropped.
  if (after >= s.size() || (s[after] != ',' && s[after] != ')' && s[after] != '}')) return std::nullopt;
  const auto split = vesk_code_domain::endpoint::client_url_split(body);
  if (!split.host) return std::nullopt;
  return Site{at, vesk_code_domain::snapshots::redact_untrusted(*split.host).text};
}

// The needle must not be empty, because the search moves on by its length. At most one site comes
// from each call found.
std::vector<Site> client_option_urls(std::string_view s, std::string_view needle, bool constructor,
                                     std::span<const std::string_view> keys) {
  std::vector<Site> out;
  for (std::size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + needle.size())) {
    if (p > 0 && is_js_word(s[p - 1])) continue;
    if (comment_line(s, p)) continue;
    if (constructor && !after_new(s, p)) continue;
    const auto open_paren = past_generics(s, p + needle.size());
    if (!open_paren || *open_paren + 1 >= s.size() || s[*open_paren] != '(') continue;
    const std::size_t brace = skip_blanks(s, *open_paren + 1);
    if (brace >= s.size() || s[brace] != '{') continue;
    const auto close = matching_brace(s, brace);
    if (!close || *close == brace + 1) continue;
    int depth = 0;
    // True while the next word could be a key: at the start of the object and after a comma at
    // depth 0. In {retries: 3, url: "..."} the word retries clears it, the comma sets it again,
    // and url is then read as a key.
    bool member = true;
    for (std::size_t i = brace + 1; i < *close;) {
      const char c = s[i];
      if (is_json_space(c)) {
        ++i;
        continue;
      }
      const std::size_t e = skip_literal(s, i);
      if (e == std::string_view::npos) break;
      if (e != i) {
        // A comment before a key leaves the key position open; a string closes it.
        if (c != '/') member = false;
        i = e;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++depth, member = false, ++i;
      } else if (c == ')' || c == ']' || c == '}') {
        depth = std::max(0, depth - 1), member = false, ++i;
      } else if (c == ',') {
        member = depth == 0;
        ++i;
      } else if (depth == 0 && member && is_js_word(c)) {
        std::size_t k = i;
        while (k < *close && is_js_word(s[k])) ++k;
        const std::string_view key = s.substr(i, k - i);
        k = skip_blanks(s, k);
        if (std::find(keys.begin(), keys.end(), key) != keys.end() && k < s.size() && s[k] == ':') {
          if (auto site = single_url_literal(s, skip_blanks(s, k + 1))) out.push_back(std::move(*site));
          // The first matching key settles the call, even when its value is not a usable literal.
          break;
        }
        member = false;
        i = k;
      } else {
        member = false;
        ++i;
      }
    }
  }
  return out;
}

// Always requires new before the name, and looks at the first argument alone.
std::vector<Site> client_positional_urls(std::string_view s, std::string_view needle) {
  std::vector<Site> out;
  for (std::size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + needle.size())) {
    if (p > 0 && is_js_word(s[p - 1])) continue;
    if (comment_line(s, p) || !after_new(s, p)) continue;
    const auto open_paren = past_generics(s, p + needle.size());
    if (!open_paren || *open_paren >= s.size() || s[*open_paren] != '(') continue;
    if (auto site = single_url_literal(s, skip_blanks(s, *open_paren + 1))) out.push_back(std::move(*site));
  }
  return out;
}

std::vector<std::pair<std::string, std::uint32_t>> client_sites_in_order(std::string_view source,
                                                                          std::vector<Site> sites) {
  // A stable sort keeps the earlier entry first among equal offsets, and that is the one the
  // duplicate check below retains.
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::uint32_t>> out;
  std::size_t last = std::string_view::npos, line = 0, counted = 0;
  for (auto& [offset, host] : sites) {
    if (offset == last) continue;
    last = offset;
    line += static_cast<std::size_t>(std::count(source.begin() + static_cast<std::ptrdiff_t>(counted),
                                                source.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted = offset;
    out.emplace_back(std::move(host), line > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(line));
  }
  return out;
}

}  // namespace vesk_code_extractors::client_hosts
