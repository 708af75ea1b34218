/*
 * Answers which nodes lie in the radius of a set of seeds, and explains the answer when it is
 * empty. blast_radius turns query strings into seed nodes and hands them to radius, which walks
 * the graph, builds seed and result rows, adds possible callers, applies the scope and then cuts
 * to top_k. Along the way radius collects EmptyFacts, counts taken at each stage, and
 * seeded_absence uses them to tell which stage left nothing. That makes the order of the stages
 * part of the meaning: a count taken earlier or later would blame the wrong cause. The seed list,
 * the id list and the per-seed lists are parallel and matched by index.
 */
#include "vesk/engine/answers/blast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/answers/possible.h"
#include "vesk/engine/answers/resolve.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/answers/unread.h"
#include "vesk/engine/passes/profile.h"

namespace vesk_engine::answers {

namespace nk = vesk_core::node_kind;

namespace {

void write_place(vesk_core::json::Writer& w, const std::optional<std::string>& file,
                 const std::optional<std::int64_t>& line) {
  w.field_or_null("file", file).field_or_null("line", line);
}

// The live filter of the answer layer, seen by the ranking as one of its filters.
class LiveBlastFilter final : public vesk_graph::types::BlastFilter {
 public:
  // Shares the live set with radius, which also reads it to fill each row's `live` field, so
  // reachability is computed once per answer.
  explicit LiveBlastFilter(std::shared_ptr<const LiveSet> live) : filter_(std::move(live)) {}
  std::string_view name() const override { return filter_.name(); }
  bool keep(const MergedGraph& graph, NodeId id, double score) override { return filter_.keep(graph, id, score); }
  // Grows as the walk calls keep, so radius reads it only after the walk has returned.
  std::uint64_t rejected() const { return filter_.rejected(); }

 private:
  LiveFilter filter_;
};

// Gives the verb for "no carry edge ... the seed": a forward walk looks for edges leaving it, a
// backward walk for edges reaching it. The return after the switch covers a value outside the
// three enumerators.
std::string_view verb_of(Reach direction) {
  switch (direction) {
    case Reach::Forward:
      return "leaves";
    case Reach::Backward:
      return "reaches";
    case Reach::Both:
      return "touches";
  }
  return "touches";
}

// What an empty answer with seeds found: the counts the absence is chosen by.
struct EmptyFacts {
  // `reached` includes the nodes the live filter rejected and `pruned` is that rejected part, so
  // their difference is the number of hits the walk returned. Possible callers are in neither.
  std::uint64_t reached = 0;
  std::uint64_t pruned = 0;
  std::size_t rows_after_scope = 0;
  std::size_t links = 0;                // seed-to-seed carry edges in the walk direction
  std::vector<std::string> held_back;  // seeds walked backward only, as `qname`
  std::vector<std::string> held_forward;  // seeds walked forward only, as `qname`
  // Unbound call sites that may call a seed, when the walk went backward.
  possible::Finder* finder = nullptr;
  // Filled only when there were no rows to join them to; otherwise the sites become rows or are
  // counted in possible_rest.
  std::vector<possible::Found> possible;
};

// Tests the causes in the order of the stages: depth 0, no edge, live filter, top_k, scope. The
// order matters because the later tests assume the earlier ones failed; depth 0, for one, also
// leaves `reached` at 0 but must not be reported as a missing edge. Expects at least one seed.
absence::Absence seeded_absence(const MergedGraph& graph, const std::vector<BlastSeed>& seeds,
                                const BlastOptions& options, const EmptyFacts& facts) {
  std::string query;
  std::string label;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (i) {
      query += ", ";
      label += ", ";
    }
    query += seeds[i].query;
    label += fmt::format("`{}`", seeds[i].qname);
  }
  // With seeds `a` and `b` the label becomes "any of `a`, `b`"; a single seed keeps its bare
  // quoted name. The query keeps the text as asked, the label uses the resolved qnames.
  if (seeds.size() > 1) label = fmt::format("any of {}", label);

