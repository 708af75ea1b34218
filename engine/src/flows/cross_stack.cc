// The cross-stack trace: a feature word resolved to a seed (or to the entry
// point whose key it names), its forward tree of carry hops, and the ranked
// distinct paths it takes, crossing the most services first.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/engine/answers/find.h"
#include "vesk/engine/flows/trace.h"

namespace vesk_engine::trace {

namespace {

using vesk_activation::Adjacency;
using vesk_activation::Walk;
namespace reach = vesk_activation::algo::reach;

// Ranks candidates: more crossings, more mechanisms, more hops, then the
// qualified-name sequence and the id sequence, smaller first.
void rank(std::vector<Candidate>& candidates, const Successors& successors, const Sides& sides) {
  // The keys are tried in order and the first that differs decides, so one path with two crossings
  // beats a path with one crossing however many mechanisms or hops the latter has. The sort is
  // stable, so candidates equal on every key keep the order in which enumerate found them.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.cross_service_hops != b.cross_service_hops) return a.cross_service_hops > b.cross_service_hops;
    if (a.mechanisms != b.mechanisms) return a.mechanisms > b.mechanisms;
    if (a.categories.size() != b.categories.size()) return a.categories.size() > b.categories.size();
    const auto by_qname = [&](std::uint32_t x, std::uint32_t y) {
      return sides.qname(successors.id(x)) < sides.qname(successors.id(y));
    };
    // lexicographical_compare only answers "is less", so it is asked both ways round. If neither
    // sequence is less, the names are equal throughout and the ids below must decide. A path that
    // is a prefix of another would sort first, but the hop count above has already separated paths
    // of unequal length.
    if (std::lexicographical_compare(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(), by_qname))
      return true;
    if (std::lexicographical_compare(b.nodes.begin(), b.nodes.end(), a.nodes.begin(), a.nodes.end(), by_qname))
      return false;
    // Different nodes may carry the same qualified name; comparing ids keeps the order of such
    // paths independent of the order of discovery.
    return std::lexicographical_compare(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(),
                                        [&](std::uint32_t x, std::uint32_t y) {
                                          return successors.id(x).value < successors.id(y).value;
                                        });
  });
}

// A max_paths of 0 means no limit. The list must already be ranked, since whatever lies past the
// limit is dropped for good.
void keep_first(std::vector<Candidate>& candidates, std::size_t max_paths) {
  if (max_paths != 0 && candidates.size() > max_paths) candidates.resize(max_paths);
}

// Counts different categories by linear search, which suits the short lists here: a path has one
// category per hop, so at most depth of them.
std::size_t distinct(const std::vector<EdgeCategoryId>& categories) {
  std::vector<EdgeCategoryId> seen;
  for (const auto c : categories)
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  return seen.size();
}

// Builds the reported path from its hops. Mechanisms are listed once each in the order the path
// first meets them, so hops with mechanisms x, y, x give [x, y].
TracePath path_of(std::uint64_t rank, std::vector<TraceHop> hops, bool directed) {
  TracePath p;
  p.rank = rank;
  for (const TraceHop& h : hops) {
    if (std::find(p.mechanisms.begin(), p.mechanisms.end(), h.mechanism) == p.mechanisms.end())
      p.mechanisms.push_back(h.mechanism);
    if (h.cross_service) ++p.cross_service_hops;
  }
  // The length has to be read before the next line moves the hops away.
  p.length = hops.size();
  p.hops = std::move(hops);
  p.directed = directed;
  return p;
}

// Turns ranked candidates into reported paths, with ranks counted from 1 in the order given, so
// rank must have run before.
std::vector<TracePath> materialize(const std::vector<Candidate>& candidates, const Successors& successors,
                                   Sides& sides, const answers::LiveSet& live) {
  std::vector<TracePath> out;
  out.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    std::vector<TraceHop> hops;
    // A candidate has one category fewer than nodes: categories[j - 1] belongs to the edge into
    // nodes[j]. Nodes A, B, C with categories x, y become hop 1 from A to B by x and hop 2 from B
    // to C by y.
    for (std::size_t j = 1; j < c.nodes.size(); ++j)
      hops.push_back(sides.hop(live, j, successors.id(c.nodes[j - 1]), successors.id(c.nodes[j]),
                               c.categories[j - 1]));
    out.push_back(path_of(i + 1, std::move(hops), true));
  }
  return out;
}

