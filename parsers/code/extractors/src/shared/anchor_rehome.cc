// Re-homing module-level reads onto the functions that make them.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "anchor_internal.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::anchor {

using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::PayloadKind;
namespace ct = vesk_core::cell_type;

// The views returned point at string literals, not into the cell, so they stay valid after the
// edge is changed or moved. A missing cell, a Bytes payload and unknown text all give nullopt.
std::optional<std::string_view> mode_of(const Edge& edge) {
  const Cell* cell = edge.cell(ct::ACCESS_MODE);
  if (cell == nullptr || cell->payload.kind == PayloadKind::Bytes) return std::nullopt;
  const std::string& t = cell->payload.data;
  if (t == "read") return std::string_view("read");
  if (t == "write") return std::string_view("write");
  if (t == "read_write") return std::string_view("read_write");
  return std::nullopt;
}

// An absent mode gives way to the other one, equal modes stay, and two different modes become
// read_write: read with write, but also read with read_write.
std::optional<std::string> merge_modes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a) return b;
  if (!b) return a;
  if (*a == *b) return a;
  return std::string("read_write");
}

namespace {

// Overwrites the first ACCESS_MODE cell if there is one, so that repeated merging does not pile up
// cells of that kind.
void set_mode(Edge& edge, std::string mode) {
  for (auto& cell : edge.cells) {
    if (cell.kind == ct::ACCESS_MODE) {
      cell.payload = CellPayload::text(std::move(mode));
      return;
    }
  }
  edge.cells.push_back(Cell{ct::ACCESS_MODE, CellPayload::text(std::move(mode))});
}

// What the sites of one fact inside one owner come to: their merged mode and their smallest line.
struct OwnerEntry {
  std::optional<std::string> mode;
  std::uint32_t line = 0;
};

}  // namespace

void rehome_to_owner(vesk_code_domain::FileParse& parse, std::string_view path, NodeId module,
                     vesk_core::EdgeCategoryId category, std::span<const Site> sites, std::span<const NodeId> pinned,
                     std::string_view emitter) {
  if (sites.empty()) return;
  const SpanIndex owners = build_owner_index(parse.nodes, parse.nav);

  std::unordered_map<std::pair<NodeId, NodeId>, std::size_t, detail::PairHash> edge_at;
  // Keeps indices into parse.edges, which hold because nothing is added or erased until the loop
  // over the facts is done; new edges wait in fresh. For duplicate edges the first index is kept.
  for (std::size_t i = 0; i < parse.edges.size(); ++i) {
    const auto& e = parse.edges[i];
    if (e.category == category) edge_at.emplace(std::make_pair(e.from, e.to), i);
  }

  std::map<NodeId, std::vector<const Site*>> by_fact;
  for (const auto& s : sites) by_fact[s.id].push_back(&s);
  const std::set<NodeId> pinned_set(pinned.begin(), pinned.end());

  std::set<NodeId> removal;
  std::vector<Edge> fresh;
  for (const auto& [fact, fact_sites] : by_fact) {
    std::map<NodeId, OwnerEntry> fact_owners;
    bool partly_module = false;
    for (const Site* s : fact_sites) {
      auto owner = owner_of_line(owners, s->line);
      // A line outside any owner, or one whose owner is the fact itself, leaves the read with the
      // module, so the module's edge must stay even if other sites have owners.
      if (!owner || *owner == fact) {
        partly_module = true;
        continue;
      }
      auto [it, inserted] = fact_owners.try_emplace(*owner, OwnerEntry{s->mode, s->line});
      if (!inserted) {
        it->second.mode = merge_modes(it->second.mode, s->mode);
        it->second.line = std::min(it->second.line, s->line);
      }
    }
    if (edge_at.contains({module, fact}) && !fact_owners.empty() && !partly_module && !pinned_set.contains(fact))
      removal.insert(fact);
    for (auto& [owner, entry] : fact_owners) {
      // An existing edge is reused and keeps its evidence; just its mode is merged, and a site
      // without a mode leaves it as it was.
      if (auto it = edge_at.find({owner, fact}); it != edge_at.end()) {
        if (entry.mode) {
          Edge& edge = parse.edges[it->second];
          std::optional<std::string> current;
          if (auto m = mode_of(edge)) current = std::string(*m);
          set_mode(edge, *merge_modes(current, entry.mode));
        }
        continue;
      }
      Edge edge{owner, fact, category, Confidence::Medium, {}};
      if (entry.mode) edge.cells.push_back(Cell{ct::ACCESS_MODE, CellPayload::text(*entry.mode)});
      vesk_code_domain::evidence::attach(
          edge, vesk_code_domain::evidence::Evidence::make(std::string(emitter)).at(std::string(path), entry.line));
      fresh.push_back(std::move(edge));
    }
  }

  if (!removal.empty()) {
    std::erase_if(parse.edges, [&](const Edge& e) {
      return e.from == module && e.category == category && removal.contains(e.to);
    });
  }
  // No two new edges share both ends, so this order is complete and the output does not depend on
  // how the facts were visited.
  std::sort(fresh.begin(), fresh.end(), [](const Edge& a, const Edge& b) {
    if (a.from != b.from) return a.from < b.from;
    return a.to < b.to;
  });
  for (auto& e : fresh) parse.edges.push_back(std::move(e));
}

}  // namespace vesk_code_extractors::anchor
