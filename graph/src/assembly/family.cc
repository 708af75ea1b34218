// The family entries: one build pipeline per language family, all on one
// spine (merge, symbol table, imports, calls, references, family extras,
// method-level implements, tallies).
#include "vesk/graph/assembly/build.h"
#include "vesk/core/diag.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/lang/cpp/cpp_members.h"
#include "vesk/graph/lang/cpp/cpp_scope.h"
#include "vesk/graph/lang/go/go.h"
#include "vesk/graph/bind/imports.h"
#include "vesk/graph/lang/csharp/csharp_namespaces.h"
#include "vesk/graph/lang/dart/dart_packages.h"
#include "vesk/graph/lang/elixir/elixir_modules.h"
#include "vesk/graph/lang/jvm/jvm_packages.h"
#include "vesk/graph/lang/python/python_modules.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/lang/swift/swift_scope.h"
#include "vesk/graph/lang/ts/ts_modules.h"

namespace vesk_graph::build {

namespace {

struct Spine {
  RepoGraph graph;
  std::vector<ImportStmt> imports;
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> refs;
  std::vector<vesk_code_domain::ExportStmt> exports;
};

Spine start(RepoId repo, std::vector<FileParse> parses) {
  MergeResult m = merge_parses(repo, std::move(parses));
  build_symbol_table(m.graph);
  return {std::move(m.graph), std::move(m.imports), std::move(m.calls), std::move(m.refs), std::move(m.exports)};
}

// Path-spec imports with a same-stem table, and its report.
void path_imports(Spine& s, const sources::SourceResolver& resolver) {
  imports::SameStem stems = imports::same_stem_table(s.graph);
  imports::resolve_imports_ts(s.graph, s.imports, resolver, stems);
  stems.report();
}

// Calls without a family hook, then references, on one tally. `reach` is
// where a receiver's written type is looked for.
calls::EvidenceTally calls_and_refs(Spine& s, calls::GlobalNames* globals = nullptr,
                                    calls::TypeReach reach = calls::TypeReach::Repository) {
  calls::EvidenceTally tally;
  calls::resolve_calls(s.graph, std::move(s.calls), calls::FamilyHook{}, tally, calls::fitting(), globals, reach);
  calls::resolve_refs(s.graph, s.refs, tally, globals);
  return tally;
}

// Dotted imports with a same-stem table and its report, then calls and
// references. Python builds find modules as Python does (import roots,
// packages, module attributes) and bind super calls through class headers.
RepoGraph dotted_spine(RepoId repo, std::vector<FileParse> parses,
                       std::optional<std::span<const std::string>> python_projects, std::string_view top_name,
                       std::string_view group, std::span<const std::string> owners = {}) {
  const imports::DottedNames names = dotted_names_of(group);
  Spine s = start(repo, std::move(parses));
  // Imports, calls and references add bindings and edges, never names: one
  // index of repository-wide names serves all three.
  calls::GlobalNames globals(s.graph);
  std::optional<python::PythonModules> python;
  // The members bodies read or assign on typed receivers: each calls a
  // getter or setter, bound once the calls are (Python's by its class calls).
  std::vector<vesk_code_domain::UnresolvedRef> property_reads = calls::take_accessor_uses(s.refs);
  if (python_projects) python.emplace(s.graph, *python_projects, top_name);
  // Java and Kotlin files declare their packages: names bind through them.
  std::optional<jvm::JvmPackages> jvm;
  if (!python && names == imports::DottedNames::Packages) {
    jvm.emplace(s.graph, s.imports);
    if (jvm->empty()) jvm.reset();
  }
  // Elixir names modules by their full names.
  std::optional<elixir::ElixirModules> elixir;
  if (group == "elixir") {
    elixir.emplace(s.graph, s.imports);
    if (elixir->empty()) elixir.reset();
  }
  // C# names types by namespace, and a file sees its namespace's, the
  // enclosing ones' and those its usings name.
  std::optional<csharp::CsharpNamespaces> csharp;
  if (group == "csharp") {
    csharp.emplace(s.graph, s.imports, owners);
    if (csharp->empty()) csharp.reset();
  }
  imports::SameStem stems = imports::same_stem_table(s.graph);
  imports::resolve_imports_python(s.graph, s.imports, stems, python ? &*python : nullptr, &globals, names,
                                  jvm ? &*jvm : nullptr, elixir ? &*elixir : nullptr);
  stems.report();
  if (python) {
    python->mount_routes(s.graph);
    python->mount_url_patterns(s.graph, s.refs);
  }
  calls::FamilyHook hook;
  if (python) hook = python->hook();
  else if (jvm) hook = [&jvm](const RepoGraph& g, const CallSite& site) { return jvm->resolve(g, site); };
  else if (elixir) hook = [&elixir](const RepoGraph& g, const CallSite& site) { return elixir->resolve(g, site); };
  else if (csharp) hook = [&csharp](const RepoGraph& g, const CallSite& site) { return csharp->resolve(g, site); };
  calls::EvidenceTally tally;
  const std::size_t first_call = s.graph.edges.size();
  // A Java or Kotlin class nested in the caller's class hides the file's
  // names, and a class and function pair is the hook's to decide between; a
  // C# call never binds a namespace, nor a type of another generic arity,
  // and a receiver's stated type is the one its file sees.
  calls::Admit admit;
  if (csharp)
    admit = [&csharp](const RepoGraph& g, const CallSite& site, NodeId target) { return csharp->admits(g, site, target); };
  else if (group == "csharp")
    admit = &csharp::admits_call;
  if (jvm && jvm->scoped())
    admit = [&jvm](const RepoGraph& g, const CallSite& site, NodeId target) { return jvm->admits(g, site, target); };
  // A Python receiver's class is one its module imports or declares; what
  // the shared rules cannot find there, the class-call binder below looks up
  // through the names the code writes (dotted, inside the function).
  // Whatever else admits a target, the call's arguments must fit it.
  calls::resolve_calls(s.graph, std::move(s.calls), hook, tally, calls::fitting(admit), &globals,
                       python ? calls::TypeReach::Module : calls::TypeReach::Repository);
  // Python constructs a class by calling it, which runs its __init__; Java
  // by `new Foo(1)`, which runs the constructor named as the class (Kotlin's
  // `Foo(1)` of a Java class too).
  if (!python) calls::bind_accessor_uses(s.graph, property_reads, hook, admit, &globals);
  if (python) python::PythonModules::calls_to_init(s.graph, first_call);
  if (jvm) calls::calls_to_constructors(s.graph, first_call, std::nullopt);
  calls::resolve_refs(s.graph, s.refs, tally, &globals, !python);
  if (elixir) elixir->bind_handlers(s.graph);
  if (jvm)
    if (auto m = jvm->marker()) vesk_core::diag::diag_line(*m);
  if (elixir)
    if (auto m = elixir->marker()) vesk_core::diag::diag_line(*m);
  if (csharp)
    if (auto m = csharp->marker()) vesk_core::diag::diag_line(*m);
  if (python) {
    python->bind_leftover_refs(s.graph);
    python->bind_class_calls(s.graph, property_reads);
  }
  calls::emit_method_level_implements(s.graph);
  tally.report();
  return std::move(s.graph);
}

// Calls, references and implements of the TypeScript-like builds, once their imports are bound.
RepoGraph ts_like_calls(Spine& s, bool inherited_calls,
                        calls::TypeReach reach = calls::TypeReach::Repository) {
  const std::size_t first_call = s.graph.edges.size();
  // A member read or assigned on a typed receiver calls its getter or
  // setter: bound as calls are, once the calls have bound.
  const std::vector<UnresolvedRef> accessor_uses = calls::take_accessor_uses(s.refs);
  calls::EvidenceTally tally = calls_and_refs(s, nullptr, reach);
  calls::bind_accessor_uses(s.graph, accessor_uses, calls::FamilyHook{}, {}, nullptr, reach);
  if (inherited_calls) {
    // TypeScript and JavaScript construct a class with `new`, which calls its constructor.
    ts_modules::calls_to_constructors(s.graph, first_call);
    calls::InheritStats inherit;
    calls::resolve_inherited_calls(s.graph, inherit);
    calls::emit_abstract_implements(s.graph, inherit);
    inherit.report();
    ts_modules::bind_field_chains(s.graph);
  }
  calls::emit_method_level_implements(s.graph, inherited_calls);
  tally.report();
  return std::move(s.graph);
}

}  // namespace

RepoGraph build_ts_like(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& resolver,
                        bool inherited_calls) {
  Spine s = start(repo, std::move(parses));
  path_imports(s, resolver);
  return ts_like_calls(s, inherited_calls);
}

RepoGraph build_typescript(RepoId repo, std::vector<FileParse> parses, const sources::TsAliasSet& aliases) {
  Spine s = start(repo, std::move(parses));
  imports::SameStem stems = imports::same_stem_table(s.graph);
  // A path below a workspace package may mean several modules (an exports
  // target, then the source it builds from): the first the repository holds.
  const auto& mods = s.graph.symbols.modules_by_qname;
  const sources::SourceResolver resolver = sources::aliased_resolver(aliases, [&](const std::string& q) {
    return mods.contains(q) || stems.stems.contains(q) || mods.contains(q + "::index");
  });
  const imports::TargetFallback folder = [&](const std::string& candidate, NodeId importer) {
    return ts_modules::folder_module(s.graph, stems, aliases, candidate, importer);
  };
  // Exports first: an import of a name a module re-exports then finds it
  // among the module's members.
  const ts_modules::ModuleOf module_of = [&](std::string_view from, NodeId importer, std::string_view spec) {
    return imports::spec_target(s.graph, stems, resolver, folder, from, spec, importer, "reexport");
  };
  ts_modules::TsExports exported(s.graph, s.exports, s.imports, module_of);
  const imports::MemberLookup member = [&](NodeId module, std::string_view name) {
    return exported.member(module, name);
  };
  imports::resolve_imports_ts(s.graph, s.imports, resolver, stems, folder, member);
  stems.report();
  // What calls and references look up through `export *` is made a member
  // before they bind, from the sites themselves.
  exported.bind_uses(s.calls, s.refs);
  if (auto m = exported.counts().marker()) vesk_core::diag::diag_line(*m);
  ts_modules::mount_routes(s.graph, s.imports, s.calls, s.refs, module_of);
  // A receiver's written type is one the file imports or declares, or one a
  // script makes global.
  return ts_like_calls(s, true, calls::TypeReach::Ambient);
}

RepoGraph build_dart(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& resolver) {
  Spine s = start(repo, std::move(parses));
  path_imports(s, resolver);
  dart::bind_unprefixed_imports(s.graph, s.imports, s.exports, resolver);
  return ts_like_calls(s, false);
}

RepoGraph build_swift(RepoId repo, std::vector<FileParse> parses) {
  Spine s = start(repo, std::move(parses));
  path_imports(s, sources::relative_resolver());
  swift_scope::SwiftModuleTypes module_types = swift_scope::SwiftModuleTypes::build(s.graph, s.imports);
  swift_scope::CallAdmission admission;
  // A bare call of a type the repository only extends makes none of it.
  const calls::Admit admit = [&admission, &module_types](const RepoGraph& g, const CallSite& site, NodeId target) {
    if (std::holds_alternative<vesk_code_domain::call_qualifier::Bare>(site.qualifier) &&
        module_types.extended_only.contains(target))
      return false;
    return admission.admits(g, site, target);
  };
  const std::uint64_t implicit = swift_scope::implicit_self(s.graph, module_types, s.calls, admit);
  const std::vector<UnresolvedRef> accessor_uses = calls::take_accessor_uses(s.refs);
  calls::EvidenceTally tally;
  // A function of an imported target that a library the file imports may
  // own as well binds below a fact.
  const calls::FamilyHook hook = [&module_types, &admit](const RepoGraph& g,
                                                         const CallSite& site) -> std::optional<calls::HookHit> {
    auto hit = module_types.resolve(g, site, &admit);
    if (!hit) return std::nullopt;
    const bool outside = module_types.outside_may_own(g, site, hit->first);
    calls::HookHit h(std::move(*hit));
    if (outside) h.confidence = vesk_core::Confidence::Medium;
    return h;
  };
  calls::resolve_calls(s.graph, s.calls, hook, tally, admit);
  // A property read or assigned through a typed receiver runs its getter or setter.
  calls::bind_accessor_uses(s.graph, accessor_uses, hook, admit);
  calls::resolve_refs(s.graph, s.refs, tally);
  calls::emit_method_level_implements(s.graph);
  vesk_core::diag::diag_line(module_types.marker(implicit));
  tally.report();
  return std::move(s.graph);
}

RepoGraph build_dotted(RepoId repo, std::vector<FileParse> parses, std::string_view group,
                       std::span<const std::string> owners) {
  return dotted_spine(repo, std::move(parses), std::nullopt, {}, group, owners);
}

RepoGraph build_python(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> project_dirs,
                       std::string_view top_name) {
  return dotted_spine(repo, std::move(parses), project_dirs, top_name, "python");
}

imports::DottedNames dotted_names_of(std::string_view group_name) {
  return group_name == "csharp" ? imports::DottedNames::Namespaces : imports::DottedNames::Packages;
}

RepoGraph build_ruby(RepoId repo, std::vector<FileParse> parses) {
  Spine s = start(repo, std::move(parses));
  imports::resolve_imports_slash(s.graph, s.imports);
  calls::EvidenceTally tally = calls_and_refs(s);
  calls::emit_method_level_implements(s.graph);
  tally.report();
  return std::move(s.graph);
}

RepoGraph build_rust(RepoId repo, std::vector<FileParse> parses, std::span<const rust_paths::RustCrate> crates) {
  static constexpr std::string_view RUST_PATHS = "graph:rust_paths";
  Spine s = start(repo, std::move(parses));
  rust_paths::RustIndex index = rust_paths::RustIndex::build(s.graph, crates);
  const rust_paths::RustBindings bindings = rust_paths::resolve_imports_rust(s.graph, s.imports, index);
  // Bare calls through function and inline-module scopes first; what they
  // bind never reaches the shared rules. The rest close up in place, moved.
  std::vector<CallSite>& rest = s.calls;
  std::size_t kept = 0;
  std::uint64_t mod_scoped = 0;
  for (std::size_t at = 0; at < rest.size(); ++at) {
    CallSite& site = rest[at];
    if (auto hit = index.resolve_scoped_bare(s.graph, site, bindings)) {
      calls::push_call_ref(s.graph, site, hit->first, RUST_PATHS, hit->second);
      mod_scoped += hit->second == "mod_item";
      continue;
    }
    if (at != kept) rest[kept] = std::move(site);
    ++kept;
  }
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(kept), rest.end());
  calls::EvidenceTally tally;
  const calls::FamilyHook hook = [&](const RepoGraph& g, const CallSite& site) -> std::optional<calls::HookHit> {
    auto hit = index.resolve_call(g, site, bindings);
    if (!hit) return std::nullopt;
    return calls::HookHit(hit->first, RUST_PATHS, hit->second);
  };
  calls::resolve_calls(s.graph, std::move(rest), hook, tally);
  // A route's handler named by a path (`post(handlers::register)`) is found
  // as that path called from the route's file would be: through the file's
  // modules and uses.
  std::erase_if(s.refs, [&](const UnresolvedRef& r) {
    if (r.category != vesk_core::edge_category::HANDLED_BY ||
        !std::holds_alternative<vesk_code_domain::call_qualifier::Attribute>(r.qualifier))
      return false;
    const auto hit = index.resolve_call(s.graph, CallSite{r.from_module, r.qualifier, r.line}, bindings);
    if (!hit) return false;
    calls::push_site_edge(s.graph, r.from, hit->first, vesk_core::edge_category::HANDLED_BY, RUST_PATHS, hit->second,
                          r.line);
    return true;
  });
  calls::resolve_refs(s.graph, s.refs, tally);
  index.resolve_leftover_refs(s.graph, bindings);
  calls::emit_method_level_implements(s.graph);
  for (const std::string& line : index.report_lines()) vesk_core::diag::diag_line(line);
  vesk_core::diag::diag_line(index.items_line(s.graph, mod_scoped));
  tally.report();
  return std::move(s.graph);
}

