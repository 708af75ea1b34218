/*
 * Turns the stanzas of a loaded overlay into records, finds the graph node each belongs to and
 * merges its entry into a cell there. stanzas() lists the records with their targets; place()
 * checks a record and resolves its target to a node or a reason for failure.
 * apply_declared_cells() and unapplied_stanzas() both walk that list through place(), the first to
 * write cells, the second to explain which rules the graph lacks. Both fill a map of placed
 * components on the way, so component records must precede the layers and allow rules that look
 * them up.
 */
#include "outside/declared.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "common.h"
#include "json_read.h"
#include "outside/history.h"
#include "vesk/code_domain/external_inputs.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/path_below.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/rules.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::outside {

namespace {

namespace cfg = vesk_code_domain::vesk_config;
namespace ei = vesk_code_domain::external_inputs;
namespace jr = json_read;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
using jr::Value;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_code_domain::unicode_ws::trim;

bool blank(std::string_view s) { return trim(s).empty(); }

// A free text of the overlay as it may be stored.
std::string masked(std::string_view text) { return vesk_code_domain::snapshots::redact_untrusted(text).text; }

// Blankness is judged on the text as written, before masking; a text that passes is handed on
// untrimmed.
std::optional<Value> text_if_non_blank(const std::optional<std::string>& s, bool redact = false) {
  if (!s || blank(*s)) return std::nullopt;
  return jr::text_value(redact ? masked(*s) : *s);
}

std::optional<Value> text_of(std::string s) { return jr::text_value(std::move(s)); }

std::optional<Value> categories_of(const std::vector<std::string>& cats) {
  if (cats.empty()) return std::nullopt;
  return jr::texts_value(cats);
}

std::optional<Value> origin_of(cfg::Origin o) { return jr::text_value(std::string(cfg::origin_name(o))); }

// The resolved and raw forms of an optional path field, both or neither.
std::pair<std::optional<Value>, std::optional<Value>> path_pair(Anchors& a, const MergedGraph& g,
                                                                const std::optional<std::string>& s) {
  if (!s || blank(*s)) return {};
  return {jr::text_value(a.path_of(g, *s)), jr::text_value(*s)};
}

// Two components may not share a resolved path. The first one without an error, in file order,
// claims it; a later one that names it carries an error, which place() turns into a rejection.
void component_stanzas(const cfg::LoadedConfig& overlay, const MergedGraph& g, Anchors& a, std::vector<Stanza>& out) {
  std::map<std::string, std::string, std::less<>> claims;  // resolved path -> component
  for (const auto& [c, span] : overlay.config.component) {
    std::vector<std::string> resolved;
    for (const std::string& p : c.paths) resolved.push_back(a.path_of(g, p));
    std::optional<std::string> error;
    // Claims of earlier components are checked first, then the component's own earlier paths.
    // "./api/" and "api" both normalise to "api", so listing the two rejects the component, with
    // its own name in the message. The loop stops at the first clash.
    for (std::size_t i = 0; i < resolved.size() && !error; ++i) {
      if (auto it = claims.find(resolved[i]); it != claims.end())
        error = fmt::format("path {} -> {} is already claimed by component {}", c.paths[i], resolved[i], it->second);
      else if (std::find(resolved.begin(), resolved.begin() + static_cast<std::ptrdiff_t>(i), resolved[i]) !=
               resolved.begin() + static_cast<std::ptrdiff_t>(i))
        error = fmt::format("path {} -> {} is already claimed by component {}", c.paths[i], resolved[i], c.name);
    }
    // A component with an error claims nothing, so a later one can still take its other paths.
    if (!error)
      for (const std::string& r : resolved) claims.emplace(r, c.name);
    Stanza s;
    s.id = "component:" + c.name;
    s.decl = overlay.decl_of(span.start);
    s.line = overlay.line_of(span.start);
    s.component_name = c.name;
    s.error = std::move(error);
    // An explicit anchor outranks the paths; with neither, the component goes to the repository
    // root. resolved runs parallel to c.paths, so index 0 is the same path in both.
    if (c.anchor) s.target = target::Qname{*c.anchor};
    else if (c.paths.empty()) s.target = target::Path{"", "."};
    else s.target = target::Path{c.paths[0], resolved[0]};
    s.entry = jr::object({{"source", text_of("overlay")},
                          {"id", text_of(s.id)},
                          {"kind", text_of("component")},
                          {"name", text_of(c.name)},
                          {"paths", jr::texts_value(resolved)},
                          {"paths_raw", jr::texts_value(c.paths)},
                          {"text", text_if_non_blank(c.text, true)},
                          {"origin", origin_of(c.origin)},
                          {"decl", text_of(s.decl)}});
    s.kind_label = "component";
    s.cell = ct::CONSTRAINT;
    s.model = true;
    out.push_back(std::move(s));
  }
}

void layer_stanzas(const cfg::LoadedConfig& overlay, std::vector<Stanza>& out) {
  // The rank is the layer's position in the list, from 0, so the second layer gets 1 and
  // reordering the stanzas changes the ranks. The clamp below keeps it within 32 bits.
  std::uint64_t rank = 0;
  for (const auto& [l, span] : overlay.config.layer) {
    Stanza s;
    s.id = "layer:" + l.name;
    s.decl = overlay.decl_of(span.start);
    s.line = overlay.line_of(span.start);
    // Of the listed components only the first helps to place the layer; resolve_target looks it up
    // when there is no root PROJECT.
    s.target = target::Component{l.components.empty() ? std::string() : l.components[0]};
    s.entry = jr::object({{"source", text_of("overlay")},
                          {"id", text_of(s.id)},
                          {"kind", text_of("layer")},
                          {"name", text_of(l.name)},
                          {"rank", jr::number_value(std::min<std::uint64_t>(rank, 4294967295u))},
                          {"components", jr::texts_value(l.components)},
                          {"strict", jr::bool_value(l.strict)},
                          {"decl", text_of(s.decl)}});
    s.kind_label = "layer";
    s.cell = ct::CONSTRAINT;
    s.model = true;
    out.push_back(std::move(s));
    ++rank;
  }
}

// An allow rule speaks of components, so its from and to are stored as written; the other kinds
// hold paths, which are stored resolved with the raw text beside them.
void constraint_stanzas(const cfg::LoadedConfig& overlay, const MergedGraph& g, Anchors& a,
                        std::vector<Stanza>& out) {
  for (const auto& [c, span] : overlay.config.constraint) {
    Stanza s;
    s.id = c.id;
    s.decl = overlay.decl_of(span.start);
    s.line = overlay.line_of(span.start);
    s.kind_label = "constraint";
    s.cell = ct::CONSTRAINT;
    s.declared = true;
    if (c.kind == "allow") {
      // An allow rule counts in both tallies, as declared is already set above.
      s.model = true;
      if (c.anchor) s.target = target::Qname{*c.anchor};
      else s.target = target::Component{c.from.value_or("")};
      s.entry = jr::object({{"source", text_of("overlay")},
                            {"id", text_of(c.id)},
                            {"kind", text_of("allow")},
                            {"from", text_of(c.from.value_or(""))},
                            {"to", c.to ? text_of(*c.to) : std::nullopt},
                            {"categories", categories_of(c.categories)},
                            {"text", text_if_non_blank(c.text, true)},
                            {"origin", origin_of(c.origin)},
                            {"decl", text_of(s.decl)}});
    } else {
      // Without an anchor, a forbid_edge rule sits where its edge starts and the other kinds at
      // their scope; a missing path means the repository root.
      if (c.anchor) s.target = target::Qname{*c.anchor};
      else s.target = target::Scope{c.kind == "forbid_edge" ? c.from : c.scope};
      auto [from, from_raw] = path_pair(a, g, c.from);
      auto [to, to_raw] = path_pair(a, g, c.to);
      auto [scope, scope_raw] = path_pair(a, g, c.scope);
      s.entry = jr::object({{"source", text_of("overlay")},
                            {"id", text_of(c.id)},
                            {"kind", text_of(c.kind)},
                            {"from", std::move(from)},
                            {"from_raw", std::move(from_raw)},
                            {"to", std::move(to)},
                            {"to_raw", std::move(to_raw)},
                            {"scope", std::move(scope)},
                            {"scope_raw", std::move(scope_raw)},
                            {"categories", categories_of(c.categories)},
                            {"text", text_if_non_blank(c.text, true)},
                            {"origin", origin_of(c.origin)},
                            {"decl", text_of(s.decl)}});
    }
    out.push_back(std::move(s));
  }
}

void decision_stanzas(const cfg::LoadedConfig& overlay, std::vector<Stanza>& out) {
  for (const auto& [d, span] : overlay.config.decision) {
    Stanza s;
    s.id = d.id;
    s.decl = overlay.decl_of(span.start);
    s.line = overlay.line_of(span.start);
    if (d.anchor) s.target = target::Qname{*d.anchor};
    else s.target = target::Scope{d.scope};
    s.entry = jr::object({{"source", text_of("overlay")},
                          {"id", text_of(d.id)},
                          {"title", text_if_non_blank(d.title, true)},
                          {"status", text_if_non_blank(d.status)},
                          {"text", text_if_non_blank(d.text, true)},
                          {"decl", text_of(s.decl)}});
    s.kind_label = "decision";
    s.cell = ct::DECISION;
    s.declared = true;
    out.push_back(std::move(s));
  }
}

void note_stanzas(const cfg::LoadedConfig& overlay, std::vector<Stanza>& out) {
  // Counts every note, with or without an id: a third note without one becomes note#3 even when
  // the first two have ids. Inserting a note earlier in the file therefore renames later ones that
  // have no id.
  std::uint64_t number = 0;
  for (const auto& [n, span] : overlay.config.note) {
    ++number;
    Stanza s;
    s.id = n.id ? *n.id : fmt::format("note#{}", number);
    s.decl = overlay.decl_of(span.start);
    s.line = overlay.line_of(span.start);
    s.target = target::Qname{n.anchor};
    s.entry = jr::object({{"source", text_of("overlay")},
                          {"id", text_of(s.id)},
                          {"text", text_of(masked(n.text))},
                          {"by", text_if_non_blank(n.by)},
                          {"decl", text_of(s.decl)}});
    s.kind_label = "note";
    s.cell = ct::CONV;
    s.declared = true;
    out.push_back(std::move(s));
  }
}

// Tells which lookup found the node and so picks the counter in the tally. A record placed through
// a component inherits that component's value.
enum class AnchorVia { qname, project, module };

// The anchor counters, orphaned and rejected follow records with declared set, the model counters
// those with model set; an allow rule moves both groups.
struct DeclaredTally {
  std::uint64_t constraint = 0, decision = 0, note = 0;
  std::uint64_t anchor_qname = 0, anchor_project = 0, anchor_module = 0, orphaned = 0, rejected = 0;
  std::uint64_t components = 0, layers = 0, allows = 0;
  std::uint64_t model_anchored = 0, model_orphaned = 0, model_rejected = 0;
  std::vector<std::string> details;

