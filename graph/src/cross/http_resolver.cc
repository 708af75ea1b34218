// The HTTP resolver: client endpoints paired with the routes they reach.
#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/http.h"
#include "vesk/graph/cross/http_path.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_graph::resolvers::http {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::endpoint::split_owner;
using vesk_code_domain::endpoint::UNRESOLVED_PATH;

using vesk_code_domain::path_text::ascii_lower;
using vesk_code_domain::path_text::ascii_upper;

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (i > start) out.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::string join_from(std::span<const std::string_view> segs, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < segs.size(); ++i) {
    out.push_back('/');
    out.append(segs[i]);
  }
  return out;
}

bool is_generic_label(std::string_view label) {
  return std::find(std::begin(GENERIC_HOST_LABELS), std::end(GENERIC_HOST_LABELS), label) !=
         std::end(GENERIC_HOST_LABELS);
}

std::string first_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  const std::size_t n = std::min<std::size_t>(3, names.size());
  std::string out = fmt::format("{}: [", n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.append(", ");
    vesk_core::json::quote_into(out, names[i]);
  }
  out.push_back(']');
  return out;
}

std::uint64_t& tier_counter(HttpMatchStats& st, MatchTier tier) {
  switch (tier) {
    case MatchTier::Exact: return st.exact;
    case MatchTier::EndpointPrefix: return st.eprefix;
    case MatchTier::Any: return st.any;
    case MatchTier::RoutePrefix: return st.rprefix;
    case MatchTier::BaseFold: return st.base;
    case MatchTier::Suffix: break;
  }
  return st.suffix;
}

Confidence edge_confidence(const RouteTarget& target, MatchTier tier, Confidence endpoint) {
  Confidence c = weaker(target.confidence, endpoint);
  switch (tier) {
    case MatchTier::Exact:
    case MatchTier::EndpointPrefix:
    case MatchTier::Any:
      return c;
    case MatchTier::RoutePrefix:
    case MatchTier::BaseFold:
      return c == Confidence::Strong ? Confidence::Medium : c;
    case MatchTier::Suffix:
      break;
  }
  return Confidence::Weak;
}

void emit(HttpRunReport& rep, std::string line) {
  vesk_core::diag::diag_line(line);
  rep.lines.push_back(std::move(line));
}

}  // namespace

std::vector<EndpointNode> collect_endpoints(std::span<const RepoGraph> repos) {
  std::vector<EndpointNode> out;
  std::unordered_map<NodeId, std::size_t> at;
  for (const RepoGraph& g : repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::ENDPOINT)) {
      if (auto it = at.find(node.id); it != at.end()) {
        EndpointNode& ep = out[it->second];
        for (const Cell& c : node.cells) ep.cells.push_back(&c);
        ep.confidence = stronger(ep.confidence, node.confidence);
        continue;
      }
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      EndpointNode ep;
      ep.cells.reserve(node.cells.size());
      for (const Cell& c : node.cells) ep.cells.push_back(&c);
      ep.qname = q->second;
      ep.id = node.id;
      ep.repo = g.repo;
      ep.confidence = node.confidence;
      at.emplace(node.id, out.size());
      out.push_back(std::move(ep));
    }
  }
  return out;
}

