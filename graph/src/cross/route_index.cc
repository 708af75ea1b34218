// The HTTP route index, direct lookups and the read-only route matcher.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json_bytes.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/http_path.h"
#include "vesk/graph/cross/http_routes.h"
#include "vesk/graph/cross/test_code.h"

namespace vesk_graph::resolvers::http {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
namespace uws = vesk_code_domain::unicode_ws;
using vesk_code_domain::endpoint::split_owner;

constexpr std::array<std::string_view, MATCH_TIER_COUNT> TIER_TEXT{"exact",      "endpoint_prefix", "any",
                                                                   "route_prefix", "base_fold",     "suffix"};

using vesk_code_domain::path_text::ascii_upper;

// Positions of the nodes of the lists that grew long, for one index build.
// Lists live in map nodes, so their addresses stay put while the maps grow.
using LongLists = std::unordered_map<const std::vector<RouteTarget>*, std::unordered_map<NodeId, std::size_t>>;
constexpr std::size_t SCAN_LIMIT = 16;

// Appends the target to the key's list, or keeps the stronger confidence of
// the node already listed there. True when appended. Short lists are scanned;
// with `long_lists`, a list past SCAN_LIMIT is searched through a node index
// instead, so many spellings of one route key cannot make the build quadratic.
bool insert_target(RouteMap& map, RouteKey key, const RouteTarget& target, LongLists* long_lists) {
  auto& list = map[std::move(key)];
  if (!long_lists || list.size() < SCAN_LIMIT) {
    for (RouteTarget& t : list) {
      if (t.node == target.node) {
        t.confidence = stronger(t.confidence, target.confidence);
        t.test_only = t.test_only && target.test_only;
        return false;
      }
    }
    list.push_back(target);
    return true;
  }
  auto& pos = (*long_lists)[&list];
  if (pos.empty()) {
    for (std::size_t i = 0; i < list.size(); ++i) pos.emplace(list[i].node, i);
  }
  auto [it, fresh] = pos.emplace(target.node, list.size());
  if (!fresh) {
    RouteTarget& t = list[it->second];
    t.confidence = stronger(t.confidence, target.confidence);
    t.test_only = t.test_only && target.test_only;
    return false;
  }
  list.push_back(target);
  return true;
}

void push_route_with(RouteMap& by_path, RouteMap& by_stripped_path, std::string_view method, std::string_view path,
                     const RouteTarget& target, std::span<const std::string> prefixes, LongLists* long_lists) {
  std::string m = ascii_upper(method);
  insert_target(by_path, RouteKey{m, std::string(path)}, target, long_lists);
  for (std::string& stripped : strip_api_prefixes(path, prefixes)) {
    insert_target(by_stripped_path, RouteKey{m, std::move(stripped)}, target, long_lists);
  }
}

const std::vector<RouteTarget>* find_list(const RouteMap& map, const RouteKey& key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.empty()) return nullptr;
  return &it->second;
}

// The methods of a path-only route's ROUTE_METHOD cells, in cell order.
std::vector<std::string> route_methods(const vesk_core::Node& node) {
  std::vector<std::string> out;
  for (const Cell& c : node.cells) {
    if (c.kind != ct::ROUTE_METHOD) continue;
    if (auto m = cell_method(c)) out.push_back(std::move(*m));
  }
  return out;
}

// The "{METHOD} /path" form: the method and the path, "/"-led or led by a
// base substitution ("GET ${…}/cart", a route registered under a base the
// code reads at run time), or none.
std::optional<std::pair<std::string_view, std::string_view>> split_route(std::string_view base) {
  const std::size_t sp = base.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view rest = base.substr(sp + 1);
  if (rest.empty() || (rest.front() != '/' && !rest.starts_with("${"))) return std::nullopt;
  return std::make_pair(base.substr(0, sp), rest);
}

// The rest of a route path led by a base substitution, when it names a route
// by itself: two segments or more, one of them literal ("/api/items" of
// "${…}/api/items"; "${…}/cart" keeps only its full path).
std::optional<std::string> rest_after_base(std::string_view raw, std::string_view norm) {
  if (!raw.starts_with("${") || !norm.starts_with("/{}/")) return std::nullopt;
  const std::string_view rest = norm.substr(3);
  std::size_t segments = 0;
  bool literal = false;
  for (std::size_t start = 1; start <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    if (end > start) {
      ++segments;
      literal = literal || rest.substr(start, end - start) != "{}";
    }
    start = end + 1;
  }
  if (segments < 2 || !literal) return std::nullopt;
  return std::string(rest);
}

