// Overlay rot: [[edge]] stanzas whose ends the graph no longer holds or whose
// edge the extraction now makes by itself, anchored stanzas and entry points
// that name nothing, and sidecar rows whose node is gone. Keys never hold a
// line number, so an id survives edits around its stanza.
#include "gaps_rot.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "outside/declared.h"
#include "overlay/overlay_file.h"
#include "overlay/toml_text.h"
#include "vesk/code_domain/cell_rows.h"
#include "vesk/code_domain/config.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/governance/check_rows.h"
#include "vesk/engine/outside/rules.h"
#include "vesk/graph/query/cells.h"

namespace vesk_engine::gaps {

namespace {

using vesk_code_domain::vesk_config::ConstraintDecl;
using vesk_code_domain::vesk_config::LoadedConfig;
using vesk_code_domain::vesk_config::OVERLAY_FILE;
using vesk_core::NodeId;
using vesk_graph::cells::QnameIndex;
namespace target = vesk_graph::cells::target;
namespace ei = vesk_code_domain::external_inputs;

// What repairs a sidecar row whose node is gone: the row written again under
// the node's new name, the old one removed.
constexpr std::string_view REKEY_CELL =
    "vesk_py.write_cell(repo_path, <new qname>, ...) then vesk_py.remove_cell(repo_path, qname, ...)";

// Joins the parts with 0x1F so that (`ab`, `c`) and (`a`, `bc`) give different keys. At least one
// part is needed, since the last separator is popped off at the end.
template <class... Parts>
std::string key_of(const Parts&... parts) {
  std::string out;
  ((out.append(std::string_view(parts)).push_back('\x1f')), ...);
  out.pop_back();
  return out;
}

// The node a name binds to exactly or ambiguously (the first candidate).
std::optional<NodeId> bound_node(const QnameIndex& index, std::string_view name) {
  // The lookup gives no kind and no hint, so the name alone decides. Any other outcome than the
  // two handled here counts as no node.
  const auto t = index.resolve(name, std::nullopt, std::nullopt);
  if (const auto* b = std::get_if<target::Bound>(&t)) return b->node;
  if (const auto* a = std::get_if<target::Ambiguous>(&t)) return a->node;
  return std::nullopt;
}

// Hashes (from, to, category) for the edge table. The two ends are mixed in differently, so an
// edge and its reverse do not collide by construction.
struct TripleHash {
  std::size_t operator()(const std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>& t) const noexcept {
    const auto [a, b, c] = t;
    return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) ^ (std::uint64_t{c} << 40));
  }
};

// Produces the rows of one report, root after root. The whole-graph index, the check context and
// the edge origins are built on first need and then shared by the later roots, which holds as long
// as the graph does not change meanwhile. The inputs, ids and output are held by reference and
// must outlive it.
class RootCtx {
 public:
  RootCtx(const RotInputs& in, Ids& ids, std::vector<GapRow>& out) : in_(in), ids_(ids), out_(out) {}

  // The stanza checks need a loaded overlay file; the sidecar check runs even when loading fails.
  // edges() is called without a category test because it serves two categories and tests for each
  // itself.
  void root(RepoId repo, const std::string& root) {
    const std::string r = std::to_string(repo.value);
    const std::string label = label_of(in_.labels, repo);
    const auto loaded = vesk_code_domain::vesk_config::load(root);
    if (loaded) {
      const QnameIndex index = QnameIndex::build(in_.graph, repo);
      edges(*loaded, index, r, label);
      if (wants("redundant_rule")) duplicates(*loaded, root, r, label);
      if (wants("orphaned_rule")) {
        constraints(*loaded, index, repo, r, label);
        anchored(*loaded, index, r, label);
        entrypoints(*loaded, index, r, label);
      }
    }
    if (wants("orphaned_cell")) sidecars(repo, root, r, label);
  }

 private:
  bool wants(std::string_view c) const { return std::find(in_.wanted.begin(), in_.wanted.end(), c) != in_.wanted.end(); }

  // Binds in its own repository first, then anywhere in the graph.
  std::optional<NodeId> bind(std::string_view name, const QnameIndex& own) {
    // The repository's own nodes win over equal names elsewhere. The index over all repositories
    // is built only when a name first misses, and is then kept.
    if (auto n = bound_node(own, name)) return n;
    if (!all_) all_ = std::make_unique<QnameIndex>(QnameIndex::build(in_.graph));
    return bound_node(*all_, name);
  }

