// Dart package URIs: the package's lib folder by its pubspec name.
#include "vesk/graph/lang/dart/dart_packages.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vesk/code_domain/unicode_ws.h"

namespace vesk_graph::dart {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Turns Dart import specs into "::"-separated module names and uses them to give each importing
// module the names its unprefixed imports bring. resolve_dart_source maps one spec to a qualified
// name and dart_resolver packs it with a package list. bind_unprefixed_imports then asks Libraries
// for the public names of each imported library, re-exports followed, and writes what is
// unambiguous into graph.symbols.import_bindings. The symbol table's modules_by_qname and
// module_members must be filled before that call.
constexpr std::string_view SCHEME = "package:";

// The "/"-separated pieces of `path` appended to `out` with "::" between
// them; false for a piece that climbs ("..") or an empty path.
bool append_pieces(std::string& out, std::string_view path) {
  // Stays false for "", "/" or "." too, since empty and "." pieces are skipped. On a false return
  // `out` may already hold earlier pieces, so callers must drop it.
  bool any = false;
  for (std::size_t at = 0; at <= path.size();) {
    // The min turns a missing "/" into the end of the path: for "src/a" the pieces end at 3 and 5,
    // then `at` is 6 and the loop stops.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view piece = path.substr(at, slash - at);
    at = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return false;
    if (!out.empty()) out.append("::");
    out.append(piece);
    any = true;
  }
  return any;
}

}  // namespace

std::optional<std::string> resolve_dart_source(std::string_view importer_qname, std::string_view spec,
                                               std::span<const DartPackage> packages) {
  std::string_view s = ws::trim(spec);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  if (!s.starts_with(SCHEME)) {
    // SDK libraries such as dart:io belong to no package in the repository.
    if (s.starts_with("dart:")) return std::nullopt;
    return sources::resolve_relative_source(importer_qname, s);
  }
  s.remove_prefix(SCHEME.size());
  const std::size_t slash = s.find('/');
  if (slash == std::string_view::npos || !s.ends_with(".dart")) return std::nullopt;
  const std::string_view name = s.substr(0, slash);
  const DartPackage* found = nullptr;
  for (const DartPackage& p : packages) {
    if (p.name != name) continue;
    // Two packages of one name in different folders make the URI ambiguous, so nothing resolves; a
    // repeated entry with the same folder is harmless.
    if (found != nullptr && found->dir != p.dir) return std::nullopt;
    found = &p;
  }
  if (found == nullptr) return std::nullopt;
  std::string out;
  // An empty dir is a package at the repository root, whose names then start at "lib".
  if (!found->dir.empty() && !append_pieces(out, found->dir)) return std::nullopt;
  append_pieces(out, "lib");
  // For package:app/src/a.dart, s is "app/src/a.dart" (14 characters) with the slash at 3, so 14 -
  // 3 - 1 - 5 = 5 characters remain, "src/a". With dir "packages/app" the result is
  // packages::app::lib::src::a. The length can't wrap below zero, because the first slash must
  // come before the ".dart" ending.
  const std::string_view rest = s.substr(slash + 1, s.size() - slash - 1 - std::string_view(".dart").size());
  if (!append_pieces(out, rest)) return std::nullopt;
  return out;
}

sources::SourceResolver dart_resolver(std::vector<DartPackage> packages) {
  // The closure owns the list, so the span made from it on each call outlives the caller's vector.
  return [packages = std::move(packages)](std::string_view importer, std::string_view spec) {
    return resolve_dart_source(importer, spec, packages);
  };
}

namespace {

namespace it = vesk_code_domain::import_target;
using vesk_core::NodeId;

// A library's public names: name -> declaration, none where two ways to it
// reach different declarations.
using Names = std::unordered_map<std::string, std::optional<NodeId>>;

void add(Names& to, const std::string& name, std::optional<NodeId> node) {
  auto [at, fresh] = to.try_emplace(name, node);
  // The conflict mark sticks: after nodes 1 and 2 the entry is none, and a later 1 still differs
  // from none and leaves it so. The result therefore doesn't depend on the order of adding.
  if (!fresh && at->second != node) at->second = std::nullopt;
}

constexpr int MAX_EXPORT_DEPTH = 16;

// Keeps references to the graph and resolver and pointers into the exports span, so all three must
// outlive it and stay unchanged while it is in use.
class Libraries {
 public:
  Libraries(const types::RepoGraph& graph, std::span<const vesk_code_domain::ExportStmt> exports,
            const sources::SourceResolver& resolver)
      : graph_(graph), resolver_(resolver) {
    for (const auto& x : exports)
      if (x.source) exports_[x.from_module].push_back(&x);
  }

  // The qualified name of the repository's library `spec` names from `from`.
  std::optional<std::string> library(std::string_view from, std::string_view spec) const {
    std::optional<std::string> q = resolver_(from, spec);
    // A spec may resolve to a well-formed name that no module in the repository has; that counts
    // as no library.
    if (!q || !graph_.symbols.modules_by_qname.contains(*q)) return std::nullopt;
    return q;
  }

