// Path-spec import binding and the same-stem table.
#include "vesk/graph/bind/imports.h"

#include <set>

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/go/go.h"

namespace vesk_graph::imports {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ev = vesk_code_domain::evidence;
namespace it = vesk_code_domain::import_target;

// Groups modules by bare name, each with the extension from its qualified name. A module ending in
// `::util.ts` has the last segment `util.ts` and so the extension `ts`. In a segment without a
// dot, npos + 1 wraps to 0 and the whole segment is taken.
SameStem same_stem_table(const RepoGraph& graph) {
  SameStem t;
  const auto& nav = graph.nav;
  for (const auto& node : graph.nodes) {
    auto k = nav.kinds.find(node.id);
    if (k == nav.kinds.end() || k->second != nk::MODULE) continue;
    auto q = nav.qnames.find(node.id);
    auto n = nav.names.find(node.id);
    if (q == nav.qnames.end() || n == nav.names.end()) continue;
    auto bare = vesk_code_domain::bare_module_qname(q->second, n->second);
    if (!bare) continue;
    std::string_view qn = q->second;
    std::size_t seg = qn.rfind("::");
    std::string_view last = seg == std::string_view::npos ? qn : qn.substr(seg + 2);
    std::string ext(last.substr(last.rfind('.') + 1));
    auto& list = t.stems[*bare];
    bool present = false;
    // The same id may turn up again in graph.nodes. Listing it twice would make a lone module look
    // like a pair and keep it past the size check below.
    for (const auto& [e, id] : list) present = present || id == node.id;
    if (!present) list.emplace_back(std::move(ext), node.id);
  }
  // Only names shared by two or more modules need a choice. A bare name that a single module
  // yields is entered in modules_by_qname by build_symbol_table.
  std::erase_if(t.stems, [](const auto& kv) { return kv.second.size() < 2; });
  return t;
}

// Chooses among modules that share a bare name: first by the written extension, then by what the
// importer's own extension prefers. Undecided means the name is known but nothing settled the
// choice, while an unknown name returns the default Decision. Each successful choice raises one of
// the two pick counters, so calling this has a visible effect on the report.
SameStem::Decision SameStem::pick(const RepoGraph& graph, std::string_view stem, std::optional<std::string_view> ext,
                                  NodeId importer) {
  auto s = stems.find(std::string(stem));
  if (s == stems.end()) return {};
  // A written extension that no listed module has is not a failure; the choice falls through to
  // the importer's preference.
  if (ext) {
    for (const auto& [e, id] : s->second) {
      if (e == *ext) {
        ++explicit_picks;
        return {Decision::Kind::Node, id};
      }
    }
  }
  // Built on the first call that needs it and then kept, so modules added to the graph later are
  // not seen. A node without a usable location is passed over, which lets a later node with the
  // same id supply the extension.
  if (!importer_exts) {
    importer_exts.emplace();
    for (const auto& node : graph.nodes) {
      auto k = graph.nav.kinds.find(node.id);
      if (k == graph.nav.kinds.end() || k->second != nk::MODULE || importer_exts->contains(node.id)) continue;
      auto site = ev::locate(node.cells);
      if (!site) continue;
      std::string_view file = site->file;
      // The directory is cut off before the dot is looked for, so a dot in a folder name is not
      // taken for an extension: `a.b/main.ts` gives `main.ts`, then `ts`. Names with no dot or
      // with a final dot are left out.
      if (std::size_t sl = file.find_last_of("/\\"); sl != std::string_view::npos) file.remove_prefix(sl + 1);
      std::size_t dot = file.rfind('.');
      if (dot == std::string_view::npos || dot + 1 == file.size()) continue;
      importer_exts->emplace(node.id, std::string(file.substr(dot + 1)));
    }
  }
  auto ie = importer_exts->find(importer);
  if (ie == importer_exts->end()) return {Decision::Kind::Undecided, {}};
  // The preference is the outer loop, so its order decides and not the order of the list: with a
  // preference of ts then js, a list holding js then ts yields the ts module.
  for (std::string_view want : vesk_code_domain::same_stem_preference(ie->second)) {
    for (const auto& [e, id] : s->second) {
      if (e == want) {
        ++importer_picks;
        return {Decision::Kind::Node, id};
      }
    }
  }
  return {Decision::Kind::Undecided, {}};
}

// Tries the path as a complete key and then as the tail of exactly one key. An Undecided answer
// for the complete key is final, so the tail search runs only when that key is absent.
SameStem::Decision SameStem::pick_path(const RepoGraph& graph, std::string_view path, NodeId importer) {
  if (stems.empty()) return {};
  Decision d = pick(graph, path, std::nullopt, importer);
  if (d.kind != Decision::Kind::NoEntry) return d;
  if (path.empty()) return {};
  // The leading `::` makes the match start at a segment: `lib::util` fits `app::lib::util` but not
  // `app::mylib::util`.
  std::string suffix = fmt::format("::{}", path);
  const std::string* first = nullptr;
  for (const auto& [key, list] : stems) {
    if (!std::string_view(key).ends_with(suffix)) continue;
    // A second key with the same tail makes the path ambiguous, and no further keys need checking.
    if (first) return {Decision::Kind::Undecided, {}};
    first = &key;
  }
  if (!first) return {};
  return pick(graph, *first, std::nullopt, importer);
}

// Gives no text when every counter is zero; an unset `outside` counts as zero here but is also
// left out of the text. The extensions go through a set, so they are printed once each and in
// sorted order, such as `js,ts`.
std::optional<std::string> SameStem::marker() const {
  if (explicit_picks == 0 && importer_picks == 0 && unresolved == 0 && outside.value_or(0) == 0) return std::nullopt;
  std::set<std::string_view> exts;
  for (const auto& [stem, list] : stems)
    for (const auto& [e, id] : list) exts.insert(e);
  std::string joined;
  for (std::string_view e : exts) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  return fmt::format("[imports] same-stem picks: explicit={} importer={} unresolved={}{} (stems={} exts={})",
                     explicit_picks, importer_picks, unresolved,
                     outside ? fmt::format(" outside={}", *outside) : std::string(), stems.size(), joined);
}

void SameStem::report() const {
  if (auto m = marker()) vesk_core::diag::diag_line(*m);
}

// Returns a view into `spec`, so the caller's text must outlive it. `'./util.js'` loses its
// quotes, then its directory, and gives `js`; `./util` and `..` give nothing.
std::optional<std::string_view> spec_ext(std::string_view spec) {
  spec = vesk_code_domain::unicode_ws::trim(spec);
  while (!spec.empty() && (spec.front() == '\'' || spec.front() == '"')) spec.remove_prefix(1);
  while (!spec.empty() && (spec.back() == '\'' || spec.back() == '"')) spec.remove_suffix(1);
  // Without this cut the leading dot of `./util` would be taken for the start of an extension.
  if (std::size_t sl = spec.find_last_of("/\\"); sl != std::string_view::npos) spec.remove_prefix(sl + 1);
  std::size_t dot = spec.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == spec.size()) return std::nullopt;
  return spec.substr(dot + 1);
}

