// Navigation links: navigation references bound to page routes by exact,
// parameter, scoped (catch-all) and suffix matching.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/cross/http_path.h"

namespace vesk_graph::nav {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ws = vesk_code_domain::unicode_ws;
using vesk_code_domain::UnresolvedRef;
using vesk_code_domain::evidence::Evidence;
using vesk_core::Confidence;
using vesk_graph::resolvers::http::normalise_http_path;

namespace {

// Splits on '/' and drops empty pieces, so "/a//b/" gives "a" and "b", and "/" gives an empty
// list. The pieces are views into the caller's text, which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view path) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = path.find('/');
    std::string_view p = path.substr(0, at);
    if (!p.empty()) out.push_back(p);
    if (at == std::string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  return out;
}

// may_be_empty tells whether the prefix alone matches, with no further segment after it. It has
// meaning when yes is set.
struct CatchAll {
  bool yes = false;
  bool may_be_empty = false;
};

// Judges the last piece of a route as it was written, before normalising. "*", "[[...slug]]" and
// ":rest*" also match zero segments, while "[...slug]" and ":rest+" need at least one. The size
// tests demand a name of one byte or more: "[...]" has five bytes and ":*" has two, so both count
// as ordinary pieces.
CatchAll catch_all_of(std::string_view last) {
  if (last == "*" || last == "**") return {true, true};
  if (last.starts_with("[[...")) {
    if (last.size() >= 8 && last.ends_with("]]")) return {true, true};
    return {};
  }
  if (last.starts_with("[...") && last.size() >= 6 && last.ends_with("]")) return {true, false};
  if (last.size() >= 3 && last.starts_with(":")) {
    if (last.ends_with("*")) return {true, true};
    if (last.ends_with("+")) return {true, false};
  }
  return {};
}

// Route segment vs link segment: a route literal needs the same literal.
bool seg_match(const Seg& route, const Seg& link) {
  // A route parameter takes anything, even a link parameter. The reverse fails: a link to
  // "/users/{}" has an unknown value there, so it does not match the literal route "/users/new".
  if (route.param) return true;
  return !link.param && route.lit == link.lit;
}

// Without a wanted owner each route passes. With one, a route that has no owner is refused just
// like a route of another owner.
bool owner_passes(const NavRoute& r, std::optional<std::string_view> owner) {
  if (!owner) return true;
  return r.owner && *r.owner == *owner;
}

// White space and "%" percent-encoded per UTF-8 byte, upper-case hex.
std::string encode_owner_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  auto enc = [&](unsigned char b) {
    out += '%';
    out += HEX[b >> 4];
    out += HEX[b & 15];
  };
  while (i < path.size()) {
    std::size_t w = ws::ws_len_at(path, i);
    if (w) {
      for (std::size_t k = 0; k < w; ++k) enc(static_cast<unsigned char>(path[i + k]));
      i += w;
    } else if (path[i] == '%') {
      // The percent sign is encoded too, so a file name holding the text "%20" becomes "%2520" and
      // stays distinct from one holding a real blank.
      enc('%');
      ++i;
    } else {
      out += path[i++];
    }
  }
  return out;
}

struct PairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    // The multiplication makes the order of the pair count. A plain xor would give (a, b) and (b,
    // a) the same hash, and zero for each pair of equal ids.
    return std::hash<std::uint64_t>{}(p.first.value * 0x9E3779B97F4A7C15ull ^ p.second.value);
  }
};

}  // namespace

// Expects a path that went through normalise_http_path, where "{}" stands for a parameter:
// "/users/{}" becomes the literal "users" followed by a parameter with an empty literal.
std::vector<Seg> segs_of(std::string_view normalised) {
  std::vector<Seg> out;
  for (std::string_view p : pieces_of(normalised)) {
    if (p == "{}")
      out.push_back(Seg{true, {}});
    else
      out.push_back(Seg{false, std::string(p)});
  }
  return out;
}

