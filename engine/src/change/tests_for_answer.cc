#include "change/tests_for_answer.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "change/tests_for_signals.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::tests_for {

namespace ec = vesk_core::edge_category;

// ---- records ---------------------------------------------------------------

void TestHit::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("qname", qname).field("name", name).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line);
  w.field("tier", tier).field("reason", reason).field("depth", depth);
  w.list("covers", covers).key("path").begin_array();
  for (const auto& [hop, category] : path) w.begin_array().string(hop).string(category).end_array();
  w.end_array().list("signals", signals);
  w.field_or_null("cochange_permille", cochange_permille).field_or_null("fails", fails).field_or_null("window", window);
  w.end_object();
}

void TestsFor::write(vesk_core::json::Writer& w) const {
  w.begin_object().list("seeds", seeds).key("tests").begin_array();
  for (const TestHit& t : tests) t.write(w);
  w.end_array().field("omitted", omitted);
  w.list("test_files", test_files).list("untested", untested).list("unresolved", unresolved);
  w.field_or_null("absence", absence).end_object();
}

std::vector<std::string> tests_mechanisms() { return {"TESTS", "CALLS", "HTTP_CALLS"}; }

// ---- rows ------------------------------------------------------------------

void add_hit(Rows& rows, NodeId test, const Seed& seed, Hit hit) {
  Row& row = rows[test.value];
  row.covers.insert(seed.qname);
  row.seed_ids.insert(seed.id.value);
  const bool better = !row.witness || std::tie(hit.tier, hit.depth) < std::tie(row.witness->tier, row.witness->depth) ||
                      (std::tie(hit.tier, hit.depth) == std::tie(row.witness->tier, row.witness->depth) &&
                       seed.qname < row.witness_seed);
  if (!better) return;
  row.witness = std::move(hit);
  row.witness_seed = seed.qname;
}

namespace {

int tier_rank(std::string_view tier) {
  if (tier == "fact") return 0;
  if (tier == "derived") return 1;
  return 2;
}

bool has_signal(const TestHit& h, std::string_view name) {
  return std::find(h.signals.begin(), h.signals.end(), name) != h.signals.end();
}

// -1 when a ranks first, 1 when b does, 0 on a tie: a present value first,
// then the larger (or, with `ascending`, the smaller).
template <class T>
int present_first(const std::optional<T>& a, const std::optional<T>& b, bool ascending) {
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  return (*a < *b) == ascending ? -1 : 1;
}

}  // namespace

bool row_order(const TestHit& a, const TestHit& b) {
  if (has_signal(a, "failed_last_run") != has_signal(b, "failed_last_run")) return has_signal(a, "failed_last_run");
  if (const int c = present_first(a.fails, b.fails, false)) return c < 0;
  if (has_signal(a, "seed_on_failing_trace") != has_signal(b, "seed_on_failing_trace")) {
    return has_signal(a, "seed_on_failing_trace");
  }
  if (tier_rank(a.tier) != tier_rank(b.tier)) return tier_rank(a.tier) < tier_rank(b.tier);
  if (a.named_after_seed != b.named_after_seed) return a.named_after_seed;
  if (const int c = present_first(a.cochange_permille, b.cochange_permille, false)) return c < 0;
  if (a.depth != b.depth) return a.depth < b.depth;
  if (const int c = present_first(a.file, b.file, true)) return c < 0;
  return a.qname < b.qname;
}

// ---- the walk --------------------------------------------------------------

