#pragma once
// What the passes moving routes under their mounts share: the nodes holding
// the facts they read, and the cells of one declaration of a route whose
// node several declarations share (the same path in two modules), since a
// route that moves under its own module's prefix takes its declaration's
// place, not the other's.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::python {

// The nodes holding a fact of type `A` (first) and those holding one of type
// `B` (and none of `A`), each in id order.
template <class A, class B>
std::pair<std::vector<vesk_core::NodeId>, std::vector<vesk_core::NodeId>> holders_of(
    const vesk_code_domain::CodeNav& nav) {
  std::pair<std::vector<vesk_core::NodeId>, std::vector<vesk_core::NodeId>> out;
  for (const auto& [id, facts] : nav.facts)
    for (const auto& f : facts) {
      if (std::holds_alternative<A>(f)) {
        out.first.push_back(id);
        break;
      }
      if (std::holds_alternative<B>(f)) {
        out.second.push_back(id);
        break;
      }
    }
  std::sort(out.first.begin(), out.first.end());
  std::sort(out.second.begin(), out.second.end());
  return out;
}

// Each cell other than a position once, and the positions in `files`; every
// position when none lies there.
inline std::vector<vesk_core::Cell> declaration_cells(std::span<const vesk_core::Cell> cells,
                                                      const std::set<std::string>& files) {
  auto placed = [&](const vesk_core::Cell& c) {
    const auto site = vesk_code_domain::evidence::locate(std::span(&c, 1));
    return site && files.contains(site->file);
  };
  const bool any = std::any_of(cells.begin(), cells.end(), [&](const vesk_core::Cell& c) {
    return c.kind == vesk_core::cell_type::POSITION && placed(c);
  });
  std::vector<vesk_core::Cell> out;
  for (const vesk_core::Cell& c : cells) {
    if (c.kind == vesk_core::cell_type::POSITION) {
      if (!any || placed(c)) out.push_back(c);
    } else if (std::find(out.begin(), out.end(), c) == out.end()) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vesk_graph::python
