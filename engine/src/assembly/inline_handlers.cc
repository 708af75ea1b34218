#include "assembly/inline_handlers.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::assembly::inline_handlers {

namespace {

namespace ec = vesk_core::edge_category;
namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

// Handlers inside handlers are made a few levels deep at most: a caller is
// looked for that many levels up.
constexpr int MAX_LEVELS = 8;

}  // namespace

std::size_t settle(FileParse& parse, std::span<const std::pair<NodeId, std::uint32_t>> declared_at) {
  // 1. The handlers, by the byte of their call's path literal; their facts go.
  std::vector<std::pair<std::uint32_t, NodeId>> handlers;
  for (auto& [id, facts] : parse.nav.facts) {
    const auto held = std::find_if(facts.begin(), facts.end(),
                                   [](const auto& f) { return std::holds_alternative<nf::RouteHandler>(f); });
    if (held == facts.end()) continue;
    handlers.emplace_back(std::get<nf::RouteHandler>(*held).at, id);
    std::erase_if(facts, [](const auto& f) { return std::holds_alternative<nf::RouteHandler>(f); });
  }
  if (handlers.empty()) return 0;
  for (const auto& [at, id] : handlers)
    if (auto facts = parse.nav.facts.find(id); facts != parse.nav.facts.end() && facts->second.empty())
      parse.nav.facts.erase(id);
  std::sort(handlers.begin(), handlers.end());

  // 2. A handler whose call declares routes handles them; any other is its caller's.
  std::unordered_map<std::uint32_t, std::vector<NodeId>> routes_at;
  for (const auto& [route, at] : declared_at) routes_at[at].push_back(route);
  std::unordered_map<NodeId, std::size_t> position;
  for (std::size_t i = 0; i < parse.nodes.size(); ++i) position.try_emplace(parse.nodes[i].id, i);
  std::unordered_set<NodeId> unclaimed;
  std::size_t linked = 0;
  for (const auto& [at, handler] : handlers) {
    const auto routes = routes_at.find(at);
    if (routes == routes_at.end()) {
      unclaimed.insert(handler);
      continue;
    }
    ++linked;
    std::optional<std::uint32_t> row;
    if (const auto p = position.find(handler); p != position.end())
      if (const auto site = vesk_code_domain::evidence::locate(parse.nodes[p->second].cells)) row = site->line;
    for (const NodeId route : routes->second) {
      auto evidence = vesk_code_domain::evidence::Evidence::make("extractor:ts_routes").with_rule("inline_handler");
      evidence.line = row;
      if (row) evidence.basis = vesk_code_domain::evidence::Basis::Site;
      parse.edges.push_back(
          vesk_core::Edge{route, handler, ec::HANDLED_BY, vesk_core::Confidence::Strong, {evidence.to_cell()}});
    }
  }
  fold(parse, unclaimed);
  return linked;
}

void fold(FileParse& parse, const std::unordered_set<NodeId>& handlers) {
  if (handlers.empty()) return;
  auto& nav = parse.nav;
  // 1. The caller each handler's uses go to: its nearest ancestor not folded.
  // A handler without one (no parent known) is left as it is.
  std::unordered_map<NodeId, NodeId> caller;
  for (const NodeId h : handlers) {
    NodeId at = h;
    for (int level = 0; level < MAX_LEVELS && handlers.contains(at); ++level) {
      const auto up = nav.parents.find(at);
      if (up == nav.parents.end()) break;
      at = up->second;
    }
    if (!handlers.contains(at)) caller.emplace(h, at);
  }
  if (caller.empty()) return;
  const auto folded = [&](NodeId id) { return caller.contains(id); };
  const auto to = [&](NodeId id) {
    const auto c = caller.find(id);
    return c == caller.end() ? id : c->second;
  };

  // 2. Nodes, the edges to them, and what they did, now their callers'.
  std::erase_if(parse.nodes, [&](const vesk_core::Node& n) { return folded(n.id); });
  std::erase_if(parse.edges, [&](const vesk_core::Edge& e) { return folded(e.to); });
  for (vesk_core::Edge& e : parse.edges) e.from = to(e.from);
  for (auto& c : parse.calls) c.from = to(c.from);
  for (auto& r : parse.unresolved) r.from = to(r.from);

  // 3. Navigation: local types and facts join the caller's, children move
  // up, and the handler's own records go.
  for (const auto& [h, c] : caller) {
    parse.properties.erase(h);
    if (auto types = nav.local_types.find(h); types != nav.local_types.end()) {
      const auto moved = std::move(types->second);
      nav.local_types.erase(h);
      for (const auto& [name, type] : moved) nav.record_local_type(c, name, type);
    }
    if (auto facts = nav.facts.find(h); facts != nav.facts.end()) {
      const auto moved = std::move(facts->second);
      nav.facts.erase(h);
      for (const auto& f : moved) nav.record_fact(c, f);
    }
    if (auto kids = nav.children.find(h); kids != nav.children.end()) {
      const auto moved = std::move(kids->second);
      nav.children.erase(h);
      for (const NodeId k : moved)
        if (!folded(k)) {
          nav.parents[k] = c;
          nav.children[c].push_back(k);
        }
    }
    if (auto up = nav.parents.find(h); up != nav.parents.end()) {
      if (auto kids = nav.children.find(up->second); kids != nav.children.end()) std::erase(kids->second, h);
      nav.parents.erase(up);
    }
    nav.names.erase(h);
    nav.qnames.erase(h);
    nav.kinds.erase(h);
  }
}

}  // namespace vesk_engine::assembly::inline_handlers
