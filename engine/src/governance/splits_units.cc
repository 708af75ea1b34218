// The split quotient: which nodes take part, the unit each belongs to (its
// enclosing module, or its seeded community), the weighted edges between them,
// the source and sink anchors of an s-t split, and the order of the parts.
#include <algorithm>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/resolve.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/governance/splits_plan.h"
#include "vesk/engine/passes/profile.h"
#include "vesk/engine/structure/partition.h"

namespace vesk_engine::splits {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_code_domain::unicode_ws::trim;

// Returns a reference to a static empty string when the repository has no label. module_quotient
// keeps the result as a string_view, which would dangle if this returned a temporary.
const std::string& label_for(const services::LabelMap& labels, RepoId repo) {
  static const std::string none;
  const auto l = labels.find(repo);
  return l != labels.end() ? l->second : none;
}

}  // namespace

// Decides two things that must agree: which candidates weighted removes, and which access targets
// shared_writes reports.
bool is_data_store_kind(vesk_core::NodeKindId kind) {
  return kind == nk::DATA_ENTITY || kind == nk::DATABASE || kind == nk::CACHE || kind == nk::BLOB_STORE ||
         kind == nk::SEARCH_INDEX;
}

std::vector<Candidate> scope_nodes(const MergedGraph& graph, const answers::Locator& locator,
                                   const services::LabelMap& labels, const std::optional<std::string>& prefix) {
  std::vector<structure::ViewNode> view = structure::scoped_view(graph, locator, labels, prefix);
  std::vector<Candidate> out;
  out.reserve(view.size());
  // The 0 only fills the unit field. module_quotient does not read it and works out the units
  // separately, while community_quotient builds its candidates itself with real units.
  for (structure::ViewNode& v : view) out.push_back({std::move(v.file), v.kind, v.qname, v.id, v.repo, 0, v.entry});
  return out;
}

// Maps a node id to its position, and on a repeated id the first position stays. The positions go
// stale as soon as retain renumbers the candidates, so the index has to be rebuilt afterwards.
std::unordered_map<NodeId, std::uint32_t> member_index(std::span<const Candidate> candidates) {
  std::unordered_map<NodeId, std::uint32_t> index;
  index.reserve(candidates.size());
  for (std::uint32_t i = 0; i < candidates.size(); ++i) index.emplace(candidates[i].id, i);
  return index;
}

// Reduces the candidates to those that have a weighted edge to another candidate, and returns them
// with these edges. Indices in the returned edges refer to the returned candidates, not to the
// ones passed in.
std::pair<std::vector<Candidate>, std::vector<WeightedEdge>> weighted(const MergedGraph& graph,
                                                                      std::vector<Candidate> candidates) {
  // Has to happen before the index is built, since erasing shifts the positions. With the stores
  // gone, their edges find no index entry and drop out as well.
  std::erase_if(candidates, [](const Candidate& c) { return c.kind && is_data_store_kind(*c.kind); });
  const auto index = member_index(candidates);
  const auto& tables = profile::CODE_PROFILE;
  std::vector<WeightedEdge> edges;
  std::vector<bool> touched(candidates.size(), false);
  for (const vesk_core::Edge& e : graph.all_edges()) {
    const std::uint32_t w = tables.community_weight(e.category);
    if (w == 0) continue;
    const auto f = index.find(e.from);
    if (f == index.end()) continue;
    const auto t = index.find(e.to);
    // An edge from a node to itself is skipped and does not mark the node as touched, so a node
    // with no other edge leaves.
    if (t == index.end() || t->second == f->second) continue;
    // Keeps a pointer to the graph's edge, from which cut_edge later reads category and evidence,
    // so the graph has to outlive the quotient.
    edges.push_back({f->second, t->second, w, &e});
    touched[f->second] = true;
    touched[t->second] = true;
  }
  return retain(std::move(candidates), edges, touched);
}