  std::string_view reason = absence::NO_MATCH;
  std::string note;
  std::vector<std::string> mechanisms;
  std::optional<std::string> file;
  bool sites = false;
  std::vector<NodeId> asked;
  std::vector<possible::Written> written;
  if (options.depth == 0) {
    note = fmt::format("depth 0 follows no edge, so nothing is in radius of {}", label);
  } else if (facts.reached == 0) {
    reason = absence::NO_EDGES;
    // Seeds walked one way only take no walk the other way: when all are
    // held the same way, nothing walks the other.
    const Reach walked =
        options.direction != Reach::Backward && facts.held_back.size() == seeds.size()    ? Reach::Backward
        : options.direction != Reach::Forward && facts.held_forward.size() == seeds.size() ? Reach::Forward
                                                                                            : options.direction;
    // When the only carry edges run between the seeds, `reached` is 0 although edges exist,
    // because seeds are not result rows. Saying there are none would contradict the linked_seeds
    // lists in the same answer, so the two cases are worded apart.
    note = facts.links > 0 ? fmt::format("no carry edge {} {} from outside them: their carry edges only join them to "
                                         "each other (each seed's linked_seeds)",
                                         verb_of(walked), label)
                           : fmt::format("no carry edge {} {} in this graph", verb_of(walked), label);
    // Explains held seeds only if the requested direction included the walk they were denied. In a
    // purely backward walk a backward-only seed loses nothing, so it needs no remark.
    if (options.direction != Reach::Backward && !facts.held_back.empty()) {
      note += fmt::format("; {} {} test code, walked backward only: a change to a test breaks nothing it calls",
                          fmt::join(facts.held_back, ", "), facts.held_back.size() == 1 ? "is" : "are");
    }
    if (options.direction != Reach::Forward && !facts.held_forward.empty()) {
      note += fmt::format("; {} only {} a carry edge the change gained or lost, walked forward only: the change "
                          "touches none of {} other callers",
                          fmt::join(facts.held_forward, ", "), facts.held_forward.size() == 1 ? "ends" : "end",
                          facts.held_forward.size() == 1 ? "its" : "their");
    }
    // Gathers what the seeds have in common for the absence: containers to warn about, the link
    // types worth checking, each once in first-seen order, and the distinct files.
    std::vector<std::string> containers;
    std::set<std::string> files;
    for (const BlastSeed& s : seeds) {
      const auto kind = graph.kind_of(s.id);
      if (kind == nk::MODULE || kind == nk::PACKAGE) containers.push_back(fmt::format("`{}`", s.qname));
      if (kind) {
        for (std::string& m : absence::kind_mechanisms(*kind)) {
          if (std::find(mechanisms.begin(), mechanisms.end(), m) == mechanisms.end()) mechanisms.push_back(std::move(m));
        }
      }
      if (s.file) files.insert(*s.file);
    }
    if (!containers.empty()) {
      note += fmt::format("; {} {}: structural IMPORTS/CONTAINS/DEFINES are not carry edges, so seed a symbol inside it",
                          fmt::join(containers, ", "), containers.size() == 1 ? "is a container" : "are containers");
    }
    // The finder exists only for seeds given by name in a walk that is not purely forward, so its
    // presence also says whether unseen callers are worth mentioning.
    sites = facts.finder != nullptr;
    if (sites) {
      // A seed's name written where the build read no use of it may be a caller the walk cannot see.
      if (options.mentions) facts.finder->set_mention_index(options.mentions());
      // `asked` and `written` are kept past this branch because possible::mark needs them again
      // once the absence has been built.
      for (const BlastSeed& s : seeds) asked.push_back(s.id);
      written = facts.finder->written(asked);
      note += possible::clause(*facts.finder, facts.possible, written,
                               seeds.size() == 1 ? "it may have callers this answer leaves out"
                                                 : "they may have callers this answer leaves out");
    }
    if (options.named) {
      std::vector<std::optional<std::string>> seed_files;
      for (const BlastSeed& s : seeds) seed_files.push_back(s.file);
      note += unread::clause(seed_files, mechanisms);
    }
    // The file serves as a language hint for the caveats, so it is given only when all the seeds
    // that have a file share one. Seeds from two files could be in two languages, and hinting at
    // either would narrow the caveats wrongly.
    if (files.size() == 1) file = *files.begin();
  } else if (facts.reached == facts.pruned) {
    note = fmt::format("{} {} in radius of {}, none reachable from an entry point (live_only)", facts.reached,
                       facts.reached == 1 ? "node" : "nodes", label);
  } else if (facts.rows_after_scope > 0 || !options.scope) {
    // Rows survived the scope, or there was no scope to remove them, so only the cut can have
    // emptied the list. Four rows with top_k 0 read "keeps none of the 4 rows".
    note = fmt::format("top_k 0 keeps none of the {} {} in radius of {}", facts.rows_after_scope,
                       facts.rows_after_scope == 1 ? "row" : "rows", label);
  } else {
    // Returns directly because scope_emptied builds and logs its own absence; falling through
    // would log a second line.
    return absence::scope_emptied(graph, "blast_radius", query, facts.reached - facts.pruned, *options.scope);
  }
  absence::Absence a = absence::build(graph, query, reason, std::move(note), std::move(mechanisms),
                                      file ? std::optional<std::string_view>(*file) : std::nullopt);
  // Goes between build and log: it works on the finished record, and the line should describe the
  // record as returned.
  if (sites) possible::mark(a, *facts.finder, facts.possible, written, asked);
  absence::log(a, "blast_radius");
  return a;
}

// The callers a backward walk cannot see: the unbound call sites that may
// call a seed (not from a seed). When the walk went back to rows, the first
// few callers that are no backward row become rows of their own, at tier
// heuristic (a caller already a forward row keeps that row); with no rows the
// sites go to the absence. Gives the number of sites that made no row. A
// backward row of a walk both ways is the backward answer's row, so both
// answers pick their callers from the same list.
std::uint64_t possible_callers(const possible::Finder& finder, const Locator& locator, const LiveSet& live,
                               const BlastSeeds& seeds, std::span<const BlastSeed> located, bool live_only,
                               std::vector<BlastAnswer>& rows, std::vector<possible::Found>& unplaced) {
  // `ids`, `per_seed` and `located` share the order of `seeds`; the row's seed name further down
  // relies on it.
  std::vector<NodeId> ids;
  for (const auto& pair : seeds) ids.push_back(pair.second);
  std::vector<std::vector<possible::Found>> per_seed = finder.of(ids);
  const std::unordered_set<NodeId> seed_ids(ids.begin(), ids.end());
  std::uint64_t sites = 0;
  for (auto& list : per_seed) {
    // A seed that calls another seed is already part of the question, so its sites are neither
    // shown nor counted.
    std::erase_if(list, [&](const possible::Found& f) { return seed_ids.contains(f.caller); });
    sites += list.size();
  }
  // With no rows at all the sites are handed over for the absence, and 0 is returned so that they
  // are not also reported as left over.
  if (rows.empty()) {
    unplaced = possible::merged(std::move(per_seed));
    return 0;
  }
  // The strings compared here are the ones radius writes into `direction`, so a change of spelling
  // must be made in both places.
  std::unordered_set<NodeId> backward, forward;
  for (const BlastAnswer& r : rows) (r.direction == "backward" ? backward : forward).insert(r.id);
  // There are only forward rows, so no caller row is added and the sites are just counted.
  if (backward.empty()) return sites;
  // Callers, in seed and site order, until SHOWN of them are rows.
  std::unordered_set<NodeId> shown;
  // The limit counts distinct callers over all seeds, not sites and not callers per seed. Earlier
  // seeds are served first, so one with many callers can use up the whole allowance.
  for (std::size_t i = 0; i < per_seed.size() && shown.size() < possible::SHOWN; ++i) {
    for (const possible::Found& f : per_seed[i]) {
      if (shown.size() == possible::SHOWN) break;
      if (backward.contains(f.caller) || shown.contains(f.caller) || (live_only && !live.contains(f.caller))) continue;
      // Marked as shown before the forward check, so a caller that already has a forward row uses
      // up a place without getting a second row. Skipping it uncounted would let another caller
      // in, and the pick would differ from that of the backward answer.
      shown.insert(f.caller);
      if (forward.contains(f.caller)) continue;
      Located at = locator.locate(f.caller);
      BlastAnswer row;
      row.id = f.caller;
      row.qname = std::move(at.qname);
      row.name = std::move(at.name);
      row.kind = std::move(at.kind);
      row.reason = std::string(vesk_code_domain::edge_category::name(vesk_core::edge_category::CALLS));
      // The site would call the seed directly, so the caller is one step away. No score is set,
      // since the ranking never saw this caller.
      row.depth = 1;
      row.direction = "backward";
      row.live = live.contains(f.caller);
      row.file = std::move(at.file);
      row.line = at.line;
      row.repo = locator.repo_label(f.caller);
      row.seed = located[i].qname;
      row.tier = "heuristic";
      row.site = finder.row(f);
      rows.push_back(std::move(row));
    }
  }
  // The rest: sites of callers neither a row of the walk back nor shown.
  std::uint64_t rest = 0;
  // Each comparison adds 0 or 1, so this counts sites, not callers. If a shown caller has three
  // sites, one is in its row and the other two are not counted here, because the caller itself is
  // no longer missing. With live_only, callers outside the live set are left out too.
  for (const auto& list : per_seed)
    for (const possible::Found& f : list)
      rest += !backward.contains(f.caller) && !shown.contains(f.caller) && (!live_only || live.contains(f.caller));
  return rest;
}

// Only the first unresolved query is explained: a search on it supplies up to three near names as
// suggestions. With nothing unresolved either, no seed was given at all, and the query is empty.
absence::Absence unseeded_absence(const MergedGraph& graph, const std::vector<std::string>& unresolved) {
  if (!unresolved.empty()) {
    find::FindOptions options;
    options.top_k = 3;
    const find::SearchResult found = find::search(graph, unresolved.front(), options);
    return absence::unknown_symbol(graph, "blast_radius", unresolved.front(), {}, found.rows);
  }
  absence::Absence a =
      absence::build(graph, "", absence::NO_MATCH, "no seed was given, so nothing is in radius", {}, std::nullopt);
  absence::log(a, "blast_radius");
  return a;
}

}  // namespace

