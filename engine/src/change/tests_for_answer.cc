#include "change/tests_for_answer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "change/tests_for_signals.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/answers/unread.h"

namespace vesk_engine::tests_for {

namespace ec = vesk_core::edge_category;

// ---- records ---------------------------------------------------------------

void TestHit::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("qname", qname).field("name", name).field("kind", kind);
  w.field_or_null("repo", repo).field_or_null("file", file).field_or_null("line", line);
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
  w.field_or_null("covers_cut", covers_cut);
  if (base_parse_errors) w.list("base_parse_errors", *base_parse_errors);
  w.field_or_null("absence", absence);
  if (untested_seeds) w.list("untested_seeds", *untested_seeds);
  w.end_object();
}

void UntestedSeed::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("qname", qname).field("tier", tier).field("possible_count", possible_count);
  w.field_or_null("possible_first", possible_first).end_object();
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

// The backward walk from every seed at once. Each node is walked from at
// most OWNERS_PER_NODE seeds, the first to reach it (nearest first, then in
// seed order), so the walk costs at most that many times the graph whatever
// the change's size. A seed's part of the walk is its own breadth-first walk
// wherever no node turns it away: within each depth the visits come in seed
// order, so every seed reaches what it reaches alone, by the same parents.
constexpr std::uint32_t OWNERS_PER_NODE = 16;

struct Visit {
  std::uint32_t node = 0;
  std::uint32_t owner = 0;   // the seed's index in seed order
  std::uint32_t parent = 0;  // the visit it was reached from (a seed's own: itself)
  std::uint32_t category = 0;
  std::uint32_t depth = 0;
  bool climbed = false;  // reached by a climb, so not walked down the other climbs into it
};

class SeedWalk {
 public:
  SeedWalk(const vesk_activation::Adjacency& adjacency, std::size_t seeds)
      : adjacency_(adjacency), slot_(adjacency.node_count(), kNone), turned_away_(seeds, false) {}

  // Walks from `starts` (a node index per seed, none for a seed the
  // adjacency does not hold), at most `depth` hops, that climbs from an
  // implementation to the interface method it implements as the blast radius
  // does (reach::Climbs). Calls found(visit) for every visit but the seeds'
  // own, in walk order.
  template <class Found>
  void run(std::span<const std::optional<std::uint32_t>> starts, const vesk_activation::algo::reach::Climbs& climbs,
           std::uint64_t depth, Found&& found) {
    if (depth == 0) return;
    for (std::uint32_t i = 0; i < starts.size(); ++i)
      if (starts[i] && own(*starts[i], i)) {
        const auto at = static_cast<std::uint32_t>(visits_.size());
        visits_.push_back(Visit{*starts[i], i, at, 0, 0, false});
      }
    for (std::size_t head = 0; head < visits_.size(); ++head) {
      const Visit here = visits_[head];
      if (here.depth >= depth) continue;
      const auto reach = [&](const vesk_activation::AdjacencyEntry& e, bool climb) {
        if (!own(e.node, here.owner)) return;
        visits_.push_back(Visit{e.node, here.owner, static_cast<std::uint32_t>(head), e.category, here.depth + 1, climb});
        found(visits_.back());
      };
      for (const vesk_activation::AdjacencyEntry& e : adjacency_.incoming(here.node))
        if (!here.climbed || !climbs.climbs(e.edge)) reach(e, false);
      if (climbs.count == 0) continue;
      for (const vesk_activation::AdjacencyEntry& e : adjacency_.outgoing(here.node))
        if (climbs.climbs(e.edge)) reach(e, true);
    }
  }

  // The hops from a visit back to its seed, the seed last.
  std::vector<std::pair<NodeId, EdgeCategoryId>> path(const Visit& v) const {
    std::vector<std::pair<NodeId, EdgeCategoryId>> out;
    for (const Visit* at = &v; at->depth != 0; at = &visits_[at->parent])
      out.emplace_back(adjacency_.ids[visits_[at->parent].node], EdgeCategoryId{at->category});
    return out;
  }

