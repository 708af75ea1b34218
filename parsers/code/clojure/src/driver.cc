// The parse entry: the module node, the top-level forms (definitions,
// records and types, protocols, ns and require forms) with their docstrings,
// and the summary lines.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_clojure/parse.h"

namespace vesk_parser_clojure {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

namespace {

// Counts only direct "sym_lit" children, from zero, so strings, vectors and lists in between do
// not shift the index: in `(defn tidy [x])` wanted 1 gives `tidy`. The first symbol need not be
// the form's first child.
std::optional<std::string_view> nth_symbol(TSNode n, std::string_view source, int wanted) {
  int seen = 0;
  for (TSNode c : named_children(n))
    if (is(c, "sym_lit") && seen++ == wanted) return text_of(c, source);
  return std::nullopt;
}

// A defined name without its reader metadata: `^:private tidy` is `tidy`.
std::string_view bare_name(TSNode sym, std::string_view source) {
  const TSNode name = field(sym, "name");
  if (!present(name)) return text_of(sym, source);
  const TSNode ns = field(sym, "namespace");
  // The slice runs from the namespace, when there is one, to the end of the name, so `a/b` keeps
  // its prefix while metadata standing before it is left out.
  const std::uint32_t start = ts_node_start_byte(present(ns) ? ns : name), end = ts_node_end_byte(name);
  if (end < start || end > source.size()) return {};
  return vesk_grammars::text(name, source).empty() ? std::string_view{} : source.substr(start, end - start);
}

// The second direct "sym_lit" child: a definition's name symbol.
TSNode second_symbol_node(TSNode n) {
  int seen = 0;
  for (TSNode c : named_children(n))
    if (is(c, "sym_lit") && seen++ == 1) return c;
  // A null node means the form has no name symbol; the visitors test it with present() and return
  // without adding a node.
  return TSNode{};
}

// Appends one code point as UTF-8, choosing one to four bytes by its range. U+00E9 takes the
// two-byte branch: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. Surrogates are not checked here; hex4
// refuses them beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<char32_t> hex4(std::string_view t) {
  if (t.size() != 4) return std::nullopt;
  std::string_view digits = t;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  // Surrogate halves are not characters and have no valid UTF-8 form, so such an escape counts as
  // unreadable and clean_docstring keeps its text as written.
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

// Escapes resolved, white space collapsed, at most 500 bytes; none when empty.
std::optional<std::string> clean_docstring(std::string_view raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash that is the last byte has nothing to escape and is copied as it is; the size
    // test also keeps raw[i + 1] in range.
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      text += raw[i];
      continue;
    }
    const char e = raw[i + 1];
    // White space escapes become a plain space at once, since split_ws below collapses runs of
    // white space anyway.
    if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      text += ' ';
      ++i;
    } else if (e == 'u') {
      if (auto cp = i + 6 <= raw.size() ? hex4(raw.substr(i + 2, 4)) : std::nullopt) {
        append_utf8(text, *cp);
        i += 5;
      } else {
        text += "\\u";
        ++i;
      }
    } else {
      // Any other escaped character stands for itself (a whole UTF-8
      // sequence is copied by the following iterations).
      ++i;
      text += e;
    }
  }
  std::string out;
  for (std::string_view piece : vesk_code_domain::unicode_ws::split_ws(text)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  if (out.size() > 500) {
    // The cut must not split a character. If out[500] is a continuation byte, the cut moves back
    // to that character's lead byte: a three-byte character at 499 to 501 gives a cut of 499.
    // Trimming follows because the new end may be a space.
    std::size_t cut = 500;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out = std::string(vesk_code_domain::unicode_ws::trim_end(out));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads the map's values as a flat run of key, value, key, value; a last key without a partner is
// ignored. In `{:added "1" :doc "Adds"}` the match comes at i = 2. The result is still raw, with
// its escapes unresolved.
std::optional<std::string_view> map_doc(TSNode map, std::string_view source) {
  const std::vector<TSNode> v = values(map);
  for (std::size_t i = 0; i + 1 < v.size(); i += 2)
    if (is(v[i], "kwd_lit") && text_of(v[i], source) == ":doc" && is(v[i + 1], "str_lit"))
      return str_content(v[i + 1], source);
  return std::nullopt;
}

// Looks for a docstring in metadata attached to the name, as in `^{:doc "Adds"} add`. Metadata
// that is no map, such as `^:private`, is passed over.
std::optional<std::string_view> name_meta_doc(TSNode sym, std::string_view source) {
  for (TSNode c : named_children(sym))
    if (is(c, "meta_lit") || is(c, "old_meta_lit")) {
      const TSNode value = field(c, "value");
      if (is(value, "map_lit"))
        if (auto doc = map_doc(value, source)) return doc;
    }
  return std::nullopt;
}

// Three places may hold the docstring, and a later one replaces an earlier one: name metadata, a
// string after the name, then an attribute map. The callers pass doc_mode 0 for def, 1 for the
// function forms, 2 for protocols and 3 for ns. Modes 1 and 3 read the map; modes 2 and 3 accept a
// string or map that ends the form.
std::optional<std::string> form_docstring(TSNode form, std::string_view source, int doc_mode) {
  const std::vector<TSNode> v = values(form);
  if (v.size() < 2 || !is(v[1], "sym_lit")) return std::nullopt;
  std::optional<std::string_view> doc = name_meta_doc(v[1], source);
  std::size_t i = 2;
  // In modes 0 and 1 a string counts only when something follows it. `(def x "hi")` has three
  // values, so "hi" is the value of x; `(def x "doc" 1)` has four, so "doc" is the docstring.
  if (v.size() >= 3 && is(v[2], "str_lit") && (doc_mode >= 2 || v.size() >= 4)) {
    doc = str_content(v[2], source);
    i = 3;
  }
  // Here i is 3 after a docstring and 2 without one, so the map is looked for directly after
  // whatever was read. In mode 1 a map in last place is taken as the function's body, not as
  // attributes.
  if ((doc_mode == 1 || doc_mode == 3) && i < v.size() && is(v[i], "map_lit") && (doc_mode >= 2 || i + 1 < v.size()))
    if (auto from_map = map_doc(v[i], source)) doc = from_map;
  if (!doc) return std::nullopt;
  return clean_docstring(*doc);
}

std::vector<Cell> entity_cells(TSNode node, const FileCtx& fc, const std::optional<std::string>& doc) {
  std::vector<Cell> cells{Cell{ck::CODE, CellPayload::text(std::string(text_of(node, fc.source)))},
                          Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(node, fc.path))}};
  // A docstring from the form wins; leading_doc is asked only when there is none. Without either,
  // the entity has no DOC cell.
  std::optional<std::string> text = doc ? doc : vesk_doc::leading_doc(node, fc.source);
  if (text) cells.push_back(Cell{ck::DOC, CellPayload::text(std::move(*text))});
  return cells;
}