  // A failure adds one detail line, even for an allow rule, which raises two counters. An orphan
  // has no node to go to; any other failure counts as rejected.
  void failed(const Stanza& s, bool orphan, std::string detail) {
    details.push_back(std::move(detail));
    if (s.declared) ++(orphan ? orphaned : rejected);
    if (s.model) ++(orphan ? model_orphaned : model_rejected);
  }
};

struct Anchor {
  NodeId node;
  AnchorVia via;
};

// A PROJECT at the path, else the repository's root PROJECT, else the first
// MODULE whose file lies under the path: a folder without a manifest is a
// place as good as a project's.
std::optional<Anchor> at_path(const MergedGraph& g, Anchors& a, std::string_view path) {
  if (auto n = a.project_at(path)) return Anchor{*n, AnchorVia::project};
  // Once a root PROJECT is found the search ends here, so MODULE anchors arise only in
  // repositories without one.
  if (auto n = a.project_at(".")) return Anchor{*n, AnchorVia::project};
  if (auto n = a.module_under(g, path)) return Anchor{*n, AnchorVia::module};
  return std::nullopt;
}

// Where the record goes, or the orphan reason.
std::expected<Anchor, std::string> resolve_target(const Target& t, const MergedGraph& g, Anchors& a,
                                                  const std::map<std::string, Anchor, std::less<>>& components) {
  if (const auto* q = std::get_if<target::Qname>(&t)) {
    // A qualified name has no fallback: when it does not resolve, the record is orphaned even if a
    // root PROJECT exists.
    if (auto n = common::first_candidate(a.index.resolve(trim(q->qname), std::nullopt, std::nullopt)))
      return Anchor{*n, AnchorVia::qname};
    return std::unexpected(fmt::format("anchor={}", q->qname));
  }
  if (const auto* s = std::get_if<target::Scope>(&t)) {
    // A missing scope becomes empty text, which normalise_scope turns into ".".
    const std::string written = s->scope.value_or("");
    const std::string path = a.path_of(g, written);
    if (auto n = at_path(g, a, path)) return *n;
    return std::unexpected(fmt::format("scope={} -> {} (no PROJECT, and no file lies under it)", written, path));
  }
  if (const auto* p = std::get_if<target::Path>(&t)) {
    if (auto n = at_path(g, a, p->resolved)) return *n;
    return std::unexpected(fmt::format("path={} -> {} (no PROJECT or MODULE)", p->raw, p->resolved));
  }
  const auto& c = std::get<target::Component>(t);
  // The root PROJECT comes before the component's own node. The map holds just the components
  // placed so far, so without a root PROJECT a layer depends on its first component having been
  // placed.
  if (auto n = a.project_at(".")) return Anchor{*n, AnchorVia::project};
  if (auto it = components.find(c.name); it != components.end()) return it->second;
  return std::unexpected(fmt::format("component={} (no root PROJECT; the component did not anchor)", c.name));
}

// Why a record goes nowhere: orphaned (no node to hold it) or rejected.
struct Unplaced {
  bool orphan = false;
  std::string detail;
};

// The node a record is written to, or why it is not written; the checks the
// build and the answers about unapplied rules share.
std::expected<Anchor, Unplaced> place(const Stanza& s, const MergedGraph& g, Anchors& a,
                                      const std::map<std::string, Anchor, std::less<>>& components) {
  // The order decides which reason is reported: a clash found while the record was built, then the
  // form of the entry, then the lack of a node. Only the last makes an orphan.
  if (s.error) return std::unexpected(Unplaced{false, *s.error});
  if (auto v = ei::validate_entry(s.cell, s.entry); !v) return std::unexpected(Unplaced{false, v.error()});
  auto anchor = resolve_target(s.target, g, a, components);
  if (!anchor) return std::unexpected(Unplaced{true, std::move(anchor.error())});
  return *anchor;
}

}  // namespace

