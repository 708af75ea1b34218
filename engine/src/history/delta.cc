// Located graph deltas: the two sides' preparation, the rows and their order,
// and the delta of a revision against the working tree.
#include "vesk/engine/history/delta.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/history/materialize.h"
#include "vesk/graph/assembly/moves.h"

namespace vesk_engine::delta {
namespace {

namespace algo = vesk_activation::algo::delta;
namespace ct = vesk_core::cell_type;
using answers::Located;
using answers::Locator;
using vesk_core::Confidence;
using vesk_core::Edge;
using vesk_core::NodeId;

// Compares two merged graphs and turns the difference into sorted, readable rows, either for two
// given graphs or for a revision against the working tree. graph_delta_vs_rev builds both graphs
// with one shared parse cache and passes them to locate_delta. There side_parts and side reduce
// each graph to the nodes and edges worth comparing, the delta algorithm works on ids, and a
// Locator per graph turns ids into names and places. Removed items are looked up in the older
// graph, the rest in the newer one. The write methods emit the answer as JSON.
DeltaNode node_row(std::string_view change, const Located& at, std::string_view side) {
  return DeltaNode{std::string(change), at.id, std::nullopt, at.qname, std::nullopt, at.kind, at.file, at.line,
                   std::string(side)};
}

// Byte order, shorter first on a common prefix (std::string's own order).
bool node_row_less(const DeltaNode& a, const DeltaNode& b) {
  if (a.change != b.change) return a.change < b.change;
  if (a.qname != b.qname) return a.qname < b.qname;
  // The id separates nodes that share a qname, which keeps the order independent of the input
  // order.
  return a.id.value < b.id.value;
}

// Rows equal in these four fields count as ties, and the stable sort leaves them in the delta's
// order.
bool edge_row_less(const DeltaEdge& a, const DeltaEdge& b) {
  return std::tie(a.change, a.category, a.from_qname, a.to_qname) <
         std::tie(b.change, b.category, b.from_qname, b.to_qname);
}

}  // namespace

// Collects what side needs to adjust a graph without changing it: the ids of region nodes, to be
// left out, and reduced copies of nodes with a JSON schema cell, to stand in for the originals.
SideParts side_parts(const MergedGraph& graph) {
  SideParts parts;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto& repo = graph.repos[r];
    for (std::size_t n = 0; n < repo.nodes.size(); ++n) {
      const vesk_core::Node& node = repo.nodes[n];
      auto kind = repo.nav.kinds.find(node.id);
      if (kind != repo.nav.kinds.end() && kind->second == vesk_core::node_kind::REGION) {
        parts.regions.insert(node.id);
        continue;
      }
      // Only a schema cell with a JSON payload calls for a copy; nodes without one are compared as
      // they are.
      const bool schema = std::any_of(node.cells.begin(), node.cells.end(), [](const vesk_core::Cell& c) {
        return c.kind == ct::SCHEMA_FIELDS && c.payload.kind == vesk_core::PayloadKind::Json;
      });
      if (!schema) continue;
      // The copy starts without cells and receives only the code and schema kinds, the same two
      // that locate_delta names as content cells.
      vesk_core::Node copy{node.id, node.repo, node.confidence, {}};
      for (const vesk_core::Cell& c : node.cells) {
        if (c.kind != ct::CODE && c.kind != ct::SCHEMA_FIELDS) continue;
        // The cell is copied before its payload kind changes from Json to Text, because the graph
        // is const and is still used for locating and for the answer.
        vesk_core::Cell cell = c;
        if (c.kind == ct::SCHEMA_FIELDS && c.payload.kind == vesk_core::PayloadKind::Json)
          cell.payload.kind = vesk_core::PayloadKind::Text;
        copy.cells.push_back(std::move(cell));
      }
      parts.nodes.push_back(std::move(copy));
      // Records the position, repository index and node index, so that side can skip the original.
      parts.replaced.emplace(r, n);
    }
  }
  return parts;
}