// The target may be a member rather than a module, so its enclosing module is compared as well.
// Callers use this to drop imports that lead back into the importing file.
bool own_file(const RepoGraph& graph, NodeId importer, NodeId target) {
  return target == importer || calls::enclosing_module(graph.nav, target) == importer;
}

// Appends without looking for an equal edge, so repeated imports give repeated edges. The new edge
// is the last in graph.edges, which resolve_imports_ts relies on when it copies one.
void import_edge(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, std::uint32_t line) {
  // The cell push_edge makes from a record, written from views instead.
  const ev::EvidenceRef ref{"graph:imports", rule, std::nullopt, line, ev::Basis::Site};
  vesk_core::Edge e{from, to, ec::IMPORTS, vesk_core::Confidence::Strong, {}};
  e.cells.push_back(vesk_core::Cell{vesk_core::cell_type::EVIDENCE, vesk_core::CellPayload::json(ref.to_json())});
  graph.edges.push_back(std::move(e));
}

namespace {

// The module a candidate name missing from the module table stands for,
// by the same-stem table.
std::optional<std::pair<NodeId, std::string_view>> stem_target_of(const RepoGraph& graph, SameStem& stems,
                                                                  const std::string& candidate,
                                                                  std::optional<std::string_view> ext,
                                                                  NodeId importer) {
  // Only an Undecided answer adds to `unresolved`; a name the table does not hold is no failed
  // choice.
  SameStem::Decision d = stems.pick(graph, candidate, ext, importer);
  switch (d.kind) {
    case SameStem::Decision::Kind::Node: return std::make_pair(d.node, std::string_view("same_stem"));
    case SameStem::Decision::Kind::Undecided: ++stems.unresolved; return std::nullopt;
    case SameStem::Decision::Kind::NoEntry: return std::nullopt;
  }
  return std::nullopt;
}

// An exact entry in the module table wins and carries the caller's rule; a target from the
// same-stem table is marked `same_stem` instead.
std::optional<std::pair<NodeId, std::string_view>> ts_target_of(const RepoGraph& graph, SameStem& stems,
                                                                const std::string& candidate,
                                                                std::optional<std::string_view> ext, NodeId importer,
                                                                std::string_view rule) {
  const auto& mods = graph.symbols.modules_by_qname;
  if (auto m = mods.find(candidate); m != mods.end()) return std::make_pair(m->second, rule);
  return stem_target_of(graph, stems, candidate, ext, importer);
}

// As ts_target_of, the written extension read only when the same-stem table
// is asked (most candidates name a module outright).
std::optional<std::pair<NodeId, std::string_view>> ts_target_by_spec(const RepoGraph& graph, SameStem& stems,
                                                                     const std::string& candidate,
                                                                     std::string_view spec, NodeId importer,
                                                                     std::string_view rule) {
  const auto& mods = graph.symbols.modules_by_qname;
  if (auto m = mods.find(candidate); m != mods.end()) return std::make_pair(m->second, rule);
  // An empty table could not answer anyway, so the extension is not parsed.
  if (stems.stems.empty()) return std::nullopt;
  return stem_target_of(graph, stems, candidate, spec_ext(spec), importer);
}

}  // namespace

