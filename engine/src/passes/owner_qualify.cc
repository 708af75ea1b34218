// Owner qualification of routes, client endpoints, pages and channel nodes.
#include "passes/owner_qualify.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "passes/rekey.h"
#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/cross/host.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::FileParse;

// Gives nodes whose file lies in a project directory a qualified name ending in " @" and that
// directory's tag, with an id made from the new name, so that equal names in two projects no
// longer share one id. OwnerIndex maps a path to its project. qualify_repo plans the moves of all
// parses with plan_parse, then re-keys the nodes, and last repoints references held by other
// parses. qualify_declaration_copies does the like for gRPC services, but only for those held by
// several owners. Names that already hold " @" are passed over, and OwnerStats carries the counts
// to the diagnostics.
struct KindRow {
  MoveKind kind;
  std::string_view prefix;  // the qualified name's required prefix
};

// A kind without a row does not move in plan_parse; GRPC_SERVICE is one, handled by
// qualify_declaration_copies. Rows with {} as prefix take names of any form. Pages have no row of
// their own: they come in as ROUTE and are told apart by name later.
std::optional<KindRow> kind_row(vesk_core::NodeKindId kind) {
  if (kind == nk::ROUTE) return KindRow{MoveKind::Route, {}};
  if (kind == nk::ENDPOINT) return KindRow{MoveKind::Endpoint, {}};
  if (kind == nk::QUEUE_PRODUCER || kind == nk::QUEUE_CONSUMER) return KindRow{MoveKind::Queue, {}};
  if (kind == nk::WS_CLIENT || kind == nk::WS_HANDLER) return KindRow{MoveKind::Ws, {}};
  if (kind == nk::GRAPHQL_RESOLVER || kind == nk::GRAPHQL_OPERATION) return KindRow{MoveKind::Graphql, {}};
  if (kind == nk::GRPC_CLIENT || kind == nk::GRPC_SERVER) return KindRow{MoveKind::Grpc, {}};
  if (kind == nk::RPC_PROCEDURE) return KindRow{MoveKind::Rpc, "rpc:"};
  if (kind == nk::RPC_CALL) return KindRow{MoveKind::Rpc, "rpc_call:"};
  if (kind == nk::EVENT_EMITTER) return KindRow{MoveKind::Event, "event_emit:"};
  if (kind == nk::EVENT_HANDLER) return KindRow{MoveKind::Event, "event_handle:"};
  return std::nullopt;
}

// The "file" of the first cell of the given type that has one.
std::optional<std::string> file_of_cells(const vesk_core::Node& node, std::initializer_list<vesk_core::CellTypeId> types) {
  // Cells are tried in the node's order, not in the order of types, and a matching cell without a
  // file does not end the search.
  for (const vesk_core::Cell& c : node.cells) {
    if (std::find(types.begin(), types.end(), c.kind) == types.end()) continue;
    if (auto f = services::json_file(c.payload)) return f;
  }
  return std::nullopt;
}

// A POSITION cell with a file wins wherever it stands among the cells, which is why there are two
// passes and not one list of three types.
std::optional<std::string> node_file(const vesk_core::Node& node) {
  if (auto f = file_of_cells(node, {ct::POSITION})) return f;
  return file_of_cells(node, {ct::ROUTE_METHOD, ct::ENDPOINT_HIT});
}

