#pragma once
// Diff impact: what a change reaches. A change comes as a diff text over a
// graph already built (a unified diff, or a plain list of changed files), or
// as the graph delta of a working tree against a git revision. Either way the
// changed nodes are found, the seeds chosen among them (a module beside a
// finer changed node of its own file does not seed), and one blast radius
// walks from all seeds at once.
//
// Every call reads graphs only and prints one "[diff-impact]" line. Only the
// revision form fails, with the delta's own error texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/blast.h"
#include "vesk/engine/history/delta.h"
#include "vesk/graph/types.h"

namespace vesk_engine::diff_impact {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// The radius options, handed unchanged to answers::radius.
using RadiusArgs = answers::BlastOptions;

// One changed node. JSON keys: id, qname, kind, file, line, change, seed.
struct ChangedNode {
  NodeId id;
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  // "diff_hit", "added", "removed", "modified", "moved" or "edge_endpoint".
  std::string change;
  bool seed = false;
  bool operator==(const ChangedNode&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: base, changed, edges_added, edges_removed, impact,
// unresolved_diff_files, base_parse_errors (only against a revision).
struct DiffImpact {
  std::optional<std::string> base;  // null for a diff text
  std::vector<ChangedNode> changed;
  std::vector<delta::DeltaEdge> edges_added;
  std::vector<delta::DeltaEdge> edges_removed;
  answers::BlastRadius impact;
  std::vector<std::string> unresolved_diff_files;
  // Against a revision: its build's "<path>: <reason>" texts of the files it
  // did not parse.
  std::optional<std::vector<std::string>> base_parse_errors;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// One file a diff text names; `text` is what places its nodes, absent for a
// deleted file or one without an added line.
struct DiffItem {
  std::string path;
  std::optional<std::string> text;
  bool operator==(const DiffItem&) const = default;
};

// The files of a diff text, read by line prefix: a unified diff when some
// line begins "+++ ", else a changed-file list (trimmed lines holding a ".").
// Linear in the text.
std::vector<DiffItem> diff_items(std::string_view text);

// The rest of a header line up to its first tab, trimmed, without the 2-byte
// prefix ("a/" or "b/"). Nothing is unquoted.
std::string header_path(std::string_view rest, std::string_view prefix);

// (qname, id) seed pairs, sorted by qname bytes then id: every located node
// but a MODULE whose file also holds a non-module node of the list.
answers::BlastSeeds seed_list(std::span<const answers::Located> rows);

// The impact of a diff text over `graph`, taken as the diff's new side.
// `unparsed_files` goes into an empty impact's absence. Never fails.
DiffImpact diff_impact_from_diff(const MergedGraph& graph, std::string_view diff_text, const RadiusArgs& args,
                                 std::uint64_t unparsed_files = 0);

// The impact of a graph delta: added, moved and edited nodes and the surviving
// ends of carry edges gained or lost out of code that is not test code seed
// one walk over the working tree's graph. Never fails.
DiffImpact diff_impact_from_delta(const delta::RevDelta& rev_delta, const RadiusArgs& args);

// graph_delta_vs_rev, then diff_impact_from_delta; the delta's error texts
// unchanged.
std::expected<DiffImpact, std::string> diff_impact_vs_rev(std::string_view repo, std::string_view base,
                                                          const RadiusArgs& args);

}  // namespace vesk_engine::diff_impact
