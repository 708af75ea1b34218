// The WebSocket resolver: clients linked to the handlers whose path they
// reach (exact, suffix, param or wildcard); generic handlers ("default",
// "ws") take the paths of the routes that reach their code.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/host.h"
#include "vesk/graph/cross/messaging.h"

namespace vesk_graph::resolvers::websocket {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::endpoint::split_owner;

// Accepts :id, {id} and <id>. The lengths matter at the edges: {} counts as a parameter, but a
// lone colon and <> do not.
bool handler_param(std::string_view s) {
  return (s.size() >= 2 && s.front() == ':') || (s.size() >= 2 && s.front() == '{' && s.back() == '}') ||
         (s.size() >= 3 && s.front() == '<' && s.back() == '>');
}
bool client_param(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

// Each entry of paths is one route cut into segments. A generic handler may have none, and then no
// client can match it.
struct Handler {
  std::vector<std::vector<std::string>> paths;
  std::optional<host::OwnerId> owner;
  NodeId node;
  RepoId repo;
  bool generic = false;
  Confidence confidence = Confidence::Strong;
};

// The cells are pointers into the graph's nodes, so the repositories must stay unchanged while
// clients are in use.
struct Client {
  std::vector<const Cell*> cells;
  std::string_view path;
  NodeId node;
  Confidence confidence = Confidence::Strong;
};

// Here handler is an index into the resolver's handler list, not a node id. Repository and owner
// are copied in so that host narrowing can compare scopes.
struct WsTarget {
  std::optional<host::OwnerId> owner;
  std::size_t handler;
  RepoId repo;
  Tier tier;
};

// Which routes reach which handler functions, and who calls those functions.
struct RouteReach {
  // Here handled_by goes from a handler node to its functions, and route_paths from a function to
  // the routes that end there. The callers map holds only functions that some handler points at,
  // which keeps it far smaller than the call graph.
  std::unordered_map<NodeId, std::vector<NodeId>> handled_by;
  std::unordered_map<NodeId, std::vector<std::string_view>> route_paths;
  std::unordered_map<NodeId, std::vector<NodeId>> callers;

  explicit RouteReach(std::span<const RepoGraph> repos) {
    for (const RepoGraph& g : repos) {
      for (const Edge& e : g.edges) {
        if (e.category != ec::HANDLED_BY) continue;
        auto k = g.nav.kinds.find(e.from);
        if (k == g.nav.kinds.end()) continue;
        if (k->second == nk::WS_HANDLER) {
          handled_by[e.from].push_back(e.to);
          continue;
        }
        if (k->second != nk::ROUTE) continue;
        auto q = g.nav.qnames.find(e.from);
        if (q == g.nav.qnames.end()) continue;
        const std::string_view base = split_owner(q->second).base;
        std::string_view path;
        // Two spellings give a path: route:/live/feed and GET /live/feed both yield /live/feed. In
        // the second form the text after the first blank must begin with a slash, or the route is
        // skipped.
        if (base.size() >= 6 && base.starts_with("route:")) {
          path = base.substr(6);
        } else {
          const std::size_t blank = base.find(' ');
          if (blank == std::string_view::npos || blank + 1 >= base.size() || base[blank + 1] != '/') continue;
          path = base.substr(blank + 1);
        }
        route_paths[e.to].push_back(path);
      }
    }
    // The targets are gathered from all repositories before any call is read, since the filter on
    // calls below needs the full set.
    std::unordered_set<NodeId> targets;
    for (const auto& [h, list] : handled_by) targets.insert(list.begin(), list.end());
    for (const RepoGraph& g : repos) {
      for (const Edge& e : g.edges) {
        if (e.category == ec::CALLS && e.from != e.to && targets.contains(e.to)) callers[e.to].push_back(e.from);
      }
    }
  }

  // Route paths reaching the handler's functions or their direct callers.
  std::set<std::string_view> paths_of(NodeId handler) const {
    // The ordered set drops a path reached twice and fixes the order in which the resolver tries
    // the paths.
    std::set<std::string_view> out;
    auto add = [&](NodeId n) {
      if (auto r = route_paths.find(n); r != route_paths.end()) out.insert(r->second.begin(), r->second.end());
    };
    auto h = handled_by.find(handler);
    if (h == handled_by.end()) return out;
    // The walk goes one call up and no further: a route that reaches the function through two
    // callers in a row adds nothing.
    for (NodeId t : h->second) {
      add(t);
      if (auto c = callers.find(t); c != callers.end()) {
        for (NodeId caller : c->second) add(caller);
      }
    }
    return out;
  }
};

}  // namespace

// Empty pieces vanish and case is folded, so /Live//Feed/ gives live and feed, and a lone slash
// gives an empty list.
std::vector<std::string> ws_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string lower = vesk_code_domain::unicode_case::to_lower(path);
  std::vector<std::string> out;
  std::size_t start = 0;
  // The index runs one past the end so that the last segment is closed like those before a slash.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i < lower.size() && lower[i] != '/') continue;
    if (i > start) out.push_back(lower.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::string_view tier_name(Tier t) {
  switch (t) {
    case Tier::Exact: return "exact";
    case Tier::Suffix: return "suffix";
    case Tier::Param: return "param";
    case Tier::Wildcard: return "wildcard";
  }
  return "exact";
}

// The rules run in a fixed order: exact, wildcard, parameter, suffix. Once the pair qualifies for
// the wildcard or parameter rule, its failure ends the match and no later rule is tried.
std::optional<Tier> match_segments(std::span<const std::string> c, std::span<const std::string> h) {
  if (c.empty() || h.empty()) return std::nullopt;
  // A lone * would fit any path and so tell nothing about a link, even when both sides are the
  // same.
  if ((c.size() == 1 && c[0] == "*") || (h.size() == 1 && h[0] == "*")) return std::nullopt;
  auto equal_range = [](std::span<const std::string> a, std::span<const std::string> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  };
  if (equal_range(c, h)) return Tier::Exact;
  const std::string& last = h.back();
  // Handler chat/room-* takes client chat/room-7: the first segments are equal and room-7 starts
  // with the stem room-. Earlier segments are compared as text here, so a parameter among them
  // does not match freely. A last segment of just * is too short for this rule.
  if (last.size() >= 2 && last.back() == '*') {
    if (c.size() != h.size()) return std::nullopt;
    if (!equal_range(c.first(c.size() - 1), h.first(h.size() - 1))) return std::nullopt;
    const std::string_view stem(last.data(), last.size() - 1);
    return std::string_view(c.back()).starts_with(stem) ? std::optional<Tier>(Tier::Wildcard) : std::nullopt;
  }
  // A parameter on either side covers the segment facing it, so client users/{id} meets handler
  // users/42. The lengths must agree, and a list with parameters is never tried as a suffix.
  bool params = false;
  for (const auto& s : h) params = params || handler_param(s);
  for (const auto& s : c) params = params || client_param(s);
  if (params) {
    if (c.size() != h.size()) return std::nullopt;
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c[i] != h[i] && !handler_param(h[i]) && !client_param(c[i])) return std::nullopt;
    }
    return Tier::Param;
  }
  // Equal lengths cannot give a suffix once the exact test has failed. Otherwise either side may
  // be the longer one: client feed meets handler api/feed, and client api/feed meets handler feed.
  if (c.size() == h.size()) return std::nullopt;
  const auto shorter = c.size() < h.size() ? c : h;
  const auto longer = c.size() < h.size() ? h : c;
  if (equal_range(shorter, longer.last(shorter.size()))) return Tier::Suffix;
  return std::nullopt;
}

