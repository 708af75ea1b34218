// Three checks of a finished split plan against what the graph already says:
// which existing services a part matches, cuts apart or straddles; which data
// stores two parts would both write; which parts would call each other in a
// circle, with one edge per direction as witness.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/algo/cycles.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/check_rows.h"
#include "vesk/engine/governance/splits_plan.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::splits {

namespace {

namespace ec = vesk_core::edge_category;

// The node's kind in the first repository whose kind table holds it.
std::optional<vesk_core::NodeKindId> kind_in(const MergedGraph& graph, NodeId id) {
  for (const auto& repo : graph.repos) {
    if (const auto k = repo.nav.kinds.find(id); k != repo.nav.kinds.end()) return k->second;
  }
  return std::nullopt;
}

// An empty result means the mode is not known: the cell is missing, holds bytes, or has a text
// other than the three accepted ones. shared_writes turns that into Access::unknown. The returned
// view points into the edge's own cell, so it must not outlive the edge.
std::string_view access_mode(const vesk_core::Edge& e) {
  const vesk_core::Cell* cell = e.cell(vesk_core::cell_type::ACCESS_MODE);
  if (cell == nullptr || cell->payload.kind == vesk_core::PayloadKind::Bytes) return {};
  const std::string& text = cell->payload.data;
  if (text == "read" || text == "write" || text == "read_write") return text;
  return {};
}

// The order of the tests ranks a known write above an unknown access, and an unknown access above
// a read. A part with one read and one unknown access is therefore "unknown" and counts as a
// possible writer in shared_writes.
std::string_view mode_label(const Access& a) {
  if (a.read && a.write) return "read_write";
  if (a.write) return "write";
  if (a.unknown) return "unknown";
  return "read";
}

}  // namespace

// Works in two passes, because a part's verdict depends on the other parts: the first counts how
// many parts list each service, the second judges each part against those counts.
std::vector<ArchDiff> arch_diff(std::span<const SplitPart> parts) {
  std::map<std::string_view, std::uint64_t> listed_by;
  for (const SplitPart& p : parts) {
    for (const auto& [service, _] : p.services) ++listed_by[service];
  }
  std::vector<ArchDiff> out;
  out.reserve(parts.size());
  for (const SplitPart& p : parts) {
    ArchDiff row;
    row.part = p.id;
    for (const auto& [service, _] : p.services) row.services.push_back(service);
    if (row.services.empty()) {
      row.verdict = "unplaced";
    } else if (row.services.size() == 1) {
      // With "api" listed by parts 0 and 1, a part holding only "api" gets "splits_service"; were
      // it the single part listing it, "aligned". A part with two or more services gets
      // "spans_services" even if one of them is also cut.
      row.verdict = listed_by[row.services.front()] >= 2 ? "splits_service" : "aligned";
    } else {
      row.verdict = "spans_services";
    }
    out.push_back(std::move(row));
  }
  return out;
}

// The values in members index both candidates and part_of, so all three must come from the same
// numbering. Accesses are first gathered per data store and part, then stores with fewer than two
// possibly writing parts are dropped.
std::vector<SharedWrite> shared_writes(const MergedGraph& graph, std::span<const Candidate> candidates,
                                       const std::unordered_map<NodeId, std::uint32_t>& members,
                                       std::span<const std::uint32_t> part_of, const answers::Locator& locator) {
  struct Entity {
    std::map<std::uint32_t, Access> parts;
    // The set removes repeated accesses by one candidate and fixes the order of the listed
    // writers. The candidate index keeps two candidates with the same qname apart.
    std::set<std::tuple<std::uint32_t, std::string_view, std::uint32_t>> writers;  // part, qname, candidate
  };
  std::unordered_map<NodeId, std::optional<vesk_core::NodeKindId>> kinds;  // looked up once per to node
  std::map<NodeId, Entity> entities;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::ACCESSES_DATA) continue;
    const auto from = members.find(e.from);
    // Only the from node has to be a member. The store itself is not looked up there, since
    // weighted removes data stores from the candidates.
    if (from == members.end()) continue;
    auto kind = kinds.find(e.to);
    // A missing kind is cached too, as an empty optional, so a node that no repository knows is
    // searched for just once.
    if (kind == kinds.end()) kind = kinds.emplace(e.to, kind_in(graph, e.to)).first;
    if (!kind->second || !is_data_store_kind(*kind->second)) continue;

    const std::uint32_t c = from->second;
    const std::uint32_t part = part_of[c];
    Entity& entity = entities[e.to];
    Access& access = entity.parts[part];
    const std::string_view mode = access_mode(e);
    if (mode == "read" || mode == "read_write") access.read = true;
    if (mode == "write" || mode == "read_write") access.write = true;
    if (mode.empty()) access.unknown = true;
    // An unknown mode adds a writer as well, so writers_total can include candidates that may only
    // read.
    if (mode != "read") entity.writers.emplace(part, candidates[c].qname, c);
  }

  std::vector<std::pair<std::string, SharedWrite>> rows;  // entity qname, row
  for (const auto& [id, entity] : entities) {
    SharedWrite row;
    std::size_t writing_parts = 0;
    bool unknown = false;
    for (const auto& [part, access] : entity.parts) {
      const std::string_view label = mode_label(access);
      row.parts.push_back(part);
      row.modes.emplace_back(part, std::string(label));
      // Modes "write" and "unknown" give a count of 2 and a row; "write" and "read" give 1 and no
      // row.
      writing_parts += label != "read" ? 1 : 0;
      unknown = unknown || label == "unknown";
    }
    if (writing_parts < 2) continue;
    row.entity = locator.locate(id);
    row.kind = std::string(vesk_code_domain::node_kind::name(kind_in(graph, id).value_or(vesk_core::NodeKindId{})));
    for (const auto& [part, qname, c] : entity.writers) {
      // At most five writers are listed, lowest part first, so one part with many writers can fill
      // the whole list. writers_total still counts all of them.
      if (row.writers.size() == 5) break;
      row.writers.push_back(locator.locate(candidates[c].id));
    }
    row.writers_total = entity.writers.size();
    // One part labelled "unknown" lowers the tier for the whole row, even when two other parts are
    // known to write.
    row.tier = unknown ? "heuristic" : "derived";
    // Copied out before row is moved, because the sort below needs the qname as its last key.
    std::string qname = row.entity.qname;
    rows.emplace_back(std::move(qname), std::move(row));
  }
  // The map walked entities by id, so the stable sort ends on the id.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second.parts.size() != b.second.parts.size()) return a.second.parts.size() > b.second.parts.size();
    if (a.second.writers_total != b.second.writers_total) return a.second.writers_total > b.second.writers_total;
    return a.first < b.first;
  });
  std::vector<SharedWrite> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