// A URL pattern written without its leading "/" ("ANY cart/", as Django's
// path() and re_path() take it): the "/"-led path it serves, or none. A
// regular expression is read only as `^`, literal text, named groups
// `(?P<name>...)` (a placeholder each) and `$`; any other pattern gives none.
std::optional<std::string> unrooted_pattern(std::string_view base) {
  const std::size_t sp = base.find(' ');
  if (sp == std::string_view::npos || base.substr(0, sp) != "ANY") return std::nullopt;
  std::string_view rest = base.substr(sp + 1);
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  const bool regex = rest.front() == '^';
  if (regex) {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '$') rest.remove_suffix(1);
  }
  std::string out = "/";
  for (std::size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (regex && rest.substr(i).starts_with("(?P<")) {
      const std::size_t close = rest.find('>', i);
      if (close == std::string_view::npos) return std::nullopt;
      // The group ends at its parenthesis; nested groups are not read.
      std::size_t end = close + 1, depth = 1;
      for (; end < rest.size() && depth > 0; ++end) {
        if (rest[end] == '\\') ++end;
        else if (rest[end] == '(') return std::nullopt;
        else if (rest[end] == ')') --depth;
      }
      if (depth != 0) return std::nullopt;
      out += "{}";
      i = end;
      continue;
    }
    if (regex && std::string_view("()[]{}*+?|\\.^$").find(c) != std::string_view::npos) return std::nullopt;
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace

std::string_view tier_text(MatchTier tier) { return TIER_TEXT[static_cast<std::size_t>(tier)]; }

Confidence tier_floor(MatchTier tier) {
  switch (tier) {
    case MatchTier::Exact:
    case MatchTier::EndpointPrefix:
    case MatchTier::Any:
      return Confidence::Strong;
    case MatchTier::RoutePrefix:
    case MatchTier::BaseFold:
      return Confidence::Medium;
    case MatchTier::Suffix:
      break;
  }
  return Confidence::Weak;
}

std::size_t RouteKeyHash::operator()(const RouteKey& k) const {
  const std::size_t a = std::hash<std::string_view>{}(k.method);
  const std::size_t b = std::hash<std::string_view>{}(k.path);
  return a ^ (b + 0x9E3779B97F4A7C15ULL + (a << 6) + (a >> 2));
}

void RouteMounts::add(NodeId route, std::string_view prefix, Confidence confidence) {
  auto& list = by_route[route];
  for (Entry& e : list) {
    if (e.prefix == prefix) {
      e.confidence = stronger(e.confidence, confidence);
      return;
    }
  }
  list.push_back(Entry{std::string(prefix), confidence});
}

void QnameCensus::judge(std::string_view qname, std::optional<std::string_view> path) {
  if (path && !vesk_code_domain::endpoint::is_canonical_http_path(*path)) noncanonical.emplace_back(qname);
}

namespace {

// Whether the text holds a '<', '[' or '*': eight bytes a step, the last
// eight read where the text ends.
bool holds_fold_opener(std::string_view text) {
  namespace jb = vesk_core::json::bytes;
  const auto opener_in = [](std::uint64_t w) {
    return jb::any_zero_byte(w ^ (jb::EVERY_BYTE * '<')) || jb::any_zero_byte(w ^ (jb::EVERY_BYTE * '[')) ||
           jb::any_zero_byte(w ^ (jb::EVERY_BYTE * '*'));
  };
  const std::size_t n = text.size();
  if (n < 8) return std::any_of(text.begin(), text.end(), [](char c) { return c == '<' || c == '[' || c == '*'; });
  std::uint64_t w;
  for (std::size_t i = 0; n - i > 8; i += 8) {
    std::memcpy(&w, text.data() + i, 8);
    if (opener_in(w)) return true;
  }
  std::memcpy(&w, text.data() + n - 8, 8);
  return opener_in(w);
}

}  // namespace

void HttpMatchStats::count_folds(std::string_view path) {
  // A folded segment starts with '<', '[' or '*' (fold_kind): a path holding
  // none of them, as nearly every route's path, counts nothing and is not
  // split (every route of a build is counted).
  const auto opens_fold = [](char c) { return c == '<' || c == '[' || c == '*'; };
  if (!holds_fold_opener(path)) return;
  std::string_view p = uws::trim(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') continue;
    std::string_view seg = p.substr(start, i - start);
    start = i + 1;
    // Such a segment starts with neither ':' nor '{'; one that holds "${"
    // is left out.
    if (seg.empty() || !opens_fold(seg.front()) || seg.find("${") != std::string_view::npos) continue;
    if (auto fold = fold_kind(seg)) {
      switch (*fold) {
        case PlaceholderFold::Angle: ++angle; break;
        case PlaceholderFold::Splat: ++splat; break;
        case PlaceholderFold::Bracket: ++bracket; break;
      }
    }
  }
}

std::optional<std::string> cell_method(const Cell& cell) {
  if (cell.payload.kind == vesk_core::PayloadKind::Text) return cell.payload.data;
  if (cell.payload.kind != vesk_core::PayloadKind::Json) return std::nullopt;
  const std::string_view text = cell.payload.data;
  std::size_t at = text.find("\"method\"");
  if (at == std::string_view::npos) return std::nullopt;
  at = text.find(':', at + 8);
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < text.size()) {
    const std::size_t n = uws::ws_len_at(text, at);
    if (n == 0) break;
    at += n;
  }
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t close = text.find('"', at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at + 1, close - at - 1));
}

