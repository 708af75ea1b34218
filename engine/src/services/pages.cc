// Page flows: pages, navigation links, dead references and unlinked pages.
#include "vesk/engine/services/pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/cross/http_path.h"

namespace vesk_engine::pages {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;
using vesk_core::json::Writer;
using vesk_graph::resolvers::http::normalise_http_path;
using vesk_graph::types::RepoGraph;

// A link before its sort key is dropped.
struct KeyedLink {
  NavLinkRecord record;
  // Orders links from one source to different pages that share a path; it does not reach the
  // output.
  std::string target_qname;
};

// What the edges tell about the pages.
struct EdgeFacts {
  std::unordered_map<NodeId, std::vector<NodeId>> handlers;      // page -> HANDLED_BY targets, edge order
  std::unordered_map<NodeId, std::uint64_t> inbound;             // page -> NAVIGATES_TO edges ending there
  std::unordered_map<NodeId, std::vector<std::string>> redirects;  // ROUTE -> paths of the pages it reaches
  std::vector<KeyedLink> links;
};

std::optional<std::string> owner_of(std::string_view qname) {
  const auto owner = vesk_code_domain::endpoint::split_owner(qname).owner;
  return owner ? std::optional<std::string>(*owner) : std::nullopt;
}

// Picks by byte order, so the result does not depend on the order of the edges. A null list and an
// empty one both give none.
std::optional<std::string> smallest(const std::vector<std::string>* paths) {
  if (paths == nullptr || paths->empty()) return std::nullopt;
  return *std::min_element(paths->begin(), paths->end());
}

// 3. HANDLED_BY and NAVIGATES_TO edges, each (from, to, category) once.
EdgeFacts edge_facts(const MergedGraph& graph, const std::map<NodeId, Route>& pages,
                     const answers::Locator& locator) {
  EdgeFacts facts;
  std::set<std::tuple<NodeId, NodeId, std::uint32_t>> seen;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::HANDLED_BY && e.category != ec::NAVIGATES_TO) continue;
    // The first edge of a repeated triple is the one kept, so its confidence is what the link
    // record shows.
    if (!seen.emplace(e.from, e.to, e.category.value).second) continue;
    if (e.category == ec::HANDLED_BY) {
      if (pages.contains(e.from)) facts.handlers[e.from].push_back(e.to);
      continue;
    }
    const auto target = pages.find(e.to);
    if (target == pages.end()) continue;
    // Counted before the source is examined, so a redirect from a route counts as an inbound link
    // and keeps its target off the unlinked list.
    ++facts.inbound[e.to];
    answers::Located from = locator.locate(e.from);
    // A route that navigates to a page is a redirect: it is stored by the route's id and gives no
    // link record.
    if (from.kind == "ROUTE") {
      facts.redirects[e.from].push_back(target->second.path);
      continue;
    }
    facts.links.push_back(KeyedLink{NavLinkRecord{std::move(from.qname), std::move(from.file), from.line,
                                                  target->second.path,
                                                  std::string(vesk_core::confidence_text(e.confidence))},
                                    target->second.qname});
  }
  return facts;
}

// 6.6 The root catch-all page of the repository that would catch a dead link
// from `file`: the one whose owner holds the file most closely, else the first.
std::optional<std::string> catchall_for(std::span<const std::pair<NodeId, const Route*>> candidates,
                                        const std::optional<std::string>& file, const EdgeFacts& facts) {
  if (candidates.empty()) return std::nullopt;
  const std::pair<NodeId, const Route*>* winner = nullptr;
  std::size_t best = 0;
  for (const auto& c : candidates) {
    const auto owner = vesk_code_domain::endpoint::split_owner(c.second->qname).owner;
    // Without a file or an owner there is no closeness to measure, and the candidate can win only
    // through the fallback below.
    if (!owner || !file) continue;
    const bool holds = vesk_core::path_at_or_below(*file, *owner);
    // The longest owner is the closest. The strict comparison keeps the earlier candidate when
    // lengths are equal.
    if (holds && (winner == nullptr || owner->size() > best)) {
      winner = &c;
      best = owner->size();
    }
  }
  // The caller sorts the candidates by path and qualified name, so this fallback is the same on
  // each run.
  if (winner == nullptr) winner = &candidates.front();
  const auto it = facts.redirects.find(winner->first);
  const auto redirect = smallest(it == facts.redirects.end() ? nullptr : &it->second);
  return redirect ? fmt::format("{} -> {}", winner->second->path, *redirect) : winner->second->path;
}

