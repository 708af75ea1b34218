/*
 * Turns the edges declared in a repository's overlay into cross edges of the merged graph, in two
 * passes: the first resolves both ends of each stanza to nodes, the second drops those already
 * present and appends the rest. EdgeStage carries the whole-graph name index and the set of known
 * edges from one repository to the next, so the same stage has to be passed for the whole run. Two
 * read-only helpers for route prefixes follow: one lists server routes, the other turns a declared
 * scope into a path.
 */
#include "outside/overlay_edges.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "common.h"
#include "outside/sidecar.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::outside {

namespace {

namespace cfg = vesk_code_domain::vesk_config;
namespace tg = vesk_graph::cells::target;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// A stanza whose ends and category all resolved, held until the second pass. The note is still the
// raw overlay text here.
struct Bound {
  std::optional<std::string> note;
  NodeId from, to;
  std::uint64_t ordinal = 0;
  vesk_core::EdgeCategoryId category;
  std::uint32_t line = 0;
  cfg::Origin origin = cfg::Origin::llm;
};

// Takes the note as a separate argument because b.note is unredacted; the caller passes the
// redacted copy, and that is what lands in the graph.
std::string origin_cell(const Bound& b, std::string_view rule, const std::optional<std::string>& note) {
  vesk_core::json::Writer w;
  w.begin_object()
      .field("provenance", b.origin == cfg::Origin::human ? "overlay:human" : "overlay:llm")
      .field("rule", rule);
  if (note) w.field("note", *note);
  w.end_object();
  return w.take();
}

}  // namespace

// Only an orphaned result falls through to the whole graph, so a name found in the own repository
// wins even if others have it too.
std::optional<NodeId> bind(const MergedGraph& graph, const vesk_graph::cells::QnameIndex& own, EdgeStage& stage,
                           std::string_view name) {
  const auto here = own.resolve(name, std::nullopt, std::nullopt);
  if (!std::holds_alternative<tg::Orphaned>(here)) return common::first_candidate(here);
  // Built at most once per stage, and not at all while the own index answers. The edges applied
  // here leave the nodes alone, so the index still fits for later repositories.
  if (!stage.all) {
    stage.all = vesk_graph::cells::QnameIndex::build(graph);
    ++stage.name_indexes;
  }
  return common::first_candidate(stage.all->resolve(name, std::nullopt, std::nullopt));
}