void push_route(RouteMap& by_path, RouteMap& by_stripped_path, std::string_view method, std::string_view path,
                const RouteTarget& target, std::span<const std::string> prefixes) {
  push_route_with(by_path, by_stripped_path, method, path, target, prefixes, nullptr);
}

RouteIndex build_route_index(std::span<const RepoGraph> repos, std::span<const std::string> prefixes,
                             const RouteMounts* mounts, HttpMatchStats& stats, bool lookups) {
  // The mount counts tell keys added from keys already there: with a mount,
  // the maps are always made.
  const bool keyed = lookups || (mounts != nullptr && !mounts->empty());
  RouteIndex index;
  std::unordered_set<NodeId> seen;
  std::unordered_set<NodeId> mounted;
  LongLists long_lists;
  for (const RepoGraph& g : repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::ROUTE)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      if (nav::is_nav_route(node.cells)) {
        ++stats.nav_excluded;
        continue;
      }
      const std::string_view qname = q->second;
      const auto split = split_owner(qname);
      const std::string_view base = split.base;
      const bool path_only = base.starts_with("route:");
      std::optional<std::string_view> raw_path;
      if (path_only) {
        raw_path = base.substr(6);
      } else if (std::size_t sp = base.find(' '); sp != std::string_view::npos) {
        raw_path = base.substr(sp + 1);
      }

      const bool first = seen.insert(node.id).second;
      if (first) {
        ++stats.routes;
        ++stats.census.routes;
        if (path_only) stats.census.pathonly.emplace_back(qname);
        stats.census.judge(qname, raw_path);
      }

      std::optional<OwnerId> owner;
      if (split.owner) owner = index.owners.intern(*split.owner);
      // Only a lookup reads whether test code alone declares the route.
      const RouteTarget target{owner, node.id, g.repo, false, node.confidence,
                               keyed && (test_code::only_in_tests(node.cells) ||
                                                         (mounts != nullptr && mounts->test_code.contains(node.id)))};

      // The route's own methods and path, as written.
      std::vector<std::string> methods;
      std::optional<std::string_view> route_path;
      std::string unrooted;
      if (path_only) {
        if (keyed) methods = route_methods(node);
        route_path = raw_path;
      } else if (auto sr = split_route(base)) {
        if (keyed) methods.emplace_back(sr->first);
        route_path = sr->second;
      } else if (auto up = unrooted_pattern(base)) {
        if (keyed) methods.emplace_back("ANY");
        unrooted = std::move(*up);
        route_path = unrooted;
      }
      if (keyed && route_path) {
        const std::string norm = normalise_http_path(*route_path);
        for (const std::string& m : methods) {
          push_route_with(index.by_path, index.by_stripped_path, m, norm, target, prefixes, &long_lists);
        }
        // A route under a base read at run time answers to the rest of its
        // path, as a prefix stripped from it.
        if (auto rest = rest_after_base(*route_path, norm))
          for (const std::string& m : methods)
            insert_target(index.by_stripped_path, RouteKey{ascii_upper(m), *rest}, target, &long_lists);
      }

      if (first) {
        if (owner) ++stats.owner_routes;
        if (raw_path) stats.count_folds(*raw_path);
      }

      if (!mounts || !route_path) continue;
      auto ml = mounts->by_route.find(node.id);
      if (ml == mounts->by_route.end()) continue;
      for (const RouteMounts::Entry& entry : ml->second) {
        RouteTarget mt = target;
        mt.mounted = true;
        mt.confidence = weaker(node.confidence, entry.confidence);
        std::string joined = entry.prefix;
        joined.push_back('/');
        joined.append(*route_path);
        const std::string mounted_path = normalise_http_path(joined);
        std::uint64_t added = 0;
        for (const std::string& m : methods) {
          if (insert_target(index.by_path, RouteKey{ascii_upper(m), mounted_path}, mt, &long_lists)) ++added;
        }
        stats.mount_keys += added;
        if (added > 0 && mounted.insert(node.id).second) ++stats.mount_routes;
      }
    }
  }
  return index;
}