// Drops the candidates not marked in keep and renumbers the rest without changing their order.
// Keeping the first and third of three turns an edge from 0 to 2 into one from 0 to 1, while an
// edge from 0 to 1 goes, because its end is gone.
std::pair<std::vector<Candidate>, std::vector<WeightedEdge>> retain(std::vector<Candidate> candidates,
                                                                    std::span<const WeightedEdge> edges,
                                                                    const std::vector<bool>& keep) {
  // NO_UNIT serves here as the mark for a removed candidate, not as a statement about units.
  std::vector<std::uint32_t> renumber(candidates.size(), NO_UNIT);
  std::vector<Candidate> kept;
  kept.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Candidates beyond the end of keep count as not kept.
    if (i < keep.size() && keep[i]) {
      renumber[i] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(std::move(candidates[i]));
    }
  }
  std::vector<WeightedEdge> out;
  out.reserve(edges.size());
  for (const WeightedEdge& e : edges) {
    if (renumber[e.from] == NO_UNIT || renumber[e.to] == NO_UNIT) continue;
    out.push_back({renumber[e.from], renumber[e.to], e.weight, e.edge});
  }
  return {std::move(kept), std::move(out)};
}

// Records for each node the lowest repository index that lists it, because try_emplace leaves an
// existing entry alone. module_of then needs no search through all repositories for every node.
FirstGraphs first_graphs(const MergedGraph& graph) {
  FirstGraphs firsts;
  for (std::uint32_t r = 0; r < graph.repos.size(); ++r) {
    for (const auto& node : graph.repos[r].nodes) firsts.try_emplace(node.id, r);
  }
  return firsts;
}

// Climbs from the node through its parents to the nearest module. The node itself is tested first,
// so a module is its own module. Kinds, parents and names come from the one repository that firsts
// gives, so a parent known only to another repository is not found.
std::optional<ModuleRef> module_of(const MergedGraph& graph, const FirstGraphs& firsts, NodeId id) {
  const auto first = firsts.find(id);
  if (first == firsts.end()) return std::nullopt;
  const auto& repo = graph.repos[first->second];
  const auto& nav = repo.nav;
  // A bounded walk: a cyclic or very deep parent chain ends after the limit.
  NodeId at = id;
  for (std::size_t examined = 1; examined <= MODULE_CHAIN_LIMIT; ++examined) {
    if (const auto k = nav.kinds.find(at); k != nav.kinds.end() && k->second == nk::MODULE) {
      const auto q = nav.qnames.find(at);
      // A module without a recorded name still counts and gets an empty qname. The name is a view
      // into the repository's tables and lives only as long as the graph.
      return ModuleRef{at, q != nav.qnames.end() ? std::string_view(q->second) : std::string_view(), repo.repo};
    }
    const auto p = nav.parents.find(at);
    if (p == nav.parents.end()) return std::nullopt;
    at = p->second;
  }
  return std::nullopt;
}

// Gives units to candidates without one by spreading them along the edges, in both directions,
// from those that have one. Units already set never change, and a candidate with no path to a unit
// stays empty.
void attach(std::vector<std::optional<std::uint32_t>>& units, std::span<const WeightedEdge> edges) {
  const std::size_t n = units.size();
  // 1. Adjacency: one pair per neighbour with the total weight between the two, ascending.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> triples;
  triples.reserve(edges.size() * 2);
  for (const WeightedEdge& e : edges) {
    triples.emplace_back(e.from, e.to, e.weight);
    triples.emplace_back(e.to, e.from, e.weight);
  }
  std::stable_sort(triples.begin(), triples.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  // The neighbours of a are the pairs from offsets[a] up to, but not including, offsets[a + 1].
  // The extra last entry lets the same formula work for the last candidate.
  std::vector<std::size_t> offsets(n + 1, 0);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs;
  pairs.reserve(triples.size());
  std::size_t t = 0;
  for (std::uint32_t a = 0; a < n; ++a) {
    offsets[a] = pairs.size();
    for (; t < triples.size() && std::get<0>(triples[t]) == a; ++t) {
      const auto [_, b, w] = triples[t];
      // Equal neighbours are adjacent after the sort, so comparing with the last pair is enough to
      // merge them. Edges 2 to 5 with weight 3 and 5 to 2 with weight 4 become one neighbour of
      // weight 7 on either side.
      if (pairs.size() > offsets[a] && pairs.back().first == b) {
        pairs.back().second = add_saturating(pairs.back().second, w);
      } else {
        pairs.emplace_back(b, w);
      }
    }
  }
  offsets[n] = pairs.size();

  // 2-3. Waves from the candidates that have a unit; choices of one wave see
  // only the units given before it.
  std::vector<std::uint32_t> frontier;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (units[i]) frontier.push_back(i);
  }
  std::vector<std::uint32_t> collected;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chosen;
  while (!frontier.empty()) {
    collected.clear();
    for (const std::uint32_t f : frontier) {
      for (std::size_t p = offsets[f]; p < offsets[f + 1]; ++p) {
        if (!units[pairs[p].first]) collected.push_back(pairs[p].first);
      }
    }
    // A candidate beside several frontier members is collected more than once. Removing the
    // repeats keeps it from being chosen and put into the next frontier twice.
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
    chosen.clear();
    for (const std::uint32_t c : collected) {
      std::optional<std::pair<std::uint64_t, std::uint32_t>> best;  // weight, unit
      for (std::size_t p = offsets[c]; p < offsets[c + 1]; ++p) {
        const auto& u = units[pairs[p].first];
        if (!u) continue;
        const std::uint64_t w = pairs[p].second;
        // Compares single neighbours, not sums per unit: a neighbour of weight 5 in unit 3 beats
        // two of weight 4 in unit 1. On equal weight the lower unit number wins, so the result
        // does not depend on the order of the neighbours.
        if (!best || w > best->first || (w == best->first && *u < best->second)) best.emplace(w, *u);
      }
      if (best) chosen.emplace_back(c, best->second);
    }
    frontier.clear();
    // The units are written only after the whole wave has chosen. Writing them earlier would let a
    // candidate follow another one of the same wave, and the outcome would hang on the candidate
    // numbers. Every wave fills empty units, so the loop ends.
    for (const auto& [c, u] : chosen) {
      units[c] = u;
      frontier.push_back(c);
    }
  }
}