std::optional<std::vector<std::string>> third_party_hosts(const host::AliasIndex& aliases,
                                                          std::span<const Cell* const> cells) {
  bool any_hit = false;
  for (const Cell* c : cells) {
    if (c->kind != ct::ENDPOINT_HIT) continue;
    any_hit = true;
    if (c->payload.kind != vesk_core::PayloadKind::Json ||
        c->payload.data.find("\"external\":true") == std::string::npos) {
      return std::nullopt;
    }
  }
  if (!any_hit) return std::nullopt;
  std::vector<std::string> hosts = host::hit_hosts(cells).value_or(std::vector<std::string>{});
  for (const std::string& h : hosts) {
    std::string_view t = h;
    if (std::size_t a = t.rfind('@'); a != std::string_view::npos) t = t.substr(a + 1);
    if (std::size_t colon = t.rfind(':'); colon != std::string_view::npos) {
      std::string_view port = t.substr(colon + 1);
      if (std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        t = t.substr(0, colon);
      }
    }
    const std::string lowered = ascii_lower(t);
    if (aliases.contains(host::normalise_alias(lowered))) return std::nullopt;
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= lowered.size(); ++i) {
      if (i < lowered.size() && lowered[i] != '.') continue;
      labels.push_back(std::string_view(lowered).substr(start, i - start));
      start = i + 1;
    }
    if (labels.size() < 2) continue;
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
      if (labels[i].empty() || is_generic_label(labels[i])) continue;
      if (aliases.contains(host::normalise_alias(labels[i]))) return std::nullopt;
    }
  }
  return hosts;
}

std::vector<std::string> mount_tails(std::string_view route_path) {
  std::vector<std::string> out;
  const auto segs = path_segments(route_path);
  if (segs.size() > MAX_TAIL_SEGMENTS) return out;
  for (std::size_t k = 1; k < segs.size(); ++k) {
    if (segs[k - 1].find('{') != std::string_view::npos) break;
    bool only_params = true;
    for (std::size_t i = k; i < segs.size() && only_params; ++i) only_params = segs[i] == "{}";
    if (only_params) break;
    out.push_back(join_from(segs, k));
  }
  return out;
}

std::vector<std::string> literal_suffixes(std::string_view path) {
  std::vector<std::string> out;
  const auto segs = path_segments(path);
  if (segs.size() > MAX_TAIL_SEGMENTS) return out;
  for (std::size_t k = 1; k < segs.size(); ++k) {
    bool literal = false;
    for (std::size_t i = k; i < segs.size() && !literal; ++i) literal = segs[i] != "{}";
    if (literal) out.push_back(join_from(segs, k));
  }
  return out;
}

MountTailIndex build_mount_tails(const RouteMap& by_path) {
  MountTailIndex tails;
  for (const auto& [key, list] : by_path) {
    for (std::string& tail : mount_tails(key.path)) tails[RouteKey{key.method, std::move(tail)}].insert(key.path);
  }
  return tails;
}

namespace {

// The mount-tail index of a run, made when the first lookup reaches the tail
// step: most client paths match directly or lead with a literal segment, and
// the index costs a few lists per route.
class TailsOnDemand {
 public:
  explicit TailsOnDemand(const RouteMap& by_path) : by_path_(by_path) {}
  const MountTailIndex& operator()() {
    if (!tails_) tails_.emplace(build_mount_tails(by_path_));
    return *tails_;
  }