// The resolver turns the written spec into a candidate name, which is then sought in the module
// table, the same-stem table and last the fallback. The fallback also runs after an undecided
// same-stem choice, which by then has been counted as unresolved.
std::optional<std::pair<NodeId, std::string_view>> spec_target(const RepoGraph& graph, SameStem& stems,
                                                               const sources::SourceResolver& resolver,
                                                               const TargetFallback& fallback,
                                                               std::string_view from_module, std::string_view spec,
                                                               NodeId importer, std::string_view rule) {
  auto candidate = resolver(from_module, spec);
  if (!candidate) return std::nullopt;
  auto target = ts_target_by_spec(graph, stems, *candidate, spec, importer, rule);
  if (!target && fallback) target = fallback(*candidate, importer);
  // Checked last so that it covers targets from the fallback too.
  if (!target || own_file(graph, importer, target->first)) return std::nullopt;
  return target;
}

// Unlike spec_target, this neither asks a fallback nor rejects a target inside the importer's own
// file; that is left to the caller.
std::optional<std::pair<NodeId, std::string_view>> ts_target(const RepoGraph& graph, SameStem& stems,
                                                             std::string_view candidate,
                                                             std::optional<std::string_view> ext, NodeId importer,
                                                             std::string_view rule) {
  return ts_target_of(graph, stems, std::string(candidate), ext, importer, rule);
}