// The facts saying where a route is declared (a router of a module, a URL
// pattern of a module) go with the route, whose mounts the graph build reads
// through them; the rest of its facts stay where the parse put them.
void move_declaration_facts(vesk_code_domain::CodeNav& nav, NodeId old_id, NodeId new_id) {
  namespace nf = vesk_code_domain::nav_fact;
  const auto at = nav.facts.find(old_id);
  if (at == nav.facts.end()) return;
  auto declares = [](const vesk_code_domain::NavFact& f) {
    return std::holds_alternative<nf::RouterRoute>(f) || std::holds_alternative<nf::UrlPattern>(f);
  };
  std::vector<vesk_code_domain::NavFact> moved;
  for (const auto& f : at->second)
    if (declares(f)) moved.push_back(f);
  if (moved.empty()) return;
  std::erase_if(at->second, declares);
  // An entry left without facts is removed. This comes before facts[new_id], which may insert, so
  // the iterator is no longer needed when the map grows.
  if (at->second.empty()) nav.facts.erase(at);
  auto& into = nav.facts[new_id];
  // A fact already held under the new id is not added a second time.
  for (auto& f : moved)
    if (std::find(into.begin(), into.end(), f) == into.end()) into.push_back(std::move(f));
}

}  // namespace

// Queue, Ws, Graphql and Grpc fall to the default. qualify_repo uses the Family value as an index
// and reads slot 0 as http, 1 as channel and 2 as rpc and event, so the enum must keep that order.
Family family_of(MoveKind kind) {
  switch (kind) {
    case MoveKind::Route:
    case MoveKind::Page:
    case MoveKind::Endpoint: return Family::Http;
    case MoveKind::Rpc:
    case MoveKind::Event: return Family::RpcEvent;
    default: return Family::Channel;
  }
}

OwnerIndex OwnerIndex::from_roots(std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::pair<std::string, std::string>> projects;
  projects.reserve(roots.size());
  for (const auto& r : roots) projects.emplace_back(r.dir.empty() ? std::string(".") : r.dir, r.ecosystem);
  const services::PlatformHosts hosts = services::platform_host_owners(projects);
  OwnerIndex idx;
  for (const auto& r : roots) {
    // The repository root is no owner, so files outside the other projects keep their plain names.
    // Directories that platform_host_owners returns are left out too; their files go to the
    // nearest listed project above, if there is one.
    if (r.dir.empty() || r.dir == "." || hosts.contains(r.dir)) continue;
    idx.dirs.push_back(r.dir);
  }
  // unique drops only neighbours, so the sort must come first. Roots of two ecosystems may name
  // the same directory.
  std::sort(idx.dirs.begin(), idx.dirs.end());
  idx.dirs.erase(std::unique(idx.dirs.begin(), idx.dirs.end()), idx.dirs.end());
  return idx;
}

std::optional<std::string_view> OwnerIndex::owner_of(std::string_view path) const {
  std::optional<std::string_view> best;
  for (const std::string& d : dirs) {
    const bool match = vesk_core::path_at_or_below(path, d);
    // The longest directory wins: with apps/shop and apps/shop/api both listed,
    // apps/shop/api/main.go belongs to the second. The result is a view into dirs, so the index
    // must outlive it.
    if (match && (!best || d.size() > best->size())) best = d;
  }
  return best;
}

// Takes the first MODULE node that has a file; a module node without one is passed over.
std::optional<std::string> module_file(const FileParse& parse) {
  if (parse.nodes.empty() || parse.nav.kinds.empty()) return std::nullopt;
  for (const vesk_core::Node& n : parse.nodes) {
    const auto k = parse.nav.kinds.find(n.id);
    if (k == parse.nav.kinds.end() || k->second != nk::MODULE) continue;
    if (auto f = node_file(n)) return f;
  }
  return std::nullopt;
}

// Uses the graph resolver's own spelling function, so a tag written here agrees with what that
// function gives there for the same directory.
std::string owner_suffix(std::string_view dir) { return vesk_graph::resolvers::host::owner_spelling(dir); }

