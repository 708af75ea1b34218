#pragma once
// The graph delta against a git revision: the revision and the working tree
// built with one repository identity and one parse cache, compared node by
// node and edge by edge, and reported as located rows in a fixed order.
//
// Every revision-based analysis starts here: graph_delta_vs_rev for one
// repository, locate_delta for callers that build both sides themselves.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/activation/algo/delta.h"
#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/history/changes.h"
#include "vesk/graph/types.h"

namespace vesk_engine::delta {

using vesk_activation::algo::delta::DeltaSide;
using vesk_activation::algo::delta::EdgeKey;
using vesk_activation::algo::delta::GraphDelta;
using vesk_graph::types::MergedGraph;

// What one graph needs besides itself to be compared: copies of the nodes
// that carry a JSON SCHEMA_FIELDS cell (their CODE and SCHEMA_FIELDS cells,
// the latter as text, so schema fields count as content), the ids of its
// REGION nodes (left out, with every edge that touches one) and the
// (repository index, node index) positions the copies replace.
struct SideParts {
  std::vector<vesk_core::Node> nodes;
  std::set<vesk_core::NodeId> regions;
  std::set<std::pair<std::size_t, std::size_t>> replaced;
};

SideParts side_parts(const MergedGraph& graph);
// A side borrowing both arguments, which must outlive it.
DeltaSide side(const MergedGraph& graph, const SideParts& parts);

// A node row. JSON keys: change, id, before_id, qname, before_qname, kind,
// file, line, side.
struct DeltaNode {
  std::string change;  // "added", "removed", "modified", "moved"
  vesk_core::NodeId id;
  std::optional<vesk_core::NodeId> before_id;
  std::string qname;
  std::optional<std::string> before_qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string side;                  // "before" for removed rows, else "after"
  bool operator==(const DeltaNode&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// An edge row. JSON keys: change, from_qname, to_qname, category, confidence,
// was_confidence, site_file, site_line, basis, emitter.
struct DeltaEdge {
  std::string change;  // "added", "removed", "reconfidenced"
  std::string from_qname;
  std::string to_qname;
  std::string category;
  std::string confidence;
  std::optional<std::string> was_confidence;
  std::optional<std::string> site_file;
  std::optional<std::int64_t> site_line;  // the evidence line plus one
  std::optional<std::string> basis;
  std::optional<std::string> emitter;
  bool operator==(const DeltaEdge&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// JSON keys in this order.
struct DeltaCounts {
  std::uint64_t nodes_added = 0, nodes_removed = 0, nodes_modified = 0, nodes_moved = 0;
  std::uint64_t edges_added = 0, edges_removed = 0, edges_reconfidenced = 0;
  std::uint64_t regions_excluded = 0, moves_ignored = 0;
  bool operator==(const DeltaCounts&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

struct LocatedDelta {
  GraphDelta delta;
  std::vector<DeltaNode> nodes;  // added, modified, moved, removed; then qname bytes, then id
  std::vector<DeltaEdge> edges;  // added, reconfidenced, removed; then category, from, to
  std::uint64_t regions_excluded = 0;  // distinct REGION ids over both sides

  DeltaCounts counts() const;
};

// Moves from the renames (move detection), the delta over content cells CODE
// and SCHEMA_FIELDS, and the located, ordered rows. Never fails.
LocatedDelta locate_delta(const MergedGraph& before, const MergedGraph& after,
                          const std::vector<history::RenamePair>& renames);

// The first edge of every key in all_edges order (confidence is no part of a
// key, so a reconfidenced edge has one key on both sides).
using EdgeMap = std::map<EdgeKey, const vesk_core::Edge*>;
EdgeMap first_edges(const MergedGraph& graph);

// One edge row from the row side's locator and first edge of the key.
DeltaEdge edge_row(std::string_view change, const EdgeKey& key, const answers::Locator& locator,
                   const vesk_core::Edge& edge, std::optional<vesk_core::Confidence> prior);

// Parse-cache work of the revision build. JSON keys: reused, reparsed, evicted.
struct DeltaFiles {
  std::uint64_t reused = 0, reparsed = 0, evicted = 0;
  bool operator==(const DeltaFiles&) const = default;
};

// JSON keys: base, files, counts, nodes, edges, base_parse_errors.
struct GraphDeltaAnswer {
  std::string base;  // the revision as the caller wrote it
  DeltaFiles files;
  DeltaCounts counts;
  std::vector<DeltaNode> nodes;
  std::vector<DeltaEdge> edges;
  // The revision build's "<path>: <reason>" texts, as a build lists the files
  // it did not parse (one past the source cap among them).
  std::vector<std::string> base_parse_errors;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

struct RevDelta {
  GraphDeltaAnswer answer;
  assembly::GenerateResult base_build;  // the revision's tree: the "before" side
  assembly::GenerateResult work_build;  // the working tree: the "after" side
  GraphDelta delta;
};

// Builds the working tree (saving the parse cache), materialises and builds
// `rev` with the same cache and identity, and compares them; prints "[delta]
// base={} files: ... | nodes ... | edges ... | regions_excluded={}
// ignored_moves={}". Writes nothing but the parse cache. Errors: "not a
// directory: {}", the texts of resolve_rev, the builds and materialize_rev,
// "temp dir is not valid UTF-8: {}".
std::expected<RevDelta, std::string> graph_delta_vs_rev(std::string_view repo, std::string_view rev);

// The build of a materialised revision: its scratch tree walked under the
// repository's own identity, with the options every revision build uses.
assembly::BuildResult build_revision(const std::filesystem::path& scratch, std::string_view repo,
                                  cache::ParseCache& cache);

}  // namespace vesk_engine::delta