// Fallback for the two-node mode: a single shortest path that may follow edges either way, over
// the graph itself and not just the carry adjacency. It is marked as not directed so that a reader
// can tell it from a forward trace.
std::optional<TracePath> undirected_path(const MergedGraph& graph, Sides& sides, const answers::LiveSet& live,
                                         NodeId seed, NodeId target, std::size_t depth) {
  const auto steps = graph.shortest_path(seed, target, Walk::Both, std::nullopt, depth);
  if (!steps || steps->empty()) return std::nullopt;
  std::vector<TraceHop> hops;
  // The first step is the starting node, so hops begin at index 1, each joining a step to the one
  // before it. A step without a category gets a default one.
  for (std::size_t j = 1; j < steps->size(); ++j) {
    const auto category = (*steps)[j].category.value_or(EdgeCategoryId{});
    hops.push_back(sides.hop(live, j, (*steps)[j - 1].node, (*steps)[j].node, category));
  }
  return path_of(1, std::move(hops), false);
}

// The entry point whose key the word names (or holds, or lies inside), the
// best by tier, then reach, key, qname and id; none when none reaches a node.
std::optional<NodeId> entry_fallback(const MergedGraph& graph, const Adjacency& adjacency, std::string_view word,
                                     std::size_t depth) {
  const std::string wanted = entry_key(vesk_code_domain::unicode_ws::trim(word));
  // An empty string is found inside every string, so an empty wanted key would match all entries
  // in tier 1. Empty entry keys are skipped below for the same reason.
  if (wanted.empty()) return std::nullopt;
  struct Best {
    int tier;
    std::size_t reach;
    std::string key;
    // Only a view, compared while the loop over the entries is running; after the loop nothing but
    // the id is read.
    std::string_view qname;
    NodeId id;
  };
  std::optional<Best> best;
  for (const Entry& e : entries(graph)) {
    std::string key = entry_key(e.name);
    if (key.empty()) continue;
    int tier;
    if (key == wanted) {
      // Tier 0 is an equal key and tier 1 is containment in either direction. With "ab" wanted,
      // the key "ab" gets tier 0, "abc" and "b" get tier 1, and "xy" is passed over.
      tier = 0;
    } else if ((wanted.size() < key.size() && key.find(wanted) != std::string::npos) ||
               (key.size() < wanted.size() && wanted.find(key) != std::string::npos)) {
      tier = 1;
    } else {
      continue;
    }
    const NodeId seeds[] = {e.id};
    // The search runs once per matching entry, after the cheap key test, and its node count serves
    // as the second ranking key. An entry that reaches nothing would give an empty trace, so it is
    // no candidate.
    const std::size_t reached = reach::bfs(adjacency, seeds, Walk::Forward, depth).reached.size();
    if (reached == 0) continue;
    Best candidate{tier, reached, std::move(key), e.qname, e.id};
    const auto better = [](const Best& a, const Best& b) {
      // The tier outranks reach: an equal key reaching 1 node wins over a partial match reaching
      // 50. The id comes last, so the choice does not depend on the order of entries.
      if (a.tier != b.tier) return a.tier < b.tier;
      if (a.reach != b.reach) return a.reach > b.reach;
      if (a.key != b.key) return a.key < b.key;
      if (a.qname != b.qname) return a.qname < b.qname;
      return a.id.value < b.id.value;
    };
    if (!best || better(candidate, *best)) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return best->id;
}

void annotate(std::size_t rows, std::size_t live) {
  answers::log_live_annotate("trace", rows, live);
}

}  // namespace

