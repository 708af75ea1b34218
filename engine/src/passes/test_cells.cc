#include "passes/test_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

struct TestInfo {
  std::string qname;
  vesk_core::NodeKindId kind;
};

using Position = std::pair<std::size_t, std::size_t>;  // (repository index, node index)

}  // namespace

std::string TestCellStats::line() const {
  if (edges == 0) return {};
  return fmt::format("[test-cells] nodes={} tests={} edges={} (fn={} module={}) dangling={}", nodes, tests, edges, fn,
                     module, dangling);
}

void TestCellStats::report() const {
  const std::string l = line();
  if (!l.empty()) vesk_core::diag::diag_line(l);
}

TestCellStats fill_test_cells(vesk_graph::types::MergedGraph& graph) {
  TestCellStats stats;
  std::map<NodeId, std::set<NodeId>> tests_by_target;
  for (const auto& e : graph.all_edges())
    if (e.category == vesk_core::edge_category::TESTS && e.from != e.to) tests_by_target[e.to].insert(e.from);
  std::set<NodeId> test_ids;
  for (const auto& [target, tests] : tests_by_target) {
    stats.edges += tests.size();
    test_ids.insert(tests.begin(), tests.end());
  }

  std::map<NodeId, Position> where;
  std::unordered_map<NodeId, TestInfo> info;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto& repo = graph.repos[r];
    for (std::size_t i = 0; i < repo.nodes.size(); ++i) {
      const NodeId id = repo.nodes[i].id;
      if (tests_by_target.contains(id)) where.try_emplace(id, Position{r, i});
      if (!test_ids.contains(id)) continue;
      auto q = repo.nav.qnames.find(id);
      auto k = repo.nav.kinds.find(id);
      if (q != repo.nav.qnames.end() && k != repo.nav.kinds.end()) info[id] = TestInfo{q->second, k->second};
    }
  }

  for (const auto& [target, tests] : tests_by_target) {
    for (NodeId t : tests) {
      auto it = info.find(t);
      if (it == info.end()) continue;
      if (it->second.kind == nk::FUNCTION || it->second.kind == nk::METHOD) ++stats.fn;
      if (it->second.kind == nk::MODULE) ++stats.module;
    }
  }
  for (NodeId t : test_ids)
    if (!info.contains(t)) ++stats.dangling;
  stats.dangling += tests_by_target.size() - where.size();

  std::map<Position, std::string> payloads;
  std::set<NodeId> named;
  for (const auto& [target, tests] : tests_by_target) {
    auto loc = where.find(target);
    if (loc == where.end()) continue;
    std::vector<std::tuple<std::string_view, std::string_view, NodeId>> entries;
    for (NodeId t : tests) {
      auto it = info.find(t);
      if (it != info.end()) entries.emplace_back(it->second.qname, vesk_code_domain::node_kind::name(it->second.kind), t);
    }
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end());
    std::string out = "{\"tests\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      named.insert(std::get<2>(entries[i]));
      if (i >= kTestCellEntries) continue;
      if (i != 0) out += ',';
      out += "{\"test\":";
      vesk_core::json::quote_into(out, std::get<0>(entries[i]));
      out += ",\"kind\":";
      vesk_core::json::quote_into(out, std::get<1>(entries[i]));
      out += '}';
    }
    out += fmt::format("],\"total\":{}}}", entries.size());
    payloads.emplace(loc->second, std::move(out));
  }
  stats.nodes = payloads.size();
  stats.tests = named.size();

  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    auto& repo = graph.repos[r];
    for (std::size_t i = 0; i < repo.nodes.size(); ++i) {
      auto& cells = repo.nodes[i].cells;
      auto p = payloads.find(Position{r, i});
      const bool has_test = std::any_of(cells.begin(), cells.end(),
                                        [](const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::TEST; });
      if (p == payloads.end() && !has_test) continue;
      std::vector<vesk_core::Cell> kept;
      kept.reserve(cells.size() + 1);
      bool placed = false;
      for (auto& c : cells) {
        if (c.kind != vesk_core::cell_type::TEST) {
          kept.push_back(std::move(c));
        } else if (p != payloads.end() && !placed) {
          kept.push_back({vesk_core::cell_type::TEST, vesk_core::CellPayload::json(p->second)});
          placed = true;
        }
      }
      if (p != payloads.end() && !placed)
        kept.push_back({vesk_core::cell_type::TEST, vesk_core::CellPayload::json(p->second)});
      cells = std::move(kept);
    }
  }
  return stats;
}

void fill_test_cells_reported(vesk_graph::types::MergedGraph& graph) { fill_test_cells(graph).report(); }

}  // namespace vesk_engine::passes