namespace {

// A quotient from its candidates and edges, keeping those with a unit.
Quotient assemble(std::vector<Candidate> candidates, std::span<const WeightedEdge> edges,
                  const std::vector<std::optional<std::uint32_t>>& units) {
  // Expects one entry in units per candidate. The kept units are collected in ascending candidate
  // order, the same order in which retain keeps the candidates, and that is what makes unit_of[i]
  // belong to candidates[i].
  std::vector<bool> keep(units.size(), false);
  std::vector<std::uint32_t> kept_units;
  for (std::size_t i = 0; i < units.size(); ++i) {
    keep[i] = units[i].has_value();
    if (units[i]) kept_units.push_back(*units[i]);
  }
  auto [kept, kept_edges] = retain(std::move(candidates), edges, keep);
  Quotient q;
  q.candidates = std::move(kept);
  q.unit_of = std::move(kept_units);
  q.edges = std::move(kept_edges);
  return q;
}

}  // namespace

// Makes every module that encloses a candidate one unit. Candidates without a module join a
// neighbour's unit through attach, and those that no wave reaches leave the quotient.
Quotient module_quotient(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                         const std::optional<std::string>& prefix) {
  // 1-2. Candidates and their modules.
  auto [candidates, edges] = weighted(graph, scope_nodes(graph, locator, labels, prefix));
  const FirstGraphs firsts = first_graphs(graph);
  std::vector<std::optional<ModuleRef>> modules;
  modules.reserve(candidates.size());
  for (const Candidate& c : candidates) modules.push_back(module_of(graph, firsts, c.id));

  // 3-4. One unit per module met, ordered by name, file, repository label, id.
  struct UnitRow {
    std::string_view qname;
    std::optional<std::string> file;
    std::string_view label;
    NodeId id;
  };
  std::vector<UnitRow> rows;
  std::unordered_set<NodeId> seen;
  for (const auto& m : modules) {
    // insert reports whether the id is new, so a module shared by many candidates yields a single
    // row.
    if (m && seen.insert(m->id).second) {
      rows.push_back({m->qname, locator.file_of(m->id), label_for(labels, m->repo), m->id});
    }
  }
  // The position after this sort becomes the unit number. Sorting by name before id keeps the
  // numbers tied to what the code looks like, and the later keys separate modules that share a
  // name.
  std::stable_sort(rows.begin(), rows.end(), [](const UnitRow& a, const UnitRow& b) {
    return std::tie(a.qname, a.file, a.label, a.id) < std::tie(b.qname, b.file, b.label, b.id);
  });
  std::unordered_map<NodeId, std::uint32_t> unit_of_module;
  std::vector<std::string> names;
  for (std::uint32_t u = 0; u < rows.size(); ++u) {
    unit_of_module.emplace(rows[u].id, u);
    names.emplace_back(rows[u].qname);
  }

  // 5-7. Units from modules, then by propagation; the rest leave.
  std::vector<std::optional<std::uint32_t>> units(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The lookup with at cannot fail, because each module in modules has put its id into rows
    // above.
    if (modules[i]) units[i] = unit_of_module.at(modules[i]->id);
  }
  // attach has to come before assemble, which removes every candidate that still has no unit.
  attach(units, edges);
  Quotient q = assemble(std::move(candidates), edges, units);

  // 8. Each candidate's module name is its unit's name.
  q.modules.reserve(q.unit_of.size());
  // A candidate that got its unit from a neighbour takes that unit's module name too, although no
  // module encloses it. The names are copied here, so they can be moved away only afterwards.
  for (const std::uint32_t u : q.unit_of) q.modules.emplace_back(names[u]);
  q.unit_names = std::move(names);
  return q;
}

