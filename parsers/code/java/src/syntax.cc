// Node helpers and the readers of annotations, modifiers and annotation
// arguments that every other visitor of the parser shares.
#include <array>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"

namespace vesk_parser_java {

// Reads annotations, modifiers and string arguments out of tree-sitter nodes for one Java source
// text. own_annotation_nodes gathers a declaration's annotations under their short names, and
// declared_table filters that list. ann_path looks up named arguments through ann_pair_value and
// unquotes them with element_string. The functions keep no state between calls, and a thing that
// is not there comes back as an empty optional, false or an empty list.
std::string_view last_dotted(std::string_view t) {
  const std::size_t dot = t.rfind('.');
  return dot == std::string_view::npos ? t : t.substr(dot + 1);
}

std::string_view trim(std::string_view t) { return vesk_code_domain::unicode_ws::trim(t); }

namespace {

using vesk_core::ascii::is_word;

bool is_annotation(TSNode n) { return is(n, "marker_annotation") || is(n, "annotation"); }

}  // namespace

// Annotations are taken both from the modifiers node and from directly under the declaration, in
// source order. A name in full is cut to its last piece, so @a.b.Table is listed as "Table".
std::vector<OwnAnnotation> own_annotation_nodes(TSNode decl, std::string_view source) {
  std::vector<OwnAnnotation> out;
  auto take = [&](TSNode a) {
    TSNode name = field(a, "name");
    if (!present(name)) return;
    out.push_back({std::string(trim(last_dotted(text(name, source)))), a});
  };
  for (TSNode c : named_children(decl)) {
    if (is(c, "modifiers")) {
      for (TSNode a : named_children(c))
        if (is_annotation(a)) take(a);
    } else if (is_annotation(c)) {
      take(c);
    }
  }
  return out;
}

bool has_annotation(std::string_view t, std::string_view word) {
  // An empty word would be found at the end of any text and so count as present.
  if (word.empty()) return false;
  for (std::size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    // The character after the hit decides: "@Entity" is found in "@Entity(name = ...)" but not in
    // "@EntityListeners", where the search goes on one byte later.
    if (end == t.size() || !is_word(t[end])) return true;
  }
  return false;
}

std::optional<std::string_view> modifiers_text(TSNode decl, std::string_view source) {
  for (TSNode c : named_children(decl))
    if (is(c, "modifiers")) return text(c, source);
  return std::nullopt;
}

bool has_modifier(TSNode decl, std::string_view keyword) {
  for (TSNode c : named_children(decl)) {
    if (!is(c, "modifiers")) continue;
    const std::uint32_t count = ts_node_child_count(c);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode m = ts_node_child(c, i);
      // Keywords are unnamed tokens, so the loop goes over all children rather than the named
      // ones. Annotations are named nodes and are skipped, so a keyword inside their arguments
      // does not count.
      if (!ts_node_is_named(m) && keyword == ts_node_type(m)) return true;
    }
  }
  return false;
}

