#pragma once
// The working types of the pattern report: what is known of each node, the
// route handlers, the walk graph whose sink edges end at one node per sink,
// each handler's signature, and the populations the handlers are judged in.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/graph_source.h"
#include "vesk/activation/reach.h"
#include "vesk/engine/change/patterns.h"

namespace vesk_engine::patterns {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

struct Fact {
  std::optional<NodeId> owner;
  std::string_view qname;
  std::string_view name;
  std::span<const vesk_core::Cell> cells;
  RepoId repo;
  NodeKindId kind;
};

struct Facts {
  std::vector<std::pair<NodeId, NodeId>> handlers;  // (handler, route), handler order
  std::unordered_map<NodeId, Fact> nodes;
  std::unordered_set<NodeId> handler_nodes;
  std::unordered_set<NodeId> handler_owners;
  std::unordered_set<NodeId> service_members;
  std::unordered_set<NodeId> data_accessors;
  std::unordered_set<NodeId> injected;
  std::unordered_set<NodeId> services;  // nodes whose kind or role list names SERVICE

  static Facts build(const MergedGraph& graph);
  const Fact* fact(NodeId id) const;
  bool is_service(NodeId id) const { return services.contains(id); }
};

// A sink node stands for its real target and the class of the edge that made it.
struct SinkOf {
  NodeId target;
  std::string_view klass;
};

class WalkGraph : public vesk_activation::GraphSource {
 public:
  static WalkGraph build(const MergedGraph& graph, const Facts& facts);

  // Empty: the adjacency indexes the edge ends.
  vesk_activation::NodeList node_ids() const override { return {}; }
  std::unique_ptr<vesk_activation::EdgeCursor> edges() const override;

  const SinkOf* sink(NodeId id) const;

 private:
  std::vector<vesk_core::Edge> edges_;
  std::unordered_map<NodeId, SinkOf> sinks_;
};

struct Hop {
  NodeId from;
  NodeId to;
  EdgeCategoryId category;
  bool backward = false;
  // The stored edge this hop walked.
  vesk_activation::algo::delta::EdgeKey key() const {
    return backward ? vesk_activation::algo::delta::EdgeKey{to, from, category}
                    : vesk_activation::algo::delta::EdgeKey{from, to, category};
  }
};

struct RoleEntry {
  NodeId node;
  std::string_view role;
  std::string_view source;
};

struct Signature {
  std::string text;
  std::vector<Hop> hops;
  std::vector<RoleEntry> roles;
};

inline constexpr std::string_view BLIND_SIGNATURE = "handler>(no effect)";
bool is_blind(std::string_view signature);

// The handler's file when it takes part; else the reason it is left out.
std::variant<std::string, std::string_view> admit(NodeId handler, const Facts& facts,
                                                  const answers::Locator& locator,
                                                  const std::optional<std::string>& scope);

struct Role {
  std::string_view role;
  std::string_view source;
};
std::optional<Role> role_of(NodeId node, const Facts& facts);

// The handler's walk to its first sink, summed up. The walker serves every
// handler of one report over one adjacency.
Signature signature(NodeId handler, vesk_activation::algo::reach::Walker& walker, const WalkGraph& walk,
                    const Facts& facts, std::size_t depth);

// --- populations ---

struct Member {
  Signature signature;
  NodeId handler;
  NodeId route;
};

using PopulationKey = std::pair<std::string, std::optional<std::string>>;
using Populations = std::map<PopulationKey, std::vector<Member>>;

struct Judged {
  std::vector<std::pair<std::string, std::uint64_t>> signatures;
  std::vector<std::size_t> exception_members;
  std::vector<std::size_t> blind_members;
  std::optional<std::string> convention;
  std::string_view status;
  std::uint64_t matching = 0;
  std::uint64_t sighted = 0;
};

// The directory part of a file: "." when it has none.
std::string package_of(std::string_view file);
Judged judge(const std::vector<Member>& members, std::uint64_t min_support, std::uint64_t min_share);

}  // namespace vesk_engine::patterns