// Uses the seeded communities as units. Unlike module_quotient it does not call attach, so a
// candidate without a community is dropped instead of joining a neighbour.
Quotient community_quotient(const MergedGraph& graph, const answers::Locator& locator, const services::LabelMap& labels,
                            const std::optional<std::string>& prefix, std::uint64_t seed) {
  // 1. The seeded partition of the scope.
  vesk_activation::algo::community::CommunityConfig config;
  // The seed is the one setting the caller controls. The others are fixed here, with equal
  // numerator and denominator for a resolution of 1, and changing one of them can change the split
  // for the same graph and seed.
  config.seed = seed;
  config.resolution_num = 1000;
  config.resolution_den = 1000;
  config.pair_cap = 20000000;
  config.max_levels = 10;
  config.max_rounds = 20;
  structure::ScopedPartition part = structure::partition_of(graph, locator, labels, prefix, config, std::nullopt);

  // 2. One candidate per view node, its unit the node's community.
  std::vector<Candidate> candidates;
  candidates.reserve(part.view.size());
  const auto& membership = part.partition.membership;
  for (std::size_t p = 0; p < part.view.size(); ++p) {
    structure::ViewNode& v = part.view[p];
    std::uint32_t unit = NO_UNIT;
    // A view node with no place in the partition's graph, or an index past the membership list,
    // keeps NO_UNIT and is filtered out further down.
    if (const auto i = part.graph.index_of(p); i && *i < membership.size()) unit = membership[*i];
    candidates.push_back({std::move(v.file), v.kind, v.qname, v.id, v.repo, unit, v.entry});
  }

  // 3-4. Weighted, then the communities numbered by first appearance.
  auto [weighted_candidates, edges] = weighted(graph, std::move(candidates));
  std::vector<std::optional<std::uint32_t>> units(weighted_candidates.size());
  std::unordered_map<std::uint32_t, std::uint32_t> unit_of_community;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < weighted_candidates.size(); ++i) {
    const Candidate& c = weighted_candidates[i];
    if (c.unit == NO_UNIT) continue;
    // Communities can lose all their members in weighted, so the numbers are made dense again:
    // communities 7, 7, 2 become units 0, 0, 1. The size of names is the next free number, and
    // each unit is named after its first candidate.
    const auto [at, added] = unit_of_community.try_emplace(c.unit, static_cast<std::uint32_t>(names.size()));
    if (added) names.emplace_back(c.qname);
    units[i] = at->second;
  }
  Quotient q = assemble(std::move(weighted_candidates), edges, units);

  // 5-6. Module names from each candidate's own enclosing module.
  const FirstGraphs firsts = first_graphs(graph);
  q.modules.reserve(q.candidates.size());
  for (const Candidate& c : q.candidates) {
    const auto m = module_of(graph, firsts, c.id);
    // This is the candidate's own module, so members of one unit can carry different module names.
    // An empty one makes describe_parts fall back to the qname for the label.
    q.modules.push_back(m ? std::optional<std::string>(std::string(m->qname)) : std::nullopt);
  }
  q.unit_names = std::move(names);
  return q;
}

// One member file under the prefix is enough to select its whole unit, including members that lie
// elsewhere. The result is ascending and free of repeats, which the binary_search in anchored
// depends on.
std::vector<std::uint32_t> side_units(const Quotient& q, std::string_view prefix) {
  std::vector<bool> in(q.unit_count(), false);
  for (std::size_t i = 0; i < q.candidates.size(); ++i) {
    const auto& file = q.candidates[i].file;
    if (file && answers::in_scope(*file, prefix)) in[q.unit_of[i]] = true;
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t u = 0; u < in.size(); ++u) {
    if (in[u]) out.push_back(u);
  }
  return out;
}

