/*
 * Runs the C# parser on source text held in a string and wraps the outcome for queries. A test
 * calls cs_parse, builds the ids it expects with cs_id and looks up nodes or edges by them. Both
 * sides use CS_REPO, since the repo is part of an id.
 */
#pragma once
// Helpers shared by the C# parser tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/parse_checks.h"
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

// The shared parse-result checks, with the counts these tests read.
struct CsResult : vesk_test::ParseResult {
  std::size_t edge_count(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) const {
    return edges(from, to, category).size();
  }
  // Names of the Bare unresolved references of that category, in order.
  std::vector<std::string> bare_refs(vesk_core::EdgeCategoryId category) const {
    // Duplicates stay in the list, and references with another kind of qualifier are skipped, so a
    // match here says nothing about those.
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == category)
        if (const auto* b = std::get_if<cq::Bare>(&r.qualifier)) out.push_back(b->name);
    return out;
  }
};

inline std::string cs_cell(const Node* n, vesk_core::CellTypeId type) { return vesk_test::cell_text(n, type); }

inline CsResult cs_parse(const std::string& source, const std::string& module_qname = "src::M",
                         const std::string& path = "src/M.cs") {
  // The parse is handed over as a callable, so it starts only once parse_captured is in control;
  // tests then read the printed diagnostics from err.
  return CsResult{vesk_test::parse_captured(
      [&] { return vesk_parser_csharp::parse_file(source, path, module_qname, CS_REPO); })};
}

}  // namespace csharp_test