// Leaves the parse as it is and only plans. The census collects ids, not counts, so a node met in
// several parses is counted once.
std::vector<Move> plan_parse(const FileParse& parse, const OwnerIndex& index, vesk_core::RepoId repo, Census& census) {
  std::vector<Move> moves;
  std::unordered_set<NodeId> visited;
  // The outer optional says whether module_file has been asked, the inner one what it answered, so
  // a parse without a module file is not searched again for each node.
  std::optional<std::optional<std::string>> parse_file;  // computed at most once
  for (const vesk_core::Node& node : parse.nodes) {
    // The row is told by the id's kind alone, so a node of no row is passed
    // over before the set is asked: only the few nodes a move may take are
    // remembered (a set entry per node of every file was most of this walk).
    const auto k = parse.nav.kinds.find(node.id);
    if (k == parse.nav.kinds.end()) continue;
    const auto row = kind_row(k->second);
    if (!row) continue;
    if (!visited.insert(node.id).second) continue;
    const Family family = family_of(row->kind);
    // Recorded before the tests below, so http_seen also covers nodes that do not move.
    if (family == Family::Http) census.http_seen.insert(node.id);
    const auto q = parse.nav.qnames.find(node.id);
    if (q == parse.nav.qnames.end()) continue;
    const std::string& qname = q->second;
    // A name without its kind's prefix, such as an RPC_CALL not starting with rpc_call:, stays as
    // it is and is counted as declared.
    if (!qname.starts_with(row->prefix)) {
      census.declared.insert(node.id);
      continue;
    }
    if (qname.find(" @") != std::string::npos) continue;  // already qualified
    std::optional<std::string> file = node_file(node);
    if (!file) {
      if (!parse_file) parse_file = module_file(parse);
      file = *parse_file;
    }
    // Neither the node's own cells nor the module gave a file, so no owner can be looked up; the
    // id is noted under its family and the node keeps its name.
    if (!file) {
      (family == Family::Http      ? census.http_unplaced
       : family == Family::Channel ? census.channel_unplaced
                                   : census.rpc_event_unplaced)
          .insert(node.id);
      continue;
    }
    const auto owner = index.owner_of(*file);
    // A known file outside the indexed projects is not counted as unplaced; its nodes simply keep
    // their names.
    if (!owner) continue;
    Move m;
    // With apps/shop as owner and as its tag, GET /users becomes "GET /users @apps/shop".
    m.new_qname = fmt::format("{} @{}", qname, owner_suffix(*owner));
    m.owner = *owner;
    m.old_id = node.id;
    // A page is a ROUTE node whose name starts with page:. Only the move's kind differs; the new
    // id is still made with the node's own kind.
    m.kind = row->kind == MoveKind::Route && qname.starts_with("page:") ? MoveKind::Page : row->kind;
    m.new_id = NodeId::from_parts("code", repo, k->second, m.new_qname);
    moves.push_back(std::move(m));
  }
  return moves;
}