namespace {

// One node a walk reached: how far, and the node and edge category it was
// first reached from.
struct Step {
  std::uint32_t depth = 0;
  std::uint32_t parent = 0;
  std::uint32_t category = 0;
  bool climbed = false;  // reached by a climb, so not walked down the other climbs into it
};

// A breadth-first walk backward from one seed, at most `depth` hops, that
// climbs from an implementation to the interface method it implements as the
// blast radius does (reach::Climbs). Its visited records live in a hash
// table, so each walk costs what it reaches (an answer walks from up to
// SEED_CAP seeds over one adjacency). Calls found(node index, steps) for every
// node in discovery order.
template <class Found>
void walk_back(const vesk_activation::Adjacency& adjacency, const vesk_activation::algo::reach::Climbs& climbs,
               NodeId seed, std::uint64_t depth, Found&& found) {
  const auto start = adjacency.index_of(seed);
  if (!start || depth == 0) return;
  std::unordered_map<std::uint32_t, Step> steps;
  steps.emplace(*start, Step{});
  std::deque<std::uint32_t> queue{*start};
  while (!queue.empty()) {
    const std::uint32_t at = queue.front();
    queue.pop_front();
    const Step here = steps.at(at);
    if (here.depth >= depth) continue;
    const auto reach = [&](const vesk_activation::AdjacencyEntry& e, bool climb) {
      if (!steps.emplace(e.node, Step{here.depth + 1, at, e.category, climb}).second) return;
      queue.push_back(e.node);
      found(e.node, steps);
    };
    for (const vesk_activation::AdjacencyEntry& e : adjacency.incoming(at))
      if (!here.climbed || !climbs.climbs(e.edge)) reach(e, false);
    if (climbs.count == 0) continue;
    for (const vesk_activation::AdjacencyEntry& e : adjacency.outgoing(at))
      if (climbs.climbs(e.edge)) reach(e, true);
  }
}

// The hops from a reached node back to the seed, the seed last.
std::vector<std::pair<NodeId, EdgeCategoryId>> walk_path(const vesk_activation::Adjacency& adjacency,
                                                         std::uint32_t reached, std::uint32_t seed,
                                                         const std::unordered_map<std::uint32_t, Step>& steps) {
  std::vector<std::pair<NodeId, EdgeCategoryId>> path;
  std::uint32_t at = reached;
  while (at != seed) {
    const Step& step = steps.at(at);
    path.emplace_back(adjacency.ids[step.parent], EdgeCategoryId{step.category});
    at = step.parent;
  }
  return path;
}

std::string_view tier_text(HitTier tier) {
  switch (tier) {
    case HitTier::Fact:
      return "fact";
    case HitTier::Derived:
      return "derived";
    case HitTier::Heuristic:
      return "heuristic";
  }
  return "heuristic";
}

// The module-level step: test modules paired by name with a module around the seed.
void add_module_hits(const TestIndex& index, const Seed& seed, Rows& rows) {
  for (const auto& [module, chain] : index.module_chain(seed.id)) {
    const auto tests = index.module_tests.find(module);
    if (tests == index.module_tests.end()) continue;
    for (NodeId test : tests->second) {
      Hit hit{{{module, ec::TESTS}}, "module_tests_edge", 0, HitTier::Heuristic};
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) hit.path.emplace_back(*it, ec::DEFINES);
      hit.depth = hit.path.size();
      add_hit(rows, test, seed, std::move(hit));
    }
  }
}

TestHit to_hit(const answers::Locator& locator, NodeId test, const Row& row) {
  answers::Located at = locator.locate(test);
  TestHit h;
  h.qname = std::move(at.qname);
  h.name = std::move(at.name);
  h.kind = std::move(at.kind);
  h.file = std::move(at.file);
  h.line = at.line;
  h.tier = tier_text(row.witness->tier);
  h.reason = row.witness->reason;
  h.depth = row.witness->depth;
  h.covers.assign(row.covers.begin(), row.covers.end());
  for (const auto& [hop, category] : row.witness->path) {
    h.path.emplace_back(locator.locate(hop).qname, vesk_code_domain::edge_category::name(category));
  }
  return h;
}

std::string no_edges_note(std::span<const Seed> seeds, const TestsForArgs& args) {
  std::string names;
  for (const Seed& s : seeds) {
    if (!names.empty()) names += ", ";
    names += fmt::format("`{}`", s.qname);
  }
  std::string_view pairing = !args.module_level   ? ", and the module-level pairing was not asked for"
                             : seeds.size() == 1 ? ", and no test module is paired with its module"
                                                 : ", and no test module is paired with their modules";
  return fmt::format(
      "no test case reaches {} over TESTS / CALLS / HTTP_CALLS (and the other test-reach edges) within {} {}{}",
      names, args.depth, args.depth == 1 ? "hop" : "hops", pairing);
}