// Adds an import edge for each statement that resolves, and a local name in import_bindings where
// there is one to bind. Grouping statements by file only saves lookups: a module that comes back
// later is simply looked up again. Pointers into `imports` are kept between iterations, so the
// span must stay unchanged during the call.
void resolve_imports_ts(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                        const sources::SourceResolver& resolver, SameStem& stems, const TargetFallback& fallback,
                        const MemberLookup& member) {
  if (imports.empty() || graph.symbols.modules_by_qname.empty() || !resolver) return;
  auto& bindings = graph.symbols.import_bindings;
  const auto& mods = graph.symbols.modules_by_qname;
  // A file's statements come together: its module is looked up once per run,
  // and its binding table made on its first binding (never empty).
  const std::string* run_module = nullptr;
  // Empty when the module is not in the table; the whole run is then skipped.
  std::optional<NodeId> run_importer;
  types::ScopeNames* run_bindings = nullptr;
  struct LastSymbol {
    const std::string* spec = nullptr;  // the previous symbol statement's module as written
    NodeId importer;
    std::optional<std::pair<NodeId, std::string_view>> target;
    std::uint64_t explicit_picks = 0, importer_picks = 0, unresolved = 0;
    // SIZE_MAX means that no edge has been pushed for this spec yet.
    std::size_t edge = SIZE_MAX;  // the edge it pushed last, and its line
    std::uint32_t line = 0;
  } last_symbol;
  // A later binding of the same local name replaces the earlier one.
  auto bind = [&](NodeId importer, const std::string& local, NodeId target) {
    if (run_bindings == nullptr) run_bindings = &bindings[importer];
    (*run_bindings)[local] = target;
  };
  for (const auto& stmt : imports) {
    if (run_module == nullptr || *run_module != stmt.from_module) {
      run_module = &stmt.from_module;
      // Without this reset, the next file's names would go into the previous file's table.
      run_bindings = nullptr;
      auto imp = mods.find(stmt.from_module);
      run_importer = imp == mods.end() ? std::nullopt : std::optional<NodeId>(imp->second);
    }
    if (!run_importer) continue;
    const NodeId importer = *run_importer;
    if (const auto* mod = std::get_if<it::Module>(&stmt.target)) {
      auto target = spec_target(graph, stems, resolver, fallback, stmt.from_module, mod->path, importer, "module");
      if (!target) continue;
      import_edge(graph, importer, target->first, target->second, stmt.line);
      // A module import without an alias leaves an edge but binds no name.
      if (mod->alias) bind(importer, *mod->alias, target->first);
    } else if (const auto* sym = std::get_if<it::Symbol>(&stmt.target)) {
      // A statement importing several names from one module comes as one
      // statement per name, one after another: the first one's resolution
      // serves the rest, with the same-stem counts it added added again.
      if (last_symbol.spec == nullptr || last_symbol.importer != importer || *last_symbol.spec != sym->module) {
        // The counters are read before the lookup so that its share can be repeated. If `import
        // {a, b, c}` takes importer_picks from 4 to 5 for `a`, the share is 1, and `b` and `c`
        // bring it to 7, as three lookups would.
        const std::uint64_t e0 = stems.explicit_picks, i0 = stems.importer_picks, u0 = stems.unresolved;
        // Clears the remembered edge as well, so the first name from another module gets freshly
        // written evidence.
        last_symbol = LastSymbol{};
        last_symbol.spec = &sym->module;
        last_symbol.importer = importer;
        last_symbol.target =
            spec_target(graph, stems, resolver, fallback, stmt.from_module, sym->module, importer, "symbol");
        last_symbol.explicit_picks = stems.explicit_picks - e0;
        last_symbol.importer_picks = stems.importer_picks - i0;
        last_symbol.unresolved = stems.unresolved - u0;
      } else {
        stems.explicit_picks += last_symbol.explicit_picks;
        stems.importer_picks += last_symbol.importer_picks;
        stems.unresolved += last_symbol.unresolved;
      }
      const auto& target = last_symbol.target;
      // A failed resolution is remembered like a successful one, so the remaining names skip the
      // lookup but still add their counts.
      if (!target) continue;
      // The same line's edge again (`import {a, b} from`): its evidence
      // text is the one just written.
      if (last_symbol.edge != SIZE_MAX && last_symbol.edge + 1 == graph.edges.size() &&
          last_symbol.line == stmt.line) {
        // The copy is right only while the remembered edge is still the last one. A module import
        // in between pushes its own edge, and then the evidence is written anew.
        graph.edges.push_back(graph.edges.back());
      } else {
        import_edge(graph, importer, target->first, target->second, stmt.line);
      }
      // Moves on after a copy too, so a third name also matches. With 10 edges at the start, `a`
      // is stored at index 10 and `b` at 11; for `c`, 11 + 1 equals the size of 12.
      last_symbol.edge = graph.edges.size() - 1;
      last_symbol.line = stmt.line;
      const std::string& local = sym->alias ? *sym->alias : sym->name;
      // The caller's lookup, when given, replaces the module_members table entirely; an empty
      // answer from it is not tried again there.
      const std::optional<NodeId> child = member ? member(target->first, sym->name)
                                                 : calls::member_of(graph.symbols.module_members, target->first,
                                                                    sym->name);
      // A name that is neither a member nor `default` gets no binding, though its edge has already
      // been added.
      if (child) {
        // A default import binds what the module exports as default (a
        // member under that name); a module without one stands for itself.
        bind(importer, local, *child);
      } else if (sym->name == "default") {
        bind(importer, local, target->first);
      }
    }
  }
}

}  // namespace vesk_graph::imports