  // The public names of library `qname` (memoised; a library met again while
  // its own names are being gathered adds nothing).
  const Names& names(const std::string& qname, int depth = 0) {
    if (auto hit = done_.find(qname); hit != done_.end()) return hit->second;
    static const Names NONE;
    // The depth is tested first, so a library refused for depth is never left marked open. If a
    // exports b and b exports a, the inner request for a gets NONE and the recursion ends.
    if (depth > MAX_EXPORT_DEPTH || !open_.insert(qname).second) return NONE;
    Names out;
    // A leading "_" makes a Dart name private to its library, so such members are not passed on.
    const auto& mods = graph_.symbols.modules_by_qname;
    if (auto m = mods.find(qname); m != mods.end())
      if (auto members = graph_.symbols.module_members.find(m->second); members != graph_.symbols.module_members.end())
        for (const auto& [name, node] : members->second)
          if (!name.empty() && name.front() != '_') add(out, name, node);
    if (auto xs = exports_.find(qname); xs != exports_.end()) {
      for (const vesk_code_domain::ExportStmt* x : xs->second) {
        const std::optional<std::string> target = library(qname, *x->source);
        if (!target || *target == qname) continue;
        // The reference stays valid although deeper calls add to done_: unordered_map keeps its
        // elements in place when it grows.
        const Names& passed = names(*target, depth + 1);
        if (x->name == "*") {
          // Entries marked none are passed on as well, so an ambiguity below stays one in the
          // exporting library.
          for (const auto& [name, node] : passed) add(out, name, node);
        } else if (auto one = passed.find(x->name); one != passed.end()) {
          add(out, one->first, one->second);
        }
      }
    }
    open_.erase(qname);
    return done_.emplace(qname, std::move(out)).first->second;
  }

 private:
  const types::RepoGraph& graph_;
  const sources::SourceResolver& resolver_;
  std::unordered_map<std::string, std::vector<const vesk_code_domain::ExportStmt*>> exports_;
  std::unordered_map<std::string, Names> done_;
  std::unordered_set<std::string> open_;
};

}  // namespace

std::uint64_t bind_unprefixed_imports(types::RepoGraph& graph,
                                      std::span<const vesk_code_domain::ImportStmt> imports,
                                      std::span<const vesk_code_domain::ExportStmt> exports,
                                      const sources::SourceResolver& resolver) {
  // Calling an empty std::function would throw, hence the test before Libraries can use it.
  if (imports.empty() || !resolver) return 0;
  Libraries libraries(graph, exports, resolver);
  std::uint64_t bound = 0;
  // A file's statements come together, in source order.
  for (std::size_t from = 0; from < imports.size();) {
    std::size_t to = from;
    while (to < imports.size() && imports[to].from_module == imports[from].from_module) ++to;
    const std::string& file = imports[from].from_module;
    const auto importer = graph.symbols.modules_by_qname.find(file);
    if (importer == graph.symbols.modules_by_qname.end()) {
      from = to;
      continue;
    }
    Names brought;
    for (std::size_t i = from; i < to; ++i) {
      const auto& stmt = imports[i];
      if (const auto* mod = std::get_if<it::Module>(&stmt.target)) {
        // An aliased import offers its names only behind the prefix, so it adds nothing here.
        if (mod->alias) continue;
        const std::optional<std::string> lib = libraries.library(file, mod->path);
        if (!lib) continue;
        for (const auto& [name, node] : libraries.names(*lib))
          if (std::find(stmt.hidden.begin(), stmt.hidden.end(), name) == stmt.hidden.end()) add(brought, name, node);
      } else if (const auto* sym = std::get_if<it::Symbol>(&stmt.target)) {
        const std::optional<std::string> lib = libraries.library(file, sym->module);
        if (!lib) continue;
        const Names& names = libraries.names(*lib);
        if (auto one = names.find(sym->name); one != names.end()) add(brought, one->first, one->second);
      }
    }
    // Must come before the `continue` below, or a file that brings no names would be processed
    // forever.
    from = to;
    if (brought.empty()) continue;
    const NodeId module = importer->second;
    const auto own = graph.symbols.module_members.find(module);
    // The views point at keys of `brought`, which outlives this list. Sorting replaces the hash
    // map's unspecified order, and names marked none are left out.
    std::vector<std::pair<std::string_view, NodeId>> sorted;
    for (const auto& [name, node] : brought)
      if (node) sorted.emplace_back(name, *node);
    std::sort(sorted.begin(), sorted.end());
    types::ScopeNames* table = nullptr;
    for (const auto& [name, node] : sorted) {
      // A declaration of the importing module wins over an imported one of the same name.
      if (own != graph.symbols.module_members.end() && own->second.contains(name)) continue;
      // The table is created only once a name needs it, so a file whose names are all its own gets
      // no empty entry.
      if (table == nullptr) table = &graph.symbols.import_bindings[module];
      // A binding made earlier is kept and not counted again.
      if (table->contains(name)) continue;
      (*table)[name] = node;
      ++bound;
    }
  }
  return bound;
}

}  // namespace vesk_graph::dart
