// The architecture check end to end on a hand-made graph of 1,000,000 edges:
// 100 forbid_edge rules over 10 scope texts, one no_cycle rule over the module
// import graph and a layered model of 20 components in five layers, together
// and each part alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vesk/activation/algo/community.h"
#include "synthetic_graph.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/check.h"

namespace {

using vesk_bench::id_of;
using vesk_code_domain::external_inputs::ConstraintRule;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_engine::check::DeclaredRule;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace ei = vesk_code_domain::external_inputs;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

// This gives 250,000 / 50 = 5,000 modules and, over 20 directories, 250 modules in each.
constexpr std::size_t NODES = 250'000, GROUP = 50, DIRS = 20;
constexpr std::size_t CALLS = 900'000, IMPORTS = 100'000;

// Modules of 50 nodes (a MODULE and 49 functions in one file), the files spread
// over 20 directories src/d0 .. src/d19; calls mostly within a module, imports
// between nearby modules (so some module cycles exist).
const MergedGraph& big() {
  static const MergedGraph graph = [] {
    vesk_activation::algo::community::SplitMix64 rng{11};
    RepoGraph g;
    g.repo = vesk_core::RepoId{1};
    g.nodes.reserve(NODES);
    for (std::size_t i = 0; i < NODES; ++i) {
      // Rounds down to the index of the group's MODULE node. For i = 123 it is 100, and the node
      // is m2::f23 in src/d2/m2.ts with parent 100.
      const std::size_t module = i - i % GROUP;
      const std::string mod = "m" + std::to_string(i / GROUP);
      const std::string file = "src/d" + std::to_string(i / GROUP % DIRS) + "/" + mod + ".ts";
      vesk_core::Node n;
      n.id = id_of(i);
      n.repo = g.repo;
      n.cells.push_back({vesk_core::cell_type::POSITION,
                         CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(i % GROUP) +
                                           ",\"end_line\":" + std::to_string(i % GROUP) + "}")});
      g.nodes.push_back(std::move(n));
      g.nav.qnames[id_of(i)] = i == module ? mod : mod + "::f" + std::to_string(i % GROUP);
      g.nav.kinds[id_of(i)] = i == module ? nk::MODULE : nk::FUNCTION;
      if (i != module) g.nav.parents[id_of(i)] = id_of(module);
    }
    auto add = [&](std::size_t from, std::size_t to, vesk_core::EdgeCategoryId category) {
      Edge e;
      e.from = id_of(from);
      e.to = id_of(to);
      e.category = category;
      g.edges.push_back(std::move(e));
    };
    for (std::size_t k = 0; k < CALLS; ++k) {
      const std::size_t from = rng.below(NODES);
      // One call in ten goes to an arbitrary node, which may be a module or the caller itself. The
      // others stay in the caller's module and skip its MODULE node: from 123 the target is 100 +
      // 1 + (0 to 48), so 101 to 149.
      const std::size_t to = rng.below(10) == 0 ? rng.below(NODES) : from - from % GROUP + 1 + rng.below(GROUP - 1);
      add(from, to, ec::CALLS);
    }
    for (std::size_t k = 0; k < IMPORTS; ++k) {
      const std::size_t from = rng.below(NODES / GROUP);
      // The target lies two modules back to two ahead, and may be the module itself. Adding the
      // module count before subtracting 2 keeps the unsigned sum from going below zero: from 1
      // with a draw of 0 gives 4,999 % 5,000 = 4,999.
      const std::size_t to = (from + NODES / GROUP - 2 + rng.below(5)) % (NODES / GROUP);
      // Imports are drawn as module numbers, and multiplying by GROUP turns them into the indices
      // of the MODULE nodes.
      add(from * GROUP, to * GROUP, ec::IMPORTS);
    }
    std::vector<RepoGraph> repos;
    repos.push_back(std::move(g));
    return MergedGraph(std::move(repos), {});
  }();
  return graph;
}

// Callers pass a ForbidEdge, NoCycle, Component or Layer, which converts to the ConstraintKind
// parameter, so the fields that do not vary are set in one place.
ConstraintRule rule(std::string id, ei::ConstraintKind kind) {
  return ConstraintRule{std::move(id), "overlay", std::nullopt, std::move(kind), {}};
}

// Covers each ordered pair of src/d0 to src/d9, including a directory paired with itself. Both
// numbers have one digit, so joining them gives unique ids such as f07 and f70; wider ranges would
// need a separator.
std::vector<DeclaredRule> forbid_rules() {
  std::vector<DeclaredRule> out;
  for (std::size_t a = 0; a < 10; ++a) {
    for (std::size_t b = 0; b < 10; ++b) {
      out.emplace_back(NodeId{1}, rule("f" + std::to_string(a) + std::to_string(b), ei::ForbidEdge{"src/d" + std::to_string(a),
                                                                      "src/d" + std::to_string(b)}));
    }
  }
  return out;
}

// Makes one component per directory, then five layers that refer to the components by name. The
// first loop has to finish first, since it also collects the names for each layer.
std::vector<DeclaredRule> model_rules() {
  std::vector<DeclaredRule> out;
  std::vector<std::vector<std::string>> layers(5);
  for (std::size_t d = 0; d < DIRS; ++d) {
    const std::string name = "c" + std::to_string(d);
    out.emplace_back(NodeId{1}, rule(name, ei::Component{name, {"src/d" + std::to_string(d)}}));
    // Directories are dealt out in turn, four to a layer: layer 0 holds c0, c5, c10 and c15.
    layers[d % 5].push_back(name);
  }
  for (std::uint32_t l = 0; l < 5; ++l) {
    out.emplace_back(NodeId{1}, rule("l" + std::to_string(l), ei::Layer{"l" + std::to_string(l), l, layers[l], false}));
  }
  return out;
}

// Selector 0 joins all three groups, 100 + 1 + 25 = 126 rules, while 1, 2 and 3 pick one group
// each. Any other value yields an empty list.
std::vector<DeclaredRule> rules_for(std::int64_t which) {
  std::vector<DeclaredRule> out;
  if (which == 0 || which == 1) out = forbid_rules();
  if (which == 0 || which == 2) out.emplace_back(NodeId{1}, rule("acyclic", ei::NoCycle{std::nullopt}));
  if (which == 0 || which == 3) {
    for (DeclaredRule& r : model_rules()) out.push_back(std::move(r));
  }
  return out;
}

void BM_Check(benchmark::State& state) {
  const MergedGraph& g = big();
  const std::vector<DeclaredRule> rules = rules_for(state.range(0));
  // Indexed by the same selector as rules_for, so the order here, the cases there and the
  // DenseRange bounds must change together.
  static constexpr const char* LABELS[] = {"all", "100 forbid_edge", "no_cycle (modules)", "reflexion (20 components)"};
  state.SetLabel(LABELS[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(vesk_engine::check::check_rules(g, rules));
}

BENCHMARK(BM_Check)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