std::string normalise_scope(std::string_view text) {
  std::string_view t = trim(text);
  // Slashes are stripped after the "./", so ".//api/" gives "api", and "/" alone ends up as ".".
  if (t.size() > 1 && t.starts_with("./")) t.remove_prefix(2);
  while (t.starts_with('/')) t.remove_prefix(1);
  while (t.ends_with('/')) t.remove_suffix(1);
  return t.empty() ? std::string(".") : std::string(t);
}

// The index stores positions in graph.repos, so nodes must not be added, removed or moved while
// the result is in use. modules stays unset until module_under needs it.
Anchors Anchors::build(const MergedGraph& graph, vesk_core::RepoId repo) {
  Anchors a;
  a.roots = vesk_engine::answers::project_roots(graph);
  a.index = vesk_graph::cells::QnameIndex::build(graph, repo);
  a.repo = repo;
  return a;
}

// The cache is keyed by the text alone, so one Anchors must serve one graph. Map entries do not
// move, so the returned reference stays valid as later texts are added.
const std::string& Anchors::path_of(const MergedGraph& graph, std::string_view text) {
  if (auto it = cache.find(text); it != cache.end()) return it->second;
  std::string resolved = vesk_engine::answers::resolve_scope(graph, normalise_scope(text));
  return cache.emplace(std::string(text), std::move(resolved)).first->second;
}