// Tries an exact qualified name, then a name lookup, then a text search, stopping at the first
// that gives a node. The by field records which one did and ends up in the answer as resolved_by.
Resolved resolve(const MergedGraph& graph, std::string_view word) {
  Resolved r;
  if (const auto id = graph.node_id_by_qname(word)) {
    r.found = id;
    r.by = "qname";
    return r;
  }
  if (const auto id = graph.resolve_name(word)) {
    r.found = id;
    r.by = "name";
    return r;
  }
  find::FindOptions options;
  options.top_k = 3;
  r.rows = find::search(graph, word, options).rows;
  r.by = "none";
  // Only the first row is considered, and only if its match is one of these four kinds. Otherwise
  // found stays empty and by stays "none", but the rows are kept so that the caller can pass them
  // to the unknown-symbol absence.
  if (!r.rows.empty()) {
    const std::string& tier = r.rows.front().match;
    if (tier == "exact_ci" || tier == "name_word" || tier == "name_prefix" || tier == "qname_suffix") {
      r.found = r.rows.front().id;
      r.by = "find";
    }
  }
  return r;
}

// Depth-first walk with an explicit stack, listing simple paths from the seed. Without a target it
// collects maximal paths, those that could not be extended; with one it collects paths ending at
// the target. The target comes with a map of hop distances to it, which prunes branches that
// cannot arrive within depth. An unknown seed or target gives an empty result with no steps
// counted.
Walked enumerate(const Successors& successors, Sides& sides, NodeId seed,
                 const std::optional<std::pair<NodeId, std::unordered_map<NodeId, std::size_t>>>& target,
                 std::size_t depth, std::size_t max_paths, std::size_t budget) {
  Walked w;
  const auto seed_index = successors.find(seed);
  if (!seed_index) return w;
  std::optional<std::uint32_t> target_index;
  std::vector<std::optional<std::size_t>> distance;
  if (target) {
    target_index = successors.find(target->first);
    if (!target_index) return w;
    distance.resize(successors.size());
    for (const auto& [id, d] : target->second) {
      if (const auto i = successors.find(id)) distance[*i] = d;
    }
  }
  // Candidates are trimmed in batches to bound memory without sorting at each find: a max_paths of
  // 10 trims at 1024, one of 300 at 1200. Trimming loses nothing, because a dropped candidate
  // already has max_paths others ranked ahead of it.
  const std::size_t cut =
      max_paths != 0 ? std::max<std::size_t>(1024, 4 * max_paths) : std::numeric_limits<std::size_t>::max();

  struct Frame {
    // Position in the node's successor list, kept in the frame so that the walk resumes there
    // after coming back from a child.
    std::size_t next = 0;
    std::uint32_t node = 0;
    bool extended = false;
  };
  // Marks nodes on the current path only. This stops cycles while still letting a node occur again
  // on another branch.
  std::vector<bool> on_path(successors.size(), false);
  std::vector<Frame> stack{{0, *seed_index, false}};
  // Categories of the edges on the current path, one fewer than the frames, because the seed was
  // entered by no edge.
  std::vector<EdgeCategoryId> categories;
  std::vector<std::size_t> crossings{0};  // running count, one per frame
  on_path[*seed_index] = true;
  w.steps = 1;

  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    const std::size_t hops = top;
    std::optional<std::pair<std::uint32_t, EdgeCategoryId>> taken;
    // A path is not extended beyond depth, nor beyond the target once it is reached.
    if (hops < depth && (!target_index || stack[top].node != *target_index)) {
      const auto list = successors.list(stack[top].node);
      while (stack[top].next < list.size()) {
        const auto [next, category] = list[stack[top].next++];
        if (on_path[next]) continue;
        // Taking next makes the path stack.size() hops long, and its distance is the least still
        // to go. With depth 4 and two frames on the stack, a node at distance 2 fits (2 + 2),
        // while one at distance 3 is skipped. A node without a distance cannot reach the target in
        // time.
        if (target_index && (!distance[next] || stack.size() + *distance[next] > depth)) continue;
        taken = {next, category};
        break;
      }
    }
    if (taken) {
      // The seed counts as the first step, so a budget of 3 allows two extensions and stops at the
      // third. The unfinished path on the stack is dropped, but the candidates already collected
      // are still ranked and returned.
      if (w.steps >= budget) {
        w.truncated = true;
        break;
      }
      ++w.steps;
      // Set before the push, and through the index, because growing the stack may move its frames.
      stack[top].extended = true;
      const bool crosses = sides.cross(successors.id(stack[top].node), successors.id(taken->first)).first;
      crossings.push_back(crossings.back() + (crosses ? 1 : 0));
      categories.push_back(taken->second);
      on_path[taken->first] = true;
      stack.push_back(Frame{0, taken->first, false});
      continue;
    }
    const Frame& f = stack[top];
    // Without a target, a frame that never got a child ends a maximal path, whether through the
    // depth limit, a lack of successors, or successors that all lie on the path already. Given A
    // to B, A to C and B to A, the paths are A, B and A, C.
    const bool complete = target_index ? f.node == *target_index : !f.extended;
    // A seed alone has no hop and is not reported as a path.
    if (hops >= 1 && complete) {
      Candidate c;
      c.nodes.reserve(stack.size());
      for (const Frame& s : stack) c.nodes.push_back(s.node);
      c.categories = categories;
      c.cross_service_hops = crossings.back();
      c.mechanisms = distinct(categories);
      w.candidates.push_back(std::move(c));
      if (w.candidates.size() >= cut) {
        rank(w.candidates, successors, sides);
        keep_first(w.candidates, max_paths);
      }
    }
    // The mark is cleared before the pop, since f refers to the frame being removed. The stack,
    // crossings and categories must shrink together, or later paths would carry stale counts.
    on_path[f.node] = false;
    stack.pop_back();
    crossings.pop_back();
    if (!categories.empty() && hops >= 1) categories.pop_back();
  }
  rank(w.candidates, successors, sides);
  keep_first(w.candidates, max_paths);
  return w;
}