  // Whether a node turned seed `i` away.
  bool turned_away(std::size_t i) const { return turned_away_[i]; }
  // How many nodes turned a seed away.
  std::uint64_t crowded() const { return crowded_; }

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // Seed `owner` takes node `n`, unless it has or the node is full. A node's
  // owners are kept sorted in a block of its own.
  bool own(std::uint32_t n, std::uint32_t owner) {
    if (slot_[n] == kNone) {
      slot_[n] = static_cast<std::uint32_t>(counts_.size());
      counts_.push_back(0);
      noted_.push_back(false);
      owners_.resize(owners_.size() + OWNERS_PER_NODE);
    }
    const std::uint32_t s = slot_[n];
    std::uint32_t* block = owners_.data() + std::size_t{s} * OWNERS_PER_NODE;
    std::uint32_t* end = block + counts_[s];
    std::uint32_t* at = std::lower_bound(block, end, owner);
    if (at != end && *at == owner) return false;
    if (counts_[s] == OWNERS_PER_NODE) {
      turned_away_[owner] = true;
      if (!noted_[s]) {
        noted_[s] = true;
        ++crowded_;
      }
      return false;
    }
    std::copy_backward(at, end, end + 1);
    *at = owner;
    ++counts_[s];
    return true;
  }

  const vesk_activation::Adjacency& adjacency_;
  std::vector<Visit> visits_;
  std::vector<std::uint32_t> slot_;    // per node: its block of owners, or none yet
  std::vector<std::uint8_t> counts_;   // per block: owners held
  std::vector<std::uint32_t> owners_;  // the blocks
  std::vector<bool> noted_;            // per block: counted as crowded
  std::vector<bool> turned_away_;      // per seed
  std::uint64_t crowded_ = 0;
};

// Per node: whether a test case reaches it within `depth` hops of the walk
// above (as a state of the walk: a node reached by a climb walks on
// differently), found by one walk from every test case at once the other way.
// For the seeds a crowded node turned away, which the rows cannot vouch for.
std::vector<bool> tested_within(const vesk_activation::Adjacency& adjacency,
                                const vesk_activation::algo::reach::Climbs& climbs, const TestIndex& index,
                                std::uint64_t depth) {
  const std::size_t n = adjacency.node_count();
  // State 2i: node i reached not by a climb; 2i + 1: by one.
  std::vector<std::uint32_t> level(2 * n, ~std::uint32_t{0});
  std::vector<std::uint32_t> queue;
  for (std::uint32_t i = 0; i < n; ++i)
    if (index.is_case(adjacency.ids[i])) {
      level[2 * i] = level[2 * i + 1] = 0;
      queue.push_back(2 * i);
      queue.push_back(2 * i + 1);
    }
  const auto relax = [&](std::uint32_t state, std::uint32_t at) {
    if (level[state] != ~std::uint32_t{0}) return;
    level[state] = at;
    queue.push_back(state);
  };
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t state = queue[head];
    const std::uint32_t node = state / 2, next = level[state] + 1;
    if (level[state] >= depth) continue;
    if (state % 2 == 0) {
      // A walk steps from x to this node over the edge node -> x, unless it
      // came to x by a climb and that edge is a climb too.
      for (const vesk_activation::AdjacencyEntry& e : adjacency.outgoing(node)) {
        relax(2 * e.node, next);
        if (!climbs.climbs(e.edge)) relax(2 * e.node + 1, next);
      }
    } else if (climbs.count != 0) {
      for (const vesk_activation::AdjacencyEntry& e : adjacency.incoming(node))
        if (climbs.climbs(e.edge)) {
          relax(2 * e.node, next);
          relax(2 * e.node + 1, next);
        }
    }
  }
  std::vector<bool> out(n, false);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = level[2 * i] != ~std::uint32_t{0};
  return out;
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

// The test-code sites of a seed walked from, at most as many as an absence lists.
constexpr std::size_t WALKED_SITES = possible::SHOWN;