// The result holds pointers to nodes in the graph and in `parts`, so both must outlive it and stay
// unmodified.
DeltaSide side(const MergedGraph& graph, const SideParts& parts) {
  DeltaSide s;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    const auto& nodes = graph.repos[r].nodes;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      // Skipping replaced originals keeps a node from appearing twice, once as itself and once as
      // its copy.
      if (parts.regions.contains(nodes[n].id) || parts.replaced.contains({r, n})) continue;
      s.nodes.push_back(&nodes[n]);
    }
  }
  for (const vesk_core::Node& copy : parts.nodes) s.nodes.push_back(&copy);
  // An edge goes as soon as either end is a region; otherwise it would refer to a node absent from
  // this side.
  for (const Edge& e : graph.all_edges())
    if (!parts.regions.contains(e.from) && !parts.regions.contains(e.to)) s.edges.push_back(&e);
  return s;
}

// Several edges can share a key; emplace leaves an existing entry alone, so the first in all_edges
// order supplies the row's confidence and evidence.
EdgeMap first_edges(const MergedGraph& g) {
  EdgeMap m;
  for (const Edge& e : g.all_edges()) m.emplace(EdgeKey::of(e), &e);
  return m;
}

// The locator must belong to the graph that holds the edge, since it resolves both ends of the
// key. `prior` is passed only for a changed confidence.
DeltaEdge edge_row(std::string_view change, const EdgeKey& key, const Locator& locator, const Edge& edge,
                   std::optional<Confidence> prior) {
  DeltaEdge row;
  row.change = change;
  row.from_qname = locator.locate(key.from).qname;
  row.to_qname = locator.locate(key.to).qname;
  row.category = vesk_code_domain::edge_category::name(key.category);
  row.confidence = vesk_core::confidence_text(edge.confidence);
  if (prior) row.was_confidence = std::string(vesk_core::confidence_text(*prior));
  // An edge without evidence keeps its site, basis and emitter fields unset.
  if (auto ev = vesk_code_domain::evidence::Evidence::of(edge)) {
    row.site_file = ev->file;
    // Evidence counts lines from 0 and the row from 1, so a stored 11 is shown as 12.
    if (ev->line) row.site_line = static_cast<std::int64_t>(*ev->line) + 1;
    row.basis = std::string(vesk_code_domain::evidence::basis_text(ev->basis));
    row.emitter = ev->emitter;
  }
  return row;
}

// Works in a fixed order: moves first, because the delta needs them to pair old ids with new ones,
// then the id-level delta, then the rows that give those ids names.
LocatedDelta locate_delta(const MergedGraph& before, const MergedGraph& after,
                          const std::vector<history::RenamePair>& renames) {
  LocatedDelta out;
  // 1. Moves proposed by move detection over git's declared renames.
  const auto moves = vesk_graph::identity::detect_moves_with(before, after, renames);
  algo::DeltaOptions options;
  // Names the cell kinds that are compared as a node's content.
  options.content_cells = {ct::CODE, ct::SCHEMA_FIELDS};
  options.moves.reserve(moves.nodes.size());
  for (const auto& m : moves.nodes) options.moves.emplace_back(m.from, m.to);

  // 2-4. Both sides and the delta; regions counted once over both.
  const SideParts before_parts = side_parts(before);
  const SideParts after_parts = side_parts(after);
  // The side values are temporaries, but the parts they point into are named locals and stay alive
  // through the call.
  out.delta = algo::graph_delta(side(before, before_parts), side(after, after_parts), options);
  // The union counts a region found on both sides once: ids {1, 2} before and {2, 3} after give 3.
  std::set<NodeId> regions = before_parts.regions;
  regions.insert(after_parts.regions.begin(), after_parts.regions.end());
  out.regions_excluded = regions.size();

  // 5-8. Node rows.
  const Locator before_at(before);
  const Locator after_at(after);
  std::map<NodeId, NodeId> moved_from;
  // Keyed by the new id, because modified nodes are looked up by their id in the newer graph.
  for (const auto& [from, to] : out.delta.nodes_moved) moved_from[to] = from;
  const GraphDelta& d = out.delta;
  out.nodes.reserve(d.nodes_added.size() + d.nodes_removed.size() + d.nodes_modified.size() + d.nodes_moved.size());
  for (NodeId id : d.nodes_added) out.nodes.push_back(node_row("added", after_at.locate(id), "after"));
  for (NodeId id : d.nodes_removed) out.nodes.push_back(node_row("removed", before_at.locate(id), "before"));
  for (NodeId id : d.nodes_modified) {
    DeltaNode row = node_row("modified", after_at.locate(id), "after");
    // A node that is both moved and modified also names its old identity here, besides getting its
    // own "moved" row below.
    if (auto from = moved_from.find(id); from != moved_from.end()) {
      row.before_id = from->second;
      row.before_qname = before_at.locate(from->second).qname;
    }
    out.nodes.push_back(std::move(row));
  }
  // The id and place come from the newer graph; the older one supplies only the former id and
  // qname.
  for (const auto& [from, to] : d.nodes_moved) {
    DeltaNode row = node_row("moved", after_at.locate(to), "after");
    row.before_id = from;
    row.before_qname = before_at.locate(from).qname;
    out.nodes.push_back(std::move(row));
  }
  // Sorting on the change text groups the rows as added, modified, moved, removed.
  std::stable_sort(out.nodes.begin(), out.nodes.end(), node_row_less);

  // 9-11. Edge rows, from each side's first edge of the key.
  const EdgeMap before_edges = first_edges(before);
  const EdgeMap after_edges = first_edges(after);
  out.edges.reserve(d.edges_added.size() + d.edges_removed.size() + d.edges_reconfidenced.size());
  // A key without an entry in the given map adds no row, so the iterator is never dereferenced at
  // the end.
  auto add_rows = [&](std::string_view change, const EdgeKey& key, const EdgeMap& edges, const Locator& at,
                      std::optional<Confidence> prior) {
    auto e = edges.find(key);
    if (e != edges.end()) out.edges.push_back(edge_row(change, key, at, *e->second, prior));
  };
  for (const EdgeKey& k : d.edges_added) add_rows("added", k, after_edges, after_at, std::nullopt);
  for (const EdgeKey& k : d.edges_removed) add_rows("removed", k, before_edges, before_at, std::nullopt);
  // The row shows the newer confidence from the edge and the older one as was_confidence.
  for (const auto& r : d.edges_reconfidenced) add_rows("reconfidenced", r.key, after_edges, after_at, r.older);
  // Here the groups come out as added, reconfidenced, removed.
  std::stable_sort(out.edges.begin(), out.edges.end(), edge_row_less);
  return out;
}

