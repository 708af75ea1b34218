#pragma once
// TypeScript and JavaScript modules as the languages find them: a folder
// imported by name stands for its package entry or its index file, and a
// module's exports include what it re-exports (ES `export ... from`,
// CommonJS `module.exports`), followed through barrels to the declaration
// they finally name.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/bind/imports.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/types.h"

namespace vesk_graph::ts_modules {

using types::RepoGraph;
using vesk_core::NodeId;

// The module a folder's name stands for when no module has that name: the
// entry its package.json names ("types", else "main"; rule
// "package_entry"), else its index file (of index.ts, index.tsx, index.js,
// index.jsx, index.mjs and index.cjs, the one the same-stem preference of the
// importer picks; rule "dir_index").
// An empty candidate is the repository's top folder.
std::optional<std::pair<NodeId, std::string_view>> folder_module(const RepoGraph& graph, imports::SameStem& stems,
                                                                 const sources::TsAliasSet& aliases,
                                                                 const std::string& candidate, NodeId importer);

// The module a specifier written in a module names (`from_module`,
// `importer`), the rule of the edge that binds it beside it.
using ModuleOf = std::function<std::optional<std::pair<NodeId, std::string_view>>(
    std::string_view from_module, NodeId importer, std::string_view spec)>;

struct ExportCounts {
  std::uint64_t records = 0;  // export records of known modules
  std::uint64_t members = 0;  // names made members of the modules that export them
  std::uint64_t edges = 0;    // IMPORTS edges from re-exporting modules
  // "[ts-exports] records={} members={} reexport_edges={}", when any record.
  std::optional<std::string> marker() const;
};

// What the modules of one build export, read as the languages define it: a
// name a module exports under another name or from another module (`export
// { a as b }`, `export { a } from './x'`, `export default a`, CommonJS
// exports) is made a member of it at once, bound to the declaration the chain
// of exports finally names (a local declaration first, then named exports,
// then `export *` sources in their order; each module and name followed once,
// so cycles end). A name exported through an import of the module (`import {
// a } from './x'; export { a }`) follows that import. Each re-export with a
// source adds the IMPORTS edge from the re-exporting module (rule as
// `module_of` gives it), so cycles through barrels are seen.
//
// A name that reaches a module only through its `export *` sources becomes a
// member when something looks it up there (`member`, `bind_uses`), not
// before: every module of a chain or ring of `export *` exports every name
// of the modules after it, which made whole, module by module, is quadratic
// in the chain's length; the names the code asks for are as many as the
// places that ask. The table reads the graph it was made on and must not
// outlive it, nor `exports`, `imports` or `module_of`.
class TsExports {
 public:
  TsExports(RepoGraph& graph, std::span<const vesk_code_domain::ExportStmt> exports,
            std::span<const vesk_code_domain::ImportStmt> imports, const ModuleOf& module_of);
  ~TsExports();
  TsExports(const TsExports&) = delete;
  TsExports& operator=(const TsExports&) = delete;

  // What `module` exports under `name` (its member, else the first of its
  // `export *` sources that exports it, but never a default through a star),
  // made a member of it when found.
  std::optional<NodeId> member(NodeId module, std::string_view name);
  // Makes members the names the sites and references of the build look up in
  // a module with `export *` sources: an attribute of a name bound to such a
  // module (`ns.f()`), a name an import binds to it, and a bare name or an
  // attribute's base written inside it. Run once the imports are bound.
  void bind_uses(std::span<const vesk_code_domain::CallSite> calls,
                 std::span<const vesk_code_domain::UnresolvedRef> refs);
  const ExportCounts& counts() const;

 private:
  class Table;
  std::unique_ptr<Table> table_;
};

// `new Foo()` is read as a call of Foo: each CALLS edge from `first_edge` on
// whose target is a class moves to the constructor the class declares (one
// without a constructor keeps the class). Returns how many moved.
std::uint64_t calls_to_constructors(RepoGraph& graph, std::size_t first_edge);

// Calls on a receiver that reaches a type through the fields the code types:
// `api.llm.chat()` with `const api: ClientApi` (or a parameter, or `new
// ClientApi()`) and `class ClientApi { llm: LLMApi }` calls LLMApi's chat,
// as does `this.client.llm.chat()` with a field `client: ClientApi`; and
// `r.current.focus()` with `const r = useRef<Editor>(null)`. Each field's
// type is the name its own file binds (an import or a declaration there). The
// sites bound leave the unbound list. Returns how many were bound.
std::uint64_t bind_field_chains(RepoGraph& graph);

// Express router mounts across files: a module mounting a router another
// module makes (`app.use('/api/users', users)` with users bound by an import
// or a require, or `app.use('/x', require('./x'))`) serves the routes that
// module's router declares under the prefix, through mounts in further
// modules (bounded). The routes move with their handler references; a route
// still declared where no mount reaches keeps its path. Returns the routes
// moved.
std::uint64_t mount_routes(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports,
                           std::vector<vesk_code_domain::CallSite>& calls,
                           std::vector<vesk_code_domain::UnresolvedRef>& refs, const ModuleOf& module_of);

}  // namespace vesk_graph::ts_modules