  // Whether the graph has the edge from some source other than an overlay stanza.
  bool extracted(NodeId from, NodeId to, vesk_core::EdgeCategoryId category) {
    // The first call scans every edge once and later calls only look up. Edges that share both
    // ends and a category fall into one entry, which is true as soon as one of them is not from
    // the overlay.
    if (!origins_) {
      origins_.emplace();
      for (const vesk_core::Edge& e : in_.graph.all_edges()) {
        // One origin cell with this provenance text marks the edge as the overlay's. An edge
        // without such a cell, even one with no cells at all, counts as extracted.
        const bool overlay = std::any_of(e.cells.begin(), e.cells.end(), [](const vesk_core::Cell& c) {
          return c.kind == vesk_core::cell_type::ORIGIN && c.payload.kind != vesk_core::PayloadKind::Bytes &&
                 c.payload.data.find("\"provenance\":\"overlay:") != std::string::npos;
        });
        (*origins_)[{e.from.value, e.to.value, e.category.value}] |= !overlay;
      }
    }
    const auto it = origins_->find({from.value, to.value, category.value});
    // No entry means that the graph has no such edge; a false entry means that only overlay
    // stanzas make it.
    return it != origins_->end() && it->second;
  }

  // Gives the orphaned_rule rows of edges, constraints, anchors and entry points one shape. The
  // inner text follows the repository label in the detail.
  void orphaned(std::string id, const std::string& label, std::string inner, std::string_view word, std::string name,
                std::uint32_t line) {
    out_.push_back(GapRow{std::move(id), "orphaned_rule", std::move(name), word, std::string(OVERLAY_FILE), line,
                          fmt::format("repo={} {}", label, inner), "remove", "fact", std::nullopt});
  }

  // A stanza yields at most one row: redundant_rule when both ends bind and the edge is extracted
  // anyway, orphaned_rule when an end is missing.
  void edges(const LoadedConfig& loaded, const QnameIndex& index, const std::string& r, const std::string& label) {
    const auto rejected = loaded.dropped_lines("edge");
    const auto& stanzas = loaded.config.edge;
    for (std::size_t i = 0; i < stanzas.size(); ++i) {
      const auto& decl = stanzas[i].value;
      const std::uint32_t line = loaded.line_of(stanzas[i].span.start);
      const auto before = std::lower_bound(rejected.begin(), rejected.end(), line) - rejected.begin();
      const std::size_t ordinal = i + 1 + static_cast<std::size_t>(before);
      // The ordinal stays out of the key as well, so a stanza added above does not change the id.
      // Stanzas with equal keys are told apart by the counter in Ids.
      const std::string key = key_of(r, "edge", decl.from, decl.to, decl.category);
      const auto from = bind(decl.from, index);
      const auto to = bind(decl.to, index);
      if (from && to) {
        // Without a known category there is no edge to look up, hence no row.
        const auto category = decl.category_id();
        if (wants("redundant_rule") && category && extracted(*from, *to, *category))
          out_.push_back(GapRow{ids_.id("redundant_rule", key), "redundant_rule", decl.from, "edge",
                                std::string(OVERLAY_FILE), line,
                                fmt::format("repo={} edge#{} {} -> {} category={} (already extracted)", label, ordinal,
                                            decl.from, decl.to, decl.category),
                                "remove", "fact", std::nullopt});
        // Both ends exist, so the stanza cannot be orphaned, whether or not a row was written.
        continue;
      }
      if (!wants("orphaned_rule")) continue;
      // When both ends are missing the detail names both, but the row carries the name of the
      // `from` end.
      const std::string_view missing = from ? "to" : (to ? "from" : "from,to");
      orphaned(ids_.id("orphaned_rule", key), label,
               fmt::format("edge#{} from={} to={} category={} (no node: {})", ordinal, decl.from, decl.to,
                           decl.category, missing),
               "edge", from ? decl.to : decl.from, line);
    }
  }