void log_summary(const TestsFor& answer, std::size_t seeds, const TestsForArgs& args) {
  std::size_t fact = 0, derived = 0, heuristic = 0;
  std::size_t failed = 0, trace = 0, cochange = 0, cochange_only = 0;
  for (const TestHit& h : answer.tests) {
    const int rank = tier_rank(h.tier);
    (rank == 0 ? fact : rank == 1 ? derived : heuristic) += 1;
    failed += has_signal(h, "failed_last_run") ? 1 : 0;
    trace += has_signal(h, "seed_on_failing_trace") ? 1 : 0;
    cochange += has_signal(h, "cochange") ? 1 : 0;
    cochange_only += h.reason == "cochange" ? 1 : 0;
  }
  vesk_core::diag::diag_line(fmt::format("[tests-for] seeds={} tests={} fact={} derived={} heuristic={} untested={} files={}",
                                         seeds, answer.tests.size(), fact, derived, heuristic, answer.untested.size(),
                                         answer.test_files.size()));
  if (args.signals) {
    vesk_core::diag::diag_line(
        fmt::format("[tests-for] signals failed_last_run={} on_failing_trace={} cochange={} cochange_only={} omitted={}",
                    failed, trace, cochange, cochange_only, answer.omitted));
  }
}

}  // namespace

// ---- the answer ------------------------------------------------------------