// This is a plain text search, not a JSON parse: the payload must hold the mark byte for byte, so
// a blank after the colon would hide it.
bool is_nav_route(std::span<const vesk_core::Cell> cells) {
  constexpr std::string_view mark = "\"provenance\":\"nav_route\"";
  for (const auto& c : cells) {
    if (c.kind != vesk_core::cell_type::ORIGIN || c.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    if (std::string_view(c.payload.data).find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// "page:/a", "route:/a" and "GET /a" all give "/a". The method form needs upper-case letters A to
// Z before the first blank and a '/' right after it, so "get /a" gives nothing. The result is a
// view into qname.
std::optional<std::string_view> nav_route_path(std::string_view qname) {
  std::string_view base = vesk_code_domain::endpoint::split_owner(qname).base;
  if (base.starts_with("page:")) return base.substr(5);
  if (base.starts_with("route:")) return base.substr(6);
  std::size_t sp = base.find(' ');
  if (sp == std::string_view::npos || sp == 0) return std::nullopt;
  for (char c : base.substr(0, sp))
    if (c < 'A' || c > 'Z') return std::nullopt;
  std::string_view rest = base.substr(sp + 1);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  return rest;
}

// Route nodes without the navigation mark add just their path to server_paths, which lookup does
// not consult. For the others, by_path and by_count store positions in routes, so routes must not
// be reordered or shrunk once they are filled.
NavIndex NavIndex::build(const RepoGraph& graph) {
  NavIndex ix;
  if (graph.nodes.empty() || graph.nav.kinds.empty()) return ix;
  for (const auto& node : graph.nodes) {
    auto k = graph.nav.kinds.find(node.id);
    if (k == graph.nav.kinds.end() || k->second != nk::ROUTE) continue;
    auto q = graph.nav.qnames.find(node.id);
    if (q == graph.nav.qnames.end()) continue;
    auto path = nav_route_path(q->second);
    if (!path) continue;
    if (node.cells.empty() || !is_nav_route(node.cells)) {
      ix.server_paths.insert(normalise_http_path(*path));
      continue;
    }
    // Set before the root catch-all leaves the loop, so a graph whose one page route is a root
    // catch-all still counts as having a router.
    ix.has_routes = true;
    NavRoute route;
    route.node = node.id;
    if (auto owner = vesk_code_domain::endpoint::split_owner(q->second).owner) {
      route.owner = std::string(*owner);
      if (std::find(ix.owners.begin(), ix.owners.end(), *route.owner) == ix.owners.end())
        ix.owners.push_back(*route.owner);
    }
    auto pieces = pieces_of(ws::trim(*path));
    CatchAll ca = pieces.empty() ? CatchAll{} : catch_all_of(pieces.back());
    // A root catch-all would match nearly any link and hide dead ones. It is kept as a flag and
    // stays out of routes, so lookup cannot return it.
    if (ca.yes && pieces.size() == 1) {
      ix.root_catch_all = true;
      continue;
    }
    std::size_t idx = ix.routes.size();
    if (ca.yes) {
      // The prefix is rebuilt without the last piece: "/docs/[...slug]" keeps the single segment
      // "docs" and needs at least one more segment in the link.
      std::string prefix;
      for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (i) prefix += '/';
        prefix += pieces[i];
      }
      route.shape.kind = Shape::Kind::CatchAll;
      route.shape.segs = segs_of(normalise_http_path(prefix));
      route.shape.may_be_empty = ca.may_be_empty;
    } else {
      std::string norm = normalise_http_path(*path);
      route.shape.kind = Shape::Kind::Pattern;
      route.shape.segs = segs_of(norm);
      bool has_param = std::any_of(route.shape.segs.begin(), route.shape.segs.end(), [](const Seg& s) { return s.param; });
      // by_path holds parameter-free patterns alone, whereas by_count holds every pattern under
      // its segment count.
      if (!has_param) ix.by_path[norm].push_back(idx);
      ix.by_count[route.shape.segs.size()].push_back(idx);
    }
    ix.routes.push_back(std::move(route));
  }
  return ix;
}

// Tries exact, parameter, catch-all and suffix matching in that order. The first tier with a match
// ends the search and returns all its nodes, unranked. With routes "/users/new" and "/users/{}",
// the link "/users/new" stops at the exact tier and "/users/7" reaches the parameter tier. The
// segments must be those of the same path.
std::optional<NavIndex::Hit> NavIndex::lookup(std::string_view path, std::span<const Seg> segs,
                                              std::optional<std::string_view> owner) const {
  Hit hit;
  if (auto it = by_path.find(std::string(path)); it != by_path.end()) {
    for (std::size_t i : it->second)
      if (owner_passes(routes[i], owner)) hit.nodes.push_back(routes[i].node);
    if (!hit.nodes.empty()) {
      hit.tier = Tier::Exact;
      return hit;
    }
  }
  if (auto it = by_count.find(segs.size()); it != by_count.end()) {
    for (std::size_t i : it->second) {
      const NavRoute& r = routes[i];
      if (r.shape.kind != Shape::Kind::Pattern || !owner_passes(r, owner)) continue;
      bool ok = true;
      // Patterns in this bucket have as many segments as the link, which keeps both indexes in
      // range.
      for (std::size_t k = 0; k < segs.size() && ok; ++k) ok = seg_match(r.shape.segs[k], segs[k]);
      if (ok) hit.nodes.push_back(r.node);
    }
    if (!hit.nodes.empty()) {
      hit.tier = Tier::Param;
      return hit;
    }
  }
  for (const NavRoute& r : routes) {
    if (r.shape.kind != Shape::Kind::CatchAll || !owner_passes(r, owner)) continue;
    std::size_t n = r.shape.segs.size();
    // With the prefix "docs", n is 1: "/docs/a" has two segments and passes, while "/docs" has one
    // and passes only if the rest may be empty.
    if (!(n < segs.size() || (n == segs.size() && r.shape.may_be_empty))) continue;
    bool ok = true;
    for (std::size_t k = 0; k < n && ok; ++k) ok = seg_match(r.shape.segs[k], segs[k]);
    if (ok) hit.nodes.push_back(r.node);
  }
  if (!hit.nodes.empty()) {
    hit.tier = Tier::Scoped;
    return hit;
  }
  for (const NavRoute& r : routes) {
    if (r.shape.kind != Shape::Kind::Pattern || !owner_passes(r, owner)) continue;
    std::size_t n = r.shape.segs.size();
    if (n == 0 || n >= segs.size()) continue;
    // A pattern made of parameters alone, such as "/{}", would fit the end of any longer link, so
    // at least one literal is required.
    if (!std::any_of(r.shape.segs.begin(), r.shape.segs.end(), [](const Seg& s) { return !s.param; })) continue;
    // For the link "/app/users/7" and the route "/users/{}", off is 1, so "users" and "7" are
    // compared and "app" is ignored.
    std::size_t off = segs.size() - n;
    bool ok = true;
    for (std::size_t k = 0; k < n && ok; ++k) ok = seg_match(r.shape.segs[k], segs[off + k]);
    if (ok) hit.nodes.push_back(r.node);
  }
  if (!hit.nodes.empty()) {
    hit.tier = Tier::Suffix;
    return hit;
  }
  return std::nullopt;
}

// Each reference adds to links and to one outcome: orphan, one of the four tiers, no_router,
// server, href_unmatched or dead. catchall counts a part of dead. The counters count references,
// not edges.
NavStats resolve_nav_links(RepoGraph& graph, std::span<const UnresolvedRef> refs, const calls::SiteFiles& sites) {
  NavStats st;
  if (refs.empty()) return st;
  NavIndex ix = NavIndex::build(graph);

  std::unordered_map<NodeId, std::size_t> node_pos;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) node_pos.try_emplace(graph.nodes[i].id, i);
  auto file_of = [&](NodeId n) -> std::optional<std::string_view> {
    auto it = node_pos.find(n);
    if (it == node_pos.end()) return std::nullopt;
    return calls::position_file(graph.nodes[it->second].cells);
  };

  // Several links from one node to the same route make one edge, which keeps the evidence and
  // confidence of the first. The tier counters still rise for the later ones.
  std::unordered_set<std::pair<NodeId, NodeId>, PairHash> linked;
  std::set<std::pair<NodeId, std::string>> dead_seen;

  for (const UnresolvedRef& ref : refs) {
    ++st.links;
    const auto* bare = std::get_if<cq::Bare>(&ref.qualifier);
    if (!bare || !graph.nav.kinds.contains(ref.from)) {
      ++st.orphan;
      continue;
    }
    std::string_view text = bare->name;
    bool href = false;
    if (text.size() > 4 && text.starts_with("href:")) {
      text.remove_prefix(5);
      href = true;
    }
    // The query and fragment play no part in routing: "/a?x=1#top" is looked up as "/a".
    text = text.substr(0, text.find_first_of("#?"));
    std::string path = normalise_http_path(text);
    std::vector<Seg> segs = segs_of(path);

    std::optional<std::string> owner;
    // An owner matters only if some page route has one. A linking route node uses the owner in its
    // own name; otherwise the owner is derived from the file the link sits in.
    if (!ix.owners.empty()) {
      auto k = graph.nav.kinds.find(ref.from);
      if (k != graph.nav.kinds.end() && k->second == nk::ROUTE) {
        if (auto q = graph.nav.qnames.find(ref.from); q != graph.nav.qnames.end())
          if (auto o = vesk_code_domain::endpoint::split_owner(q->second).owner) owner = std::string(*o);
      }
      if (!owner) {
        auto file = file_of(ref.from_module);
        if (!file) file = file_of(ref.from);
        if (file) {
          std::string enc = encode_owner_path(*file);
          const std::string* best = nullptr;
          for (const std::string& o : ix.owners) {
            bool match = vesk_core::path_at_or_below(enc, o);
            if (!match) continue;
            // The longest enclosing owner wins: for "apps/web/x.ts", "apps/web" beats "apps". The
            // tie-break keeps the choice independent of node order.
            if (!best || o.size() > best->size() || (o.size() == best->size() && o > *best)) best = &o;
          }
          if (best) owner = *best;
        }
      }
    }

    std::optional<NavIndex::Hit> hit;
    // The owner's routes are tried through all four tiers first, so even a suffix match there
    // beats an exact match under another owner.
    if (owner) hit = ix.lookup(path, segs, std::string_view(*owner));
    if (!hit) hit = ix.lookup(path, segs, std::nullopt);

    if (hit) {
      static constexpr std::string_view RULES[] = {"exact", "param", "scoped", "suffix"};
      static constexpr std::string_view HREF_RULES[] = {"href_exact", "href_param", "href_scoped", "href_suffix"};
      // The tier's numeric value indexes both tables, so their entries must follow the order of
      // the enumerators.
      std::size_t t = static_cast<std::size_t>(hit->tier);
      switch (hit->tier) {
        case Tier::Exact: ++st.exact; break;
        case Tier::Param: ++st.param; break;
        case Tier::Scoped: ++st.scoped; break;
        case Tier::Suffix: ++st.suffix; break;
      }
      Confidence conf = hit->tier == Tier::Suffix ? Confidence::Weak
                        : (hit->tier == Tier::Exact && !href) ? Confidence::Strong
                                                              : Confidence::Medium;
      Evidence e = sites.place(calls::graph_evidence("graph:nav", href ? HREF_RULES[t] : RULES[t]), ref);
      for (NodeId route : hit->nodes) {
        if (!linked.emplace(ref.from, route).second) continue;
        calls::push_edge_with(graph, ref.from, route, ec::NAVIGATES_TO, e, conf);
      }
      continue;
    }
    // The order of these tests decides the counter: an href that names a server path counts as
    // server, not as href_unmatched.
    if (!ix.has_routes) {
      ++st.no_router;
    } else if (ix.server_paths.contains(path)) {
      ++st.server;
    } else if (href) {
      ++st.href_unmatched;
    } else {
      ++st.dead;
      if (ix.root_catch_all) ++st.catchall;
      // The set guards the unresolved list, not the dead counter. Its key is the raw link text, so
      // "/a" and "/a#x" from one node are both kept.
      if (dead_seen.emplace(ref.from, bare->name).second) graph.unresolved.push_back(ref);
    }
  }
  return st;
}

}  // namespace vesk_graph::nav