 private:
  const RouteMap& by_path_;
  std::optional<MountTailIndex> tails_;
};

// The matching cascade over the targets `keep` keeps, with the tail index
// asked of `tails_of` (a callable returning it) only when a lookup reaches the
// tail step. Every step looks a key up as lookup_direct does: a key that names
// no route answers only with the targets `near` keeps.
template <class Tails>
RouteLookup lookup_with(const RouteIndex& index, Tails&& tails_of, std::string_view method, std::string_view path,
                        std::span<const std::string> prefixes, const TargetFilter& keep = {},
                        const TargetFilter& near = {}) {
  RouteLookup out;
  if (auto direct = lookup_direct(index.by_path, index.by_stripped_path, method, path, prefixes, keep, near)) {
    out.candidates = std::move(*direct);
    return out;
  }
  // Only a client path led by a placeholder segment (a base URL variable) goes on.
  if (!(path == "/{}" || path.starts_with("/{}/"))) return out;
  std::string rest(path.substr(3));
  if (rest.empty()) rest = "/";

  const bool bare_rest = near && !names_a_route(rest, prefixes);
  // Whether a route the filters keep, other than `hit`'s, ends in the rest.
  const auto tail_shared = [&](const std::vector<Candidate>& hit) {
    const MountTailIndex& tails = tails_of();
    for (const std::string& m : {ascii_upper(method), std::string("ANY")}) {
      const auto it = tails.find(RouteKey{m, rest});
      if (it == tails.end()) continue;
      for (const std::string& full : it->second) {
        const auto l = index.by_path.find(RouteKey{m, full});
        if (l == index.by_path.end()) continue;
        for (const RouteTarget& t : l->second) {
          if ((keep && !keep(t)) || (bare_rest && !near(t))) continue;
          if (std::none_of(hit.begin(), hit.end(), [&](const Candidate& c) { return c.first.node == t.node; }))
            return true;
        }
      }
    }
    return false;
  };
  if (auto folded = lookup_direct(index.by_path, index.by_stripped_path, method, rest, prefixes, keep, near)) {
    // A route the rest meets only through the route's API prefix
    // (`${…}/users` to /api/v2/users) is the base's guess, which stands only
    // while no other route ends in the rest (/cfg/users): else the base is
    // as likely the other's, and the tails below say so.
    const bool by_prefix = std::all_of(folded->begin(), folded->end(),
                                       [](const Candidate& c) { return c.second == MatchTier::RoutePrefix; });
    if (!by_prefix || !tail_shared(*folded)) {
      out.candidates = std::move(*folded);
      for (auto& c : out.candidates) c.second = MatchTier::BaseFold;
      return out;
    }
  }

  if (const MountTailIndex& tails = tails_of(); !tails.empty()) {
    for (const std::string& m : {ascii_upper(method), std::string("ANY")}) {
      auto it = tails.find(RouteKey{m, rest});
      if (it == tails.end()) continue;
      // Only "one route" or "more than one" matters, so the collection stops
      // at the second distinct node (a tail shared by many routes stays cheap).
      std::vector<RouteTarget> found;
      for (const std::string& full : it->second) {
        auto l = index.by_path.find(RouteKey{m, full});
        if (l == index.by_path.end()) continue;
        for (const RouteTarget& t : l->second) {
          if ((keep && !keep(t)) || (bare_rest && !near(t))) continue;
          auto same = std::find_if(found.begin(), found.end(), [&](const RouteTarget& f) { return f.node == t.node; });
          if (same != found.end()) same->confidence = stronger(same->confidence, t.confidence);
          else found.push_back(t);
          if (found.size() > 1) break;
        }
        if (found.size() > 1) break;
      }
      if (found.empty()) continue;
      if (found.size() == 1) {
        out.candidates.emplace_back(found.front(), MatchTier::BaseFold);
        out.fold = FoldOutcome::Folded;
        return out;
      }
      out.fold = FoldOutcome::Ambiguous;
      break;
    }
  }

  for (const std::string& suffix : literal_suffixes(rest)) {
    auto hit = lookup_direct(index.by_path, index.by_stripped_path, method, suffix, prefixes, keep, near);
    if (!hit) continue;
    if (hit->size() <= 3) {
      out.candidates = std::move(*hit);
      for (auto& c : out.candidates) c.second = MatchTier::Suffix;
    }
    break;
  }
  return out;
}

// A test's request with concrete values where the route has placeholders
// (`/items/3` for `/items/:id`), as the test's own server would route it: the
// path with one, two or three of its literal segments read as placeholders,
// fewest first and, among as many, the later ones first (a router tries a
// literal segment before a placeholder one, left to right), keeping one
// literal segment at least (`/get` is no request for `/:name`); a form whose
// literals are API prefixes only answers with a route written so (`/api/7`
// for `/api/:key`), never with one the prefix is dropped for (`/v1/docs`
// is no request for `/:name` through `/v1/{}`). The first form a
// route answers to wins, so a literal route always wins over a placeholder
// one. Paths of more than twelve literal segments are not tried.
std::optional<std::vector<Candidate>> lookup_filled(const RouteIndex& index, std::string_view method,
                                                    std::string_view path, std::span<const std::string> prefixes,
                                                    const TargetFilter& keep, const TargetFilter& near) {
  const auto segs = path_segments(path);
  std::vector<std::size_t> literal;
  for (std::size_t i = 0; i < segs.size(); ++i)
    if (segs[i] != "{}") literal.push_back(i);
  const std::size_t n = literal.size();
  if (n == 0 || n > 12) return std::nullopt;
  // Masks over the literal segments, bit n-1-i for literal i: among as many
  // placeholders, a smaller mask reads later segments as placeholders.
  std::vector<std::uint32_t> masks;
  for (std::uint32_t m = 1; m < (1u << n); ++m)
    if (std::popcount(m) <= 3 && static_cast<std::size_t>(std::popcount(m)) < n) masks.push_back(m);
  std::stable_sort(masks.begin(), masks.end(),
                   [](std::uint32_t a, std::uint32_t b) { return std::popcount(a) < std::popcount(b); });
  std::vector<std::string_view> form;
  for (const std::uint32_t m : masks) {
    form.assign(segs.begin(), segs.end());
    for (std::size_t i = 0; i < n; ++i)
      if (m & (1u << (n - 1 - i))) form[literal[i]] = "{}";
    const std::string key = join_from(form, 0);
    auto hit = lookup_direct(index.by_path, index.by_stripped_path, method, key, prefixes, keep, near);
    if (!hit) continue;
    const MatchTier tier = hit->front().second;  // one probe's: one tier
    if (tier != MatchTier::Exact && tier != MatchTier::Any && !names_a_route(key, prefixes)) continue;
    return hit;
  }
  return std::nullopt;
}

}  // namespace