// Counts come from the id-level delta rather than from the rows, so they stay correct after the
// rows are moved away, but not after the delta is.
DeltaCounts LocatedDelta::counts() const {
  return DeltaCounts{delta.nodes_added.size(),   delta.nodes_removed.size(), delta.nodes_modified.size(),
                     delta.nodes_moved.size(),   delta.edges_added.size(),   delta.edges_removed.size(),
                     delta.edges_reconfidenced.size(), regions_excluded,     delta.moves_ignored};
}

void DeltaNode::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("change", change).field("id", id.value).key("before_id");
  // An absent former id is written as null, so the key is present in every node object.
  if (before_id) w.number(before_id->value); else w.null();
  w.field("qname", qname).field_or_null("before_qname", before_qname).field("kind", kind);
  w.field_or_null("file", file).field_or_null("line", line).field("side", side).end_object();
}

void DeltaEdge::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("change", change)
      .field("from_qname", from_qname)
      .field("to_qname", to_qname)
      .field("category", category)
      .field("confidence", confidence)
      .field_or_null("was_confidence", was_confidence)
      .field_or_null("site_file", site_file)
      .field_or_null("site_line", site_line)
      .field_or_null("basis", basis)
      .field_or_null("emitter", emitter)
      .end_object();
}

void DeltaCounts::write(vesk_core::json::Writer& w) const {
  w.begin_object()
      .field("nodes_added", nodes_added)
      .field("nodes_removed", nodes_removed)
      .field("nodes_modified", nodes_modified)
      .field("nodes_moved", nodes_moved)
      .field("edges_added", edges_added)
      .field("edges_removed", edges_removed)
      .field("edges_reconfidenced", edges_reconfidenced)
      .field("regions_excluded", regions_excluded)
      .field("moves_ignored", moves_ignored)
      .end_object();
}

// Writes the counts and rows through their own write methods; the rows keep the order set by
// locate_delta.
void GraphDeltaAnswer::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("base", base).key("files").begin_object();
  w.field("reused", files.reused).field("reparsed", files.reparsed).field("evicted", files.evicted).end_object();
  w.key("counts");
  counts.write(w);
  w.key("nodes").begin_array();
  for (const DeltaNode& n : nodes) n.write(w);
  w.end_array().key("edges").begin_array();
  for (const DeltaEdge& e : edges) e.write(w);
  w.end_array().list("base_parse_errors", base_parse_errors).end_object();
}