OwnerStats qualify_repo(std::span<FileParse* const> parses, const OwnerIndex& index, vesk_core::RepoId repo) {
  OwnerStats s;
  if (index.empty()) return s;

  Census census;
  std::vector<std::vector<Move>> planned;
  planned.reserve(parses.size());
  // Planning is finished for all parses before the first one is changed, and the tables below are
  // built from the whole plan.
  for (const FileParse* p : parses) planned.push_back(plan_parse(*p, index, repo, census));

  std::unordered_map<NodeId, Family> moved_family;
  // Two projects that both declare GET /users give its old id two new ones, and a reference from a
  // third file could then mean either.
  std::unordered_map<NodeId, std::set<NodeId>> new_ids_of;
  for (const auto& moves : planned)
    for (const Move& m : moves) {
      moved_family.emplace(m.old_id, family_of(m.kind));
      new_ids_of[m.old_id].insert(m.new_id);
    }

  // The enum value is the index: nine kinds are in use, so a new MoveKind needs a larger array.
  // Sets of new ids count a node once even when several parses move it.
  std::array<std::unordered_set<NodeId>, 9> by_kind;
  std::array<std::set<std::string_view>, 3> owners;
  for (std::size_t i = 0; i < parses.size(); ++i)
    for (const Move& m : planned[i]) {
      rekey::rekey_node(*parses[i], m.old_id, m.new_id, m.new_qname);
      // Pages do not take this step, as plan_parse has given them MoveKind::Page.
      if (m.kind == MoveKind::Route) move_declaration_facts(parses[i]->nav, m.old_id, m.new_id);
      by_kind[static_cast<std::size_t>(m.kind)].insert(m.new_id);
      owners[static_cast<std::size_t>(family_of(m.kind))].insert(m.owner);
    }

  // References from other files follow a node whose old id moved to one new
  // id and is held by no file any more; the rest stay, and are counted.
  std::array<std::uint64_t, 3> foreign{};
  if (!moved_family.empty()) {
    // A copy whose file has no owner still holds the old id after the re-keying. A reference to
    // that id may mean this copy, so it is not redirected.
    std::unordered_set<NodeId> still_held;
    for (const FileParse* p : parses)
      for (const vesk_core::Node& n : p->nodes)
        if (moved_family.contains(n.id)) still_held.insert(n.id);
    std::unordered_map<NodeId, NodeId> follow;
    for (const auto& [old_id, news] : new_ids_of)
      if (news.size() == 1 && !still_held.contains(old_id)) follow.emplace(old_id, *news.begin());

    for (FileParse* p : parses) {
      // Built after the re-keying, so the parse's new ids are in it. A reference to a node of the
      // same parse is settled and must not be sent elsewhere.
      std::unordered_set<NodeId> local;
      for (const vesk_core::Node& n : p->nodes) local.insert(n.id);
      // Changes the id in place. Ids that did not move pass untouched, and the ambiguous ones are
      // counted per reference, so one edge can add two.
      auto visit = [&](NodeId& id) {
        if (local.contains(id)) return;
        const auto fam = moved_family.find(id);
        if (fam == moved_family.end()) return;
        if (const auto f = follow.find(id); f != follow.end()) {
          id = f->second;
          return;
        }
        ++foreign[static_cast<std::size_t>(fam->second)];
      };
      for (vesk_core::Edge& e : p->edges) {
        visit(e.from);
        visit(e.to);
      }
      for (auto& r : p->unresolved) visit(r.from);
      for (auto& c : p->calls) visit(c.from);
    }
  }

  auto count = [&](MoveKind k) { return static_cast<std::uint64_t>(by_kind[static_cast<std::size_t>(k)].size()); };
  s.routes = count(MoveKind::Route);
  s.endpoints = count(MoveKind::Endpoint);
  s.pages = count(MoveKind::Page);
  s.http_owners = owners[0].size();
  s.http_unplaced = census.http_unplaced.size();
  s.http_foreign = foreign[0];
  s.http_seen = census.http_seen.size();
  s.queue = count(MoveKind::Queue);
  s.ws = count(MoveKind::Ws);
  s.graphql = count(MoveKind::Graphql);
  s.grpc = count(MoveKind::Grpc);
  s.channel_owners = owners[1].size();
  s.channel_unplaced = census.channel_unplaced.size();
  s.channel_foreign = foreign[1];
  s.rpc = count(MoveKind::Rpc);
  s.event = count(MoveKind::Event);
  s.declared = census.declared.size();
  s.rpc_event_owners = owners[2].size();
  s.rpc_event_unplaced = census.rpc_event_unplaced.size();
  s.rpc_event_foreign = foreign[2];
  return s;
}