// The tests the walk cannot see: a test case that holds an unbound call site
// naming a seed, or that reaches, within depth - 1 hops, test code holding
// one (a helper or fixture of a test file), at tier heuristic (reason
// "possible_call"); a site in test code that reaches no case is its test
// module's. A site outside test code makes no row: the absence lists it.
void add_possible_hits(const TestIndex& index, const vesk_activation::Adjacency& adjacency,
                       const vesk_activation::algo::reach::Climbs& climbs, std::span<const Seed> seeds,
                       const std::vector<std::vector<possible::Found>>& sites, std::uint64_t depth, Rows& rows) {
  constexpr std::string_view REASON = "possible_call";
  struct Start {
    std::size_t seed;
    NodeId caller;
  };
  std::vector<Start> starts;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::unordered_set<NodeId> callers;
    for (const possible::Found& f : sites[i]) {
      if (callers.size() == WALKED_SITES) break;
      if (index.test_code.contains(f.caller) && callers.insert(f.caller).second) starts.push_back({i, f.caller});
    }
  }
  if (starts.empty() || depth == 0) return;
  std::vector<bool> reached(starts.size(), false);
  std::vector<std::optional<std::uint32_t>> at;
  at.reserve(starts.size());
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const Seed& seed = seeds[starts[s].seed];
    const NodeId caller = starts[s].caller;
    if (index.is_case(caller)) {
      add_hit(rows, caller, seed, Hit{{{seed.id, ec::CALLS}}, REASON, 1, HitTier::Heuristic});
      reached[s] = true;
    }
    at.push_back(reached[s] ? std::nullopt : adjacency.index_of(caller));
  }
  SeedWalk walk(adjacency, starts.size());
  walk.run(at, climbs, depth - 1, [&](const Visit& v) {
    const NodeId test = adjacency.ids[v.node];
    if (!index.is_case(test)) return;
    const Seed& seed = seeds[starts[v.owner].seed];
    Hit hit{walk.path(v), REASON, v.depth + 1, HitTier::Heuristic};
    hit.path.emplace_back(seed.id, ec::CALLS);
    add_hit(rows, test, seed, std::move(hit));
    reached[v.owner] = true;
  });
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const NodeId caller = starts[s].caller;
    if (reached[s] || !index.test_code.contains(caller)) continue;
    for (const auto& [module, chain] : index.module_chain(caller)) {
      if (!index.is_case(module)) continue;
      const Seed& seed = seeds[starts[s].seed];
      Hit hit{{}, REASON, 0, HitTier::Heuristic};
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) hit.path.emplace_back(*it, ec::DEFINES);
      hit.path.emplace_back(seed.id, ec::CALLS);
      hit.depth = hit.path.size();
      add_hit(rows, module, seed, std::move(hit));
      break;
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
  h.repo = locator.repo_label(test);
  h.tier = tier_text(row.witness->tier);
  h.reason = row.witness->reason;
  h.depth = row.witness->depth;
  h.covers.assign(row.covers.begin(), row.covers.end());
  for (const auto& [hop, category] : row.witness->path) {
    h.path.emplace_back(locator.locate(hop).qname, vesk_code_domain::edge_category::name(category));
  }
  return h;
}

std::string no_edges_note(const possible::Finder& finder, std::span<const Seed> seeds,
                          std::span<const std::optional<std::string>> files, bool named, const TestsForArgs& args,
                          std::span<const possible::Found> sites, std::span<const possible::Written> written) {
  std::string names;
  for (const Seed& s : seeds) {
    if (!names.empty()) names += ", ";
    names += fmt::format("`{}`", s.qname);
  }
  std::string_view pairing = !args.module_level   ? ", and the module-level pairing was not asked for"
                             : seeds.size() == 1 ? ", and no test module is paired with its module"
                                                 : ", and no test module is paired with their modules";
  const std::string_view them = seeds.size() == 1 ? "it" : "them";
  return fmt::format(
             "no test case reaches {} over TESTS / CALLS / HTTP_CALLS (and the other test-reach edges) within {} {}{}",
             names, args.depth, args.depth == 1 ? "hop" : "hops", pairing) +
         possible::clause(finder, sites, written,
                          fmt::format("a test may reach {} through a caller the graph does not show", them)) +
         (named ? unread::clause(files, tests_mechanisms()) : "");
}