// Reads the sources from the scratch tree but passes the real repository as the identity. With the
// scratch path as identity, nodes would not be comparable with those of the working tree.
assembly::BuildResult build_revision(const std::filesystem::path& scratch, std::string_view repo,
                                  cache::ParseCache& cache) {
  assembly::GenerateOpts opts;  // no overlay text, overlay applied: the repository's own configuration
  return assembly::generate_one_inner(scratch, repo, &cache, opts);
}

// Returns the first failure as text and otherwise both builds, the id-level delta and the answer.
// Only a failed cache save is tolerated.
std::expected<RevDelta, std::string> graph_delta_vs_rev(std::string_view repo, std::string_view rev) {
  namespace stdfs = std::filesystem;
  const stdfs::path repo_path{std::string(repo)};
  // 1-2. The repository and the revision, before anything is read or written.
  if (!vesk_core::fs::is_directory(repo_path)) return std::unexpected(fmt::format("not a directory: {}", repo));
  // The name is resolved once, so the tree and the renames below both use the same commit even if
  // a branch moves meanwhile.
  auto resolved = history::resolve_rev(repo, rev);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  // 3-5. The working tree, and the cache saved as it describes it.
  cache::ParseCache cache = cache::ParseCache::load(repo_path);
  auto work = assembly::generate_one_inner(repo_path, repo, &cache, assembly::GenerateOpts{});
  if (!work) return std::unexpected(std::move(work.error()));
  // Saved before the revision is built, because that build goes through the same cache object;
  // saving later would store the revision's state instead of the working tree's. A failure costs
  // only reuse in a later run, hence the warning.
  if (auto saved = cache.save_changed(repo_path); !saved)
    vesk_core::diag::diag_line(
        fmt::format("[incremental] {}: warning: failed to save parse cache: {}", repo, saved.error().message));

  // 6-9. The revision in a scratch tree, built under the same identity, the
  //      tree removed right after.
  assembly::BuildResult base = [&]() -> assembly::BuildResult {
    // The tree belongs to this lambda, so its directory is needed only until build_revision
    // returns.
    auto tree = history::materialize_rev(repo, *resolved);
    if (!tree) return std::unexpected(std::move(tree.error()));
    const std::string native = tree->dir.string();
    // The lossy conversion changes only invalid UTF-8, so a difference means that the path cannot
    // be represented as text.
    if (vesk_code_domain::path_text::lossy_utf8(native) != native)
      return std::unexpected(fmt::format("temp dir is not valid UTF-8: {}", vesk_code_domain::path_text::lossy(tree->dir)));
    return build_revision(tree->dir, repo, cache);
  }();
  if (!base) return std::unexpected(std::move(base.error()));

  // 10-12. Cache work of the revision build, git's renames, the located delta.
  DeltaFiles files;
  if (cache.last_diff) files = {cache.last_diff->reused.size(), cache.last_diff->reparsed.size(), cache.last_diff->evicted.size()};
  // Compares the commit with the working tree, the same direction as before and after in the next
  // call.
  const auto renames = history::declared_renames(repo, *resolved);
  LocatedDelta located = locate_delta(base->graph, work->graph, renames);

  // 13-14. The report and the answer.
  const DeltaCounts counts = located.counts();
  // `rev` is printed as the caller wrote it, not as the resolved commit id.
  vesk_core::diag::diag_line(fmt::format(
      "[delta] base={} files: reused={} reparsed={} evicted={} | nodes +{} -{} ~{} >{} | edges +{} -{} ~{} | "
      "regions_excluded={} ignored_moves={}",
      rev, files.reused, files.reparsed, files.evicted, counts.nodes_added, counts.nodes_removed,
      counts.nodes_modified, counts.nodes_moved, counts.edges_added, counts.edges_removed,
      counts.edges_reconfidenced, counts.regions_excluded, counts.moves_ignored));
  RevDelta out;
  // The parse errors are copied here, before the base build is moved into the result below.
  out.answer = GraphDeltaAnswer{std::string(rev), files, counts, std::move(located.nodes), std::move(located.edges),
                                base->parse_errors};
  out.base_build = std::move(*base);
  out.work_build = std::move(*work);
  out.delta = std::move(located.delta);
  return out;
}

}  // namespace vesk_engine::delta