  // Stanzas written twice: a [[route_prefix]], [[wrapper]] or [[edge]] table
  // (kept by the reader) that says what an earlier table of its section says,
  // whatever the order, spacing or quoting of its keys. The file is read as a
  // document only when a section holds two kept stanzas.
  void duplicates(const LoadedConfig& loaded, const std::string& root, const std::string& r, const std::string& label) {
    const auto& c = loaded.config;
    // With fewer than two kept stanzas in each section nothing can repeat, which spares reading
    // and parsing the file again.
    if (c.route_prefix.size() < 2 && c.wrapper.size() < 2 && c.edge.size() < 2) return;
    const auto read = overlay::read_base_overlay(root);
    if (!read || !read->existed) return;
    const auto d = overlay::parse_toml(read->text);
    if (!d) return;
    // The second name is the key whose value becomes the row's qname; a table without a string
    // there gets an empty one.
    static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
        {"route_prefix", "scope"}, {"wrapper", "call"}, {"edge", "from"}};
    for (const auto& [section, named_by] : kSections) {
      const auto at = d->find(vesk_code_domain::config_document::Document::kRoot, section);
      if (!at) continue;
      const std::set<std::uint32_t> kept = overlay::kept_lines(loaded, section);
      const auto tables = d->tables(vesk_code_domain::config_document::Document::kRoot, *at);
      std::map<std::string, std::size_t, std::less<>> first;  // content -> its first table
      for (std::size_t k = 0; k < tables.size(); ++k) {
        const auto line = overlay::header_line(*d, tables[k], loaded);
        // Tables the reader dropped are passed over, so a dropped stanza is neither reported as a
        // copy nor taken as the first one.
        if (!line || !kept.contains(*line)) continue;
        std::string content = overlay::stanza_content(*d, tables[k], section);
        // The first table stays the reference: with equal tables 1, 2 and 4, the rows for 2 and 4
        // both point to 1. The index k also counts the tables passed over.
        const auto [earlier, fresh] = first.try_emplace(content, k);
        if (fresh) continue;
        const auto name_at = d->find(tables[k], named_by);
        const auto* name = name_at ? d->value(tables[k], *name_at) : nullptr;
        out_.push_back(GapRow{ids_.id("redundant_rule", key_of(r, "duplicate", section, content)), "redundant_rule",
                              name ? d->string_value(*name).value_or("") : std::string(), section,
                              std::string(OVERLAY_FILE), *line,
                              fmt::format("repo={} {}#{} says what {}#{} says {}", label, section, k + 1, section,
                                          earlier->second + 1, DUPLICATE_STANZA),
                              "remove", "fact", std::nullopt});
      }
    }
  }

  // The [[constraint]] stanzas that no check decides, in line order: an
  // anchor that binds nothing, a stanza the reader dropped or the build could
  // not place, a scope under which no node lies; and the [[component]] and
  // [[layer]] stanzas the reader dropped or the build could not place (a
  // component whose paths hold no code), as check() names them.
  void constraints(const LoadedConfig& loaded, const QnameIndex& index, RepoId repo, const std::string& r,
                   const std::string& label) {
    // Used for the early return: with no kept stanza and no dropped one in these three sections,
    // the unapplied list need not be built.
    const auto dropped = [](const auto& d) {
      return d.section == "constraint" || d.section == "component" || d.section == "layer";
    };
    const auto& c = loaded.config;
    if (c.constraint.empty() && c.component.empty() && c.layer.empty() &&
        std::none_of(loaded.dropped.begin(), loaded.dropped.end(), dropped))
      return;
    // Rows come from three sources, so they are gathered here and get their ids only after sorting
    // by line.
    struct Row {
      std::uint32_t line;
      std::string key;
      std::string inner;
      std::string name;
      std::string_view word = "constraint";
    };
    std::vector<Row> rows;
    const std::vector<outside::UnappliedStanza> listed = outside::unapplied_stanzas(in_.graph, repo, loaded);
    // Holds pointers into `listed`, which must therefore stay unchanged while this map is used.
    // Only the first entry for a line is kept.
    std::map<std::uint32_t, const outside::UnappliedStanza*> unapplied;
    for (const outside::UnappliedStanza& u : listed) {
      if (u.kind == "constraint") {
        unapplied.emplace(u.line, &u);
        continue;
      }
      // A component's or layer's id is "{kind}:{name}".
      const std::string_view id = u.id;
      // For kind `layer`, the id `layer:ui` loses 5+1 characters and leaves `ui`. An id that does
      // not start with its kind, or is no longer than it, is kept whole.
      const std::string name(id.substr(id.starts_with(u.kind) && id.size() > u.kind.size() ? u.kind.size() + 1 : 0));
      // A nameless stanza takes its reason into the key, so nameless stanzas with different
      // reasons get separate ids.
      rows.push_back({u.line, name.empty() ? key_of(r, u.kind, "", u.reason) : key_of(r, u.kind, name),
                      fmt::format("{} {} {}", u.kind, name.empty() ? "(no name)" : name, u.reason), name, u.kind});
    }
    for (const auto& s : loaded.config.constraint) {
      const ConstraintDecl& c = s.value;
      const std::uint32_t line = loaded.line_of(s.span.start);
      const std::string key = key_of(r, "constraint", c.id);
      const auto u = unapplied.find(line);
      // The tests run in order of precedence and give at most one row per stanza: a missing anchor
      // hides the build's reason, which in turn hides an unmatched scope. The anchor must bind in
      // this repository.
      if (c.anchor && !bound_node(index, *c.anchor)) {
        rows.push_back({line, key, fmt::format("constraint {} anchor={} (no node)", c.id, *c.anchor), *c.anchor});
      } else if (u != unapplied.end()) {
        rows.push_back({line, key, fmt::format("constraint {} {}", c.id, u->second->reason), c.id});
      } else if (auto scope = unmatched_scope(c)) {
        rows.push_back({line, key, fmt::format("constraint {} {}", c.id, scope->second), std::move(scope->first)});
      }
      // Erased even when the anchor row was the one reported; otherwise the loop over the
      // leftovers would report the stanza a second time.
      if (u != unapplied.end()) unapplied.erase(u);
    }
    // What is left was dropped by the reader.
    for (const auto& [line, u] : unapplied)
      rows.push_back({line, u->id.empty() ? key_of(r, "constraint", "", u->reason) : key_of(r, "constraint", u->id),
                      fmt::format("constraint {} {}", u->id.empty() ? "(no id)" : u->id, u->reason), u->id});
    // Sorting comes before the ids are made because Ids numbers repeated keys in the order of the
    // calls, which thus follows the lines.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.line < b.line; });
    for (Row& row : rows)
      orphaned(ids_.id("orphaned_rule", row.key), label, std::move(row.inner), row.word, std::move(row.name),
               row.line);
  }

  // The first scope of a forbid_edge or no_cycle stanza under which no node
  // lies, as written, with the check's message; resolved as the build
  // resolves it.
  std::optional<std::pair<std::string, std::string>> unmatched_scope(const ConstraintDecl& c) {
    // Constraints of other kinds have no scope to test here and never give a row from this method.
    const bool forbid = c.kind == "forbid_edge";
    if (!forbid && c.kind != "no_cycle") return std::nullopt;
    const std::pair<const std::optional<std::string>*, std::string_view> scopes[] = {
        {&c.from, "from"}, {&c.to, "to"}, {&c.scope, "no_cycle"}};
    for (const auto& [text, role] : scopes) {
      // Picks the scopes that belong to the kind: forbid_edge tests `from` and `to` and skips the
      // no_cycle entry, while no_cycle tests only its own. Absent or blank scopes are skipped too.
      if (!*text || vesk_code_domain::unicode_ws::trim(**text).empty() || forbid == (role == "no_cycle")) continue;
      if (!check_) check_ = std::make_unique<check::Ctx>(in_.graph);
      const auto set = check_->scope(
          vesk_engine::answers::resolve_scope(in_.graph, outside::normalise_scope(**text)), role);
      if (!set) return std::pair{**text, set.error()};
    }
    return std::nullopt;
  }

  // Gathers decisions and notes into one list first, so that both go through the same binding
  // test. A decision without an anchor is left out.
  void anchored(const LoadedConfig& loaded, const QnameIndex& index, const std::string& r, const std::string& label) {
    struct Anchored {
      std::string what;
      std::string_view word;
      std::string anchor;
      std::string key;
      std::uint32_t line;
    };
    std::vector<Anchored> list;
    const auto& c = loaded.config;
    for (const auto& s : c.decision)
      if (s.value.anchor)
        list.push_back({"decision " + s.value.id, "decision", *s.value.anchor, key_of(r, "decision", s.value.id),
                        loaded.line_of(s.span.start)});
    for (std::size_t i = 0; i < c.note.size(); ++i) {
      const auto& n = c.note[i].value;
      // A note without an id is shown by its position, such as note#2, but keyed by anchor and
      // text, so its id does not change when notes before it come or go.
      list.push_back({"note " + (n.id ? *n.id : fmt::format("note#{}", i + 1)), "note", n.anchor,
                      n.id ? key_of(r, "note", *n.id) : key_of(r, "note", n.anchor, n.text),
                      loaded.line_of(c.note[i].span.start)});
    }
    // Anchors bind in their own repository only.
    for (Anchored& a : list)
      if (!bound_node(index, a.anchor))
        orphaned(ids_.id("orphaned_rule", a.key), label, fmt::format("{} anchor={} (no node)", a.what, a.anchor),
                 a.word, a.anchor, a.line);
  }

  void entrypoints(const LoadedConfig& loaded, const QnameIndex& index, const std::string& r, const std::string& label) {
    for (const auto& q : loaded.config.entrypoints.qnames) {
      const std::string& name = q.value;
      // A name ending in `::*` needs only some node below it: `app::api::*` loses its last three
      // characters and is tested as the prefix `app::api::`. A plain name may bind in any
      // repository, unlike an anchor.
      const bool binds = name.ends_with("::*")
                             ? in_.has_qname_prefix(fmt::format("{}::", std::string_view(name).substr(0, name.size() - 3)))
                             : bind(name, index).has_value();
      if (!binds)
        orphaned(ids_.id("orphaned_rule", key_of(r, "entrypoints", name)), label,
                 fmt::format("entrypoints qname={} (no node)", name), "entrypoint", name,
                 loaded.line_of(q.span.start));
    }
  }

  // symlink_status does not follow links, so a symbolic link is not regular even if it points to a
  // file. A missing path or an error also gives false.
  static bool regular(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
  }

  // Writes a row only if the name resolves to nothing; an ambiguous name still has candidates and
  // passes.
  void cell_row(const QnameIndex& index, const std::string& label, const std::string& r, std::string_view file,
                std::uint32_t line, const std::string& qname, const std::optional<std::string>& kind,
                const std::optional<std::string>& hint, std::string_view cell) {
    const auto t = index.resolve(qname, kind, hint);
    if (!std::holds_alternative<target::Orphaned>(t)) return;
    std::string detail = fmt::format("repo={} cell={}", label, cell);
    if (kind) detail += fmt::format(" kind={}", *kind);
    if (hint) detail += fmt::format(" hint={}", *hint);
    // An absent kind or hint becomes an empty part, so each value keeps its place in the key.
    out_.push_back(GapRow{ids_.id("orphaned_cell", key_of(r, file, cell, qname, kind.value_or(""), hint.value_or(""))),
                          "orphaned_cell", qname, cell, std::string(file), line, std::move(detail), REKEY_CELL, "fact",
                          std::nullopt});
  }

  void sidecars(RepoId repo, const std::string& root_text, const std::string& r, const std::string& label) {
    const std::filesystem::path root(root_text);
    const auto cells_path = root / ".vesk" / "cells.jsonl";
    const auto vectors_path = root / ".vesk" / "vectors.jsonl";
    // One of the two files is enough to go on; without either, the index is not built.
    if (!regular(cells_path) && !regular(vectors_path)) return;
    // Built here again because root() has an index only when the overlay file loaded.
    const QnameIndex index = QnameIndex::build(in_.graph, repo);
    const auto cells = ei::read_cell_rows(root, cells_path);
    for (std::size_t i = 0; i < cells.rows.size(); ++i) {
      const ei::CellRow& row = cells.rows[i];
      const auto& names = vesk_core::cell_type::NAMES;
      const bool known = std::find(names.begin(), names.end(), row.cell) != names.end();
      // The view points into the table of names, not into the row, so it does not depend on
      // `cells`, which ends with this method. A type that is not in the table is shown as CELL.
      const std::string_view cell =
          known ? *std::find(names.begin(), names.end(), row.cell) : std::string_view("CELL");
      cell_row(index, label, r, ".vesk/cells.jsonl", cells.lines[i], row.qname, row.kind, row.hint, cell);
    }
    const auto vectors = ei::read_vector_rows(root, vectors_path);
    for (std::size_t i = 0; i < vectors.rows.size(); ++i) {
      const ei::VectorRow& row = vectors.rows[i];
      cell_row(index, label, r, ".vesk/vectors.jsonl", vectors.lines[i], row.qname, row.kind, row.hint, "VECTOR");
    }
  }

  const RotInputs& in_;
  Ids& ids_;
  std::vector<GapRow>& out_;
  std::unique_ptr<QnameIndex> all_;
  std::unique_ptr<check::Ctx> check_;  // for scope tests, built on first need
  // True for a triple that some edge has from outside the overlay. Unset until extracted() first
  // runs, which keeps an empty table distinct from one not yet built.
  std::optional<std::unordered_map<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>, bool, TripleHash>> origins_;
};

}  // namespace

std::string label_of(const vesk_engine::services::LabelMap& labels, RepoId repo) {
  const auto it = labels.find(repo);
  return it == labels.end() ? fmt::format("repo{}", repo.value) : it->second;
}

// Returns the table's own text rather than the argument, so the result may outlive the string
// passed in.
std::string_view static_kind_name(std::string_view kind) {
  for (std::string_view n : vesk_core::node_kind::NAMES)
    if (n == kind) return n;
  return "UNKNOWN";
}

// One context serves all the roots, so the indexes it builds on demand are made once per call
// instead of once per repository.
void rot_rows(const RotInputs& in, Ids& ids, std::vector<GapRow>& out) {
  RootCtx ctx(in, ids, out);
  for (const auto& [repo, root] : in.roots) ctx.root(repo, root);
}

}  // namespace vesk_engine::gaps
