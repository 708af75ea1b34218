#pragma once
// The index of one repository's nodes that the test-report planners share:
// each node's kind, file, qualified name, line ranges and test-fixture flag,
// and the FUNCTION and METHOD nodes by short name and last name segment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

// One usable POSITION cell: its file and, when both lines are non-negative
// integers, the 0-based range (each capped at 4294967295).
using LineRange = std::pair<std::uint32_t, std::uint32_t>;
using Location = std::pair<std::string, std::optional<LineRange>>;

struct Facts {
  std::vector<Location> locations;  // MODULE, CLASS, FUNCTION, METHOD only
  std::optional<std::string> file;  // the first POSITION cell's non-empty "file"
  std::optional<vesk_core::NodeKindId> kind;
  std::string qname;
  bool is_fixture = false;  // an ORIGIN Json payload with provenance "test_fixture"
};

// Every usable POSITION cell of a node, in order.
std::vector<Location> positions(std::span<const vesk_core::Cell> cells);

struct RepoIndex {
  std::unordered_map<vesk_core::NodeId, Facts> facts;
  std::unordered_map<std::string, std::vector<vesk_core::NodeId>> by_segment;  // last "::" piece of the qname
  std::unordered_map<std::string, std::vector<vesk_core::NodeId>> by_name;     // FUNCTION and METHOD short names

  static RepoIndex build(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo);

  const Facts* facts_of(vesk_core::NodeId id) const;
  std::span<const vesk_core::NodeId> segment(std::string_view text) const;
  std::span<const vesk_core::NodeId> named(std::string_view text) const;
  // Whether the node's file and the path (trimmed, "\" as "/", leading "./"
  // dropped) name the same file: equal, or one a tail of the other at a "/".
  bool file_is(vesk_core::NodeId id, std::string_view path) const;
};

}  // namespace vesk_engine::outside