RepoGraph build_c_cpp(RepoId repo, std::vector<FileParse> parses, const sources::SourceResolver& include_resolver) {
  // Out-of-line members are placed before the names are indexed, so that
  // `Foo::run` is found under Foo.
  MergeResult m = merge_parses(repo, std::move(parses));
  OutOfLineResult placed = bind_out_of_line(m.graph, m.calls, m.refs);
  build_symbol_table(m.graph);
  Spine s{std::move(m.graph), std::move(m.imports), std::move(m.calls), std::move(m.refs)};
  imports::SameStem none;
  imports::resolve_imports_ts(s.graph, s.imports, include_resolver, none);
  cpp_scope::CppScope scope(s.graph, placed.scopes);
  const std::uint64_t implicit = cpp_scope::implicit_this(s.graph, scope, s.calls);
  CppCallScope includes(s.graph, std::move(placed.scopes));
  calls::EvidenceTally tally;
  const calls::FamilyHook hook = [&](const RepoGraph& g, const CallSite& site)
      -> std::optional<std::pair<calls::Evidence, NodeId>> {
    if (auto hit = includes.resolve(g, site)) return hit;
    if (auto hit = scope.resolve(g, site)) return std::pair{std::move(hit->second), hit->first};
    return std::nullopt;
  };
  calls::resolve_calls(s.graph, s.calls, hook, tally);
  calls::resolve_refs(s.graph, s.refs, tally);
  calls::emit_method_level_implements(s.graph);
  placed.stats.report();
  includes.report();
  vesk_core::diag::diag_line(scope.marker(implicit));
  tally.report();
  return std::move(s.graph);
}

RepoGraph build_go(RepoId repo, std::vector<FileParse> parses) {
  go::GoBuilt built = go::build_go_passes(repo, std::move(parses));
  for (const std::string& line : go::tally_lines(built.graph, built.stats)) vesk_core::diag::diag_line(line);
  return std::move(built.graph);
}

Family family_of(std::string_view name) {
  if (name == "typescript") return Family::TsLike;
  if (name == "swift") return Family::Swift;
  if (name == "php" || name == "java" || name == "scala" || name == "kotlin" || name == "csharp" ||
      name == "elixir" || name == "clojure")
    return Family::Dotted;
  if (name == "python") return Family::Python;
  if (name == "ruby") return Family::Ruby;
  if (name == "rust") return Family::Rust;
  if (name == "c_cpp") return Family::CCpp;
  if (name == "go") return Family::Go;
  return Family::TsLike;
}

}  // namespace vesk_graph::build
