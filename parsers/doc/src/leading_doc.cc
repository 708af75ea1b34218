// Leading doc comments: the comment siblings before a node, cleaned into one line.
#include <algorithm>
#include <array>
#include <cstdint>

#include "vesk/core/json.h"
#include "vesk/doc/doc.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/grammars/syntax.h"

namespace vesk_doc {
namespace {

namespace ws = vesk_code_domain::unicode_ws;

// The largest UTF-8 character boundary of `s` that is not after `max_bytes`.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes) {
  if (max_bytes >= s.size()) return s.size();
  std::size_t i = max_bytes;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

using Accept = std::function<bool(std::string_view)>;

bool kind_has(std::string_view kind, std::string_view part) { return kind.find(part) != std::string_view::npos; }

std::optional<std::string_view> node_bytes(TSNode n, std::string_view source) {
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > e || e > source.size()) return std::nullopt;
  return source.substr(s, e - s);
}

// Raw texts of the comments leading `node`, in document order, and the
// node's parent, both from one search. With `accept`, a comment it rejects
// is stepped over like a decorator.
struct Leading {
  std::vector<std::string_view> texts;
  TSNode parent{};
};

Leading comment_siblings(TSNode node, std::string_view source, const Accept* accept) {
  Leading out;
  out.parent = vesk_grammars::parent_after_previous_siblings(node, SIBLING_LIMIT, [&](TSNode sib) {
    const std::string_view kind = ts_node_type(sib);
    if (kind_has(kind, "comment")) {
      auto bytes = node_bytes(sib, source);
      if (!bytes || !vesk_core::json::is_valid_utf8(*bytes)) return true;
      if (accept && !(*accept)(*bytes)) return true;
      out.texts.push_back(*bytes);
      return true;
    }
    return kind_has(kind, "attribute") || kind_has(kind, "decorator") || kind_has(kind, "annotation") ||
           kind_has(kind, "modifier");
  });
  std::reverse(out.texts.begin(), out.texts.end());
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// `parent` (when asked) is set to the node's parent.
std::optional<std::vector<std::string>> cleaned_comments(TSNode node, std::string_view source, const Accept* accept,
                                                         TSNode* parent) {
  Leading leading = comment_siblings(node, source, accept);
  if (parent) *parent = leading.parent;
  if (leading.texts.empty()) return std::nullopt;
  return clean_lines(join(leading.texts, "\n"));
}

// Whether the node's parent's comments also document it: a parent that starts
// where the node starts, or whose first named child the node is.
bool documents(TSNode parent, TSNode node) {
  if (ts_node_is_null(parent)) return false;
  return ts_node_start_byte(parent) == ts_node_start_byte(node) || first_named_child_is(parent, node);
}

bool clean_into(std::string_view input, std::string& joined, std::vector<std::string_view>* kept);

// The leading doc of one node: its comments' kept lines joined by spaces,
// made in one text without a string per line. `parent` (when asked) is set to
// the node's parent.
std::optional<std::string> collect_from(TSNode node, std::string_view source, TSNode* parent) {
  Leading leading = comment_siblings(node, source, nullptr);
  if (parent) *parent = leading.parent;
  if (leading.texts.empty()) return std::nullopt;
  std::string joined;
  if (!clean_into(join(leading.texts, "\n"), joined, nullptr)) return std::nullopt;
  return cap_doc(joined);
}

// A byte with its ASCII capital folded to lower case.
constexpr unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c; }

// Whether `text` starts with `lower` (lower case ASCII) in any ASCII case.
bool starts_with_folded(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (fold(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}

bool starts_with_any_marker(std::string_view text) {
  for (std::string_view m : {"todo", "fixme", "xxx", "hack"})
    if (starts_with_folded(text, m)) return true;
  return false;
}

constexpr std::string_view BANNERS[] = {"copyright", "spdx-license", "licensed under", "all rights reserved",
                                        "permission is hereby granted"};

// For each byte, 1 + the index of the banner phrase it may start (in either
// ASCII case), else 0: no two phrases share a first letter.
constexpr std::array<std::uint8_t, 256> BANNER_STARTS = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < std::size(BANNERS); ++i) {
    const auto c = static_cast<unsigned char>(BANNERS[i][0]);
    t[c] = static_cast<std::uint8_t>(i + 1);
    t[c - 'a' + 'A'] = static_cast<std::uint8_t>(i + 1);
  }
  return t;
}();

// Whether the text holds a banner phrase in any ASCII case: one pass over the
// text, with no lowered copy of it (long JSDoc texts are common).
bool has_banner(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t at = BANNER_STARTS[static_cast<unsigned char>(text[i])];
    if (at != 0 && starts_with_folded(text.substr(i), BANNERS[at - 1])) return true;
  }
  return false;
}