void BlastSeed::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("query", query).field("id", id.value).field("qname", qname).field("kind", kind);
  w.field_or_null("repo", repo);
  write_place(w, file, line);
  w.list("linked_seeds", linked_seeds).end_object();
}

void BlastAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("id", id.value).field("qname", qname).field("name", name).field("kind", kind);
  w.field("reason", reason).field("depth", depth).field("direction", direction).field("score", score);
  w.field("live", live).field_or_null("repo", repo);
  write_place(w, file, line);
  w.field("seed", seed);
  // Only rows made from possible callers get a tier here, so rows of the walk carry neither of
  // these two keys.
  if (tier) w.field("tier", *tier).field_or_null("site", site);
  w.end_object();
}

void BlastRadius::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("seeds").begin_array();
  for (const BlastSeed& s : seeds) s.write(w);
  w.end_array().list("unresolved", unresolved).key("results").begin_array();
  for (const BlastAnswer& r : results) r.write(w);
  w.end_array().field_or_null("absence", absence).field("possible_rest", possible_rest).end_object();
}

// For each seed, gives the indices of the other seeds one carry edge away in the walk's direction,
// ascending and without repeats. With seeds A and B and an edge from A to B, a forward walk gives
// A the link to B, a backward walk gives B the link to A, and a walk both ways gives both.
std::vector<std::vector<std::size_t>> linked_seeds(const MergedGraph& graph, std::span<const NodeId> seeds,
                                                   Reach direction, std::uint64_t depth,
                                                   std::span<const NodeId> backward_only,
                                                   std::span<const NodeId> forward_only) {
  std::vector<std::vector<std::size_t>> out(seeds.size());
  if (seeds.size() < 2 || depth == 0) return out;
  std::unordered_map<NodeId, std::size_t> index;
  // emplace keeps the first index of a repeated node; radius passes distinct ids, so there each
  // seed has its own.
  for (std::size_t i = 0; i < seeds.size(); ++i) index.emplace(seeds[i], i);
  const std::unordered_set<NodeId> held_back(backward_only.begin(), backward_only.end());
  const std::unordered_set<NodeId> held_forward(forward_only.begin(), forward_only.end());
  std::vector<std::set<std::size_t>> sets(seeds.size());
  const auto& tables = profile::CODE_PROFILE;
  for (const vesk_core::Edge& e : graph.all_edges()) {
    // Self edges are skipped so that a recursive seed is not listed as linked to itself.
    if (e.from == e.to || !tables.carries(e.category)) continue;
    const auto a = index.find(e.from);
    if (a == index.end()) continue;
    const auto b = index.find(e.to);
    if (b == index.end()) continue;
    // The forward step starts at the edge's source and the backward step at its target, so each
    // hold is checked against the end its walk would start from. A backward-only source therefore
    // lists no target, while the target may still list it.
    if (direction != Reach::Backward && !held_back.contains(e.from)) sets[a->second].insert(b->second);
    if (direction != Reach::Forward && !held_forward.contains(e.to)) sets[b->second].insert(a->second);
  }
  for (std::size_t i = 0; i < seeds.size(); ++i) out[i].assign(sets[i].begin(), sets[i].end());
  return out;
}