// Reduces the edges between members to a graph whose nodes are the parts, then reports each
// strongly connected group of two or more parts. The result does not say which edge to remove; it
// gives the edges that hold the group together.
std::vector<PartCycle> part_cycles(const MergedGraph& graph, std::span<const Candidate> candidates,
                                   const std::unordered_map<NodeId, std::uint32_t>& members,
                                   std::span<const std::uint32_t> part_of, std::uint32_t part_count,
                                   const answers::Locator& locator) {
  const auto& tables = profile::CODE_PROFILE;
  auto category = [](const vesk_core::Edge* e) { return vesk_code_domain::edge_category::name(e->category); };

  // 1-3. One representative carry edge per ordered pair of parts.
  std::map<std::pair<std::uint32_t, std::uint32_t>, WeightedEdge> pairs;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    if (!tables.carries(e.category)) continue;
    const auto f = members.find(e.from);
    if (f == members.end()) continue;
    const auto t = members.find(e.to);
    if (t == members.end() || part_of[f->second] == part_of[t->second]) continue;
    const WeightedEdge seen{f->second, t->second, tables.community_weight(e.category), &e};
    const auto [at, added] = pairs.try_emplace({part_of[f->second], part_of[t->second]}, seen);
    if (added) continue;
    const WeightedEdge& kept = at->second;
    const auto key = [&](const WeightedEdge& w) {
      return std::make_tuple(category(w.edge), candidates[w.from].qname, candidates[w.to].qname);
    };
    // The heaviest edge represents its pair of parts. On equal weight the smaller category name
    // wins, then the smaller from and to qnames, so edges that differ in these do not depend on
    // the order in which the graph yields them.
    if (seen.weight > kept.weight || (seen.weight == kept.weight && key(seen) < key(kept))) at->second = seen;
  }
  // A circle needs at least two directed pairs, such as 0 to 1 and 1 to 0.
  if (pairs.size() < 2) return {};

  // 4-5. The part graph's strongly connected groups.
  check::Sub sub;
  // Part numbers stand in as node ids here, and the cast back to a part number below relies on
  // that. These ids have nothing to do with the ids in the graph.
  for (std::uint32_t p = 0; p < part_count; ++p) sub.nodes.push_back(NodeId{p});
  for (const auto& [pair, rep] : pairs) {
    vesk_core::Edge bare;
    bare.from = NodeId{pair.first};
    bare.to = NodeId{pair.second};
    bare.category = rep.edge->category;
    sub.edge_list.push_back(std::move(bare));
  }
  const auto adjacency = vesk_activation::Adjacency::build_capped(sub, vesk_activation::CategorySet::all(),
                                                                  vesk_activation::ADJACENCY_CAP);
  std::vector<PartCycle> out;
  for (const auto& group : vesk_activation::algo::cycles::strongly_connected(adjacency)) {
    // A part alone in its group calls no other part in a circle.
    if (group.size() < 2) continue;
    PartCycle cycle;
    cycle.tier = "derived";
    for (const NodeId m : group) cycle.parts.push_back(static_cast<std::uint32_t>(m.value));
    for (const auto& [pair, rep] : pairs) {
      // binary_search needs cycle.parts in ascending order, and the parts are copied in group
      // order, so each group has to arrive sorted by id. The witness holds one edge for every
      // connected pair inside the group: 0 to 1, 1 to 2, 2 to 0 and 0 to 2 give four edges, not a
      // shortest circle.
      if (std::binary_search(cycle.parts.begin(), cycle.parts.end(), pair.first) &&
          std::binary_search(cycle.parts.begin(), cycle.parts.end(), pair.second)) {
        cycle.witness.push_back(cut_edge(candidates, part_of, locator, rep));
      }
    }
    out.push_back(std::move(cycle));
  }
  return out;
}

}  // namespace vesk_engine::splits