// Adds the node, its DEFINES edge from the parent and its navigation entry together, so the three
// agree on the id. The id is built from repository, kind and qualified name; there is no check
// here for an earlier node of the same name. The returned id lets a caller hang children or calls
// on it.
NodeId push_entity(TSNode node, const FileCtx& fc, vesk_core::NodeKindId kind, const std::string& qname,
                   std::string_view name, NodeId parent, const std::optional<std::string>& doc,
                   ClojureParseState& st) {
  const NodeId id = NodeId::from_parts("code", fc.repo, kind, qname);
  st.nodes.push_back({id, fc.repo, Confidence::Strong, entity_cells(node, fc, doc)});
  st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
  return id;
}

// A plain `def` becomes a FUNCTION node too, whatever its value is. The whole form is then walked
// for calls, with this node as the caller.
void visit_function_like(TSNode form, bool is_def, const FileCtx& fc, ClojureParseState& st) {
  const TSNode sym = second_symbol_node(form);
  if (!present(sym)) return;
  const std::string_view name = bare_name(sym, fc.source);
  const std::string qname = fmt::format("{}::{}", fc.module_qname, name);
  const auto doc = form_docstring(form, fc.source, is_def ? 0 : 1);
  if (doc) ++st.docstrings_attached;
  const NodeId id = push_entity(form, fc, nk::FUNCTION, qname, name, fc.module, doc, st);
  walk_call_sites(form, id, fc, st);
  walk_client_calls(form, id, fc, st);
}

// Passes no docstring, so a DOC cell can come only from leading_doc. The form's body is not walked
// for calls.
void visit_record(TSNode form, const FileCtx& fc, ClojureParseState& st) {
  const TSNode sym = second_symbol_node(form);
  if (!present(sym)) return;
  const std::string_view name = bare_name(sym, fc.source);
  push_entity(form, fc, nk::STRUCT, fmt::format("{}::{}", fc.module_qname, name), name, fc.module, std::nullopt, st);
}