RouteLookup lookup_route(const RouteIndex& index, const MountTailIndex& tails, std::string_view method,
                         std::string_view path, std::span<const std::string> prefixes) {
  return lookup_with(index, [&tails]() -> const MountTailIndex& { return tails; }, method, path, prefixes);
}

HttpRunReport HttpStackResolver::resolve_with_mounts(MergedGraph& graph, const RouteMounts& mounts) {
  const std::vector<std::string> prefixes = api_prefixes();
  HttpRunReport rep;
  HttpMatchStats& st = rep.stats;
  RuleTally tally("http", {tier_text(MatchTier::Exact), tier_text(MatchTier::EndpointPrefix),
                           tier_text(MatchTier::Any), tier_text(MatchTier::RoutePrefix),
                           tier_text(MatchTier::BaseFold), tier_text(MatchTier::Suffix)});

  // Without a client endpoint nothing is looked up: the routes are only counted.
  const std::vector<EndpointNode> endpoints = collect_endpoints(graph.repos);
  const RouteIndex index = build_route_index(graph.repos, prefixes, &mounts, st, !endpoints.empty());
  TailsOnDemand tails(index.by_path);
  if (st.nav_excluded > 0) {
    emit(rep, fmt::format("[http] nav-routes excluded from route index: {}", st.nav_excluded));
  }
  const host::AliasBuild aliases = build_service_alias_index(graph.repos, index.owners);
  rep.alias_keys = aliases.index.size();
  rep.project_aliases = aliases.project_aliases;
  rep.route_owners = index.owners.size();

  std::set<std::string> external_hosts;
  std::vector<Edge> edges;
  for (const EndpointNode& ep : endpoints) {
    ++st.census.endpoints;
    const auto parsed = parse_endpoint_qname(ep.qname);
    st.census.judge(ep.qname, parsed ? std::optional<std::string_view>(parsed->path) : std::nullopt);
    if (split_owner(ep.qname).owner) ++st.owner_endpoints;
    if (!parsed || parsed->path == UNRESOLVED_PATH) continue;

    if (auto outside = third_party_hosts(aliases.index, ep.cells)) {
      ++rep.external_endpoints;
      external_hosts.insert(outside->begin(), outside->end());
      continue;
    }

    ++st.endpoints;
    st.count_folds(parsed->path);

    bool host_flag = false;
    bool query_flag = false;
    for (const Cell* c : ep.cells) {
      if (c->kind != ct::ENDPOINT_HIT || c->payload.kind != vesk_core::PayloadKind::Json) continue;
      if (auto raw = host::str_field(c->payload.data, "raw")) {
        host_flag = host_flag || raw->find("://") != std::string_view::npos;
        query_flag = query_flag || raw->find_first_of("?#") != std::string_view::npos;
      }
    }
    if (host_flag) ++st.host;
    if (query_flag) ++st.query;

    // Test code is not the system: a test's request (to /chaos/health)
    // stays in the client's repository, and in the client's project when it
    // has one, and a route only tests declare (a mock server's) pairs with no
    // request at all. A test reaches its own service, not every service
    // serving the path, and through any tier: the lookup passes over the
    // pairings it refuses.
    struct Scope {
      bool test_client;
      RepoId repo;
      std::optional<std::string_view> owner;
      const Owners& owners;
      bool test_refused = false;
      bool bare_refused = false;
      // The client's repository, and its project when it has one.
      bool own(const RouteTarget& t) const {
        return t.repo == repo && (!owner || (t.owner && owners.names[*t.owner] == *owner));
      }
      // The client's own service: its repository and its project, or like
      // it no project (a client outside every project is no service of one).
      bool same_service(const RouteTarget& t) const {
        return own(t) && (owner.has_value() || !t.owner.has_value());
      }
      bool keeps(const RouteTarget& t) {
        if (!test_client && !t.test_only) return true;
        const bool kept = !t.test_only && own(t);
        test_refused = test_refused || !kept;
        return kept;
      }
      bool near(const RouteTarget& t) {
        const bool kept = same_service(t);
        bare_refused = bare_refused || !kept;
        return kept;
      }
    } scope{test_code::only_in_tests(ep.cells) || mounts.test_code.contains(ep.id), ep.repo,
            split_owner(ep.qname).owner, index.owners};
    // A path pairs with another service's route only by a literal segment
    // that names one: "/{}", "/api/{}" or `${base}/api/people` + (id ? ...)
    // (read "/{}/api/{}") reaching another service's "/:id" by dropping what
    // it leads with would be a guess, so a key naming no route stays in the
    // client's own service, at every step of the cascade.
    const TargetFilter keep = [&scope](const RouteTarget& t) { return scope.keeps(t); };
    const TargetFilter near = [&scope](const RouteTarget& t) { return scope.near(t); };
    const std::string path = normalise_http_path(parsed->path);
    RouteLookup found = lookup_with(index, tails, parsed->method, path, prefixes, keep, near);
    // A test's concrete path fills the placeholders of its own server's
    // route; other clients keep to the paths they write.
    if (found.candidates.empty() && scope.test_client) {
      if (auto filled = lookup_filled(index, parsed->method, path, prefixes, keep, near)) {
        found.candidates = std::move(*filled);
        ++rep.test_filled;
      }
    }
    if (scope.test_refused) ++rep.test_kept;
    if (scope.bare_refused) ++rep.literal_free;

    if (auto hosts = host::hit_hosts(ep.cells)) {
      const auto outcome = host::narrow_by_host(aliases.index, *hosts, found.candidates, [](const Candidate& c) {
        return host::CandidateScope{c.first.repo, c.first.owner};
      });
      if (outcome != host::NarrowOutcome::Unchanged) ++st.host_narrowed;
      if (outcome == host::NarrowOutcome::Owner) ++st.owner_narrowed;
    }

    if (found.fold == FoldOutcome::Folded) rep.folded += found.candidates.size();
    if (found.fold == FoldOutcome::Ambiguous) ++rep.ambiguous;

    for (const auto& [target, tier] : found.candidates) {
      ++st.paired;
      ++tier_counter(st, tier);
      if (target.mounted) ++st.mount_paired;
      edges.push_back(Edge{ep.id, target.node, vesk_core::edge_category::HTTP_CALLS,
                           edge_confidence(target, tier, ep.confidence), {tally.cell(tier_text(tier))}});
    }
  }

  rep.external_hosts = external_hosts.size();
  rep.edges = edges.size();
  graph.cross_edges.insert(graph.cross_edges.end(), std::make_move_iterator(edges.begin()),
                           std::make_move_iterator(edges.end()));

  if (auto line = tally.report_line()) emit(rep, std::move(*line));
  if (st.routes || st.endpoints) {
    emit(rep, fmt::format("[http] routes={} endpoints={} paired={} (exact={} any={} eprefix={} rprefix={} base={} "
                          "suffix={})",
                          st.routes, st.endpoints, st.paired, st.exact, st.any, st.eprefix, st.rprefix, st.base,
                          st.suffix));
  }
  if (rep.literal_free) {
    emit(rep, fmt::format("[http] client paths without a literal naming a route kept in their service: {}",
                          rep.literal_free));
  }
  if (rep.test_kept) {
    emit(rep, fmt::format("[http] test-code pairings refused: {}", rep.test_kept));
  }
  if (rep.test_filled) {
    emit(rep, fmt::format("[http] test requests paired with a route placeholder their path fills: {}",
                          rep.test_filled));
  }
  if (rep.folded || rep.ambiguous) {
    emit(rep, fmt::format("[http] mount-segment folds: paired={} ambiguous={}", rep.folded, rep.ambiguous));
  }
  const QnameCensus& cs = st.census;
  if (cs.routes || cs.endpoints) {
    emit(rep, fmt::format("[http-qname] routes={} endpoints={} noncanonical={} pathonly={}", cs.routes,
                          cs.endpoints, cs.noncanonical.size(), cs.pathonly.size()));
    if (!cs.noncanonical.empty()) emit(rep, "[http-qname] noncanonical first " + first_names(cs.noncanonical));
    if (!cs.pathonly.empty()) emit(rep, "[http-qname] pathonly first " + first_names(cs.pathonly));
  }
  if (st.angle || st.splat || st.bracket) {
    emit(rep, fmt::format("[http] placeholder folds: angle={} splat={} bracket={}", st.angle, st.splat, st.bracket));
  }
  if (st.host || st.query) {
    emit(rep, fmt::format("[http] client paths normalised: host={} query={}", st.host, st.query));
  }
  if (!mounts.empty()) {
    emit(rep, fmt::format("[http] overlay mounts: routes={} keys={} paired={}", st.mount_routes, st.mount_keys,
                          st.mount_paired));
  }
  if (st.host_narrowed) {
    emit(rep, fmt::format("[http-host] narrowed {} endpoint pairings by service host ({} aliases)", st.host_narrowed,
                          rep.alias_keys));
  }
  if (rep.external_endpoints) {
    emit(rep, fmt::format("[http-external] {} endpoints left unpaired: every call site names a host outside the "
                          "build (hosts={})",
                          rep.external_endpoints, rep.external_hosts));
  }
  if (st.owner_narrowed) {
    emit(rep, fmt::format("[http-owner] narrowed={} (host -> project, aliases={})", st.owner_narrowed,
                          rep.project_aliases));
  }
  if (st.owner_routes || st.owner_endpoints) {
    emit(rep, fmt::format("[http-owner] index routes={} endpoints={} route_owners={}", st.owner_routes,
                          st.owner_endpoints, rep.route_owners));
  }
  return rep;
}

std::unordered_set<NodeId> HttpStackResolver::third_party_endpoints(std::span<const RepoGraph> repos) {
  const host::Owners none;
  const host::AliasBuild aliases = build_service_alias_index(repos, none);
  std::unordered_set<NodeId> out;
  for (const EndpointNode& ep : collect_endpoints(repos)) {
    const auto parsed = parse_endpoint_qname(ep.qname);
    if (!parsed || parsed->path == UNRESOLVED_PATH) continue;
    if (third_party_hosts(aliases.index, ep.cells)) out.insert(ep.id);
  }
  return out;
}

void MountedHttpResolver::resolve(MergedGraph& graph) {
  report_ = HttpStackResolver::resolve_with_mounts(graph, *mounts_);
}

}  // namespace vesk_graph::resolvers::http