std::optional<NodeId> Anchors::project_at(std::string_view path) const {
  // roots covers the whole graph while index is built for this repository alone, so an entry with
  // the right path may fail to resolve and the search has to go on.
  for (const auto& r : roots) {
    if (r.path != path) continue;
    if (auto n = common::first_candidate(index.resolve(r.qname, "PROJECT", std::nullopt))) return n;
  }
  return std::nullopt;
}

std::optional<NodeId> Anchors::module_under(const MergedGraph& graph, std::string_view path) {
  // The list is built on the first call and reused, so MODULE nodes or POSITION cells changed
  // afterwards go unnoticed.
  if (!modules) {
    modules.emplace();
    for (const auto& r : graph.repos) {
      if (r.repo != repo) continue;
      for (const vesk_core::Node& n : vesk_graph::types::nodes_of_kind(r, nk::MODULE)) {
        for (const vesk_core::Cell& c : n.cells) {
          // A cell that cannot be read, or has no file text, is passed over; the first usable one
          // gives the node's file, and a node without one is left out of the list.
          if (c.kind != ct::POSITION || c.payload.kind == vesk_core::PayloadKind::Bytes) continue;
          auto v = jr::payload_value(c.payload);
          if (!v) continue;
          const Value* file = jr::member(*v, "file");
          if (!file || !jr::as_text(*file)) continue;
          modules->emplace_back(n.id, file->text);
          break;
        }
      }
    }
    // Sorting by id makes the first match below the one with the lowest id. It also brings equal
    // pairs side by side, as unique needs, for a node that occurs in several graphs of the
    // repository.
    std::sort(modules->begin(), modules->end());
    modules->erase(std::unique(modules->begin(), modules->end()), modules->end());
  }
  if (modules->empty()) return std::nullopt;
  if (path == ".") return modules->front().first;
  for (const auto& [id, file] : *modules)
    if (vesk_core::path_at_or_below(file, path)) return id;
  return std::nullopt;
}