// Handlers are collected first, then given their paths, then indexed by segment so that each
// client is compared with a few candidates. The edges gather in a local list and are appended at
// the end.
void WebSocketStackResolver::resolve(MergedGraph& graph) {
  const auto& repos = graph.repos;
  host::Owners owners;
  struct Collected {
    std::string_view path;
    NodeId node;
    RepoId repo;
    Confidence confidence;
    std::optional<host::OwnerId> owner;
  };
  std::vector<Collected> collected;
  std::unordered_set<NodeId> seen_handlers;
  bool need_reach = false;
  for (const RepoGraph& g : repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::WS_HANDLER)) {
      // A node seen in several repositories is taken from the first one. It is marked before its
      // name is checked, so a nameless first sight also settles it.
      if (!seen_handlers.insert(node.id).second) continue;
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      const auto split = split_owner(q->second);
      if (split.base.size() < 3 || !split.base.starts_with("ws:")) continue;
      Collected c{split.base.substr(3), node.id, g.repo, node.confidence, std::nullopt};
      if (split.owner) c.owner = owners.intern(*split.owner);
      need_reach = need_reach || c.path == "default" || c.path == "ws";
      collected.push_back(c);
    }
  }
  std::optional<RouteReach> reach;
  // Building the reach reads the edges of each repository, so it is done only when a default or ws
  // handler exists. The same two names guard the use of reach below, so it is set whenever it is
  // read there.
  if (need_reach) reach.emplace(repos);
  std::vector<Handler> handlers;
  for (const Collected& c : collected) {
    Handler h{{}, c.owner, c.node, c.repo, false, c.confidence};
    if (c.path == "*") {
      // This handler gets no paths, so it can never be a candidate and shows up only in the
      // dropped count.
      h.generic = true;
    } else if (c.path == "default" || c.path == "ws") {
      for (std::string_view p : reach->paths_of(c.node)) h.paths.push_back(ws_segments(p));
      h.generic = true;
    } else {
      h.paths.push_back(ws_segments(c.path));
    }
    handlers.push_back(std::move(h));
  }

  constexpr std::string_view RULES[] = {"exact", "suffix", "param", "inherited", "wildcard", "host"};
  std::unordered_map<std::string_view, std::uint64_t> counts;
  std::uint64_t dropped_generic = 0, narrowed_by_host = 0;
  std::vector<Edge> edges;

  if (!handlers.empty()) {
    std::vector<Client> clients;
    std::unordered_map<NodeId, std::size_t> client_at;
    std::unordered_set<NodeId> not_clients;
    for (const RepoGraph& g : repos) {
      for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::WS_CLIENT)) {
        if (auto at = client_at.find(node.id); at != client_at.end()) {
          // A client met again in another repository only adds its cells, which may carry more
          // hosts. Its path and confidence stay those of the first sight.
          for (const Cell& c : node.cells) clients[at->second].cells.push_back(&c);
          continue;
        }
        if (not_clients.contains(node.id)) continue;
        auto q = g.nav.qnames.find(node.id);
        const std::string_view base = q == g.nav.qnames.end() ? std::string_view() : split_owner(q->second).base;
        if (base.size() < 10 || !base.starts_with("ws_client:")) {
          // A client without a qualified name has an empty base and ends here too, so its later
          // copies are skipped at once.
          not_clients.insert(node.id);
          continue;
        }
        Client cl{{}, base.substr(10), node.id, node.confidence};
        for (const Cell& c : node.cells) cl.cells.push_back(&c);
        client_at.emplace(node.id, clients.size());
        clients.push_back(std::move(cl));
      }
    }
    // A plain handler list (no parameter, no trailing wildcard) meets a plain
    // client only exactly or as a suffix, so only with the client's last
    // segment; the others need the client's length.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_last;
    std::unordered_map<std::size_t, std::vector<std::size_t>> special_by_length, all_by_length;
    std::uint64_t generic_handlers = 0;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      if (handlers[i].generic) ++generic_handlers;
      for (const auto& p : handlers[i].paths) {
        if (p.empty()) continue;
        // A handler enters once for each path, so its index can repeat within a bucket. The
        // candidate list is made unique later.
        by_last[p.back()].push_back(i);
        all_by_length[p.size()].push_back(i);
        const bool wildcard = p.back().size() >= 2 && p.back().back() == '*';
        if (wildcard || std::any_of(p.begin(), p.end(), [](const std::string& s) { return handler_param(s); })) {
          special_by_length[p.size()].push_back(i);
        }
      }
    }
    std::optional<host::AliasIndex> aliases;
    for (const Client& cl : clients) {
      if (cl.path == "*" || cl.path == "default" || cl.path == "ws") {
        dropped_generic += handlers.size();
        continue;
      }
      const std::vector<std::string> segs = ws_segments(cl.path);
      std::vector<std::size_t> candidates;
      if (!segs.empty()) {
        const bool client_params =
            std::any_of(segs.begin(), segs.end(), [](const std::string& s) { return client_param(s); });
        // A parameter in the client can stand for any handler segment, so every handler list of
        // that length must be looked at. A plain client needs only those with a parameter or
        // trailing wildcard.
        const auto& by_length = client_params ? all_by_length : special_by_length;
        if (auto it = by_length.find(segs.size()); it != by_length.end()) candidates = it->second;
        if (auto it = by_last.find(segs.back()); it != by_last.end()) {
          candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        }
        // Sorting by index restores handler order, which keeps the edges independent of the
        // buckets they came from, and brings repeats together for unique.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      }
      std::vector<WsTarget> targets;
      std::uint64_t generic_matched = 0;
      for (std::size_t i : candidates) {
        std::optional<Tier> tier;
        for (const auto& p : handlers[i].paths) {
          // The first path that matches sets the tier, even if a later one would fit more closely.
          if ((tier = match_segments(segs, p))) break;
        }
        if (!tier) continue;
        targets.push_back(WsTarget{handlers[i].owner, i, handlers[i].repo, *tier});
        if (handlers[i].generic) ++generic_matched;
      }
      // Every generic handler that no list of matched counts as dropped.
      dropped_generic += generic_handlers - generic_matched;
      bool narrowed = false;
      // Hosts are consulted only to choose between several targets. The alias index is built at
      // the first such client and kept for the rest, with the same owners that gave the handlers
      // their ids.
      if (targets.size() >= 2) {
        if (auto hosts = host::hit_hosts(std::span<const Cell* const>(cl.cells))) {
          if (!aliases) aliases = host::build_service_alias_index(repos, owners).index;
          narrowed = host::narrow_by_host(*aliases, *hosts, targets, [](const WsTarget& t) {
                       return host::CandidateScope{t.repo, t.owner};
                     }) != host::NarrowOutcome::Unchanged;
          if (narrowed) ++narrowed_by_host;
        }
      }
      for (const WsTarget& t : targets) {
        const Handler& h = handlers[t.handler];
        // Host narrowing outranks inheritance, and inheritance outranks the tier. A default
        // handler matched exactly through a route is thus counted as inherited, or as host when
        // the hosts changed the target list.
        const std::string_view rule = narrowed ? "host" : h.generic ? "inherited" : tier_name(t.tier);
        ++counts[rule];
        const auto ev = vesk_code_domain::evidence::Evidence::make("resolver:websocket").with_rule(std::string(rule));
        edges.push_back(
            Edge{cl.node, h.node, ec::WS_CONNECTS, weaker(cl.confidence, h.confidence), {}}.with_cell(ev.to_cell()));
      }
    }
    for (Edge& e : edges) graph.cross_edges.push_back(std::move(e));
  }

  RuleTally tally("websocket", std::span<const std::string_view>(RULES));
  std::uint64_t total = 0;
  for (std::string_view r : RULES) {
    // Indexing adds a zero for a rule that never fired, so each rule is credited and the summary
    // below has a number for it.
    tally.credit(r, counts[r]);
    total += counts[r];
  }
  tally.report();
  if (total + dropped_generic > 0) {
    vesk_core::diag::diag_line(fmt::format(
        "[ws-resolve] {} pairs (exact={} suffix={} param={} inherited={} wildcard={} host={}) dropped-generic={} "
        "narrowed-by-host={}",
        total, counts["exact"], counts["suffix"], counts["param"], counts["inherited"], counts["wildcard"],
        counts["host"], dropped_generic, narrowed_by_host));
  }
}

}  // namespace vesk_graph::resolvers::websocket