void visit_protocol(TSNode form, const FileCtx& fc, ClojureParseState& st) {
  const TSNode sym = second_symbol_node(form);
  if (!present(sym)) return;
  const std::string_view name = bare_name(sym, fc.source);
  // The protocol's name becomes the prefix of its methods: in module `geo`, `(defprotocol Shape
  // (area [this]))` gives `geo::Shape` and `geo::Shape::area`.
  const std::string pq = fmt::format("{}::{}", fc.module_qname, name);
  const auto doc = form_docstring(form, fc.source, 2);
  if (doc) ++st.docstrings_attached;
  const NodeId protocol = push_entity(form, fc, nk::INTERFACE, pq, name, fc.module, doc, st);
  for (TSNode sig : named_children(form)) {
    if (!is(sig, "list_lit")) continue;
    TSNode msym{};
    for (TSNode c : named_children(sig))
      if (is(c, "sym_lit")) {
        msym = c;
        break;
      }
    // A list without a symbol of its own names no method and is skipped.
    if (!present(msym)) continue;
    const std::string_view m = bare_name(msym, fc.source);
    push_entity(sig, fc, nk::METHOD, fmt::format("{}::{}", pq, m), m, protocol, std::nullopt, st);
  }
}

void visit_ns(TSNode form, const FileCtx& fc, ClojureParseState& st) {
  for (TSNode clause : named_children(form)) {
    if (!is(clause, "list_lit")) continue;
    for (TSNode c : named_children(clause))
      if (is(c, "kwd_lit")) {
        const std::string_view k = text_of(c, fc.source);
        if (k == ":require" || k == ":use") collect_require(clause, fc, st);
        // The first keyword alone decides what the clause is, so the search stops there even if it
        // was neither `:require` nor `:use`.
        break;
      }
  }
  auto doc = form_docstring(form, fc.source, 3);
  if (!doc || st.nodes.empty()) return;
  // The front node is the module node, because parse_file pushes it before any form is visited. A
  // DOC cell it already has is kept, and the ns docstring is then dropped and not counted.
  auto& cells = st.nodes.front().cells;
  for (const Cell& c : cells)
    if (c.kind == ck::DOC) return;
  cells.push_back(Cell{ck::DOC, CellPayload::text(std::move(*doc))});
  ++st.ns_docstrings;
}

void visit_top(TSNode root, const FileCtx& fc, ClojureParseState& st) {
  // Forms are handled in source order and only at this level: a `defn` inside `(do ...)` is not
  // dispatched.
  for (TSNode form : vesk_grammars::named_children_through_errors(root)) {
    if (!is(form, "list_lit")) continue;
    const auto head = first_symbol(form, fc.source);
    // The heads compared below run from 2 bytes (`ns`) to 11 (`defprotocol`), so other lengths are
    // refused early. A new, longer head needs this bound raised.
    if (!head || head->size() < 2 || head->size() > 11) continue;
    if (*head == "ns") visit_ns(form, fc, st);
    else if (*head == "def" || *head == "defn" || *head == "defn-" || *head == "defmacro")
      visit_function_like(form, *head == "def", fc, st);
    else if (*head == "require") collect_require(form, fc, st);
    else if (*head == "deftype" || *head == "defrecord") visit_record(form, fc, st);
    else if (*head == "defprotocol") visit_protocol(form, fc, st);
  }
}

}  // namespace

std::optional<std::string_view> first_symbol(TSNode n, std::string_view source) { return nth_symbol(n, source, 0); }
std::optional<std::string_view> second_symbol(TSNode n, std::string_view source) { return nth_symbol(n, source, 1); }

// Strips the two quotes and leaves escapes as written. `""` gives an empty view, not nullopt; the
// size test stops a lone quote from serving as both ends.
std::optional<std::string_view> str_content(TSNode n, std::string_view source) {
  const std::string_view t = text_of(n, source);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_clojure_orchard());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The TSNode values used below point into this tree, so it must stay alive until the last use of
  // root, in first_error_row.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  ClojureParseState st;
  const NodeId module = NodeId::from_parts("code", repo, nk::MODULE, module_qname);
  // Must come before visit_top: visit_ns relies on the module node being first in st.nodes.
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  const FileCtx fc{source, path, module_qname, repo, module};
  visit_top(root, fc, st);
  scan_routes(fc, st);

  using vesk_core::diag::diag_line;
  // The summary lines are printed only when their counters are not zero, so a file without client
  // calls or docstrings adds no output here.
  if (st.clj_http_calls + st.hato_calls != 0)
    diag_line(fmt::format("[clj-http] endpoints={} (clj-http={} hato={}) path={}", st.clj_http_calls + st.hato_calls,
                          st.clj_http_calls, st.hato_calls, path));
  if (st.docstrings_attached + st.ns_docstrings != 0)
    diag_line(fmt::format("[doc] clojure docstrings attached={} ns={} path={}", st.docstrings_attached,
                          st.ns_docstrings, path));

  FileParse fp;
  // A syntax error does not fail the parse: its row is reported next to whatever was still found.
  fp.first_error_row = vesk_grammars::first_error_row(root);
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unread_calls = std::move(st.unread_calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  return fp;
}

}  // namespace vesk_parser_clojure
