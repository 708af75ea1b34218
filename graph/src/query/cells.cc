/*
 * Resolves a qualified name to a graph node and writes a cell payload onto every indexed copy of
 * that node. An index built from the graph maps names to node ids, and ids to pairs of repo and
 * node subscripts. A write first has its cell type and payload checked, then its name resolved,
 * and only then is the graph edited in place through those subscripts. The index therefore has to
 * come from the same graph, with its nodes still in the same places.
 */
#include "vesk/graph/query/cells.h"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/code_domain/config.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::cells {
namespace {

namespace ei = vesk_code_domain::external_inputs;
namespace ct = vesk_core::cell_type;
using vesk_core::Cell;

// Kind ids count from 1, so the name at subscript 0 yields id 1. A name missing from the table
// yields nullopt.
std::optional<vesk_core::NodeKindId> node_kind_id(std::string_view name) {
  const auto& names = vesk_core::node_kind::NAMES;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return vesk_core::NodeKindId{static_cast<std::uint32_t>(i + 1)};
  return std::nullopt;
}

}  // namespace

std::string_view target_text(const CellTarget& t) {
  // The texts are picked by the variant's index, so their order must follow the order of the
  // alternatives in CellTarget.
  static constexpr std::string_view kTexts[] = {"bound", "rekeyed", "ambiguous", "orphaned", "rejected"};
  return kTexts[t.index()];
}

std::optional<NodeId> target_node(const CellTarget& t) {
  if (const auto* b = std::get_if<target::Bound>(&t)) return b->node;
  if (const auto* r = std::get_if<target::Rekeyed>(&t)) return r->node;
  return std::nullopt;
}

std::string cell_name(vesk_core::CellTypeId id) {
  // Ids are 1-based here too. An id of 0 or past the table falls back to its decimal digits, so an
  // error message can still name it.
  if (id.value >= 1 && id.value <= ct::NAMES.size()) return std::string(ct::NAMES[id.value - 1]);
  return std::to_string(id.value);
}

// With a repo given, only its nodes enter the position and name tables, while the identity index
// still covers the whole graph. That is why resolve checks what the identity index returns against
// these tables.
QnameIndex QnameIndex::build(const MergedGraph& g, std::optional<RepoId> repo) {
  QnameIndex ix;
  ix.identity_ = identity::IdentityIndex::build(g);
  for (std::size_t r = 0; r < g.repos.size(); ++r) {
    const auto& rg = g.repos[r];
    if (repo && rg.repo != *repo) continue;
    for (std::size_t n = 0; n < rg.nodes.size(); ++n) {
      const NodeId id = rg.nodes[n].id;
      // The same id can occur in several repo graphs. Each occurrence adds a position, but only
      // the first may add a name entry; otherwise one node would count as two candidates and look
      // ambiguous.
      auto [it, fresh] = ix.positions_.try_emplace(id);
      it->second.emplace_back(r, n);
      if (!fresh) continue;
      auto q = rg.nav.qnames.find(id);
      auto k = rg.nav.kinds.find(id);
      if (q != rg.nav.qnames.end() && k != rg.nav.kinds.end()) ix.by_qname_[q->second].emplace_back(id, k->second);
    }
  }
  // Ordering by id makes the node reported for an ambiguous name the lowest id, whatever order the
  // repos came in.
  for (auto& [q, list] : ix.by_qname_)
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return ix;
}

const std::vector<std::pair<std::size_t, std::size_t>>* QnameIndex::places(NodeId id) const {
  auto it = positions_.find(id);
  return it == positions_.end() ? nullptr : &it->second;
}

