#include "passes/test_cells.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/activation/adjacency.h"
#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

using Position = std::pair<std::size_t, std::size_t>;  // (repository index, node index)

// A test's name and kind as its node records them (viewed in the graph's
// names, which the pass does not change).
struct TestInfo {
  std::string_view qname;
  vesk_core::NodeKindId kind;
  bool known = false;
};

// What an id is to the pass: the index of its target and of its test, or NONE.
struct TestCellRole {
  static constexpr std::uint32_t NONE = ~std::uint32_t{0};
  std::uint32_t target = NONE;
  std::uint32_t test = NONE;
};

// A tested id: its run of pairs and the first node that bears it.
struct TestedTarget {
  NodeId id;
  std::size_t begin = 0, end = 0;
  Position where{};
  bool placed = false;
};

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
  // The (target, test) pairs, sorted and unique: each target's tests form a
  // run in id order. A build has a few hundred of them against tens of
  // thousands of nodes, so the node scan asks one flat index per node.
  std::vector<std::pair<NodeId, NodeId>> pairs;
  for (const auto& e : graph.all_edges())
    if (e.category == vesk_core::edge_category::TESTS && e.from != e.to) pairs.emplace_back(e.to, e.from);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  stats.edges = pairs.size();

  // One role entry per id that is a target, a test or both.
  std::vector<TestCellRole> roles;
  vesk_activation::NodeIndex role_of;
  role_of.reserve(2 * pairs.size());
  const auto role = [&](NodeId id) -> TestCellRole& {
    const auto [at, fresh] = role_of.find_or_add(id, static_cast<std::uint32_t>(roles.size()));
    if (fresh) roles.emplace_back();
    return roles[at];
  };
  std::vector<TestedTarget> targets;
  std::vector<NodeId> tests;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || pairs[i].first != pairs[i - 1].first) {
      role(pairs[i].first).target = static_cast<std::uint32_t>(targets.size());
      targets.push_back(TestedTarget{pairs[i].first, i, i});
    }
    ++targets.back().end;
    TestCellRole& t = role(pairs[i].second);
    if (t.test == TestCellRole::NONE) {
      t.test = static_cast<std::uint32_t>(tests.size());
      tests.push_back(pairs[i].second);
    }
  }

  std::vector<TestInfo> info(tests.size());
  if (!pairs.empty()) {
    for (std::size_t r = 0; r < graph.repos.size(); ++r) {
      const auto& repo = graph.repos[r];
      for (std::size_t i = 0; i < repo.nodes.size(); ++i) {
        const NodeId id = repo.nodes[i].id;
        const auto at = role_of.find(id);
        if (!at) continue;
        const TestCellRole& found = roles[*at];
        // A target is placed at its first node.
        if (found.target != TestCellRole::NONE && !targets[found.target].placed) {
          targets[found.target].placed = true;
          targets[found.target].where = Position{r, i};
        }
        if (found.test == TestCellRole::NONE) continue;
        // A test is named by the last node of its id that has both a name and a kind.
        auto q = repo.nav.qnames.find(id);
        auto k = repo.nav.kinds.find(id);
        if (q != repo.nav.qnames.end() && k != repo.nav.kinds.end())
          info[found.test] = TestInfo{q->second, k->second, true};
      }
    }
  }
  const auto info_of = [&](NodeId test) -> const TestInfo& { return info[roles[*role_of.find(test)].test]; };

  for (const auto& [target, test] : pairs) {
    const TestInfo& t = info_of(test);
    if (!t.known) continue;
    if (t.kind == nk::FUNCTION || t.kind == nk::METHOD) ++stats.fn;
    if (t.kind == nk::MODULE) ++stats.module;
  }
  for (const TestInfo& t : info)
    if (!t.known) ++stats.dangling;
  for (const TestedTarget& t : targets)
    if (!t.placed) ++stats.dangling;

  // The payloads in node order, to be met while the nodes are walked.
  std::vector<std::pair<Position, std::string>> payloads;
  std::vector<bool> named(tests.size());
  std::vector<std::tuple<std::string_view, std::string_view, NodeId>> entries;
  for (const TestedTarget& target : targets) {
    if (!target.placed) continue;
    entries.clear();
    for (std::size_t p = target.begin; p < target.end; ++p) {
      const NodeId t = pairs[p].second;
      const TestInfo& it = info_of(t);
      if (it.known) entries.emplace_back(it.qname, vesk_code_domain::node_kind::name(it.kind), t);
    }
    if (entries.empty()) continue;
    std::sort(entries.begin(), entries.end());
    // The text is made at about its final size: grown step by step, a cell
    // of a few dozen tests was copied over several times.
    static constexpr std::size_t kEntryFrame = sizeof(",{\"test\":\"\",\"kind\":\"\"}") - 1;
    std::size_t room = sizeof("{\"tests\":[],\"total\":}") - 1 + 20;
    for (std::size_t i = 0; i < entries.size() && i < kTestCellEntries; ++i)
      room += kEntryFrame + std::get<0>(entries[i]).size() + std::get<1>(entries[i]).size();
    std::string out;
    out.reserve(room);
    out += "{\"tests\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      named[roles[*role_of.find(std::get<2>(entries[i]))].test] = true;
      if (i >= kTestCellEntries) continue;
      if (i != 0) out += ',';
      out += "{\"test\":";
      vesk_core::json::quote_into(out, std::get<0>(entries[i]));
      out += ",\"kind\":";
      vesk_core::json::quote_into(out, std::get<1>(entries[i]));
      out += '}';
    }
    out += "],\"total\":";
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, entries.size()).ptr);
    out += '}';
    payloads.emplace_back(target.where, std::move(out));
  }
  std::sort(payloads.begin(), payloads.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  stats.nodes = payloads.size();
  stats.tests = static_cast<std::uint64_t>(std::count(named.begin(), named.end(), true));

  // Every node's cell list is read, long after the decode wrote it: the lists
  // of the nodes a few places ahead are loaded while the current one is read.
  constexpr std::size_t kCellsAhead = 8;
  auto next = payloads.begin();
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    auto& repo = graph.repos[r];
    for (std::size_t i = 0; i < repo.nodes.size(); ++i) {
      if (i + kCellsAhead < repo.nodes.size()) __builtin_prefetch(repo.nodes[i + kCellsAhead].cells.data());
      auto& cells = repo.nodes[i].cells;
      const bool here = next != payloads.end() && next->first == Position{r, i};
      const bool has_test = std::any_of(cells.begin(), cells.end(),
                                        [](const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::TEST; });
      if (!here && !has_test) continue;
      std::vector<vesk_core::Cell> kept;
      kept.reserve(cells.size() + 1);
      bool placed = false;
      for (auto& c : cells) {
        if (c.kind != vesk_core::cell_type::TEST) {
          kept.push_back(std::move(c));
        } else if (here && !placed) {
          kept.push_back({vesk_core::cell_type::TEST, vesk_core::CellPayload::json(std::move(next->second))});
          placed = true;
        }
      }
      // Each payload is placed once, at its one node: it is moved there.
      if (here && !placed)
        kept.push_back({vesk_core::cell_type::TEST, vesk_core::CellPayload::json(std::move(next->second))});
      cells = std::move(kept);
      if (here) ++next;
    }
  }
  return stats;
}

void fill_test_cells_reported(vesk_graph::types::MergedGraph& graph) { fill_test_cells(graph).report(); }

}  // namespace vesk_engine::passes
