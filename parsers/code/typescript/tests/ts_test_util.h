/*
 * Runs source text through the TypeScript parser and turns the outcome into lookups and short
 * strings that tests can compare. A parse yields a Result owning the FileParse and the captured
 * standard error; its lookups scan that data, and the text helpers flatten calls, edges and
 * declared names into sets, so order and repeats do not affect a comparison. Node ids are rebuilt
 * from kind and qualified name under one fixed repository, so a test can address a node without
 * searching for it. Tree uses tree-sitter alone, for tests that need syntax nodes rather than a
 * file parse.
 */
#pragma once
// Helpers shared by the TypeScript parser tests.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_typescript/parse.h"

namespace vesk_code_domain {
// Expected strings in tests must match this form exactly, with no space after the comma: `new
// ns.Foo()` reads "Attr(ns,Foo)".
inline std::string qualifier_text(const CallQualifier& q) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, call_qualifier::Bare>) return "Bare(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::SelfMethod>) return "Self(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::SuperMethod>) return "Super(" + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::Attribute>) return "Attr(" + v.base + "," + v.name + ")";
        if constexpr (std::is_same_v<T, call_qualifier::ComplexReceiver>)
          return "Complex(" + v.receiver + "," + v.name + ")";
      },
      q);
}
// GoogleTest finds PrintTo by argument-dependent lookup, which is why it stands in this namespace
// and not in ts_test.
inline void PrintTo(const CallSite& c, std::ostream* os) {
  *os << "{from=" << c.from.value << " " << qualifier_text(c.qualifier) << " line=" << c.line << "}";
}
inline void PrintTo(const UnresolvedRef& r, std::ostream* os) {
  *os << "{from=" << r.from.value << " mod=" << r.from_module.value << " " << qualifier_text(r.qualifier)
      << " cat=" << r.category.value << " line=" << r.line << "}";
}
}  // namespace vesk_code_domain

namespace ts_test {

using vesk_code_domain::FileParse;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

// Goes both to the parser and into id_of; the two must agree for rebuilt ids to match the parsed
// ones.
inline constexpr RepoId REPO{42};

inline NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

struct Result {
  FileParse fp;
  std::string err;  // captured standard error

  // The pointers refer into fp.nodes, so they hold only while this Result lives and that vector is
  // unchanged. More than one entry means the parse emitted the same id repeatedly.
  std::vector<const Node*> nodes(NodeId id) const {
    std::vector<const Node*> out;
    for (const auto& n : fp.nodes)
      if (n.id == id) out.push_back(&n);
    return out;
  }
  // Null when the id is absent, the first match when there are several.
  const Node* node(NodeId id) const {
    auto all = nodes(id);
    return all.empty() ? nullptr : all.front();
  }
  std::vector<Edge> edges(vesk_core::EdgeCategoryId category) const {
    std::vector<Edge> out;
    for (const auto& e : fp.edges)
      if (e.category == category) out.push_back(e);
    return out;
  }
  bool has_edge(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    for (const auto& e : fp.edges)
      if (e.from == from && e.to == to && e.category == category) return true;
    return false;
  }
};

// The cell of that type as text, or "<none>".
inline std::string cell_text(const Node* n, vesk_core::CellTypeId type) {
  // A null from node() can be passed straight in, and its text differs from that of a node lacking
  // the cell.
  if (!n) return "<no node>";
  const auto* c = n->cell(type);
  return c ? c->payload.data : "<none>";
}

// Every call of the file in one text per call: "caller -> Qualifier(...)"
// for a call site, "caller => callee" for a CALLS edge (short names; the
// module `module_qname` is "<module>").
inline std::set<std::string> call_texts(const Result& r, const std::string& module_qname) {
  auto name = [&](NodeId id) -> std::string {
    // Tested before the name lookup, since the module may be recorded under a short name too ("a"
    // for "src::a"). An id with no recorded name reads "?".
    if (id == id_of(vesk_core::node_kind::MODULE, module_qname)) return "<module>";
    auto n = r.fp.nav.names.find(id);
    return n == r.fp.nav.names.end() ? "?" : n->second;
  };
  std::set<std::string> out;
  for (const auto& c : r.fp.calls) out.insert(name(c.from) + " -> " + vesk_code_domain::qualifier_text(c.qualifier));
  for (const auto& e : r.fp.edges)
    if (e.category == vesk_core::edge_category::CALLS) out.insert(name(e.from) + " => " + name(e.to));
  return out;
}

// (kind, short name) of every node the navigation records but the module.
inline std::set<std::pair<std::string, std::string>> declared_texts(const Result& r) {
  std::set<std::pair<std::string, std::string>> out;
  // Kind values count from 1 while NAMES is indexed from 0, hence the subtraction. names.at throws
  // if a kind was recorded without a name.
  for (const auto& [id, kind] : r.fp.nav.kinds)
    if (kind != vesk_core::node_kind::MODULE)
      out.emplace(std::string(vesk_core::node_kind::NAMES[kind.value - 1]), r.fp.nav.names.at(id));
  return out;
}

inline Result parse(const std::string& source, const std::string& path = "src/a.ts",
                    const std::string& module_qname = "src::a") {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_typescript::parse_file(source, path, module_qname, REPO);
  Result out;
  out.err = testing::internal::GetCapturedStderr();
  // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function with a
  // result. After a failed parse the test goes on with an empty fp, and err still holds the
  // output.
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

// A tree of TypeScript (or TSX) text, for tests of the syntax helpers.
struct Tree {
  // Syntax nodes carry byte offsets and no text, so the source is kept to cut their text from.
  // Nodes handed out point into `tree` and must not outlive this object.
  std::string source;
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser{ts_parser_new(), ts_parser_delete};
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree{nullptr, ts_tree_delete};

  explicit Tree(std::string src, bool tsx = false) : source(std::move(src)) {
    ts_parser_set_language(parser.get(), tsx ? tree_sitter_tsx() : tree_sitter_typescript());
    tree.reset(ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  }
  TSNode root() const { return ts_tree_root_node(tree.get()); }

  // Every node (pre-order, source order) of `kind`, optionally with that text.
  std::vector<TSNode> all(std::string_view kind, std::string_view text = {}) const {
    std::vector<TSNode> out;
    std::vector<TSNode> stack{root()};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      if (kind == ts_node_type(n) &&
          (text.empty() || source.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n)) == text))
        out.push_back(n);
      // Children are pushed last to first so that the leftmost is popped next, which gives
      // pre-order. Unnamed tokens such as "(" are visited too.
      for (uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back(ts_node_child(n, i));
    }
    return out;
  }
  TSNode first(std::string_view kind, std::string_view text = {}) const {
    auto v = all(kind, text);
    // No match gives a null node; test it with ts_node_is_null before asking for its text.
    return v.empty() ? TSNode{} : v.front();
  }
  TSNode last(std::string_view kind, std::string_view text = {}) const {
    auto v = all(kind, text);
    return v.empty() ? TSNode{} : v.back();
  }
  std::string text_of(TSNode n) const {
    return source.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
  }
};

}  // namespace ts_test