void TracePath::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("rank", rank).key("hops").begin_array();
  for (const TraceHop& h : hops) h.write(w);
  w.end_array().field("cross_service_hops", cross_service_hops).list("mechanisms", mechanisms);
  w.field("length", length).field("directed", directed).end_object();
}

void TraceAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().field_or_null("seed", seed).field_or_null("target", target);
  w.field("resolved_by", resolved_by).key("hops").begin_array();
  for (const TraceHop& h : hops) h.write(w);
  w.end_array().key("paths").begin_array();
  for (const TracePath& p : paths) p.write(w);
  w.end_array().field("truncated", truncated).field_or_null("absence", absence).end_object();
}

TraceAnswer cross_stack_trace_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                        std::string_view feature, const TraceArgs& args) {
  TraceAnswer answer;
  // 1-3. The word, the carry adjacency and the successor lists.
  Resolved resolved = resolve(graph, feature);
  const Adjacency adjacency = carry_adjacency(graph);
  const Successors successors = Successors::of(adjacency);

  // 4. The seed: a node a carry edge leaves, else (without `to`) the entry
  // point the word names, else the dead end itself.
  std::optional<NodeId> seed = resolved.found;
  // The entry fallback also applies when the word did resolve but to a node no carry edge leaves.
  // With `to` given, the resolved node is kept even if it is a dead end, because the undirected
  // search may still connect the two.
  if (!args.to && !(seed && leaves(successors, *seed))) {
    if (const auto entry = entry_fallback(graph, adjacency, feature, args.depth)) {
      seed = entry;
      resolved.by = "entry_flow";
      resolved.rows.clear();
    }
  }
  answer.resolved_by = resolved.by;

  // 5. Nothing to trace from.
  if (!seed) {
    annotate(0, 0);
    answer.absence = absence::unknown_symbol(graph, "trace", feature, {}, resolved.rows);
    marker(feature, answer.resolved_by, 0, 0, false, args.to, std::nullopt);
    return answer;
  }

  // 6. The forward tree.
  const answers::Locator locator(graph);
  Sides sides(graph, locator);
  const NodeId seeds[] = {*seed};
  std::size_t live_hops = 0;
  // The search gives one hop per reached node, from its parent, so these hops form a tree. The
  // paths below are enumerated separately and may reach the same node by several routes.
  for (const auto& r : reach::bfs(adjacency, seeds, Walk::Forward, args.depth).reached) {
    answer.hops.push_back(sides.hop(live, r.depth, r.parent, r.node, r.category));
    if (answer.hops.back().to_live) ++live_hops;
  }
  annotate(answer.hops.size(), live_hops);
  answer.seed = sides.located(*seed);
  const std::string seed_qname = answer.seed->qname;
  // Shared by both modes. It reads answer.seed, so the seed has to be located before this is
  // called.
  const auto no_edges = [&](std::string note, std::vector<std::string> mechanisms) {
    auto a = absence::build(graph, feature, absence::NO_EDGES, std::move(note), std::move(mechanisms),
                            answer.seed->file ? std::optional<std::string_view>(*answer.seed->file) : std::nullopt);
    absence::log(a, "trace");
    return a;
  };

  // 7. Maximal paths from the seed.
  if (!args.to) {
    Walked walked = enumerate(successors, sides, *seed, std::nullopt, args.depth, args.max_paths);
    answer.paths = materialize(walked.candidates, successors, sides, live);
    answer.truncated = walked.truncated;
    if (answer.paths.empty()) {
      // Tells two empty results apart: a depth of 0 that forbade following existing edges, and a
      // seed that has none to follow.
      std::string note = args.depth == 0 && leaves(successors, *seed)
                             ? fmt::format("depth 0 follows no edge from `{}`", seed_qname)
                             : fmt::format("no carry edge leaves `{}` in this graph", seed_qname);
      answer.absence = no_edges(std::move(note), mechanisms_of(graph, *seed));
    }
    marker(feature, answer.resolved_by, answer.paths.size(), walked.steps, walked.truncated, std::nullopt,
           std::nullopt);
    return answer;
  }

  // 8. Two-node mode.
  const Resolved to = resolve(graph, *args.to);
  if (!to.found) {
    answer.absence = absence::unknown_symbol(graph, "trace", *args.to, {}, to.rows);
    marker(feature, answer.resolved_by, 0, 0, false, args.to, std::nullopt);
    return answer;
  }
  answer.target = sides.located(*to.found);
  Walked walked;
  // enumerate reports no path without hops, so a trace from a node to itself is answered here with
  // one directed path of length 0. The default walked then supplies the figures for the marker.
  if (*to.found == *seed) {
    answer.paths.push_back(path_of(1, {}, true));
  } else {
    // The target itself is entered at 0, because enumerate steps only into nodes that have a
    // distance and would otherwise refuse the final hop. The backward search supplies the rest, up
    // to the same depth.
    std::unordered_map<NodeId, std::size_t> distance{{*to.found, 0}};
    const NodeId targets[] = {*to.found};
    for (const auto& r : reach::bfs(adjacency, targets, Walk::Backward, args.depth).reached)
      distance.emplace(r.node, r.depth);
    walked = enumerate(successors, sides, *seed, std::make_pair(*to.found, std::move(distance)), args.depth,
                       args.max_paths);
    answer.paths = materialize(walked.candidates, successors, sides, live);
    answer.truncated = walked.truncated;
    // The undirected search runs only if no forward path was found, so the answer never mixes the
    // two kinds.
    if (answer.paths.empty()) {
      if (auto p = undirected_path(graph, sides, live, *seed, *to.found, args.depth)) answer.paths.push_back(*p);
    }
    if (answer.paths.empty()) {
      std::vector<std::string> mechanisms = mechanisms_of(graph, *seed);
      // Adds the target's mechanisms to the seed's without repeats, so the absence covers both
      // ends.
      for (auto& m : mechanisms_of(graph, *to.found))
        if (std::find(mechanisms.begin(), mechanisms.end(), m) == mechanisms.end()) mechanisms.push_back(std::move(m));
      answer.absence = no_edges(fmt::format("no path from `{}` to `{}` within {} hops, over carry edges forward or "
                                            "any edge either way",
                                            seed_qname, answer.target->qname, args.depth),
                                std::move(mechanisms));
    }
  }
  // The last argument tells a forward result from an undirected one and is empty if there is no
  // path at all.
  marker(feature, answer.resolved_by, answer.paths.size(), walked.steps, walked.truncated, args.to,
         answer.paths.empty() ? std::nullopt : std::optional<bool>(answer.paths.front().directed));
  return answer;
}

}  // namespace vesk_engine::trace
