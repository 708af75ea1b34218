/*
 * Turns the walk's region anchors and project roots into graph nodes without edges: each builder
 * writes an origin JSON per item, and a shared helper derives the id, stores the node and records
 * it for lookup.
 */
#include "walk/regions.h"

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::walk {

namespace nk = vesk_core::node_kind;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_graph::types::RepoGraph;

namespace {

// Reads `g.repo` for both the id and the node, so the caller must set it first. Nothing here drops
// duplicates: equal kind and `qname` give equal ids.
void add_node(RepoGraph& g, vesk_core::NodeKindId kind, const std::string& qname, std::string_view short_name,
              std::string origin_json) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  g.nodes.push_back(Node{id, g.repo, Confidence::Strong,
                         {Cell{vesk_core::cell_type::ORIGIN, CellPayload::json(std::move(origin_json))}}});
  g.nav.record(id, short_name, qname, kind);
}

}  // namespace

RepoGraph build_region_graph(std::span<const RegionAnchor> anchors, vesk_core::RepoId repo) {
  RepoGraph g;
  g.repo = repo;
  g.nodes.reserve(anchors.size());
  for (const auto& a : anchors) {
    vesk_core::json::Writer w;
    w.begin_object()
        .field("provenance", vesk_code_domain::walk_gating::region_class_text(a.cls))
        .field("region", a.name)
        .end_object();
    // Keyed by path rather than name, so `web/dist` and `api/dist` stay two nodes although both
    // are called `dist`.
    add_node(g, nk::REGION, fmt::format("region:{}", a.rel), a.name, w.take());
  }
  return g;
}

RepoGraph build_project_graph(std::span<const ProjectRoot> roots, vesk_core::RepoId repo) {
  RepoGraph g;
  g.repo = repo;
  g.nodes.reserve(roots.size());
  for (const auto& r : roots) {
    vesk_core::json::Writer w;
    w.begin_object()
        .field("ecosystem", r.ecosystem)
        .field("label", r.label)
        .field("manifest", r.manifest)
        .field("path", r.dir)
        .field("provenance", "project_root")
        .end_object();
    // A root with an empty `dir` becomes `project:.`, while its `path` field above stays empty;
    // `svc/api` becomes `project:svc/api`.
    add_node(g, nk::PROJECT, fmt::format("project:{}", r.dir.empty() ? "." : r.dir), r.label, w.take());
  }
  // Printed even when there are no roots, with a count of 0.
  vesk_core::diag::diag_line(fmt::format("[roots] emitted {} PROJECT nodes", g.nodes.size()));
  return g;
}

}  // namespace vesk_engine::walk