// A service held by one owner keeps its plain name, so all parses must be read before the first
// move can be decided.
std::uint64_t qualify_declaration_copies(std::span<FileParse* const> parses, const OwnerIndex& index,
                                         vesk_core::RepoId repo) {
  if (index.empty()) return 0;
  // 1. Every declaration, by its id: the parse holding it and its owner.
  struct Held {
    FileParse* parse;
    NodeId id;
    std::optional<std::string_view> owner;
  };
  std::vector<Held> held;
  std::unordered_map<NodeId, std::set<std::optional<std::string_view>>> owners;
  for (FileParse* p : parses) {
    std::optional<std::optional<std::string>> file;  // the parse's file, read once
    for (const vesk_core::Node& node : p->nodes) {
      const auto k = p->nav.kinds.find(node.id);
      if (k == p->nav.kinds.end() || k->second != nk::GRPC_SERVICE) continue;
      if (!file) file = node_file(node);
      if (!*file) continue;
      const auto owner = index.owner_of(**file);
      // No owner counts as an owner of its own: a service held in apps/shop and in a directory
      // outside the projects has two, so the apps/shop copy moves while the other keeps the plain
      // name.
      owners[node.id].insert(owner);
      held.push_back({p, node.id, owner});
    }
  }
  // 2. The copies in projects of a declaration held by two or more owners
  // move, their rpcs with them.
  std::uint64_t moved = 0;
  for (const Held& h : held) {
    // The lookup with at finds an entry for each held item, because both tables were filled
    // together above.
    if (!h.owner || owners.at(h.id).size() < 2) continue;
    auto& nav = h.parse->nav;
    const auto q = nav.qnames.find(h.id);
    if (q == nav.qnames.end() || q->second.find(" @") != std::string::npos) continue;
    const std::string suffix = fmt::format(" @{}", owner_suffix(*h.owner));
    // The rpcs are listed before the first is renamed, so the walk over children has ended when
    // rekey_node starts to work on the same nav. Only METHOD children with a qualified name are
    // taken.
    std::vector<std::pair<NodeId, std::string>> rpcs;
    if (auto c = nav.children.find(h.id); c != nav.children.end())
      for (NodeId child : c->second)
        if (auto k = nav.kinds.find(child); k != nav.kinds.end() && k->second == nk::METHOD)
          if (auto mq = nav.qnames.find(child); mq != nav.qnames.end()) rpcs.emplace_back(child, mq->second);
    for (const auto& [id, mq] : rpcs) {
      const std::string name = mq + suffix;
      rekey::rekey_node(*h.parse, id, NodeId::from_parts("code", repo, nk::METHOD, name), name);
    }
    const std::string name = q->second + suffix;
    rekey::rekey_node(*h.parse, h.id, NodeId::from_parts("code", repo, nk::GRPC_SERVICE, name), name);
    // Counts services; the rpcs moved with them are not included.
    ++moved;
  }
  return moved;
}

std::vector<std::string> OwnerStats::lines(std::string_view label) const {
  std::vector<std::string> out;
  // Seen nodes are enough for this line, so a repository where no route moved still shows its
  // zeros. The other two lines need a move or a counted exception.
  if (http_seen != 0)
    out.push_back(fmt::format("[http-owner] qualified routes={} endpoints={} pages={} over {} owners (unplaced={} "
                              "foreign={}) repo={}",
                              routes, endpoints, pages, http_owners, http_unplaced, http_foreign, label));
  if (queue + ws + graphql + grpc + channel_unplaced + channel_foreign != 0)
    out.push_back(fmt::format("[channel-owner] qualified queue={} ws={} graphql={} grpc={} over {} owners "
                              "(unplaced={} foreign={}) repo={}",
                              queue, ws, graphql, grpc, channel_owners, channel_unplaced, channel_foreign, label));
  // The owner count is not part of the test, because an owner is recorded only together with a
  // move.
  if (rpc + event + declared + rpc_event_unplaced + rpc_event_foreign != 0)
    out.push_back(fmt::format("[channel-owner] qualified rpc={} event={} over {} owners (declared={} unplaced={} "
                              "foreign={}) repo={}",
                              rpc, event, rpc_event_owners, declared, rpc_event_unplaced, rpc_event_foreign, label));
  return out;
}

void OwnerStats::report(std::string_view label) const {
  for (const std::string& l : lines(label)) vesk_core::diag::diag_line(l);
}

}  // namespace vesk_engine::passes
