/*
 * Parses a piece of Kotlin source and lets a test question the result. `kt_parse` runs the parser
 * and returns a KtResult with the parse and whatever was written to stderr. Tests then compute the
 * id they expect with `kt_id` and look up its node, count its edges or read a cell. Both sides use
 * the same KT_REPO, without which the ids would not match.
 */
#pragma once
// Helpers shared by the Kotlin parser tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_kotlin/parse.h"

namespace kotlin_test {

using vesk_code_domain::FileParse;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;

inline constexpr RepoId KT_REPO{9};

// The id is computed, not looked up: a misspelt name gives an id without a node, so `node` returns
// null and `edges` returns 0.
inline NodeId kt_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", KT_REPO, kind, qname); }

struct KtResult {
  FileParse fp;
  std::string err;

  // The pointer leads into `fp.nodes` and dies with this KtResult.
  const Node* node(NodeId id) const {
    for (const auto& n : fp.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::size_t edges(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    std::size_t n = 0;
    for (const auto& e : fp.edges) n += e.from == from && e.to == to && e.category == category;
    return n;
  }
  // Qualified names of the nodes of that kind, in order.
  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      // Nodes without a recorded kind are left out.
      auto k = fp.nav.kinds.find(n.id);
      if (k != fp.nav.kinds.end() && k->second == kind) out.push_back(fp.nav.qnames.at(n.id));
    }
    return out;
  }
};

inline std::string kt_cell(const Node* n, vesk_core::CellTypeId type) {
  if (!n) return "<no node>";
  for (const auto& c : n->cells)
    if (c.kind == type) return c.payload.data;
  return "<none>";
}

inline KtResult kt_parse(const std::string& source, const std::string& module_qname = "m",
                         const std::string& path = "M.kt") {
  // GoogleTest allows one stderr capture at a time, so do not call this while a test holds its
  // own.
  testing::internal::CaptureStderr();
  auto r = vesk_parser_kotlin::parse_file(source, path, module_qname, KT_REPO);
  KtResult out;
  out.err = testing::internal::GetCapturedStderr();
  // A failed parse fails the test but still returns, with an empty `fp`.
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

}  // namespace kotlin_test