std::optional<TSNode> ann_pair_value(TSNode annotation, std::string_view key, std::string_view source) {
  TSNode args = field(annotation, "arguments");
  if (!present(args)) return std::nullopt;
  for (TSNode c : named_children(args)) {
    // The first pair with the key decides. Later pairs are not read, even if this one has no
    // value.
    if (!is(c, "element_value_pair") || text(field(c, "key"), source) != key) continue;
    TSNode v = field(c, "value");
    if (!present(v)) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<std::string> element_string(TSNode node, std::string_view source) {
  if (is(node, "string_literal")) return std::string(strip_quotes(text(node, source)));
  // The first string literal of an array stands for the whole array: {"/a", "/b"} gives /a. An
  // element that is no literal is passed over.
  if (is(node, "element_value_array_initializer")) {
    for (TSNode c : named_children(node))
      if (is(c, "string_literal")) return std::string(strip_quotes(text(c, source)));
  }
  return std::nullopt;
}

// The order of keys sets the priority, not the order in the source. A key whose value holds no
// string literal falls through to the next key, and after the last key to a positional argument,
// as in @Document("orders").
std::optional<std::string> ann_path(TSNode annotation, std::initializer_list<std::string_view> keys,
                                    std::string_view source) {
  for (std::string_view key : keys)
    if (auto v = ann_pair_value(annotation, key, source))
      if (auto s = element_string(*v, source)) return s;
  for (TSNode c : named_children(field(annotation, "arguments")))
    if (is(c, "string_literal") || is(c, "element_value_array_initializer")) return element_string(c, source);
  return std::nullopt;
}

std::optional<std::string> ann_pair(TSNode annotation, std::string_view source) {
  auto v = ann_pair_value(annotation, "baseUri", source);
  return v ? element_string(*v, source) : std::nullopt;
}

std::string java_string_inner(std::string_view literal_text) { return std::string(strip_quotes(literal_text)); }

// Three steps in falling priority: a path key with a plain literal, then the first positional
// literal, then a search of the raw text. The last one serves values such as {"/a"} or BASE +
// "/a".
std::optional<std::string> annotation_string_arg(TSNode argument_list, std::string_view source) {
  std::optional<std::string> positional;
  // Byte ranges of pairs whose string is no path (produces = "...", name = "...").
  std::vector<std::pair<std::uint32_t, std::uint32_t>> foreign;
  for (TSNode c : named_children(argument_list)) {
    if (is(c, "string_literal")) {
      if (!positional) positional = java_string_inner(text(c, source));
    } else if (is(c, "element_value_pair")) {
      const std::string_view key = text(field(c, "key"), source);
      const bool path_key = key == "value" || key == "path" || key == "uri" || key == "uris";
      TSNode v = field(c, "value");
      if (path_key && is(v, "string_literal")) return java_string_inner(text(v, source));
      // A path key whose value is no plain literal is left out of the ranges, so that the raw
      // search can still find a string inside it.
      if (!path_key) foreign.emplace_back(ts_node_start_byte(c), ts_node_end_byte(c));
    }
  }
  if (positional) return positional;
  const std::string_view raw = text(argument_list, source);
  const std::uint32_t base = ts_node_start_byte(argument_list);
  const std::size_t open = raw.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  // The ranges come in source order and the quotes are met in source order,
  // so one cursor over the ranges serves the whole search.
  std::size_t next_range = 0;
  // i counts from the start of the list while the ranges are file offsets, so base is added first.
  // The cursor does not move back, so calls must come with rising i.
  auto in_foreign = [&](std::size_t i) {
    const std::uint64_t at = base + i;
    while (next_range < foreign.size() && foreign[next_range].second <= at) ++next_range;
    return next_range < foreign.size() && at >= foreign[next_range].first;
  };
  // With (produces = "text/plain", value = {"/a"}) both quotes of "text/plain" lie in a foreign
  // range and are skipped, and q1 stops at the quote before /a.
  std::size_t q1 = raw.find('"', open + 1);
  while (q1 != std::string_view::npos && in_foreign(q1)) q1 = raw.find('"', q1 + 1);
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = raw.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return std::string(raw.substr(q1 + 1, q2 - q1 - 1));
}

std::optional<std::string> declared_table(const std::vector<OwnAnnotation>& annotations, bool nosql,
                                          std::string_view source) {
  // An annotation of the right name but without a readable string does not end the search; a later
  // one can still give the table.
  for (const OwnAnnotation& a : annotations) {
    if (nosql) {
      if (a.name != "Document") continue;
      if (auto v = ann_path(a.node, {"collection", "value"}, source)) return v;
    } else {
      if (a.name != "Table") continue;
      if (auto v = ann_path(a.node, {"name"}, source)) return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> upper_verb_annotation(std::string_view name) {
  // The match is exact, case included. The view returned is the one from HTTP_VERBS, not a view
  // into name.
  for (std::string_view v : HTTP_VERBS)
    if (name == v) return v;
  return std::nullopt;
}

std::optional<std::string_view> exchange_verb(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> TABLE = {{
      {"GetExchange", "GET"},
      {"PostExchange", "POST"},
      {"PutExchange", "PUT"},
      {"PatchExchange", "PATCH"},
      {"DeleteExchange", "DELETE"},
  }};
  for (auto [n, v] : TABLE)
    if (name == n) return v;
  return std::nullopt;
}

// Splits the text into runs of letters and digits and returns the first whole run that is a verb
// in either case. "RequestMethod.POST" gives POST, while "getUser" is one run and gives nothing.
std::optional<std::string_view> verb_in_text(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    auto alnum = [&](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    while (i < t.size() && !alnum(t[i])) ++i;
    const std::size_t s = i;
    while (i < t.size() && alnum(t[i])) ++i;
    const std::string_view w = t.substr(s, i - s);
    // Separators at the end of the text leave an empty run; i is then at the end and the loop
    // stops.
    if (w.empty()) continue;
    for (std::string_view v : HTTP_VERBS) {
      if (v.size() != w.size()) continue;
      bool eq = true;
      // Clearing bit 0x20 turns a lower-case letter into its capital. A digit becomes a control
      // character and so equals no letter.
      for (std::size_t k = 0; k < w.size() && eq; ++k) eq = (w[k] & ~0x20) == v[k];
      if (eq) return v;
    }
  }
  return std::nullopt;
}

}  // namespace vesk_parser_java