namespace vesk_graph::go {

namespace it = vesk_code_domain::import_target;

namespace {

// Go reserves dot-less first path elements for its standard library: only a
// path like github.com::org::repo may name a module or a unique tail.
bool outside_module_path(std::string_view path) {
  // Only the first segment is tested: `encoding::json` is false, and so is `internal::v1.2`, whose
  // dot comes later.
  std::size_t at = path.find("::");
  std::string_view first = at == std::string_view::npos ? path : path.substr(0, at);
  return first.find('.') != std::string_view::npos;
}

}  // namespace

// Handles only module imports not marked `outside`, from modules the table knows. A dotted path is
// tried as an exact module, then as a package, then by its last segment; a path without a dot can
// match only a package.
GoImportCounts resolve_imports_go(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                                  const GoPackages& packages) {
  GoImportCounts counts;
  const auto& mods = graph.symbols.modules_by_qname;
  if (imports.empty() || mods.empty()) return counts;
  calls::GlobalNames globals(graph);
  for (const auto& s : imports) {
    const auto* m = std::get_if<it::Module>(&s.target);
    if (!m || s.outside) continue;
    auto from = mods.find(s.from_module);
    if (from == mods.end()) continue;
    NodeId importer = from->second;
    std::optional<NodeId> target;
    std::string_view rule;
    const std::string& path = m->path;
    if (!path.empty()) {
      bool outside = outside_module_path(path);
      // The dot is required even for an exact match, so importing `fmt` does not bind to a
      // repository module that happens to be called `fmt`.
      if (auto exact = mods.find(path); outside && exact != mods.end()) {
        target = exact->second;
        rule = "module";
      } else {
        auto t = packages.import_target(path, importer);
        if (t.kind == GoPackages::ImportTarget::Kind::Target) {
          target = t.node;
          rule = "package_dir";
          ++counts.package_dir_edges;
        } else if (t.kind == GoPackages::ImportTarget::Kind::NoPackage && outside) {
          // Reached only when there is no package for the path; any other answer without a target
          // ends the search. `github.com::org::repo` is looked up as `repo`. The rule may be set
          // without a target, but it is read only once there is one.
          std::size_t at = path.rfind("::");
          target = globals.module(at == std::string::npos ? path : path.substr(at + 2));
          rule = "tail_unique";
        }
      }
    } else {
      // An empty path is counted in root_imports whether or not it resolves, and in root_bound
      // only when a package is found.
      ++counts.root_imports;
      auto t = packages.import_target(path, importer);
      if (t.kind == GoPackages::ImportTarget::Kind::Target) {
        target = t.node;
        rule = "package_dir";
        ++counts.package_dir_edges;
        ++counts.root_bound;
      }
    }
    // The counts are already taken at this point, so an import dropped here for leading into its
    // own file still shows in them.
    if (!target || imports::own_file(graph, importer, *target)) continue;
    imports::import_edge(graph, importer, *target, rule, s.line);
    std::string local;
    if (m->alias) {
      local = *m->alias;
    } else {
      // Without an alias the last segment becomes the local name: `github.com::org::repo` binds
      // `repo`. An empty path leaves the name empty, so the edge is added but nothing is bound.
      std::size_t at = path.rfind("::");
      local = at == std::string::npos ? path : path.substr(at + 2);
    }
    if (!local.empty()) graph.symbols.import_bindings[importer][local] = *target;
  }
  return counts;
}

}  // namespace vesk_graph::go