constexpr bool ascii_ws(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ws::trim, with the ASCII white space at either end stepped over here: the
// full trim (which decodes characters) is asked only when a byte past ASCII
// stands at an edge. Comment lines are trimmed three times each.
std::string_view trim(std::string_view t) {
  std::size_t b = 0, e = t.size();
  while (b < e && ascii_ws(t[b])) ++b;
  while (e > b && ascii_ws(t[e - 1])) --e;
  t = t.substr(b, e - b);
  if (!t.empty() && (static_cast<unsigned char>(t.front()) >= 0x80 || static_cast<unsigned char>(t.back()) >= 0x80))
    return ws::trim(t);
  return t;
}

std::string_view strip_marker(std::string_view line) {
  for (std::string_view m : {"///", "//!", "//", "/**", "/*", "*/", "*"}) {
    if (line.starts_with(m)) {
      line.remove_prefix(m.size());
      break;
    }
  }
  if (line.starts_with("# ")) line.remove_prefix(2);
  return line;
}

}  // namespace

bool first_named_child_is(TSNode parent, TSNode node) {
  if (ts_node_named_child_count(parent) == 0) return false;
  return ts_node_eq(ts_node_named_child(parent, 0), node);
}

// The parent comes from the same search as the node's comments: most nodes
// have none, and a second search for the parent cost as much as the first.
std::optional<std::string> leading_doc(TSNode node, std::string_view source) {
  TSNode parent{};
  if (auto doc = collect_from(node, source, &parent)) return doc;
  if (documents(parent, node)) return collect_from(parent, source, nullptr);
  return std::nullopt;
}

std::optional<std::vector<std::string>> leading_doc_lines_where(TSNode node, std::string_view source,
                                                                const Accept& accept) {
  TSNode parent{};
  if (auto lines = cleaned_comments(node, source, &accept, &parent)) return lines;
  if (documents(parent, node)) return cleaned_comments(parent, source, &accept, nullptr);
  return std::nullopt;
}

namespace {

// The kept lines of a comment text (views into it), joined by spaces into
// `joined` and listed in `kept` when asked for; false when the joined text
// reads as no documentation (empty, a banner or a marker).
bool clean_into(std::string_view input, std::string& joined, std::vector<std::string_view>* kept) {
  joined.clear();
  bool first = true;
  auto keep = [&](std::string_view line) {
    if (!first) joined += ' ';
    first = false;
    joined += line;
    if (kept) kept->push_back(line);
  };
  std::size_t pos = 0;
  while (pos <= input.size()) {
    const std::size_t nl = input.find('\n', pos);
    std::string_view raw = input.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? input.size() + 1 : nl + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with(';')) {
      while (line.starts_with(';')) line.remove_prefix(1);
      line = trim(line);
      if (!line.empty()) keep(line);
      continue;
    }
    line = trim(strip_marker(line));
    while (line.ends_with("*/")) line.remove_suffix(2);
    line = trim(line);
    if (!line.empty()) keep(line);
  }
  const std::string_view text = trim(joined);
  return !(text.empty() || has_banner(text) || starts_with_any_marker(text));
}

}  // namespace

std::optional<std::vector<std::string>> clean_lines(std::string_view input) {
  std::string joined;
  std::vector<std::string_view> kept;
  if (!clean_into(input, joined, &kept)) return std::nullopt;
  return std::vector<std::string>(kept.begin(), kept.end());
}

std::string cap_doc(std::string_view input) {
  std::string_view t = ws::trim(input);
  if (t.size() > DOC_CAP) t = ws::trim_end(t.substr(0, floor_char_boundary(t, DOC_CAP)));
  return std::string(t);
}

}  // namespace vesk_doc