std::vector<Stanza> stanzas(const cfg::LoadedConfig& overlay, const MergedGraph& graph, Anchors& anchors) {
  std::vector<Stanza> out;
  component_stanzas(overlay, graph, anchors, out);
  layer_stanzas(overlay, out);
  constraint_stanzas(overlay, graph, anchors, out);
  decision_stanzas(overlay, out);
  note_stanzas(overlay, out);
  return out;
}

// Replays the placing step without writing, then compares the result with what the graph holds.
// Decisions and notes are not reported; components, layers and constraints are, as all three go to
// CONSTRAINT cells.
std::vector<UnappliedStanza> unapplied_stanzas(const MergedGraph& graph, vesk_core::RepoId repo,
                                               const cfg::LoadedConfig& overlay) {
  std::vector<UnappliedStanza> out;
  // 1. What the reader dropped.
  for (const cfg::DroppedStanza& d : overlay.dropped) {
    if (d.section != "constraint" && d.section != "component" && d.section != "layer") continue;
    // Ids take the form that stanzas() gives them, so a dropped component api is listed as
    // component:api; a constraint keeps its bare name.
    std::string id = d.name.empty() || d.section == "constraint" ? d.name : fmt::format("{}:{}", d.section, d.name);
    out.push_back(UnappliedStanza{d.section, std::move(id), d.line, fmt::format("not read: {}", d.reason)});
  }
  // 2. What the build could not place, or placed and the graph does not hold.
  const auto& c = overlay.config;
  if (!c.constraint.empty() || !c.component.empty() || !c.layer.empty()) {
    // decl carries the stanza's line, so a rule that merely moved within the file since the build
    // no longer matches.
    std::set<std::pair<std::string, std::string>, std::less<>> held;  // (id, decl) of this file's entries
    for (const auto& r : graph.repos) {
      if (r.repo != repo) continue;
      for (const vesk_core::Node& n : r.nodes)
        if (const vesk_core::Cell* cell = n.cell(ct::CONSTRAINT))
          for (ei::ConstraintRule& rule : ei::parse_constraints(cell->payload))
            if (rule.source == "overlay" && rule.decl) held.emplace(std::move(rule.id), std::move(*rule.decl));
    }
    Anchors anchors = Anchors::build(graph, repo);
    std::map<std::string, Anchor, std::less<>> components;
    for (const Stanza& s : stanzas(overlay, graph, anchors)) {
      if (s.cell != ct::CONSTRAINT) continue;
      auto placed = place(s, graph, anchors, components);
      if (!placed) {
        const Unplaced& u = placed.error();
        out.push_back(UnappliedStanza{s.kind_label, s.id, s.line,
                                      fmt::format("{}: {}", u.orphan ? "placed on no node" : "rejected", u.detail)});
        continue;
      }
      // Recorded even if the graph lacks the component's entry, so that layers and allow rules
      // after it can still resolve through it.
      if (s.component_name) components.insert_or_assign(*s.component_name, *placed);
      if (!held.contains(std::pair{s.id, s.decl}))
        out.push_back(UnappliedStanza{s.kind_label, s.id, s.line,
                                      "not in this graph (rejected when written, or the file changed since)"});
    }
  }
  // The sort is stable, so reports on the same line keep the order they were found in, dropped
  // stanzas first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
  return out;
}

