/*
 * Turns a merged graph into a degree index: which nodes are listed, in what order, and how many
 * counted edges enter and leave each. HubIndex::build works in fixed stages: it picks categories
 * and scope, collects and sorts the nodes, filters and sorts the edges, then derives adjacency and
 * degrees. A node's sorted position is the shared key, since ids, files, repos, in_scope and the
 * degree lists are all read by it. p99 and utility_hubs work on the finished index, one giving a
 * percentile and the other the nodes that reach a threshold.
 */
#include "vesk/engine/structure/hub_index.h"

#include <algorithm>
#include <unordered_set>

#include "edge_view.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/answers/why.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::structure {

namespace {

using vesk_core::Edge;
using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;

// Matched as raw text, so the payload must hold this key and value with no space after the colon.
constexpr std::string_view TEST_FIXTURE = "\"provenance\":\"test_fixture\"";

// One listed node while the index is built.
struct NodeInfo {
  std::optional<std::string> file;
  std::string_view qname;
  NodeId id;
  vesk_core::RepoId repo;
  std::uint32_t kind = 0;
  // Nodes out of scope stay listed with false here, so they can still be the far end of a counted
  // edge.
  bool in_scope = true;
};

// Ends on the id, which the node pass keeps distinct, so std::sort gives one fixed order although
// it is not stable.
bool index_order(const NodeInfo& a, const NodeInfo& b) {
  if (a.qname != b.qname) return a.qname < b.qname;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.file != b.file) return a.file < b.file;  // absent first, then by bytes
  return a.id < b.id;
}

// (0, position) for a listed node, (1, raw id) for any other.
using EndKey = std::pair<std::uint32_t, std::uint64_t>;

}  // namespace

// An ORIGIN cell with the fixture text settles it for a node of whatever kind; the name prefix
// counts only for functions and methods. So a function testParse is a test node, while a class
// TestParse without such a cell is not. An absent kind equals neither constant and ends in false.
bool is_test_node(std::optional<NodeKindId> kind, std::string_view name, std::span<const vesk_core::Cell> cells) {
  for (const vesk_core::Cell& c : cells) {
    if (c.kind == vesk_core::cell_type::ORIGIN && c.payload.kind != vesk_core::PayloadKind::Bytes &&
        c.payload.data.find(TEST_FIXTURE) != std::string::npos) {
      return true;
    }
  }
  if (kind != vesk_core::node_kind::FUNCTION && kind != vesk_core::node_kind::METHOD) return false;
  return name.size() >= 4 && (name.starts_with("test") || name.starts_with("Test"));
}

// Filled once on the first call and kept in a static, so the returned span stays valid. The order
// is that of the profile.
std::span<const EdgeCategoryId> counted_categories() {
  static const std::vector<EdgeCategoryId> counted = [] {
    std::vector<EdgeCategoryId> out;
    for (const EdgeCategoryId c : profile::CODE_PROFILE.carry_categories) {
      if (c == vesk_core::edge_category::DOCUMENTS || c == vesk_core::edge_category::TESTS ||
          c == vesk_core::edge_category::DEPENDS_ON) {
        continue;
      }
      out.push_back(c);
    }
    return out;
  }();
  return counted;
}

std::optional<EdgeCategoryId> category_named(std::string_view text) {
  const auto named = why::edge_category_of(text);
  return named ? std::optional<EdgeCategoryId>(*named) : std::nullopt;
}