TestsFor answer_for(const MergedGraph& graph, const answers::Locator& locator, const TestsForArgs& args,
                    SeedList input) {
  TestsFor answer;
  // 1. Seed order: qname bytes, then id.
  std::vector<Seed>& seeds = input.seeds;
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) {
    return std::tie(a.qname, a.id) < std::tie(b.qname, b.id);
  });

  // 2. One index and one adjacency for every walk.
  const TestIndex index = TestIndex::build(graph);
  const vesk_activation::Adjacency adjacency = reach_adjacency(graph, index);
  const vesk_activation::algo::reach::Climbs climbs = graph.implementation_climbs(adjacency);

  // 3. Per seed: the changed test itself, its TESTS edges, the walk, the paired modules.
  Rows rows;
  for (const Seed& seed : seeds) {
    if (index.is_case(seed.id)) add_hit(rows, seed.id, seed, Hit{{}, "changed_test", 0, HitTier::Fact});
    if (const auto tests = index.case_tests.find(seed.id); tests != index.case_tests.end()) {
      for (NodeId test : tests->second) {
        if (!index.is_case(test)) continue;
        add_hit(rows, test, seed, Hit{{{seed.id, ec::TESTS}}, "tests_edge", 1, HitTier::Fact});
      }
    }
    const auto start = adjacency.index_of(seed.id);
    walk_back(adjacency, climbs, seed.id, args.depth, [&](std::uint32_t node, const auto& steps) {
      const NodeId test = adjacency.ids[node];
      if (!index.is_case(test)) return;
      add_hit(rows, test, seed,
              Hit{walk_path(adjacency, node, *start, steps), "reaches", steps.at(node).depth, HitTier::Derived});
    });
    if (args.module_level) add_module_hits(index, seed, rows);
  }

  // 4. Signals, and the test modules that only co-change with a seed's module.
  std::optional<Signals> signals;
  if (args.signals) {
    signals = Signals::build(graph, index);
    signals->add_cochange_rows(index, seeds, rows);
  }
  // A seed is untested when no row covers it, whichever step made the row:
  // the answer never calls a seed untested beside a test that covers it.
  {
    std::unordered_set<std::uint64_t> covered;
    for (const auto& [test, row] : rows) covered.insert(row.seed_ids.begin(), row.seed_ids.end());
    for (const Seed& seed : seeds)
      if (!covered.contains(seed.id.value)) answer.untested.push_back(seed.qname);
  }

  // 5. Rows become answer rows, in ascending test id order. A test file named
  // after the file of a seed it covers is that file's own test.
  std::unordered_map<std::uint64_t, std::optional<std::string>> seed_files;
  for (const Seed& seed : seeds) seed_files.try_emplace(seed.id.value, locator.locate(seed.id).file);
  std::vector<TestHit> hits;
  hits.reserve(rows.size());
  for (const auto& [test, row] : rows) {
    TestHit h = to_hit(locator, NodeId{test}, row);
    if (h.file) {
      h.named_after_seed = std::ranges::any_of(row.seed_ids, [&](std::uint64_t id) {
        const auto it = seed_files.find(id);
        return it != seed_files.end() && it->second &&
               vesk_code_domain::test_file_named_after(*h.file, *it->second);
      });
    }
    if (signals) {
      RowSignals s = signals->of_row(index, NodeId{test}, row.seed_ids);
      h.signals = std::move(s.names);
      h.cochange_permille = s.cochange_permille;
      if (const auto runs = signals->fail_runs.find(NodeId{test}); runs != signals->fail_runs.end()) {
        h.fails = runs->second.first;
        h.window = runs->second.second;
      }
    }
    hits.push_back(std::move(h));
  }

  // 6. Scope: hits without a file always stay.
  const std::size_t before_scope = hits.size();
  if (args.scope) {
    const std::string path = answers::resolve_scope(graph, *args.scope);
    std::erase_if(hits, [&](const TestHit& h) { return h.file && !answers::in_scope(*h.file, path); });
  }

  // 7-9. Rank, limit, files.
  std::stable_sort(hits.begin(), hits.end(), row_order);
  if (args.limit && *args.limit < hits.size()) {
    answer.omitted = hits.size() - *args.limit;
    hits.resize(*args.limit);
  }
  for (const TestHit& h : hits) {
    if (h.file) answer.test_files.push_back(*h.file);
  }
  std::sort(answer.test_files.begin(), answer.test_files.end());
  answer.test_files.erase(std::unique(answer.test_files.begin(), answer.test_files.end()), answer.test_files.end());
  answer.tests = std::move(hits);
  for (const Seed& s : seeds) answer.seeds.push_back(s.qname);
  answer.unresolved = std::move(input.unresolved);

  // 10. Marker lines.
  log_summary(answer, seeds.size(), args);

  // 11. Why an empty answer is empty.
  if (answer.tests.empty()) {
    if (seeds.empty()) {
      answer.absence = input.no_seed();
    } else if (before_scope > 0 && args.scope) {
      answer.absence = absence::scope_emptied(graph, "tests_for", input.query, before_scope, *args.scope);
    } else {
      std::optional<std::string> hint;
      for (const Seed& s : seeds) {
        if ((hint = locator.file_of(s.id))) break;
      }
      answer.absence = absence::empty(graph, "tests_for", input.query, absence::NO_EDGES, no_edges_note(seeds, args),
                                      tests_mechanisms(), hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    }
  }
  return answer;
}

std::expected<TestsFor, std::string> answer_raw_seeds(const MergedGraph& graph, std::span<const NodeId> raw_seeds,
                                                      std::vector<std::string> unresolved, std::string query,
                                                      NoSeedAbsence no_seed, const TestsForArgs& args) {
  if (args.limit && *args.limit == 0) {
    return std::unexpected(std::string("tests_for: a limit of 0 keeps no test; give 1 or more"));
  }
  const answers::Locator locator(graph);
  std::vector<Seed> seeds;
  std::unordered_set<NodeId> taken;
  for (NodeId id : raw_seeds) {
    if (!taken.insert(id).second) continue;
    seeds.push_back(Seed{locator.locate(id).qname, id});
  }
  if (seeds.size() > SEED_CAP) {
    return std::unexpected(fmt::format(
        "tests_for: {} seeds, more than the {} one answer walks from; narrow the change", seeds.size(), SEED_CAP));
  }
  return answer_for(graph, locator, args,
                    SeedList{std::move(seeds), std::move(unresolved), std::move(query), std::move(no_seed)});
}

}  // namespace vesk_engine::tests_for
