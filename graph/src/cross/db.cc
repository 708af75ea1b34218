// The data-store resolver: data entities of different repositories that
// name the same table (by qualified name or by canonical entity name), and
// data sources of one qualified name.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/naming.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/shared.h"

namespace vesk_graph::resolvers::db {

namespace {
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::evidence::Evidence;

// The limit counts repositories, not entities: a folded bucket spread over 12 repositories is
// still paired, and one spread over 13 is skipped whole and only counted.
constexpr std::size_t FOLD_FANOUT = 12;
constexpr std::size_t SOURCE_FANOUT = 8;

using vesk_core::ascii::is_upper;
using vesk_core::ascii::is_lower;
using vesk_core::ascii::is_digit;

// Several items of one repository count once, so a result below 2 means the group holds nothing to
// link across repositories.
std::size_t distinct_repos(std::span<const PairItem> items) {
  std::unordered_set<RepoId> repos;
  for (const PairItem& p : items) repos.insert(p.repo);
  return repos.size();
}

// The exact groups are walked in hash order, so this sort gives the edges an order that does not
// depend on it. The sort is stable: edges with the same two ends keep the order they were added
// in.
void sort_by_ends(std::vector<Edge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  });
}

bool is_source_kind(NodeKindId k) {
  return k == nk::DATABASE || k == nk::CACHE || k == nk::BLOB_STORE || k == nk::SEARCH_INDEX ||
         k == nk::EMAIL_SERVICE;
}
}  // namespace

// Suffix rules are tried from the most specific down, and the first that fits decides:
// "categories" gives "category", "addresses" gives "address", "users" gives "user". The suffixes
// are matched in lower case, so the caller folds the case first.
std::string singularise(std::string_view w) {
  if (w.empty()) return {};
  if (w.size() > 3 && w.ends_with("ies")) return std::string(w.substr(0, w.size() - 3)) + "y";
  if ((w.size() >= 4 && (w.ends_with("sses") || w.ends_with("shes") || w.ends_with("ches"))) || w.ends_with("xes") ||
      w.ends_with("zes")) {
    return std::string(w.substr(0, w.size() - 2));
  }
  if (w.size() > 1 && w.back() == 's') {
    const char p = w[w.size() - 2];
    // A final "s" after "i", "s" or "u" belongs to the word itself, so "analysis", "address" and
    // "status" stay whole. A digit or an underscore before the "s" also leaves the word alone.
    if ((is_upper(p) || is_lower(p)) && p != 'i' && p != 's' && p != 'u') return std::string(w.substr(0, w.size() - 1));
  }
  return std::string(w);
}

// Reduces different spellings of a table to one key. For example, public."OrderItems" loses its
// schema and quotes, splits into "Order_Items", is lowered to "order_items" and ends as
// "order_item".
std::string canonical_entity_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view t = dot == std::string_view::npos ? name : name.substr(dot + 1);
  constexpr std::string_view STRIP = "\"'[]`";
  while (!t.empty() && STRIP.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  while (!t.empty() && STRIP.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
  // A name that ends in a dot or holds only quote characters has nothing left here; it is returned
  // whole, so such names do not all meet under one empty key.
  if (t.empty()) return std::string(name);
  std::string s;
  s.push_back(t[0] == '-' ? '_' : t[0]);
  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i], p = t[i - 1];
    if (c == '-') {
      s.push_back('_');
      continue;
    }
    // An underscore goes before a capital that follows a lower-case letter or a digit ("userId" to
    // "user_Id"), and before the last capital of a run when a lower-case letter follows
    // ("HTTPServer" to "HTTP_Server").
    if (is_upper(c) &&
        (is_lower(p) || is_digit(p) || (is_upper(p) && i + 1 < t.size() && is_lower(t[i + 1])))) {
      s.push_back('_');
    }
    s.push_back(c);
  }
  // Lowering has to wait until the words are split, because the split reads the capitals.
  for (char& c : s) {
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the last word is made singular: "users_roles" becomes "users_role".
  const std::size_t us = s.rfind('_');
  if (us == std::string::npos) return singularise(s);
  return s.substr(0, us + 1) + singularise(std::string_view(s).substr(us + 1));
}