BlastRadius blast_radius(const MergedGraph& graph, std::span<const std::string> queries,
                         const BlastOptions& options) {
  BlastSeeds seeds;
  std::vector<std::string> unresolved;
  const std::optional<std::string_view> scope =
      options.scope ? std::optional<std::string_view>(*options.scope) : std::nullopt;
  // Repeated unresolved queries are reported once, in first-seen order. Repeated or equivalent
  // resolved ones are passed on as they are, because radius removes duplicates by node.
  for (const std::string& q : queries) {
    if (const auto node = resolve_seed(graph, q, scope)) {
      seeds.emplace_back(q, *node);
    } else if (std::find(unresolved.begin(), unresolved.end(), q) == unresolved.end()) {
      unresolved.push_back(q);
    }
  }
  // Marks the seeds as asked for by name, which turns on the possible callers and the note on
  // unread files in radius. It is set on a copy because the caller's options are const.
  BlastOptions named = options;
  named.named = true;
  return radius(graph, seeds, std::move(unresolved), named);
}

BlastRadius radius(const MergedGraph& graph, const BlastSeeds& given, std::vector<std::string> unresolved,
                   const BlastOptions& options, std::span<const NodeId> backward_only,
                   std::span<const NodeId> forward_only) {
  // 1. Distinct seeds, first (query, node) pair of each node.
  BlastSeeds seeds;
  {
    // Two queries may resolve to one node: given ("foo", 7) and ("m.foo", 7), only the "foo" pair
    // stays, and that is the query text the answer shows.
    std::unordered_set<NodeId> seen;
    for (const auto& pair : given) {
      if (seen.insert(pair.second).second) seeds.push_back(pair);
    }
  }
  std::vector<NodeId> ids;
  ids.reserve(seeds.size());
  for (const auto& pair : seeds) ids.push_back(pair.second);

  BlastRadius out;
  out.unresolved = std::move(unresolved);
  EmptyFacts facts;
  std::size_t links = 0;
  // Both are declared outside the seed block because later steps use them: the scope step needs
  // the locator, and `facts.finder` points into the finder until the absence is built.
  std::optional<Locator> locator;
  std::optional<possible::Finder> finder;

  // 2. Walk, links, seeds and rows.
  if (!seeds.empty()) {
    locator.emplace(graph);
    const auto live = std::make_shared<const LiveSet>(entrypoint_reachable(graph));
    std::optional<LiveBlastFilter> filter;
    std::vector<vesk_graph::types::BlastFilter*> filters;
    if (options.live_only) {
      filter.emplace(live);
      // The walk gets a raw pointer into `filter`, which therefore has to stay in place until the
      // walk is done and its count is read.
      filters.push_back(&*filter);
    }
    const std::vector<vesk_graph::types::BlastHit> hits =
        graph.blast_radius_filtered(ids, options.direction, static_cast<std::size_t>(options.depth),
                                    profile::CODE_PROFILE, filters, backward_only, forward_only);
    // The hits leave out what the filter rejected, so the rejections are added back: 3 hits and 5
    // rejected give 8 reached. With 0 hits and 5 rejected, both counts are 5, which is how
    // seeded_absence recognises that live_only removed everything.
    facts.pruned = filter ? filter->rejected() : 0;
    facts.reached = facts.pruned + hits.size();

    const std::vector<std::vector<std::size_t>> link_sets =
        linked_seeds(graph, ids, options.direction, options.depth, backward_only, forward_only);
    const std::unordered_set<NodeId> held_back(backward_only.begin(), backward_only.end());
    const std::unordered_set<NodeId> held_forward(forward_only.begin(), forward_only.end());
    std::unordered_map<NodeId, std::string> seed_qnames;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      Located at = locator->locate(seeds[i].second);
      BlastSeed s;
      s.query = seeds[i].first;
      s.id = seeds[i].second;
      s.qname = std::move(at.qname);
      s.kind = std::move(at.kind);
      s.file = std::move(at.file);
      s.line = at.line;
      s.repo = locator->repo_label(s.id);
      // Copies the qname before the seed is moved into the output, so that result rows can name
      // the seed that reached them.
      seed_qnames.emplace(s.id, s.qname);
      if (held_back.contains(s.id)) facts.held_back.push_back(fmt::format("`{}`", s.qname));
      if (held_forward.contains(s.id)) facts.held_forward.push_back(fmt::format("`{}`", s.qname));
      out.seeds.push_back(std::move(s));
    }
    // A second pass, because a link may point to a later seed whose qname is not known until the
    // first loop has finished. In a walk both ways one edge between two seeds adds 2 to `links`,
    // once for each end.
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      for (const std::size_t j : link_sets[i]) out.seeds[i].linked_seeds.push_back(out.seeds[j].qname);
      links += link_sets[i].size();
    }
    out.results.reserve(hits.size());
    for (const auto& hit : hits) {
      Located at = locator->locate(hit.node);
      BlastAnswer row;
      row.id = hit.node;
      row.qname = std::move(at.qname);
      row.name = std::move(at.name);
      row.kind = std::move(at.kind);
      row.reason = std::string(vesk_code_domain::edge_category::name(hit.reason));
      row.depth = hit.depth;
      row.direction = hit.direction == Reach::Backward ? "backward" : "forward";
      row.score = hit.score;
      row.live = live->contains(hit.node);
      row.file = std::move(at.file);
      row.line = at.line;
      row.repo = locator->repo_label(hit.node);
      const auto q = seed_qnames.find(hit.seed);
      if (q != seed_qnames.end()) row.seed = q->second;
      out.results.push_back(std::move(row));
    }
    // Callers the walk cannot see, for seeds the caller named.
    if (options.named && options.direction != Reach::Forward) {
      finder.emplace(*locator, options.sites);
      facts.finder = &*finder;
      // Runs after the rows of the walk are in place, since it decides by them which callers are
      // new. Its rows go to the end of the list, behind the ranked hits, so top_k drops them
      // first, and they pass through the scope like the others.
      out.possible_rest = possible_callers(*finder, *locator, *live, seeds, out.seeds, options.live_only, out.results,
                                           facts.possible);
    }
  }

  // 3. Scope before the cut, so top_k is spent inside it.
  if (options.scope) {
    // Without seeds the block above was skipped and there is no locator yet. An existing one is
    // kept, as the finder was built from it.
    if (!locator) locator.emplace(graph);
    const ScopeTarget target = resolve_scope_target(graph, *options.scope);
    const std::size_t before = out.results.size();
    std::size_t unlocatable = 0;
    out.results = apply_scope(std::move(out.results), *locator, target,
                              [](const BlastAnswer& r) { return r.id; }, unlocatable);
    log_scope_line("blast_radius", target.path, before, out.results.size(), unlocatable);
  }
  // Taken after the scope and before the cut: 0 here points to the scope, while a positive count
  // with an empty final list points to top_k.
  facts.rows_after_scope = out.results.size();
  facts.links = links;

  // 4.
  if (options.top_k && *options.top_k < out.results.size()) out.results.resize(static_cast<std::size_t>(*options.top_k));

  // 5.
  vesk_core::diag::diag_line(fmt::format("[blast] seeds={} unresolved={} reached={} linked_seeds={} walk={}",
                                         out.seeds.size(), out.unresolved.size(), facts.reached, links,
                                         vesk_activation::walk_name(options.direction)));

  // 6.
  if (out.results.empty()) {
    // Judged on the final list, so an answer emptied by any stage gets an explanation and one with
    // rows gets none. Queries that did not resolve are still listed in `unresolved` when other
    // seeds gave rows.
    out.absence = out.seeds.empty() ? unseeded_absence(graph, out.unresolved)
                                    : seeded_absence(graph, out.seeds, options, facts);
  }
  return out;
}

}  // namespace vesk_engine::answers