// Works in two passes: the loop places records and gathers their entries in merges, and the graph
// itself changes only after the last record. An overlay without stanzas returns before anything is
// printed. The result is true once a record has been accepted.
bool apply_declared_cells(MergedGraph& graph, const RepoInputs& in, const cfg::LoadedConfig& overlay) {
  const auto& c = overlay.config;
  if (c.constraint.empty() && c.decision.empty() && c.note.empty() && c.component.empty() && c.layer.empty())
    return false;
  DeclaredTally t;
  t.constraint = c.constraint.size();
  t.decision = c.decision.size();
  t.note = c.note.size();
  t.components = c.component.size();
  t.layers = c.layer.size();
  t.allows = static_cast<std::uint64_t>(
      std::count_if(c.constraint.begin(), c.constraint.end(), [](const auto& s) { return s.value.kind == "allow"; }));

  Anchors anchors = Anchors::build(graph, in.repo);
  const std::vector<Stanza> records = stanzas(overlay, graph, anchors);
  std::map<std::string, Anchor, std::less<>> components;
  bool changed = false;
  // One merge per (graph, node, cell type) that records reach, the existing
  // cell read once and the result written once after the last record: a node
  // that thousands of records reach (the repository's, for every rule without
  // an anchor) takes each record's entry alone. An existing cell that is not
  // an entry array fails every record that reaches it, as it would record by
  // record, since no record is ever written there. The cells are put in the
  // order their first record was written, as record by record.
  struct CellMerge {
    std::size_t graph = 0, node = 0;
    vesk_core::CellTypeId cell;
    std::expected<ei::EntryMerge, std::string> merge;
    bool written = false;
  };
  // Merges are referred to by index because push_back may move the elements, and a pointer kept
  // from one record to the next could dangle.
  std::vector<CellMerge> merges;
  std::map<std::tuple<std::size_t, std::size_t, std::uint32_t>, std::size_t> merge_at;
  std::vector<std::size_t> put_order;
  for (const Stanza& s : records) {
    const std::string label = fmt::format("{} id={} {}", s.kind_label, s.id, s.decl);
    auto anchor = place(s, graph, anchors, components);
    if (!anchor) {
      const Unplaced& u = anchor.error();
      t.failed(s, u.orphan,
               u.orphan ? fmt::format("orphaned {} {}", label, u.detail)
                        : fmt::format("rejected {}: {}", label, u.detail));
      continue;
    }
    // Check every place first: a record is written whole or not at all.
    std::vector<std::size_t> writes;
    std::optional<std::string> failure;
    if (const auto* places = anchors.index.places(anchor->node)) {
      for (const auto& [gi, ni] : *places) {
        // Bounds are tested before the id, so the node is read only at a valid position; a
        // mismatch fails the record instead of writing to another node.
        if (gi >= graph.repos.size() || ni >= graph.repos[gi].nodes.size() ||
            graph.repos[gi].nodes[ni].id != anchor->node) {
          failure = fmt::format("stale index: node {} is not at graph {} node {}", anchor->node.value, gi, ni);
          break;
        }
        // merges.size() is the index the new merge will get, so the push_back must follow whenever
        // fresh is true. The cell type is part of the key because one node can take rules,
        // decisions and notes at once.
        auto [at, fresh] = merge_at.try_emplace(std::tuple{gi, ni, std::uint32_t{s.cell.value}}, merges.size());
        if (fresh) {
          const vesk_core::Cell* existing = graph.repos[gi].nodes[ni].cell(s.cell);
          merges.push_back(CellMerge{gi, ni, s.cell, ei::EntryMerge::from(existing ? &existing->payload : nullptr)});
        }
        // A merge that could not start stays in the list, so later records reaching this cell fail
        // with the same reason without reading it again.
        if (!merges[at->second].merge) {
          failure = merges[at->second].merge.error();
          break;
        }
        writes.push_back(at->second);
      }
    }
    if (failure) {
      t.failed(s, false, fmt::format("rejected {}: {}", label, *failure));
      continue;
    }
    // Reached only when no place failed. exchange returns the old flag, so a merge joins put_order
    // at its first entry and just once; a merge created for a record that then failed stays out
    // unless another record writes to it.
    for (const std::size_t m : writes) {
      merges[m].merge->add(s.entry);
      if (!std::exchange(merges[m].written, true)) put_order.push_back(m);
    }
    if (s.declared) ++(anchor->via == AnchorVia::qname ? t.anchor_qname : anchor->via == AnchorVia::project ? t.anchor_project
                                                                                                  : t.anchor_module);
    if (s.model) ++t.model_anchored;
    changed = true;
    if (s.component_name) components.insert_or_assign(*s.component_name, *anchor);
  }
  for (const std::size_t m : put_order) {
    // Each index occurs once in put_order, so the merge is moved out of only once. This c hides
    // the config reference of the same name.
    CellMerge& c = merges[m];
    common::put_cell(graph.repos[c.graph].nodes[c.node], c.cell, std::move(*c.merge).payload());
  }

  using vesk_core::diag::diag_line;
  auto optional_part = [](std::string_view key, std::uint64_t n) {
    return n > 0 ? fmt::format(" {}={}", key, n) : std::string();
  };
  if (t.constraint + t.decision + t.note > 0)
    diag_line(fmt::format(
        "[declared] repo={} constraint={} decision={} note={} anchored={} orphaned={} (anchor_qname={} "
        "anchor_project={}{}){}",
        in.name, t.constraint, t.decision, t.note, t.anchor_qname + t.anchor_project + t.anchor_module, t.orphaned,
        t.anchor_qname, t.anchor_project, optional_part("anchor_module", t.anchor_module),
        optional_part("rejected", t.rejected)));
  // The allows count repeats rules already included in the constraint count above, so the two
  // lines must not be added up.
  if (t.components + t.layers + t.allows > 0)
    diag_line(fmt::format("[declared] model repo={} components={} layers={} allows={} anchored={} orphaned={}{}",
                          in.name, t.components, t.layers, t.allows, t.model_anchored, t.model_orphaned,
                          optional_part("rejected", t.model_rejected)));
  print_details("[declared]", t.details);
  return changed;
}

}  // namespace vesk_engine::outside