// 6. Navigation references resolution left unbound that no server route serves.
std::vector<DeadLink> dead_links(const MergedGraph& graph, const std::map<NodeId, Route>& pages,
                                 const std::unordered_set<std::string>& server_paths, const EdgeFacts& facts,
                                 const answers::Locator& locator) {
  std::vector<DeadLink> dead;
  std::uint64_t served = 0;
  // Shared by all repositories, so a source and link text pair is reported once even if several
  // copies of the node carry it.
  std::set<std::pair<NodeId, std::string>> reported;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const RepoGraph& repo = graph.repos[r];
    std::unordered_set<NodeId> own;  // the repository's node ids, listed on its first navigation reference
    std::vector<std::pair<NodeId, const Route*>> catchalls;
    bool prepared = false;
    for (const vesk_code_domain::UnresolvedRef& ref : repo.unresolved) {
      if (ref.category != ec::NAVIGATES_TO) continue;
      const auto* bare = std::get_if<vesk_code_domain::call_qualifier::Bare>(&ref.qualifier);
      if (bare == nullptr) continue;
      // A separate flag is needed because both lists can be empty after preparation. A repository
      // without bare navigation references skips this work.
      if (!prepared) {
        prepared = true;
        for (const vesk_core::Node& n : repo.nodes) own.insert(n.id);
        for (const auto& [id, route] : pages) {
          // route.repo is the position in graph.repos that page_flow stored, so it compares
          // directly with r.
          if (route.repo == r && route.catchall) catchalls.emplace_back(id, &route);
        }
        // catchall_for falls back to the first entry, so this order decides which page that is.
        std::stable_sort(catchalls.begin(), catchalls.end(), [](const auto& a, const auto& b) {
          return std::tie(a.second->path, a.second->qname) < std::tie(b.second->path, b.second->qname);
        });
      }
      if (!own.contains(ref.from)) continue;
      const std::string& text = bare->name;
      if (text.starts_with("href:")) continue;
      // Query and fragment are cut for the lookup only: "/cart?x=1#top" is looked up as "/cart".
      // The report keeps the full text, so "/cart?x=1" and "/cart?x=2" from one source are two
      // dead links.
      const std::string_view target = std::string_view(text).substr(0, text.find_first_of("?#"));
      // Both sides go through the same normalisation; comparing raw text with this set would miss
      // matches.
      if (server_paths.contains(normalise_http_path(target))) {
        ++served;
        continue;
      }
      if (!reported.emplace(ref.from, text).second) continue;
      answers::Located from = locator.locate(ref.from);
      // Has to run before the next statement moves from.file away.
      auto absorbed = catchall_for(catchalls, from.file, facts);
      dead.push_back(DeadLink{std::move(from.qname), std::move(from.file), from.line, text, std::move(absorbed)});
    }
  }
  if (served != 0)
    vesk_core::diag::diag_line(fmt::format("[pages] dead refs a server route serves, dropped: {}", served));
  std::stable_sort(dead.begin(), dead.end(), [](const DeadLink& a, const DeadLink& b) {
    return std::tie(a.from_qname, a.link) < std::tie(b.from_qname, b.link);
  });
  return dead;
}

}  // namespace

void PageRecord::write(Writer& w) const {
  w.begin_object()
      .field("path", path)
      .field("route_qname", route_qname)
      .field_or_null("handler", handler)
      .field_or_null("handler_file", handler_file)
      .field_or_null("handler_line", handler_line)
      .field_or_null("redirect_to", redirect_to)
      .field("catchall", catchall)
      .field("inbound_links", inbound_links)
      .end_object();
}

void NavLinkRecord::write(Writer& w) const {
  w.begin_object()
      .field("from_qname", from_qname)
      .field_or_null("from_file", from_file)
      .field_or_null("from_line", from_line)
      .field("to_path", to_path)
      .field("confidence", confidence)
      .end_object();
}

void DeadLink::write(Writer& w) const {
  w.begin_object()
      .field("from_qname", from_qname)
      .field_or_null("from_file", from_file)
      .field_or_null("from_line", from_line)
      .field("link", link)
      .field_or_null("absorbed_by", absorbed_by)
      .end_object();
}

std::string PageFlow::marker(std::string_view surface, std::size_t repos) const {
  return fmt::format("[pages] surface={} repos={} pages={} links={} dead={} unlinked={}", surface, repos,
                     pages.size(), links.size(), dead.size(), unlinked.size());
}

void PageFlow::write(Writer& w) const {
  w.begin_object().key("pages").begin_array();
  for (const PageRecord& p : pages) p.write(w);
  w.end_array().key("links").begin_array();
  for (const NavLinkRecord& l : links) l.write(w);
  w.end_array().key("dead").begin_array();
  for (const DeadLink& d : dead) d.write(w);
  w.end_array().list("unlinked", unlinked).end_object();
}