// Turns the source and sink texts into two lists of units with none in common. A side that names
// no unit, or a unit on both sides, comes back as an error message for the caller to show.
std::expected<Anchors, std::string> anchored(const MergedGraph& graph, const Quotient& q, const SplitArgs& args) {
  const FirstGraphs firsts = first_graphs(graph);
  const auto index = member_index(q.candidates);
  const std::optional<std::string_view> scope =
      args.scope ? std::optional<std::string_view>(*args.scope) : std::nullopt;

  // The anchor rule: a path holding members, else the named node's unit, else its module's.
  auto resolve = [&](std::string_view raw, std::string_view role) -> std::expected<std::vector<std::uint32_t>, std::string> {
    const std::string_view text = trim(raw);
    // An empty text goes straight to the error. An unset source or sink arrives here as an empty
    // string and so fails the same way.
    if (!text.empty()) {
      std::vector<std::uint32_t> units = side_units(q, answers::resolve_scope(graph, text));
      if (!units.empty()) return units;
      if (const auto node = answers::resolve_seed(graph, text, scope)) {
        // A named node can exist in the graph and still have no unit, for instance a data store,
        // which weighted removed. Its enclosing module is tried next, and that module node has to
        // be a member itself.
        if (const auto c = index.find(*node); c != index.end()) return std::vector<std::uint32_t>{q.unit_of[c->second]};
        if (const auto m = module_of(graph, firsts, *node)) {
          if (const auto c = index.find(m->id); c != index.end()) {
            return std::vector<std::uint32_t>{q.unit_of[c->second]};
          }
        }
      }
    }
    return std::unexpected(fmt::format(
        "{} `{}` names no unit in scope: no member is located under it as a path, and no node it names has a unit",
        role, text));
  };

  auto source = resolve(args.source.value_or(""), "source");
  if (!source) return std::unexpected(std::move(source.error()));
  auto sink = resolve(args.sink.value_or(""), "sink");
  if (!sink) return std::unexpected(std::move(sink.error()));

  std::vector<std::uint32_t> shared;
  for (const std::uint32_t u : *source) {
    // The search needs sink in ascending order. side_units delivers it so, and the other ways to
    // resolve an anchor return a single unit.
    if (std::binary_search(sink->begin(), sink->end(), u)) shared.push_back(u);
  }
  if (!shared.empty()) {
    std::string names;
    // The message names at most five units: seven shared ones give five names followed by " (+2
    // more)".
    for (std::size_t i = 0; i < shared.size() && i < 5; ++i) {
      if (i > 0) names += ", ";
      names += q.unit_names[shared[i]];
    }
    const std::string more = shared.size() > 5 ? fmt::format(" (+{} more)", shared.size() - 5) : std::string();
    return std::unexpected(fmt::format("source `{}` and sink `{}` share {} unit(s): {}{}",
                                       trim(args.source.value_or("")), trim(args.sink.value_or("")), shared.size(),
                                       names, more));
  }
  return Anchors{std::move(*source), std::move(*sink)};
}

// Reorders the parts so that the largest comes first. The position then serves as the part's
// number, so a part_of made from the earlier order no longer fits.
void number_parts(std::vector<std::vector<std::uint32_t>>& parts, std::span<const std::uint64_t> sizes,
                  std::span<const std::string> names) {
  struct Keyed {
    std::uint64_t size = 0;
    std::string_view least;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> units;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(parts.size());
  for (auto& units : parts) {
    Keyed k;
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint32_t u = units[i];
      k.size = add_saturating(k.size, sizes[u]);
      // Finds the alphabetically smallest unit name of the part, the tie-break between parts of
      // equal size. It is a view into names, which stays untouched here.
      if (i == 0 || std::string_view(names[u]) < k.least) k.least = names[u];
    }
    // Has to be read before units is moved away in the next step. An empty part gets size 0 and
    // first unit 0, and so lands behind every part with a positive size.
    k.first = units.empty() ? 0 : units.front();
    k.units = std::move(units);
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.size != b.size) return a.size > b.size;
    if (a.least != b.least) return a.least < b.least;
    return a.first < b.first;
  });
  // The lists in parts were emptied by the moves above, and each slot is now refilled in sorted
  // order. Only the order of the parts changes; the units inside each one stay as they were.
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = std::move(keyed[i].units);
}

}  // namespace vesk_engine::splits
