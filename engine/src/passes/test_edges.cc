#include "passes/test_edges.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "passes/evidence_sites.h"
#include "passes/test_paths.h"
#include "vesk/activation/adjacency.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/qname_segments.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ev = vesk_code_domain::evidence;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

bool upper_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return false;
  const auto d = vesk_code_domain::unicode_case::decode(s, pos);
  return d.valid && vesk_code_domain::unicode_case::is_uppercase(d.cp);
}

std::string_view leaf_of(std::string_view qname) {
  const std::size_t cut = qname.rfind("::");
  return cut == std::string_view::npos ? qname : qname.substr(cut + 2);
}

// One MODULE node of the merged graph as the module tier sees it; the texts
// view the graph's names and cells (which the pass does not change) or, for
// a bare name, the list the module tier keeps them in.
struct TestsModule {
  std::string_view qname;               // the bare module name when there is one
  std::optional<std::string_view> ext;  // after the last '.' of the POSITION file's name
  NodeId node;
  std::size_t repo = 0;
  bool bare = false;
};

std::optional<std::string_view> extension_of(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

// The candidates of test module `t` among `found` (leaf-index positions),
// cut to the best-scoring ones and reduced per bare module by extension.
std::vector<std::size_t> select_test_targets(const std::vector<TestsModule>& mods, std::size_t t,
                                             const std::vector<std::size_t>& found) {
  const TestsModule& test = mods[t];
  std::vector<std::string_view> parent = vesk_code_domain::qname_segments(test.qname);
  parent.pop_back();
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // (record, score)
  std::size_t best = 0;
  for (std::size_t c : found) {
    const TestsModule& cand = mods[c];
    if (cand.node == test.node) continue;
    // A test tests code of its own repository: another repository's module of
    // the same name is paired, if at all, by the resolvers, not by its name.
    if (cand.repo != test.repo) continue;
    const std::vector<std::string_view> segs = vesk_code_domain::qname_segments(cand.qname);
    const std::size_t limit = std::min(parent.size(), segs.size() - 1);
    std::size_t score = 0;
    while (score < limit && parent[score] == segs[score]) ++score;
    best = std::max(best, score);
    scored.emplace_back(c, score);
  }
  std::vector<std::size_t> kept;
  for (const auto& [c, score] : scored)
    if (score == best) kept.push_back(c);

  // The same module written in several files is tested in the test's own language first.
  const std::span<const std::string_view> pref =
      test.ext ? vesk_code_domain::same_stem_preference(*test.ext) : std::span<const std::string_view>{};
  auto rank = [&](const TestsModule& m) -> std::optional<std::size_t> {
    if (!m.ext) return std::nullopt;
    for (std::size_t i = 0; i < pref.size(); ++i)
      if (pref[i] == *m.ext) return i;
    return std::nullopt;
  };
  // For each bare qualified name with a preference: the one record that stays.
  std::unordered_map<std::string_view, std::size_t> chosen;
  std::unordered_map<std::string_view, std::size_t> chosen_rank;
  for (std::size_t c : kept) {
    const TestsModule& m = mods[c];
    if (!m.bare) continue;
    const auto r = rank(m);
    if (!r) continue;
    auto it = chosen_rank.find(m.qname);
    if (it == chosen_rank.end() || *r < it->second) {
      chosen_rank[m.qname] = *r;
      chosen[m.qname] = c;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t c : kept) {
    const TestsModule& m = mods[c];
    if (m.bare) {
      auto it = chosen.find(m.qname);
      if (it != chosen.end() && it->second != c) continue;
    }
    out.push_back(c);
  }
  return out;
}

// The MODULE each call endpoint belongs to (the first owner found wins).
// The ends are indexed once; each node is then asked one flat probe. Ends
// indexed after a fill are owned by the next fill, which asks only for them.
class OwnerTable {
 public:
  OwnerTable(const MergedGraph& graph, const vesk_activation::NodeIndex& wanted) : files_(graph.repos.size()) {
    fill(graph, wanted);
  }
  // Owners for the ends `wanted` gained since the last fill.
  void fill(const MergedGraph& graph, const vesk_activation::NodeIndex& wanted) {
    const std::size_t from = owner_.size();
    if (wanted.size() == from) return;
    owner_.resize(wanted.size());
    for (std::size_t r = 0; r < graph.repos.size(); ++r) {
      const RepoGraph& repo = graph.repos[r];
      for (const auto& node : repo.nodes) {
        const auto at = wanted.find(node.id);
        if (!at || *at < from || owner_[*at]) continue;
        owner_[*at] = owner_in(repo, node, files_[r]);
      }
    }
  }
  // The owner of the end at `index` in `wanted` (as of the last fill).
  const NodeId* at(std::uint32_t index) const {
    return index < owner_.size() && owner_[index] ? &*owner_[index] : nullptr;
  }

 private:
  static constexpr std::size_t kParentWalk = 32;
  // File -> its one MODULE node (none when several modules share the file);
  // the files are viewed in the nodes' POSITION cells.
  using FileModules = std::unordered_map<std::string_view, std::optional<NodeId>>;

  static std::optional<NodeId> owner_in(const RepoGraph& repo, const vesk_core::Node& node,
                                        std::optional<FileModules>& files) {
    auto k = repo.nav.kinds.find(node.id);
    if (k == repo.nav.kinds.end()) return std::nullopt;
    if (k->second == nk::FUNCTION || k->second == nk::METHOD) {
      if (auto h = repo.symbols.home_modules.find(node.id); h != repo.symbols.home_modules.end()) return h->second;
      if (auto file = position_file_view(node.cells)) {
        if (!files) files = modules_by_file(repo);
        if (auto f = files->find(*file); f != files->end() && f->second) return *f->second;
      }
    }
    NodeId cur = node.id;
    for (std::size_t i = 0; i < kParentWalk; ++i) {
      auto ck = repo.nav.kinds.find(cur);
      if (ck != repo.nav.kinds.end() && ck->second == nk::MODULE) return cur;
      if (repo.nav.parents.empty()) break;
      auto p = repo.nav.parents.find(cur);
      if (p == repo.nav.parents.end()) break;
      cur = p->second;
    }
    return std::nullopt;
  }

  static FileModules modules_by_file(const RepoGraph& repo) {
    FileModules out;
    for (const auto& n : vesk_graph::types::nodes_of_kind(repo, nk::MODULE)) {
      auto file = position_file_view(n.cells);
      if (!file) continue;
      auto [it, fresh] = out.try_emplace(*file, n.id);
      if (!fresh && it->second != n.id) it->second = std::nullopt;
    }
    return out;
  }

  std::vector<std::optional<NodeId>> owner_;  // by the index of the end in `wanted`
  std::vector<std::optional<FileModules>> files_;  // per repository, made on first need
};

// The MODULE nodes; bare names are kept in `bare_names` (a deque: they do
// not move while it grows).
std::vector<TestsModule> collect_modules(const MergedGraph& graph, std::deque<std::string>& bare_names) {
  std::vector<TestsModule> out;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const RepoGraph& repo = graph.repos[r];
    for (const auto& node : vesk_graph::types::nodes_of_kind(repo, nk::MODULE)) {
      auto q = repo.nav.qnames.find(node.id);
      if (q == repo.nav.qnames.end()) continue;
      TestsModule m;
      m.node = node.id;
      m.repo = r;
      auto name = repo.nav.names.find(node.id);
      std::optional<std::string> bare;
      if (name != repo.nav.names.end()) bare = vesk_code_domain::bare_module_qname(q->second, name->second);
      m.bare = bare.has_value();
      m.qname = bare ? std::string_view(bare_names.emplace_back(std::move(*bare))) : std::string_view(q->second);
      if (auto file = position_file_view(node.cells)) m.ext = extension_of(*file);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// A TESTS edge holding `record` as its one EVIDENCE cell, moved in: a cell
// listed in braces is copied, and a copied text loses the room its maker
// left for the record to be completed where it is.
Edge tests_edge(NodeId from, NodeId to, Confidence confidence, std::string record) {
  Edge e{from, to, ec::TESTS, confidence, {}};
  e.cells.push_back(vesk_core::Cell{vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(std::move(record))});
  return e;
}

template <class T>
void sort_unique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A call of a test function into its tested module that no TESTS edge joins
// yet, and the site of its record when that has a line.
struct FreshCall {
  std::pair<NodeId, NodeId> pair;
  std::optional<std::string_view> file;
  std::uint32_t line = 0;
  bool sited = false;
};

// Sites in (file, line) order, an absent file first.
bool site_less(const FreshCall& a, const FreshCall& b) {
  if (a.file.has_value() != b.file.has_value()) return !a.file.has_value();
  if (a.file && *a.file != *b.file) return *a.file < *b.file;
  return a.line < b.line;
}

}  // namespace

std::string_view strip_snake_test_affixes(std::string_view name) {
  if (name.size() < 5) return name;
  if (vesk_code_domain::path_text::starts_with_ascii_ci(name, "test_")) return name.substr(5);
  for (std::string_view suffix : {"_test", "_spec", ".test", ".spec"})
    if (vesk_code_domain::path_text::ends_with_ascii_ci(name, suffix)) return name.substr(0, name.size() - 5);
  return name;
}

std::string_view strip_test_affixes(std::string_view name) {
  const std::string_view snake = strip_snake_test_affixes(name);
  if (snake.size() != name.size()) return snake;
  if (!upper_at(name, 0)) return name;
  for (std::string_view suffix : {"TestCase", "Tests", "Test", "Specs", "Spec"})
    if (name.size() > suffix.size() && name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  if (name.starts_with("Test") && upper_at(name, 4)) return name.substr(4);
  return name;
}

void emit_tests_edges(MergedGraph& graph) {
  // ---- module tier
  // Whether any test module's stem is some module's leaf, found from the
  // names alone: a module with a bare name has its short name as that name's
  // leaf. Where none is (the common case: a package's test helpers name no
  // module of theirs), nothing is paired, and the module list is not made.
  {
    std::vector<std::string_view> leaves;
    std::unordered_set<std::string_view> stems;
    for (const RepoGraph& repo : graph.repos)
      for (const auto& node : vesk_graph::types::nodes_of_kind(repo, nk::MODULE)) {
        const auto q = repo.nav.qnames.find(node.id);
        if (q == repo.nav.qnames.end()) continue;
        const auto name = repo.nav.names.find(node.id);
        const std::string_view leaf =
            name != repo.nav.names.end() && vesk_code_domain::has_bare_module_qname(q->second, name->second)
                ? std::string_view(name->second)
                : leaf_of(q->second);
        leaves.push_back(leaf);
        if (!holds_test_word(leaf)) continue;
        const std::string_view stem = strip_test_affixes(leaf);
        if (!stem.empty() && stem != leaf) stems.insert(stem);
      }
    if (stems.empty() || std::none_of(leaves.begin(), leaves.end(),
                                      [&stems](std::string_view leaf) { return stems.contains(leaf); }))
      return;
  }
  std::deque<std::string> bare_names;
  const std::vector<TestsModule> mods = collect_modules(graph, bare_names);
  // The test modules and their stems, first: only modules whose leaf is a
  // stem are indexed (a build without a test module indexes none).
  std::vector<std::pair<std::size_t, std::string_view>> tests;
  for (std::size_t t = 0; t < mods.size(); ++t) {
    const std::string_view leaf = leaf_of(mods[t].qname);
    // Every affix holds "test" or "spec" in some case: a leaf without either
    // word (most modules of a build) keeps its name and is no test module.
    if (!holds_test_word(leaf)) continue;
    const std::string_view stem = strip_test_affixes(leaf);
    if (stem.empty() || stem == leaf) continue;
    tests.emplace_back(t, stem);
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_leaf;  // stem -> the modules of that leaf
  for (const auto& [t, stem] : tests) by_leaf.try_emplace(stem);
  if (!by_leaf.empty())
    for (std::size_t i = 0; i < mods.size(); ++i)
      if (auto at = by_leaf.find(leaf_of(mods[i].qname)); at != by_leaf.end()) at->second.push_back(i);

  const std::string name_match =
      ev::EvidenceRef{"pass:tests", "name_match", std::nullopt, std::nullopt, ev::Basis::None}.to_json();
  std::vector<Edge> module_edges;
  std::uint64_t snake = 0, camel = 0;
  for (const auto& [t, stem] : tests) {
    const std::string_view leaf = leaf_of(mods[t].qname);
    auto found = by_leaf.find(stem);
    if (found->second.empty()) continue;
    const bool is_snake = strip_snake_test_affixes(leaf).size() != leaf.size();
    const std::vector<std::size_t> targets = select_test_targets(mods, t, found->second);
    for (std::size_t i = 0; i < targets.size() && i < kTestTargetCap; ++i) {
      module_edges.push_back(
          tests_edge(mods[t].node, mods[targets[i]].node, Confidence::Strong, ev::fileless_record(name_match)));
      (is_snake ? snake : camel) += 1;
    }
  }
  if (!module_edges.empty())
    vesk_core::diag::diag_line(
        fmt::format("[tests] module TESTS edges: {} (snake={} camel={})", module_edges.size(), snake, camel));

  // ---- function tier
  std::vector<Edge> fn_edges;
  if (!module_edges.empty()) {
    std::vector<std::pair<NodeId, NodeId>> module_pairs;
    for (const Edge& e : module_edges) module_pairs.emplace_back(e.from, e.to);
    sort_unique(module_pairs);
    std::unordered_map<NodeId, std::vector<NodeId>> targets_of;
    for (const auto& [t, m] : module_pairs) targets_of[t].push_back(m);
    auto targets_of_owner = [&](const NodeId* owner) -> const std::vector<NodeId>* {
      if (!owner) return nullptr;
      auto it = targets_of.find(*owner);
      return it == targets_of.end() ? nullptr : &it->second;
    };

    // Only a call whose caller's module is a paired test module can give an
    // edge or make a helper: the callers are owned first, and the callees of
    // those calls alone.
    // Each end's place in the index is kept with its call, so that an owner
    // is read back without a second probe.
    struct Call {
      const Edge* edge;
      std::uint32_t from;  // the ends' places in `ends`
      std::uint32_t to = 0;
    };
    std::vector<Call> calls;
    vesk_activation::NodeIndex ends;
    std::uint32_t end_count = 0;
    for (const Edge& e : graph.all_edges()) {
      if (e.category != ec::CALLS || e.from == e.to) continue;
      const auto [from, fresh_end] = ends.find_or_add(e.from, end_count);
      end_count += fresh_end;
      calls.push_back({&e, from});
    }
    OwnerTable owners(graph, ends);
    struct TestCall {
      Call call;
      NodeId owner;                        // the caller's module
      const std::vector<NodeId>* targets;  // the modules it tests
    };
    std::vector<TestCall> test_calls;
    for (Call c : calls) {
      const NodeId* owner = owners.at(c.from);
      if (const std::vector<NodeId>* targets = targets_of_owner(owner)) {
        const auto [to, fresh_end] = ends.find_or_add(c.edge->to, end_count);
        end_count += fresh_end;
        c.to = to;
        test_calls.push_back({c, *owner, targets});
      }
    }
    owners.fill(graph, ends);

    // The sets below are filled once and then asked, or only counted: sorted
    // vectors, where a tree made a node per entry.
    std::vector<NodeId> helpers;
    for (const TestCall& t : test_calls)
      if (const NodeId* b = owners.at(t.call.to); b && *b == t.owner) helpers.push_back(t.call.edge->to);
    sort_unique(helpers);
    std::vector<std::pair<NodeId, NodeId>> existing;
    if (!test_calls.empty())
      for (const Edge& e : graph.all_edges())
        if (e.category == ec::TESTS) existing.emplace_back(e.from, e.to);
    sort_unique(existing);

    std::vector<NodeId> skipped;
    std::vector<std::pair<NodeId, NodeId>> joined;
    // One entry per call that may give an edge; the least site of a pair is
    // picked once they are sorted. A file views the call's own record, or a
    // copy where the record was read whole (its texts then live in `spill`,
    // which the next such record overwrites).
    std::vector<FreshCall> fresh;
    fresh.reserve(test_calls.size());
    std::deque<std::string> spilled_files;
    ev::Evidence spill;
    for (const TestCall& t : test_calls) {
      const Edge* c = t.call.edge;
      const std::vector<NodeId>* targets = t.targets;
      const NodeId* to_owner = owners.at(t.call.to);
      if (!to_owner || std::find(targets->begin(), targets->end(), *to_owner) == targets->end()) continue;
      if (std::binary_search(helpers.begin(), helpers.end(), c->from)) {
        skipped.push_back(c->from);
        continue;
      }
      const std::pair<NodeId, NodeId> pair{c->from, c->to};
      if (std::binary_search(existing.begin(), existing.end(), pair)) {
        joined.push_back(pair);
        continue;
      }
      const std::optional<ev::EvidenceRef> e = ev::read_ref(c->cells, spill);
      FreshCall f;
      f.pair = pair;
      if (e && e->line) {
        f.sited = true;
        f.line = *e->line;
        if (e->file) {
          f.file = *e->file;
          if (spill.file && f.file->data() == spill.file->data())
            f.file = std::string_view(spilled_files.emplace_back(*f.file));
        }
      }
      fresh.push_back(f);
    }
    sort_unique(skipped);
    sort_unique(joined);
    std::sort(fresh.begin(), fresh.end(), [](const FreshCall& a, const FreshCall& b) { return a.pair < b.pair; });

    std::size_t pairs = 0, test_fns = 0;
    for (std::size_t i = 0; i < fresh.size();) {
      // The pair's calls: the least site among those with a line, if any.
      const FreshCall* best = nullptr;
      std::size_t j = i;
      for (; j < fresh.size() && fresh[j].pair == fresh[i].pair; ++j)
        if (fresh[j].sited && (!best || site_less(fresh[j], *best))) best = &fresh[j];
      // The record written from views of the kept site: the texts are copied
      // once, into the cell.
      ev::EvidenceRef e{"pass:tests", "calls_into_tested_module", std::nullopt, std::nullopt, ev::Basis::None};
      if (best) {
        e.file = best->file;
        e.line = best->line;
        e.basis = ev::Basis::Site;
      }
      const std::pair<NodeId, NodeId> pair = fresh[i].pair;
      fn_edges.push_back(tests_edge(pair.first, pair.second, Confidence::Medium, e.to_json()));
      // Pairs come sorted: a test function's pairs are one run.
      if (pairs == 0 || fn_edges[fn_edges.size() - 2].from != pair.first) ++test_fns;
      ++pairs;
      i = j;
    }
    if (pairs != 0 || !joined.empty())
      vesk_core::diag::diag_line(fmt::format(
          "[tests] fn TESTS edges: {} (test fns={}, helpers skipped={}, module pairs={}, already joined={})", pairs,
          test_fns, skipped.size(), module_pairs.size(), joined.size()));
  }

  for (Edge& e : module_edges) graph.cross_edges.push_back(std::move(e));
  for (Edge& e : fn_edges) graph.cross_edges.push_back(std::move(e));
}

}  // namespace vesk_engine::passes