// A single candidate wins outright and the hint is not consulted. The hint chooses among several
// candidates or, when there are none, follows a node whose key has changed.
CellTarget QnameIndex::resolve(std::string_view qname, std::optional<std::string_view> kind,
                               std::optional<std::string_view> hint) const {
  std::optional<vesk_core::NodeKindId> kid;
  if (kind) {
    kid = node_kind_id(*kind);
    // An unknown kind is refused instead of being dropped, since without the filter the name could
    // bind to a node of another kind.
    if (!kid) return target::Rejected{fmt::format("unknown node kind {}", vesk_code_domain::vesk_config::quoted_form(*kind))};
  }
  std::vector<NodeId> cands;
  if (auto it = by_qname_.find(qname); it != by_qname_.end())
    for (const auto& [id, k] : it->second)
      if (!kid || k == *kid) cands.push_back(id);
  if (cands.size() == 1) return target::Bound{cands[0]};
  if (hint) {
    const auto rb = identity_.rebind(qname, kid, hint);
    if (const auto* b = std::get_if<identity::Bound>(&rb)) {
      // The identity index knows nodes of all repos, so its answer counts only if it also passed
      // the repo and kind filters above.
      if (std::find(cands.begin(), cands.end(), b->node) != cands.end()) return target::Bound{b->node};
    } else if (const auto* r = std::get_if<identity::Rekeyed>(&rb)) {
      if (cands.empty() && positions_.contains(r->node)) return target::Rekeyed{r->node, r->tier};
    }
  }
  if (!cands.empty()) return target::Ambiguous{cands[0]};
  return target::Orphaned{};
}

// A refused write comes back as a Rejected value, and an ambiguous or orphaned name comes back as
// it is, with the graph untouched. The error side of the result is kept for an index that no
// longer fits the graph.
std::expected<CellTarget, std::string> apply_cell_write(MergedGraph& g, const QnameIndex& ix, const ei::CellWrite& w) {
  const auto t = w.cell;
  if (t != ct::CONSTRAINT && t != ct::DECISION && t != ct::CONV && t != ct::VECTOR)
    return target::Rejected{fmt::format("cell type {} is not externally writable", cell_name(t))};
  const auto* entry = std::get_if<ei::Json>(&w.payload);
  const auto* vec = std::get_if<ei::VectorPayload>(&w.payload);
  // Both sides are booleans, so this catches a vector sent to an entry cell as well as an entry
  // sent to a VECTOR cell.
  if ((t == ct::VECTOR) != (vec != nullptr))
    return target::Rejected{fmt::format(
        "cell type {} does not take this payload (VECTOR takes a vector, the others an entry)", cell_name(t))};
  if (entry) {
    if (auto ok = ei::validate_entry(t, *entry); !ok) return target::Rejected{ok.error()};
  } else if (auto bad = ei::check_vector(vec->bytes.size(), vec->dims)) {
    return target::Rejected{*bad};
  }

  CellTarget tgt = ix.resolve(w.qname, w.kind, w.hint);
  const auto node = target_node(tgt);
  if (!node) return tgt;
  const auto* places = ix.places(*node);
  if (!places) return tgt;
  for (const auto& [r, n] : *places) {
    // The subscripts date from when the index was built, so both bounds are tested before the id
    // is read.
    if (r >= g.repos.size() || n >= g.repos[r].nodes.size() || g.repos[r].nodes[n].id != *node)
      return std::unexpected(fmt::format("stale QnameIndex: node {} is not at graph {} node {}", node->value, r, n));
    auto& cells = g.repos[r].nodes[n].cells;
    auto it = std::find_if(cells.begin(), cells.end(), [&](const Cell& c) { return c.kind == t; });
    vesk_core::CellPayload next;
    // An entry is merged with the payload already there, or with null when the node has no such
    // cell yet. A vector replaces the old bytes completely.
    if (entry) {
      auto merged = ei::merge_entry(it == cells.end() ? nullptr : &it->payload, *entry);
      if (!merged) return target::Rejected{merged.error()};
      next = std::move(*merged);
    } else {
      next = vesk_core::CellPayload::bytes(vec->bytes);
    }
    if (it != cells.end()) it->payload = std::move(next);
    else cells.push_back(Cell{t, std::move(next)});
  }
  return tgt;
}

}  // namespace vesk_graph::cells
