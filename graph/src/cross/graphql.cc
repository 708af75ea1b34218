// The GraphQL resolver: operations paired with the resolvers whose key
// normalises to the same text.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/rpc.h"

namespace vesk_graph::resolvers::graphql {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace uc = vesk_code_domain::unicode_case;
constexpr std::string_view OP_PREFIX = "graphql_op:";

// Compared against lowered text, so entries must be in lower case. The test comes before the "use"
// prefix is cut: otherwise "useLazyQuery" would turn into the key "lazy".
constexpr std::array<std::string_view, 9> CALL_WORDS{"request",      "usequery",      "usemutation",
                                                     "uselazyquery", "client.query",  "client.mutate",
                                                     "usesubscription", "graphql-request", "client.subscribe"};
constexpr std::array<std::string_view, 12> FRAMEWORK_WORDS{
    "type",         "query",         "mutation",        "resolver",           "graphene",        "objecttype",
    "strawberry",   "subscription",  "resolvefield",    "strawberry.type",    "strawberry.mutation",
    "graphene.objecttype"};

bool one_of(std::string_view s, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// Returns a view into the argument, which may be empty; the caller's text must outlive it.
std::string_view trim_underscores(std::string_view s) {
  while (!s.empty() && s.front() == '_') s.remove_prefix(1);
  while (!s.empty() && s.back() == '_') s.remove_suffix(1);
  return s;
}

// Accepts ASCII letters, digits and underscores with no digit first, so names with dots or other
// alphabets give no key.
bool is_identifier(std::string_view q) {
  if (q.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(q[0])) return false;
  for (char c : q) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}
}  // namespace

// Brings hook, operation and resolver names to one text: "useGetUserQuery" loses "use", is
// lowered, loses "query" and ends as "getuser". No result means the name is too general or too
// short to pair on.
std::optional<std::string> gql_key(std::string_view x) {
  if (one_of(uc::to_lower(x), CALL_WORDS)) return std::nullopt;
  // The prefix is cut only before a capital: "useUser" becomes "User", while "username" stays
  // whole. This must happen before lowering.
  if (x.size() > 3 && x.starts_with("use")) {
    const auto d = uc::decode(x, 3);
    if (d.valid && uc::is_uppercase(d.cp)) x.remove_prefix(3);
  }
  std::string q = uc::to_lower(x);
  if (q.empty() || one_of(q, FRAMEWORK_WORDS) || !is_identifier(q)) return std::nullopt;
  if (q.size() > 4) {
    auto cut = [&](std::string_view suffix, std::size_t min_len) {
      if (q.size() < min_len || !std::string_view(q).ends_with(suffix)) return false;
      const std::string_view rest(q.data(), q.size() - suffix.size());
      // A suffix is kept when fewer than two characters besides outer underscores would remain:
      // "myquery" becomes "my", but "a_query" stays.
      if (trim_underscores(rest).size() < 2) return false;
      q.resize(rest.size());
      return true;
    };
    // At most one suffix is removed, since the first successful cut ends the chain.
    if (!cut("query", 0) && !cut("mutation", 8)) cut("subscription", 12);
  }
  const std::string_view t = trim_underscores(q);
  // The framework words are tested again because a cut can expose one: "type_query" shrinks to
  // "type", which names no operation.
  if (t.size() < 2 || one_of(t, FRAMEWORK_WORDS)) return std::nullopt;
  return std::string(t);
}

void GraphQLStackResolver::resolve(MergedGraph& graph) {
  const KindIndex raw = build_kind_index(graph.repos, nk::GRAPHQL_RESOLVER, "graphql_resolver:");
  std::vector<const KindIndex::value_type*> groups;
  for (const auto& entry : raw) groups.push_back(&entry);
  // Several raw names can fold into one key, and their targets are joined in this order. Sorting
  // by name keeps the result independent of the index's own order.
  std::sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::uint64_t pairs = 0, type_level = 0, unkeyable = 0, no_match = 0;
  std::unordered_map<std::string, std::vector<ServiceTarget>> index;
  for (const auto* g : groups) {
    auto k = gql_key(g->first);
    if (!k) {
      // Counts resolver nodes, not names, so one rejected name shared by three nodes adds 3.
      type_level += g->second.size();
      continue;
    }
    auto& list = index[*k];
    list.insert(list.end(), g->second.begin(), g->second.end());
  }
  host::SideNarrowing narrowing(graph.repos, nk::GRAPHQL_OPERATION, nk::GRAPHQL_RESOLVER);
  RuleTally tally("graphql", {"host"});
  std::unordered_set<NodeId> narrowed_ops;
  // An operation met in two repository graphs (two language groups of one
  // repository) is paired once, at its first occurrence.
  std::unordered_set<NodeId> seen_ops;
  std::vector<Edge> edges;

  for (const RepoGraph& g : graph.repos) {
    if (g.nav.kinds.empty() || g.nav.qnames.empty()) continue;
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::GRAPHQL_OPERATION)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      const std::string_view name = vesk_code_domain::endpoint::split_owner(q->second).base;
      if (name.size() < OP_PREFIX.size() || !name.starts_with(OP_PREFIX)) continue;
      if (!seen_ops.insert(node.id).second) continue;
      auto key = gql_key(name.substr(OP_PREFIX.size()));
      if (!key) {
        ++unkeyable;
        continue;
      }
      auto hit = index.find(*key);
      if (hit == index.end()) {
        ++no_match;
        continue;
      }
      // Narrowing works on a copy, because the index entry must stay complete for later operations
      // with the same key.
      std::vector<ServiceTarget> targets = hit->second;
      const bool narrowed = narrowing.narrow(node.id, targets);
      if (narrowed) narrowed_ops.insert(node.id);
      for (const ServiceTarget& t : targets) {
        Edge e{node.id, t.node, ec::GRAPHQL_CALLS, weaker(node.confidence, t.confidence), {}};
        // Only a narrowed edge carries a rule cell; an edge from the key match alone is left
        // without one.
        if (narrowed) e.cells.push_back(tally.cell("host"));
        edges.push_back(std::move(e));
        ++pairs;
      }
    }
  }
  for (Edge& e : edges) graph.cross_edges.push_back(std::move(e));
  tally.report();
  // The line is also written when no pair was made but something was dropped, so an empty result
  // can be explained.
  if (pairs + type_level + unkeyable + no_match > 0) {
    vesk_core::diag::diag_line(
        fmt::format("[graphql-resolve] {} pairs; dropped: type-level={}, unkeyable={}, no-match={}; narrowed-by-host={}",
                    pairs, type_level, unkeyable, no_match, narrowed_ops.size()));
  }
}

}  // namespace vesk_graph::resolvers::graphql