std::optional<EdgeTally> apply_overlay_edges(MergedGraph& graph, const RepoInputs& in, const cfg::LoadedConfig& overlay,
                                             EdgeStage& stage) {
  const std::vector<std::uint32_t> dropped = overlay.dropped_lines("edge");
  const auto& stanzas = overlay.config.edge;
  if (stanzas.empty() && dropped.empty()) return std::nullopt;
  EdgeTally t;
  // Each declared stanza ends up in exactly one of applied, redundant, orphaned or rejected, so
  // those four add up to this number.
  t.declared = stanzas.size() + dropped.size();
  t.rejected = dropped.size();
  const std::string_view file = cfg::OVERLAY_FILE;

  std::vector<Bound> bound;
  {
    const auto own = vesk_graph::cells::QnameIndex::build(graph, in.repo);
    ++stage.name_indexes;
    for (std::size_t i = 0; i < stanzas.size(); ++i) {
      const cfg::EdgeDecl& e = stanzas[i].value;
      const std::uint32_t line = overlay.line_of(stanzas[i].span.start);
      const std::uint64_t ordinal =
          i + 1 + static_cast<std::uint64_t>(std::lower_bound(dropped.begin(), dropped.end(), line) - dropped.begin());
      const auto from = outside::bind(graph, own, stage, e.from);
      const auto to = outside::bind(graph, own, stage, e.to);
      const auto category = e.category_id();
      if (!category) {
        ++t.rejected;
        continue;
      }
      if (from && to) {
        bound.push_back(Bound{e.note, *from, *to, ordinal, *category, line, e.origin});
        continue;
      }
      ++t.orphaned;
      t.details.push_back(fmt::format("orphaned edge#{} {}:{} from={} to={} category={} (no node: {})", ordinal, file,
                                      line, e.from, e.to, e.category,
                                      !from && !to ? "from,to" : !from ? "from" : "to"));
    }
  }
  // Taken once per stage; from then on the emplace below keeps the set current, which is how a
  // later repository sees edges added by an earlier one.
  if (!stage.known) {
    stage.known.emplace();
    for (const vesk_core::Edge& e : graph.all_edges()) stage.known->emplace(e.from, e.to, e.category);
  }
  for (const Bound& b : bound) {
    const std::string rule = fmt::format("edge#{}", b.ordinal);
    // Tests and records in one step, so a stanza repeated within the overlay is redundant as well.
    // The category is part of the key: the same two nodes may be joined again under another one.
    if (!stage.known->emplace(b.from, b.to, b.category).second) {
      ++t.redundant;
      t.details.push_back(fmt::format("redundant {} {}:{} {} -> {} category={} (already an edge)", rule, file, b.line,
                                      qname_or_id(graph, b.from), qname_or_id(graph, b.to),
                                      vesk_code_domain::edge_category::name(b.category)));
      continue;
    }
    std::optional<std::string> note;
    if (b.note) {
      // Redaction comes before the cell is built, and the report gives only the number of spans,
      // not the text.
      auto r = vesk_code_domain::snapshots::redact_untrusted(*b.note);
      if (r.count > 0) t.details.push_back(fmt::format("redacted {} {}:{} note spans={}", rule, file, b.line, r.count));
      note = std::move(r.text);
    }
    const bool human = b.origin == cfg::Origin::human;
    auto ev = vesk_code_domain::evidence::Evidence::make("overlay:edge")
                  .with_rule(rule)
                  .at(std::string(file), b.line == 0 ? 0 : b.line - 1);
    vesk_core::Edge edge{b.from, b.to, b.category, human ? vesk_core::Confidence::Medium : vesk_core::Confidence::Weak,
                         {}};
    graph.cross_edges.push_back(
        std::move(edge)
            .with_cell({vesk_core::cell_type::ORIGIN, vesk_core::CellPayload::json(origin_cell(b, rule, note))})
            .with_cell(ev.to_cell()));
    ++t.applied;
    ++(human ? t.human : t.llm);
  }
  vesk_core::diag::diag_line(fmt::format(
      "[overlay] edges repo={} declared={} applied={} redundant={} orphaned={} rejected={} (llm={} human={})", in.name,
      t.declared, t.applied, t.redundant, t.orphaned, t.rejected, t.llm, t.human));
  print_details("[overlay]", t.details);
  return t;
}

std::vector<std::pair<NodeId, std::optional<std::string>>> server_routes(const MergedGraph& graph,
                                                                        const vesk_engine::answers::Locator& locator,
                                                                        const RepoInputs& in) {
  std::vector<std::pair<NodeId, std::optional<std::string>>> out;
  // Shared across the graph's repository entries, so a route held by two entries of the same
  // repository is listed once, in first-seen order.
  std::unordered_set<NodeId> kept;
  for (const auto& r : graph.repos) {
    if (r.repo != in.repo || r.nodes.empty() || r.nav.kinds.empty()) continue;
    for (const vesk_core::Node& n : vesk_graph::types::nodes_of_kind(r, vesk_core::node_kind::ROUTE)) {
      if (vesk_graph::nav::is_nav_route(n.cells) || !kept.insert(n.id).second) continue;
      out.emplace_back(n.id, locator.file_of(n.id));
    }
  }
  return out;
}

std::string mount_scope(const MergedGraph& graph, std::string_view scope) {
  const std::string_view trimmed = vesk_code_domain::unicode_ws::trim(scope);
  // Stripped only to find out whether anything but slashes and "./" is left. For "./api/" the rest
  // is "api", but resolve_scope still receives "./api/".
  std::string_view rest = trimmed;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // A lone "." needs its own test because none of the loops above removes it.
  if (rest.empty() || trimmed == ".") return ".";
  return vesk_engine::answers::resolve_scope(graph, trimmed);
}

}  // namespace vesk_engine::outside
