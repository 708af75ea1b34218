#pragma once
// Helpers shared by the C# parser tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_csharp/parse.h"

namespace csharp_test {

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

inline constexpr RepoId CS_REPO{11};

inline NodeId cs_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", CS_REPO, kind, qname); }

struct CsResult {
  FileParse fp;
  std::string err;

  const Node* node(NodeId id) const {
    for (const auto& n : fp.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::size_t edge_count(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    std::size_t k = 0;
    for (const auto& e : fp.edges) k += e.from == from && e.to == to && e.category == category;
    return k;
  }
  std::size_t count(vesk_core::EdgeCategoryId category) const {
    std::size_t k = 0;
    for (const auto& e : fp.edges) k += e.category == category;
    return k;
  }
  // "CATEGORY-id name" strings of the Bare unresolved references, in order.
  std::vector<std::string> bare_refs(vesk_core::EdgeCategoryId category) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == category)
        if (const auto* b = std::get_if<cq::Bare>(&r.qualifier)) out.push_back(b->name);
    return out;
  }
  std::vector<std::string> qnames(NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& n : fp.nodes) {
      auto k = fp.nav.kinds.find(n.id);
      if (k != fp.nav.kinds.end() && k->second == kind) out.push_back(fp.nav.qnames.at(n.id));
    }
    return out;
  }
};

inline std::string cs_cell(const Node* n, vesk_core::CellTypeId type) {
  if (!n) return "<no node>";
  for (const auto& c : n->cells)
    if (c.kind == type) return c.payload.data;
  return "<none>";
}

inline CsResult cs_parse(const std::string& source, const std::string& module_qname = "src::M",
                         const std::string& path = "src/M.cs") {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_csharp::parse_file(source, path, module_qname, CS_REPO);
  CsResult out;
  out.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

}  // namespace csharp_test