void DbResolver::resolve(MergedGraph& graph) {
  RuleTally tally("db", {"entity", "entity_fold", "provider"});
  const Evidence entity_ev = Evidence::make("resolver:db").with_rule("entity");
  const Evidence fold_ev = Evidence::make("resolver:db").with_rule("entity_fold");
  const Evidence provider_ev = Evidence::make("resolver:db").with_rule("provider");

  // Entity half.
  using EntityKey = std::pair<std::string, std::string>;
  // The keys here and in the inner maps of `folded` are views into the graphs' qualified names, so
  // graph.repos must stay unchanged while these maps are in use.
  std::unordered_map<std::string_view, std::vector<PairItem>> exact;
  std::map<EntityKey, std::map<std::string_view, std::vector<PairItem>>> folded;
  std::set<EntityKey> prefixless;
  std::uint64_t entities = 0, exact_paired = 0, folded_paired = 0, entity_fanout = 0, table_cells = 0;
  std::vector<Edge> entity_edges;
  for (const RepoGraph& g : graph.repos) {
    for (const auto& node : vesk_graph::types::nodes_of_kind(g, nk::DATA_ENTITY)) {
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      ++entities;
      const std::string_view qname = q->second;
      const PairItem item{node.id, g.repo, node.confidence};
      exact[qname].push_back(item);
      std::string flavor = "sql";
      std::string name;
      const bool is_prefixed = qname.size() >= 12 && qname.starts_with("data_entity:");
      if (is_prefixed) {
        const std::string_view rest = qname.substr(12);
        const std::size_t colon = rest.find(':');
        // "data_entity:mongo:users" gives flavor "mongo" and name "users". With no second colon
        // the whole rest is the name and the flavor stays "sql", so entities of different flavors
        // do not share a bucket.
        if (colon != std::string_view::npos) {
          flavor = std::string(rest.substr(0, colon));
          name = std::string(rest.substr(colon + 1));
        } else {
          name = std::string(rest);
        }
      } else {
        name = std::string(qname);
      }
      // A table name found in the cells replaces the one from the qualified name, but the flavor
      // is kept.
      if (auto table = vesk_code_domain::data_entity::table_of(node.cells)) {
        name = std::move(*table);
        ++table_cells;
      }
      EntityKey key{std::move(flavor), canonical_entity_name(name)};
      // The key has to be copied here, before the next statement moves it into `folded`.
      if (!is_prefixed) prefixless.insert(key);
      folded[std::move(key)][qname].push_back(item);
    }
  }
  for (const auto& [q, items] : exact) {
    if (items.size() < 2 || distinct_repos(items) < 2) continue;
    exact_paired += emit_cross_repo_pairs(items, ec::SHARES_DATA_ENTITY, std::nullopt, entity_ev, entity_edges);
  }
  const Cell fold_cell = fold_ev.to_cell();
  for (const auto& [key, groups] : folded) {
    // A bucket with one qualified name has only pairs that the exact pass above already covers.
    if (groups.size() < 2) continue;
    std::unordered_set<RepoId> repos;
    for (const auto& [q, items] : groups) {
      for (const PairItem& p : items) repos.insert(p.repo);
    }
    if (repos.size() < 2) continue;
    if (repos.size() > FOLD_FANOUT) {
      ++entity_fanout;
      continue;
    }
    // Only items under different qualified names are paired, each two groups once, so this pass
    // does not repeat an exact pair. The edge starts at the name that sorts first.
    for (auto gi = groups.begin(); gi != groups.end(); ++gi) {
      for (auto gj = std::next(gi); gj != groups.end(); ++gj) {
        for (const PairItem& a : gi->second) {
          for (const PairItem& b : gj->second) {
            if (a.repo == b.repo) continue;
            entity_edges.push_back(Edge{a.node, b.node, ec::SHARES_DATA_ENTITY, Confidence::Weak, {fold_cell}});
            ++folded_paired;
          }
        }
      }
    }
  }
  sort_by_ends(entity_edges);
  tally.credit("entity", exact_paired);
  tally.credit("entity_fold", folded_paired);
  if (entities > 0) {
    vesk_core::diag::diag_line(fmt::format(
        "[db-entity] buckets={} exact_paired={} folded_paired={} skipped_fanout={} prefixless={} table_cells={}",
        folded.size(), exact_paired, folded_paired, entity_fanout, prefixless.size(), table_cells));
  }
  for (Edge& e : entity_edges) graph.cross_edges.push_back(std::move(e));

  // Source half.
  std::unordered_map<std::string_view, std::vector<PairItem>> sources;
  std::vector<std::string_view> order;  // first-seen names, so pairing does not follow hash order
  for (const RepoGraph& g : graph.repos) {
    const types::NodeKinds kinds(g);
    for (std::size_t p = 0; p < g.nodes.size(); ++p) {
      const auto& node = g.nodes[p];
      const auto k = kinds.at(p);
      if (!k || !is_source_kind(*k)) continue;
      auto q = g.nav.qnames.find(node.id);
      if (q == g.nav.qnames.end()) continue;
      auto& list = sources[q->second];
      // An empty list means the name was just created, so each name enters `order` once.
      if (list.empty()) order.push_back(q->second);
      list.push_back(PairItem{node.id, g.repo, node.confidence});
    }
  }
  std::uint64_t providers = 0, paired = 0, source_fanout = 0;
  std::vector<Edge> source_edges;
  for (std::string_view q : order) {
    const auto& items = sources[q];
    if (items.size() < 2) continue;
    const std::size_t n = distinct_repos(items);
    if (n < 2) continue;
    // As with folded entities, a name shared by too many repositories is dropped whole: 8
    // repositories are paired, 9 are not.
    if (n > SOURCE_FANOUT) {
      ++source_fanout;
      continue;
    }
    ++providers;
    paired += emit_cross_repo_pairs(items, ec::SHARES_DATA_SOURCE, Confidence::Weak, provider_ev, source_edges);
  }
  sort_by_ends(source_edges);
  // The line also appears when nothing was paired but some name went over the limit, so a skip is
  // still reported.
  if (providers > 0 || source_fanout > 0) {
    vesk_core::diag::diag_line(
        fmt::format("[db-source] providers={} paired={} skipped_fanout={}", providers, paired, source_fanout));
  }
  for (Edge& e : source_edges) graph.cross_edges.push_back(std::move(e));
  tally.credit("provider", paired);
  tally.report();
}

}  // namespace vesk_graph::resolvers::db