// What may reach each untested seed from a test though no row says so: the
// unbound sites naming it (`direct`, as the walk read them) or a node its walk
// passed (`reach`), then the lines writing one of their names where the build
// read no use of it, counted, the first kept as an absence would list it.
std::vector<UntestedSeed> untested_rows(const possible::Finder& finder, std::span<const Seed> seeds,
                                        std::span<const std::size_t> untested,
                                        const std::vector<std::vector<possible::Found>>& direct,
                                        const std::vector<std::vector<NodeId>>& reach) {
  const mentions::MentionIndex* text = finder.mention_index();
  const bool gone = text && !text->missing().empty();
  std::vector<UntestedSeed> out;
  out.reserve(untested.size());
  for (const std::size_t i : untested) {
    const Seed& seed = seeds[i];
    std::vector<std::vector<possible::Found>> lists{direct[i], finder.through(reach[i])};
    const std::vector<possible::Found> sites = possible::merged(std::move(lists));
    std::vector<NodeId> named{seed.id};
    named.insert(named.end(), reach[i].begin(), reach[i].end());
    const std::vector<possible::Written> written = finder.written(named);
    UntestedSeed row;
    row.qname = seed.qname;
    row.possible_count = sites.size();
    if (!sites.empty()) row.possible_first = finder.row(sites.front());
    for (const possible::Written& w : written) {
      if (w.unsearched) continue;
      if (!row.possible_first) row.possible_first = finder.row(w, std::span(&seed.id, 1));
      ++row.possible_count;
    }
    if (!sites.empty() || !written.empty() || gone) row.tier = "HEURISTIC";
    out.push_back(std::move(row));
  }
  return out;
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

  // 3. Per seed: the changed test itself and its TESTS edges; the walk from
  // every seed at once; per seed, the paired modules.
  Rows rows;
  for (const Seed& seed : seeds) {
    if (index.is_case(seed.id)) add_hit(rows, seed.id, seed, Hit{{}, "changed_test", 0, HitTier::Fact});
    if (const auto tests = index.case_tests.find(seed.id); tests != index.case_tests.end()) {
      for (NodeId test : tests->second) {
        if (!index.is_case(test)) continue;
        add_hit(rows, test, seed, Hit{{{seed.id, ec::TESTS}}, "tests_edge", 1, HitTier::Fact});
      }
    }
  }
  SeedWalk walk(adjacency, seeds.size());
  // The nodes the walk passed short of its depth: a call into one of them the
  // build could not bind, or a use of its name, may lead a test to a seed.
  std::vector<NodeId> passed;
  std::vector<std::uint32_t> passed_from;  // per passed node: the seed it was walked from
  {
    std::vector<std::optional<std::uint32_t>> starts;
    starts.reserve(seeds.size());
    for (const Seed& seed : seeds) starts.push_back(adjacency.index_of(seed.id));
    walk.run(starts, climbs, args.depth, [&](const Visit& v) {
      const NodeId test = adjacency.ids[v.node];
      if (v.depth < args.depth) {
        passed.push_back(test);
        passed_from.push_back(v.owner);
      }
      if (!index.is_case(test)) return;
      add_hit(rows, test, seeds[v.owner], Hit{walk.path(v), "reaches", v.depth, HitTier::Derived});
    });
  }
  if (args.module_level)
    for (const Seed& seed : seeds) add_module_hits(index, seed, rows);
  // Tests reaching a seed through a call the build could not bind.
  possible::Finder finder(locator, args.sites);
  std::vector<std::vector<possible::Found>> possible_sites;
  {
    std::vector<NodeId> ids;
    ids.reserve(seeds.size());
    for (const Seed& seed : seeds) ids.push_back(seed.id);
    possible_sites = finder.of(ids);
    add_possible_hits(index, adjacency, climbs, seeds, possible_sites, args.depth, rows);
  }

  // 4. Signals, and the test modules that only co-change with a seed's module.
  std::optional<Signals> signals;
  if (args.signals) {
    signals = Signals::build(graph, index);
    signals->add_cochange_rows(index, seeds, rows);
  }
  // A seed is untested when no row covers it, whichever step made the row:
  // the answer never calls a seed untested beside a test that covers it. A
  // seed some crowded node turned away may be reached by a test through that
  // node although no row names it: it is untested only when no test case
  // reaches it at all.
  std::vector<std::size_t> untested;
  {
    std::unordered_set<std::uint64_t> covered;
    for (const auto& [test, row] : rows) covered.insert(row.seed_ids.begin(), row.seed_ids.end());
    std::optional<std::vector<bool>> tested;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      const Seed& seed = seeds[i];
      if (covered.contains(seed.id.value)) continue;
      if (walk.turned_away(i)) {
        if (!tested) tested = tested_within(adjacency, climbs, index, args.depth);
        if (const auto at = adjacency.index_of(seed.id); at && (*tested)[*at]) continue;
      }
      answer.untested.push_back(seed.qname);
      untested.push_back(i);
    }
  }
  // What may reach each untested seed all the same, over the walk's own reach.
  // A seed a crowded node turned away did not walk all of its reach, so it
  // walks alone once more.
  if (args.untested_reach) {
    std::vector<std::vector<NodeId>> reach(seeds.size());
    std::vector<std::unordered_set<NodeId>> seen(seeds.size());
    const auto pass = [&](std::size_t i, NodeId id) {
      if (id != seeds[i].id && seen[i].insert(id).second) reach[i].push_back(id);
    };
    std::vector<bool> wanted(seeds.size(), false);
    for (const std::size_t i : untested) wanted[i] = true;
    for (std::size_t k = 0; k < passed.size(); ++k)
      if (wanted[passed_from[k]] && !walk.turned_away(passed_from[k])) pass(passed_from[k], passed[k]);
    for (const std::size_t i : untested) {
      if (!walk.turned_away(i)) continue;
      SeedWalk alone(adjacency, 1);
      const std::optional<std::uint32_t> start[] = {adjacency.index_of(seeds[i].id)};
      alone.run(start, climbs, args.depth, [&](const Visit& v) {
        if (v.depth < args.depth) pass(i, adjacency.ids[v.node]);
      });
    }
    if (!untested.empty() && args.mentions) finder.set_mention_index(args.mentions());
    answer.untested_seeds = untested_rows(finder, seeds, untested, possible_sites, reach);
  }
  if (walk.crowded() != 0)
    answer.covers_cut = fmt::format(
        "covers names at most the {} seeds nearest to each node the walk passes: {} {} within {} {} of more of the "
        "change's {} seeds, so a test reached through {} may cover seeds its row leaves out",
        OWNERS_PER_NODE, walk.crowded(), walk.crowded() == 1 ? "node lies" : "nodes lie", args.depth,
        args.depth == 1 ? "hop" : "hops", seeds.size(), walk.crowded() == 1 ? "it" : "them");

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
    // A project or repository the scope names holds only its own repository's tests.
    const answers::ScopeTarget target = answers::resolve_scope_target(graph, *args.scope);
    const std::optional<std::string> repo =
        target.repo ? std::optional<std::string>(answers::repo_label(graph, *target.repo)) : std::nullopt;
    std::erase_if(hits, [&](const TestHit& h) {
      return h.file && (!answers::in_scope(*h.file, target.path) || (repo && h.repo != repo));
    });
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
      std::vector<std::optional<std::string>> files;
      for (const Seed& s : seeds) {
        files.push_back(locator.file_of(s.id));
        if (!hint) hint = files.back();
      }
      std::vector<possible::Found> sites = possible::merged(std::move(possible_sites));
      // The walk's reach: the calls into the nodes it passed, and every name on it written elsewhere.
      std::vector<NodeId> asked, reach;
      for (const Seed& s : seeds) asked.push_back(s.id);
      {
        std::unordered_set<NodeId> seen(asked.begin(), asked.end());
        for (const NodeId id : passed)
          if (seen.insert(id).second) reach.push_back(id);
      }
      for (possible::Found& f : finder.through(reach)) sites.push_back(std::move(f));
      if (args.mentions) finder.set_mention_index(args.mentions());
      const possible::Finder& words = finder;
      std::vector<NodeId> named = asked;
      named.insert(named.end(), reach.begin(), reach.end());
      const std::vector<possible::Written> written = words.written(named);
      answer.absence = absence::build(
          graph, input.query, absence::NO_EDGES, no_edges_note(words, seeds, files, input.named, args, sites, written),
          tests_mechanisms(), hint ? std::optional<std::string_view>(*hint) : std::nullopt);
      possible::mark(*answer.absence, words, sites, written, asked);
      absence::log(*answer.absence, "tests_for");
    }
  }
  return answer;
}

std::expected<TestsFor, std::string> answer_raw_seeds(const MergedGraph& graph, std::span<const NodeId> raw_seeds,
                                                      std::vector<std::string> unresolved, std::string query,
                                                      NoSeedAbsence no_seed, const TestsForArgs& args,
                                                      bool named) {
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
  return answer_for(graph, locator, args,
                    SeedList{std::move(seeds), std::move(unresolved), std::move(query), std::move(no_seed), named});
}

}  // namespace vesk_engine::tests_for
