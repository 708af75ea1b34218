#pragma once
// Small pieces several outside-fact steps share.
#include <optional>
#include <string_view>
#include <variant>

#include "vesk/core/ids.h"
#include "vesk/graph/query/cells.h"

namespace vesk_engine::outside::common {

// The node's first cell of the type, or null.
inline vesk_core::Cell* first_cell(vesk_core::Node& n, vesk_core::CellTypeId type) {
  for (auto& c : n.cells)
    if (c.kind == type) return &c;
  return nullptr;
}

// Replaces the payload of the node's first cell of the type, or appends a cell.
inline void put_cell(vesk_core::Node& n, vesk_core::CellTypeId type, vesk_core::CellPayload payload) {
  if (vesk_core::Cell* c = first_cell(n, type)) c->payload = std::move(payload);
  else n.cells.push_back({type, std::move(payload)});
}

// `b` is a proper tail of `a` that starts right after a "/".
inline bool tail_at_slash(std::string_view a, std::string_view b) {
  return a.size() > b.size() && a.ends_with(b) && a[a.size() - b.size() - 1] == '/';
}

// The node a name lookup designates: the only candidate, or the smallest of several.
inline std::optional<vesk_core::NodeId> first_candidate(const vesk_graph::cells::CellTarget& t) {
  namespace tg = vesk_graph::cells::target;
  if (const auto* b = std::get_if<tg::Bound>(&t)) return b->node;
  if (const auto* a = std::get_if<tg::Ambiguous>(&t)) return a->node;
  return std::nullopt;
}

}  // namespace vesk_engine::outside::common
