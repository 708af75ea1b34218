#pragma once
// Node location: the one place that turns a NodeId of a merged graph into the
// row every answer reports (name, qualified name, kind, repository-relative
// file, 1-based line), plus the located row types the answers carry.
//
// A Locator is built at the start of one analysis call over the graph it reads
// and used for every row; the graph must not change while it lives. Its
// per-repository node indexes are built lazily, the first time a node of that
// repository is placed, so a call that locates a handful of rows on a large
// graph pays only for the repositories it touches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/graph/types.h"

namespace vesk_engine::answers {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// A node's place: a repository-relative file and an optional 0-based start line.
struct Place {
  std::string file;
  std::optional<std::int64_t> line;
  bool operator==(const Place&) const = default;
};

// The common located row. JSON keys: id, name, qname, kind, file, line.
struct Located {
  NodeId id;
  std::string name;
  std::string qname;  // "(unknown:{id})" for a node no repository knows
  std::string kind;   // "UNKNOWN" when the node has no kind
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  bool operator==(const Located&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The ranked located row of resolve and governing-documents answers.
// JSON keys: id, qname, name, kind, score (null when not finite), live, file, line.
struct LocatedNode {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  double score = 0.0;
  bool live = false;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  bool operator==(const LocatedNode&) const = default;

  static LocatedNode from(Located located, double score, bool live);
  void write(vesk_core::json::Writer& w) const;
};

// One row of the find answer. JSON keys: id, qname, name, kind, live, file, line, match.
struct FoundNode {
  NodeId id;
  std::string qname;
  std::string name;
  std::string kind;
  bool live = false;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::string match;  // the name of the tier that matched
  // The label of the row's repository (Locator::repo_label); none when no repository knows the node.
  std::optional<std::string> repo;
  bool operator==(const FoundNode&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The place the node's own cells give: the first POSITION cell (text or JSON
// payload) that parses as JSON decides; its "file" when a string (the line from
// an integer "start_line" that fits i64), else no place at all.
std::optional<Place> position_of(std::span<const vesk_core::Cell> cells);

// "[locate] http span fallback fired: source={} node={}", at most once per
// process for each source word ("cell", "handled_by").
void log_http_locate_once(std::string_view source, std::string_view qname);

// A repository's label (MergedGraph::repo_labels), or "repo{id}" without one:
// the service id of a per-repository service map.
std::string repo_label(const MergedGraph& graph, vesk_core::RepoId repo);

class Locator {
 public:
  // Prints "[locate] locator built: nodes={} graphs={} line_base=1" the first
  // time in the process.
  explicit Locator(const MergedGraph& graph);
  ~Locator();
  Locator(Locator&&) noexcept;
  Locator& operator=(Locator&&) noexcept;
  Locator(const Locator&) = delete;
  Locator& operator=(const Locator&) = delete;

  // The node's row; the unknown row for an id no repository's qualified-name table holds.
  Located locate(NodeId id) const;
  // The node's file by the rules of locate; none when unknown or without place.
  std::optional<std::string> file_of(NodeId id) const;
  // The node's place in repository `repo_index` (the qualified name serves the
  // fallback diagnostic only).
  std::optional<Place> place(std::size_t repo_index, const RepoGraph& repo, NodeId id, std::string_view qname) const;
  // The first repository, in order, whose qualified-name table holds the id.
  std::optional<std::size_t> repo_of(NodeId id) const;
  // The label of the repository that names the node (the service id a
  // per-repository service map gives it; "repo{id}" without a label), or
  // none when no repository knows it.
  std::optional<std::string> repo_label(NodeId id) const;

  const MergedGraph& graph() const { return *graph_; }

 private:
  struct NodeIndex;
  // The position of the first occurrence of `id` in repository r's node list.
  std::optional<std::size_t> node_pos(std::size_t r, NodeId id) const;

  const MergedGraph* graph_;
  mutable std::vector<std::unique_ptr<NodeIndex>> node_index_;
};

}  // namespace vesk_engine::answers