std::optional<HubIndex> HubIndex::build(const MergedGraph& graph, const answers::Locator& locator,
                                        const HubArgs& args) {
  // 1. The counted categories.
  std::vector<EdgeCategoryId> counted;
  if (!args.category) {
    const auto all = counted_categories();
    counted.assign(all.begin(), all.end());
  } else if (const auto one = category_named(*args.category)) {
    // A named category is taken as it is, even one that counted_categories leaves out.
    counted.push_back(*one);
  } else {
    return std::nullopt;
  }
  const auto set = vesk_activation::CategorySet::of(counted);

  // 2. The scope.
  std::optional<std::string> prefix;
  if (args.scope) prefix = answers::resolve_scope(graph, *args.scope);

  // 3. The node pass: first occurrences, test nodes set apart.
  std::unordered_set<NodeId> seen;
  std::unordered_set<NodeId> tests;
  std::vector<NodeInfo> infos;
  for (const auto& repo : graph.repos) {
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      // Marked before the test check, so the first occurrence also decides for later ones in other
      // repositories.
      if (!seen.insert(node.id).second) continue;
      std::optional<NodeKindId> kind;
      if (const auto k = nav.kinds.find(node.id); k != nav.kinds.end()) kind = k->second;
      if (!args.include_tests) {
        const auto n = nav.names.find(node.id);
        const std::string_view name = n != nav.names.end() ? std::string_view(n->second) : std::string_view();
        if (is_test_node(kind, name, node.cells)) {
          tests.insert(node.id);
          continue;
        }
      }
      NodeInfo info;
      info.file = locator.file_of(node.id);
      info.in_scope = !prefix || !info.file || answers::in_scope(*info.file, *prefix);
      if (const auto q = nav.qnames.find(node.id); q != nav.qnames.end()) info.qname = q->second;
      info.id = node.id;
      info.repo = repo.repo;
      info.kind = kind ? kind->value : 0;
      infos.push_back(std::move(info));
    }
  }

  // 4. The node order.
  std::sort(infos.begin(), infos.end(), index_order);
  vesk_activation::NodeIndex position;  // open addressing: two lookups per graph edge
  position.reserve(infos.size());
  // Has to follow the sort: the position stored here is the rank that the later lists share.
  for (std::size_t i = 0; i < infos.size(); ++i) position.find_or_add(infos[i].id, static_cast<std::uint32_t>(i));

  // 5. The edge pass.
  auto listed_in_scope = [&](NodeId id) {
    const auto p = position.find(id);
    return p && infos[*p].in_scope;
  };
  std::vector<const Edge*> kept;
  for (const Edge& e : graph.all_edges()) {
    if (!set.contains(e.category)) continue;
    // One test end drops the edge, so calls from tests do not raise the fan-in of the code they
    // call.
    if (!tests.empty() && (tests.contains(e.from) || tests.contains(e.to))) continue;
    // One listed end in scope is enough. The other may be out of scope or not listed, and the edge
    // still counts for the node in scope.
    if (listed_in_scope(e.from) || listed_in_scope(e.to)) kept.push_back(&e);
  }

  // 6. The counted-edge order: by end keys, then category; stable.
  auto end_key = [&](NodeId id) -> EndKey {
    // Listed ends sort before the rest: position 4 gives (0, 4), and an unlisted id 2 gives (1,
    // 2), which comes later.
    const auto p = position.find(id);
    return p ? EndKey{0, *p} : EndKey{1, id.value};
  };
  struct Keyed {
    EndKey from, to;
    std::uint32_t category;
    const Edge* edge;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(kept.size());
  for (const Edge* e : kept) keyed.push_back({end_key(e->from), end_key(e->to), e->category.value, e});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    return a.category < b.category;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) kept[i] = keyed[i].edge;
  keyed = {};

  // 7. The adjacency and the degrees.
  HubIndex index;
  index.node_count = infos.size();
  index.ids.reserve(infos.size());
  for (const NodeInfo& info : infos) index.ids.push_back(info.id);
  const structure::EdgeView<const Edge*> source(index.ids, kept);
  index.adjacency = vesk_activation::Adjacency::build_capped(source, set, vesk_activation::ADJACENCY_CAP);
  index.degrees = vesk_activation::algo::hubs::degree_table(index.adjacency, set);

  // 8. Edge ends; an adjacency that came back empty leaves none, with zero degrees.
  if (index.adjacency.node_count() < index.node_count) {
    // Filled with zeros rather than left empty, because callers index these lists by node
    // position.
    index.degrees = {};
    index.degrees.out_degree.assign(index.node_count, 0);
    index.degrees.in_degree.assign(index.node_count, 0);
  } else {
    index.edge_ends.reserve(kept.size());
    for (const Edge* e : kept) {
      const auto from = index.adjacency.index_of(e->from);
      const auto to = index.adjacency.index_of(e->to);
      if (from && to) index.edge_ends.emplace_back(*from, *to);
    }
  }

  // 9. The per-node lists.
  index.in_scope.reserve(infos.size());
  index.repos.reserve(infos.size());
  index.files.reserve(infos.size());
  for (NodeInfo& info : infos) {
    index.in_scope.push_back(info.in_scope);
    index.repos.push_back(info.repo);
    // Moves the file out, so nothing after this loop may read it from infos.
    index.files.push_back(std::move(info.file));
  }
  for (const EdgeCategoryId c : counted) {
    index.category_names.emplace_back(vesk_code_domain::edge_category::name(c));
  }
  index.tests_left_out = tests.size();
  return index;
}

// Nearest-rank 99th percentile over the nonzero degrees of nodes in scope, or 0 if there are none.
// The rank is 0.99 * c rounded up in integers: 150 values give 148500 / 1000 = 148 with a
// remainder, so k = 149, and a single value gives k = 1. k therefore stays within 1..c and k - 1
// is a valid index.
std::uint32_t HubIndex::p99(std::span<const std::uint32_t> degrees) const {
  std::vector<std::uint32_t> values;
  const std::size_t n = std::min(node_count, degrees.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (in_scope[i] && degrees[i] != 0) values.push_back(degrees[i]);
  }
  if (values.empty()) return 0;
  const std::uint64_t c = values.size();
  const std::uint64_t k = (990 * c) / 1000 + ((990 * c) % 1000 != 0 ? 1 : 0);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k - 1), values.end());
  return values[k - 1];
}

// The threshold is inclusive, and nodes out of scope are passed over however high their fan-in is.
std::set<NodeId> utility_hubs(const HubIndex& index, std::uint32_t threshold) {
  std::set<NodeId> out;
  const std::size_t n = std::min(index.node_count, index.degrees.in_degree.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (index.in_scope[i] && index.degrees.in_degree[i] >= threshold) out.insert(index.ids[i]);
  }
  return out;
}

}  // namespace vesk_engine::structure