std::optional<std::vector<Candidate>> lookup_direct(const RouteMap& by_path, const RouteMap& by_stripped_path,
                                                    std::string_view method, std::string_view path,
                                                    std::span<const std::string> prefixes, const TargetFilter& keep,
                                                    const TargetFilter& near) {
  const std::string m = ascii_upper(method);
  const std::vector<std::string> stripped = strip_api_prefixes(path, prefixes);
  RouteKey key{m, std::string(path)};
  // The targets under the key that the filters keep, with the tier.
  auto take = [&](const RouteMap& map, MatchTier tier) {
    std::vector<Candidate> out;
    if (const auto* list = find_list(map, key)) {
      const bool bare = near && !names_a_route(key.path, prefixes);
      out.reserve(list->size());
      for (const RouteTarget& t : *list)
        if ((!keep || keep(t)) && (!bare || near(t))) out.emplace_back(t, tier);
    }
    return out;
  };
  auto probe = [&](const RouteMap& map, std::string_view key_method, bool use_stripped, MatchTier tier) {
    key.method.assign(key_method);
    if (!use_stripped) {
      key.path.assign(path);
      return take(map, tier);
    }
    for (const std::string& s : stripped) {
      key.path.assign(s);
      if (auto found = take(map, tier); !found.empty()) return found;
    }
    return std::vector<Candidate>{};
  };
  struct Probe {
    const RouteMap* map;
    bool any;
    bool stripped;
    MatchTier tier;
  };
  const std::array<Probe, 8> probes{{
      {&by_path, false, false, MatchTier::Exact},
      {&by_path, false, true, MatchTier::EndpointPrefix},
      {&by_path, true, false, MatchTier::Any},
      {&by_path, true, true, MatchTier::Any},
      {&by_stripped_path, false, false, MatchTier::RoutePrefix},
      {&by_stripped_path, false, true, MatchTier::RoutePrefix},
      {&by_stripped_path, true, false, MatchTier::RoutePrefix},
      {&by_stripped_path, true, true, MatchTier::RoutePrefix},
  }};
  for (const Probe& p : probes) {
    auto found = probe(*p.map, p.any ? std::string_view("ANY") : std::string_view(m), p.stripped, p.tier);
    if (!found.empty()) return found;
  }
  return std::nullopt;
}

HttpRouteMatcher::HttpRouteMatcher(std::span<const RepoGraph> repos, const RouteMounts* mounts)
    : prefixes_(api_prefixes()) {
  HttpMatchStats scratch;
  RouteIndex index = build_route_index(repos, prefixes_, mounts, scratch);
  by_path_ = std::move(index.by_path);
  by_stripped_path_ = std::move(index.by_stripped_path);
}

std::vector<RouteMatch> HttpRouteMatcher::lookup(std::string_view method, std::string_view path,
                                                 const TargetFilter& keep) const {
  std::vector<RouteMatch> out;
  auto found = lookup_direct(by_path_, by_stripped_path_, method, normalise_http_path(path), prefixes_, keep);
  if (!found) return out;
  out.reserve(found->size());
  for (const auto& [target, tier] : *found) {
    out.push_back(RouteMatch{std::string(tier_text(tier)), target.node, weaker(target.confidence, tier_floor(tier)),
                             tier == MatchTier::Exact});
  }
  return out;
}

}  // namespace vesk_graph::resolvers::http
