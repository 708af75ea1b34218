#pragma once
// Helpers shared by the Java parser tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_java/parse.h"

namespace java_test {

using vesk_code_domain::FileParse;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;

inline constexpr RepoId REPO{7};

inline NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

struct Result {
  FileParse fp;
  std::string err;  // captured standard error

  std::vector<const Node*> nodes(NodeId id) const {
    std::vector<const Node*> out;
    for (const auto& n : fp.nodes)
      if (n.id == id) out.push_back(&n);
    return out;
  }
  const Node* node(NodeId id) const {
    auto all = nodes(id);
    return all.empty() ? nullptr : all.front();
  }
  std::vector<Edge> edges(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    std::vector<Edge> out;
    for (const auto& e : fp.edges)
      if (e.from == from && e.to == to && e.category == category) out.push_back(e);
    return out;
  }
  std::size_t count(vesk_core::EdgeCategoryId category) const {
    std::size_t n = 0;
    for (const auto& e : fp.edges) n += e.category == category;
    return n;
  }
  // Names of the unresolved references of that category, in order.
  std::vector<std::string> refs(vesk_core::EdgeCategoryId category, std::optional<NodeId> from = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == category && (!from || r.from == *from))
        out.push_back(std::get<cq::Bare>(r.qualifier).name);
    return out;
  }
  // Nodes of that kind, by qualified name, in order.
  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      auto k = fp.nav.kinds.find(n.id);
      if (k != fp.nav.kinds.end() && k->second == kind) out.push_back(fp.nav.qnames.at(n.id));
    }
    return out;
  }
};

inline std::string cell_text(const Node* n, vesk_core::CellTypeId type) {
  if (!n) return "<no node>";
  for (const auto& c : n->cells)
    if (c.kind == type) return c.payload.data;
  return "<none>";
}

inline Result parse(const std::string& source, const std::string& module_qname = "m",
                    const std::string& path = "M.java") {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_java::parse_file(source, path, module_qname, REPO);
  Result out;
  out.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

// A Java syntax tree, for tests of the internal readers.
struct Tree {
  std::string source;
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser{ts_parser_new(), ts_parser_delete};
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree{nullptr, ts_tree_delete};

  explicit Tree(std::string src) : source(std::move(src)) {
    ts_parser_set_language(parser.get(), tree_sitter_java());
    tree.reset(ts_parser_parse_string(parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  }
  TSNode root() const { return ts_tree_root_node(tree.get()); }
  // The first node (pre-order) of that kind.
  TSNode first(std::string_view kind) const {
    std::vector<TSNode> stack{root()};
    while (!stack.empty()) {
      TSNode n = stack.back();
      stack.pop_back();
      if (kind == ts_node_type(n)) return n;
      for (uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back(ts_node_child(n, i));
    }
    return TSNode{};
  }
};

}  // namespace java_test