bool is_root_catchall(std::string_view path) {
  std::string_view segment;
  std::size_t count = 0;
  const std::string_view trimmed = vesk_code_domain::unicode_ws::trim(path);
  for (std::size_t at = 0; at <= trimmed.size();) {
    const std::size_t slash = std::min(trimmed.find('/', at), trimmed.size());
    // Empty segments do not count, so extra slashes at either end change nothing.
    if (slash > at) {
      segment = trimmed.substr(at, slash - at);
      if (++count > 1) return false;
    }
    at = slash + 1;
  }
  if (count != 1) return false;
  const std::string_view s = segment;
  if (s == "*" || s == "**") return true;
  // Five bytes open the form and two close it, so 8 demands at least one byte of name. The 6 and 3
  // below do the same for their forms.
  if (s.size() >= 8 && s.starts_with("[[...") && s.ends_with("]]")) return true;
  if (s.size() >= 6 && s.starts_with("[...") && s.ends_with("]")) return true;
  return s.size() >= 3 && s.starts_with(':') && (s.ends_with('*') || s.ends_with('+'));
}

// Gathers pages and server paths first, then the edges, because edge_facts keeps only edges that
// touch a known page. Dead links come last, since they need the pages, the server paths and the
// redirects.
PageFlow page_flow(const MergedGraph& graph) {
  // 1. Pages (navigation routes) and the paths of the server routes.
  std::map<NodeId, Route> pages;
  // Paths of routes that are not pages. A navigation reference to one of them is served, not dead.
  std::unordered_set<std::string> server_paths;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const RepoGraph& repo = graph.repos[r];
    for (const vesk_core::Node& node : repo.nodes) {
      const auto k = repo.nav.kinds.find(node.id);
      if (k == repo.nav.kinds.end() || k->second != nk::ROUTE) continue;
      const auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      const auto path = vesk_graph::nav::nav_route_path(q->second);
      if (!path) continue;
      if (vesk_graph::nav::is_nav_route(node.cells)) {
        // A node present in several repositories stays with the first one, and r records which
        // that was.
        pages.try_emplace(node.id, Route{q->second, std::string(*path), r, is_root_catchall(*path)});
      } else {
        server_paths.insert(normalise_http_path(*path));
      }
    }
  }

  // 2, 3. Edges, read through one locator.
  const answers::Locator locator(graph);
  EdgeFacts facts = edge_facts(graph, pages, locator);

  // 4. Links.
  std::stable_sort(facts.links.begin(), facts.links.end(), [](const KeyedLink& a, const KeyedLink& b) {
    // The target's qualified name is the last key, so links to two pages with the same path still
    // have a fixed order.
    return std::tie(a.record.from_qname, a.record.to_path, a.target_qname) <
           std::tie(b.record.from_qname, b.record.to_path, b.target_qname);
  });
  PageFlow flow;
  // Moves the records out after sorting. facts.links is hollow from here on, while the redirects
  // that dead_links reads are untouched.
  for (KeyedLink& l : facts.links) flow.links.push_back(std::move(l.record));

  // 5. Page records, and 7. the pages nothing links to.
  for (const auto& [id, route] : pages) {
    PageRecord rec{route.path, route.qname, std::nullopt, std::nullopt, std::nullopt, std::nullopt, route.catchall, 0};
    if (const auto h = facts.handlers.find(id); h != facts.handlers.end()) {
      std::optional<answers::Located> best;
      for (NodeId target : h->second) {
        answers::Located at = locator.locate(target);
        // Of several handlers, the one with the smallest qualified name is shown, independent of
        // edge order.
        if (!best || at.qname < best->qname) best = std::move(at);
      }
      // `best` is set here, because edge_facts creates a handler list only by adding a target to
      // it.
      rec.handler = best->qname;
      rec.handler_file = best->file;
      rec.handler_line = best->line;
    }
    const auto redirects = facts.redirects.find(id);
    rec.redirect_to = smallest(redirects == facts.redirects.end() ? nullptr : &redirects->second);
    if (const auto in = facts.inbound.find(id); in != facts.inbound.end()) rec.inbound_links = in->second;
    // Stripping slashes at both ends turns "/" into an empty text, which marks the root page.
    std::string_view bare = route.path;
    while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    // The root page and catch-all pages are exempt, as they are reached without a link naming
    // them.
    if (!route.catchall && !bare.empty() && rec.inbound_links == 0) {
      const auto owner = owner_of(route.qname);
      // The owner tells apart equal paths from different projects: "/cart" owned by "web" reads
      // "/cart @web".
      flow.unlinked.push_back(owner ? fmt::format("{} @{}", route.path, *owner) : route.path);
    }
    flow.pages.push_back(std::move(rec));
  }
  std::stable_sort(flow.pages.begin(), flow.pages.end(), [](const PageRecord& a, const PageRecord& b) {
    return std::tie(a.path, a.route_qname) < std::tie(b.path, b.route_qname);
  });
  std::sort(flow.unlinked.begin(), flow.unlinked.end());

  // 6. Dead links.
  flow.dead = dead_links(graph, pages, server_paths, facts, locator);
  return flow;
}

}  // namespace vesk_engine::pages
