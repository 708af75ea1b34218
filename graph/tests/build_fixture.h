/*
 * Builds FileParse values by hand, so a test can state the nodes, edges, calls, imports and
 * exports of a source file without running a parser. A File begins with its module node, and its
 * helpers append to the one FileParse it holds, reading parent and module names back from the
 * navigation records that add() wrote. parses() then moves the finished FileParse out of each
 * File, and the free functions at the end pick edges out of a built graph and read their evidence.
 */
#pragma once
// Hand-built file parses for the repository graph build tests: one File per
// source file, nodes with POSITION cells, DEFINES edges and nav records the
// way the parsers leave them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixtures/edges.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::testing_build {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::CallQualifier;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

inline constexpr RepoId REPO{42};

// With the "code" part and REPO fixed, the id depends on kind and qname alone, so a test can name
// a node without keeping the id that add() returned.
inline NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

// The path goes into the JSON as it stands, so it must hold no quote or backslash. Start and end
// get the same line.
inline Cell position(std::string_view file, std::uint32_t line = 0) {
  return Cell{vesk_core::cell_type::POSITION,
              CellPayload::json(fmt::format("{{\"file\":\"{}\",\"start_line\":{},\"end_line\":{}}}", file, line, line))};
}

// "a::b::f" gives "f", and a qname without "::" comes back whole.
inline std::string last_segment(std::string_view qname) {
  std::size_t at = qname.rfind("::");
  return std::string(at == std::string_view::npos ? qname : qname.substr(at + 2));
}

struct File {
  FileParse p;
  std::string path;
  NodeId mod;

  // A file and its MODULE node (first node), named by the qname's last segment.
  File(std::string file_path, std::string module_qname, std::string module_name = "") : path(std::move(file_path)) {
    if (module_name.empty()) module_name = last_segment(module_qname);
    mod = add(nk::MODULE, module_qname, module_name, std::nullopt);
  }

  NodeId add(NodeKindId kind, std::string qname, std::string name, std::optional<NodeId> parent,
             std::vector<Cell> extra_cells = {}) {
    NodeId id = id_of(kind, qname);
    // The position cell is always the first cell, and extra cells follow it in the order given.
    Node n{id, REPO, Confidence::Strong, {position(path)}};
    for (auto& c : extra_cells) n.cells.push_back(std::move(c));
    p.nodes.push_back(std::move(n));
    p.nav.record(id, name, qname, kind, parent);
    // Without a parent, as for the module node, no DEFINES edge is written.
    if (parent) p.edges.push_back(Edge{*parent, id, ec::DEFINES, Confidence::Strong, {}});
    return id;
  }
  // A child of `parent` named `name`, qualified under the parent's qname.
  NodeId child(NodeKindId kind, NodeId parent, std::string name, std::vector<Cell> extra_cells = {}) {
    // The parent must have been added to this File before, because its qname is looked up in the
    // navigation records.
    return add(kind, p.nav.qnames.at(parent) + "::" + name, name, parent, std::move(extra_cells));
  }
  void call(NodeId from, CallQualifier q, std::uint32_t line = 0) { p.calls.push_back({from, std::move(q), line}); }
  void ref(NodeId from, CallQualifier q, EdgeCategoryId cat, std::uint32_t line = 0) {
    // The reference carries the module beside the node it comes from.
    p.unresolved.push_back({from, mod, std::move(q), cat, line});
  }
  void import_module(std::string spec, std::optional<std::string> alias = std::nullopt, std::uint32_t line = 0) {
    p.imports.push_back({p.nav.qnames.at(mod), vesk_code_domain::import_target::Module{std::move(spec), std::move(alias)},
                         line});
  }
  void import_symbol(std::string spec, std::string name, std::optional<std::string> alias = std::nullopt,
                     std::uint32_t line = 0) {
    p.imports.push_back({p.nav.qnames.at(mod),
                         vesk_code_domain::import_target::Symbol{std::move(spec), std::move(name), std::move(alias), 0},
                         line});
  }
  // `name` exported as `local` of `source` (of this module when none); see ExportStmt.
  void export_name(std::string name, std::string local, std::optional<std::string> source = std::nullopt,
                   std::uint32_t line = 0) {
    p.exports.push_back({p.nav.qnames.at(mod), std::move(name), std::move(local), std::move(source), line});
  }
  void edge(NodeId from, NodeId to, EdgeCategoryId cat) { p.edges.push_back(vesk_test::edge(from, to, cat)); }
};

inline std::vector<FileParse> parses(std::vector<File> files) {
  std::vector<FileParse> out;
  // The files were taken by value, so node ids a test took from them earlier stay usable after
  // this move.
  for (auto& f : files) out.push_back(std::move(f.p));
  return out;
}

// The rule of an edge's evidence, or "".
std::string rule_of(const Edge& e);
std::string emitter_of(const Edge& e);

// Edges of that category from -> to.
template <class G>
std::vector<const Edge*> edges_between(const G& g, NodeId from, NodeId to, EdgeCategoryId cat) {
  // The pointers lead into g.edges, so they hold only while g lives and its edge list is left
  // unchanged.
  std::vector<const Edge*> out;
  for (const auto& e : g.edges)
    if (e.from == from && e.to == to && e.category == cat) out.push_back(&e);
  return out;
}

}  // namespace vesk_graph::testing_build
