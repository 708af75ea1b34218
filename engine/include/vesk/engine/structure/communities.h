#pragma once
// Communities: the partition of partition.h described from the edges actually
// observed. The largest communities get a label from their members' qualified
// names, a cohesion figure, their kinds, files and services, their
// best-connected members, their entry points, the effect sinks they reach and
// their strongest links to other communities. Every summary is heuristic.
// Never fails: an empty outcome is an answer with an absence.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/structure/partition.h"

namespace vesk_engine::communities {

using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

struct CommunityArgs {
  std::optional<std::string> scope;
  std::optional<std::string> method;  // leiden, lpa, label_propagation, auto; none = default choice
  std::string surface = "py";         // on the marker line; empty prints "engine"
  std::uint64_t seed = 42;
  double resolution = 1.0;            // not finite or not above 0 counts as 1.0
  std::uint64_t top = 30;             // communities summarised, 0 = all
  std::uint64_t members = 10;         // top members per summary, 0 = all
  std::uint64_t min_size = 2;         // smallest summarised community; 0 counts as 1
};

using Counts = std::vector<std::pair<std::string, std::uint64_t>>;

// JSON keys: qname, kind, file, line, weight.
struct CommunityMember {
  std::string qname;
  std::string kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::uint64_t weight = 0;  // internal weight
  bool operator==(const CommunityMember&) const = default;
};

// JSON keys: to, weight, edges, categories.
struct CommunityLink {
  std::uint32_t to = 0;
  std::uint64_t weight = 0;
  std::uint64_t edges = 0;
  Counts categories;
  bool operator==(const CommunityLink&) const = default;
};

// JSON keys: id, size, label, tier, cohesion, files, kinds, top_members,
// entries, services, sinks, links.
struct CommunitySummary {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  std::string label;
  std::string tier = "heuristic";
  double cohesion = 0.0;
  std::uint64_t files = 0;
  Counts kinds;
  std::vector<CommunityMember> top_members;
  std::vector<answers::Located> entries;
  Counts services;
  Counts sinks;
  std::vector<CommunityLink> links;
  bool operator==(const CommunitySummary&) const = default;
};

// JSON keys: method, seed, resolution, modularity, total, nodes, isolated,
// communities, absence.
struct CommunitiesAnswer {
  std::string method;  // leiden, label_propagation, or none when the name was refused
  std::uint64_t seed = 0;
  double resolution = 1.0;
  double modularity = 0.0;
  std::uint64_t total = 0;
  std::uint64_t nodes = 0;
  std::uint64_t isolated = 0;
  std::vector<CommunitySummary> communities;
  std::optional<absence::Absence> absence;
  bool operator==(const CommunitiesAnswer&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// "method={} seed={} resolution={} min_size={}" and " scope={}" with a scope.
std::string query(const CommunityArgs& args);

// The resolution in thousandths: halves away from zero, clamped to 1..u32 max;
// 1000 for a value that is not finite or not above 0.
std::uint32_t resolution_thousandths(double resolution);

// Entries in key order, then stably by count, highest first.
Counts by_count(const std::map<std::string, std::uint64_t>& counts);

// The label of a community from its top members' qnames (rule in communities.cc).
std::string label_of(const std::vector<std::string>& qnames);

// The answer. Prints the absence line when there is one, then "[communities] ...".
CommunitiesAnswer communities(const MergedGraph& graph, const services::LabelMap& labels, const CommunityArgs& args);

}  // namespace vesk_engine::communities
