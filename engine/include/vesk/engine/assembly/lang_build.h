#pragma once
// One language group's graph build: the family builder with the import
// resolver that suits the group, build evidence on the edges the builder
// added, and the per-group tallies (heritage, evidence lines, receiver-typed
// bindings). Also the C and C++ include resolver the "c_cpp" group hands its
// builder. The grouping of a repository's parses and the parallel run of the
// groups are in assembly.h.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/engine/assembly/include_roots.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/graph/lang/dart/dart_packages.h"
#include "vesk/graph/lang/rust/rust_paths.h"
#include "vesk/graph/types.h"

namespace vesk_engine::assembly::lang_build {

using vesk_graph::sources::TsAliasSet;

// Inheritance edges bound and left unresolved in one group's graph.
struct HeritageTally {
  std::string language;  // the group name
  std::uint64_t bound = 0;
  std::uint64_t unresolved = 0;
  bool operator==(const HeritageTally&) const = default;

  // bound: IMPLEMENTS / INHERITS_FROM edges whose target has a kind and whose
  // source has none or is not a METHOD (0 when the kind table is empty);
  // unresolved: unresolved references of those two categories.
  static HeritageTally of(std::string_view group, const vesk_graph::types::RepoGraph& graph);
};

// How many call, import and reference edges carry a source site.
struct LineTally {
  std::uint64_t calls = 0;
  std::uint64_t calls_site = 0;
  std::uint64_t imports = 0;
  std::uint64_t imports_site = 0;
  std::uint64_t refs = 0;
  std::uint64_t refs_site = 0;
  bool operator==(const LineTally&) const = default;

  static LineTally of(const vesk_graph::types::RepoGraph& graph);
  // "[evidence-lines] lang={} calls={} site={} imports={} site={} refs={} site={}",
  // or none when calls + imports + refs is 0.
  std::optional<std::string> line(std::string_view group) const;
};

// The context every group build reads; everything is borrowed.
struct LangBuildCtx {
  vesk_core::RepoId repo;
  std::string_view label;
  const TsAliasSet* ts_aliases = nullptr;
  const c_includes::IncludeRoots* include_roots = nullptr;
  std::span<const vesk_graph::rust_paths::RustCrate> crates;
  std::span<const std::string> python_projects;  // folders of the Python project roots
  std::string_view top_name;                     // the repository's top folder's own name
  std::span<const vesk_graph::dart::DartPackage> dart_packages;  // the pubspec.yaml roots: name, folder
  std::span<const std::string> owners;  // the project folders owning their files (passes::OwnerIndex)
};

// One group's build: its graph or the error text "{} graph: {}".
struct LangBuild {
  std::expected<vesk_graph::types::RepoGraph, std::string> graph;
  HeritageTally heritage;  // with a graph
  std::string language;    // the group name
  std::uint64_t receiver_bindings = 0;
};

// Builds one group. An exception escaping the builder passes through (the
// caller isolates each group).
LangBuild build_one(std::string name, std::vector<vesk_code_domain::FileParse> parses, const LangBuildCtx& ctx);

// The module qualified name two files of the group share, when two parses'
// module nodes carry one id but name different files; none otherwise.
std::optional<std::string> module_qname_collision(std::span<const vesk_code_domain::FileParse> parses);

// ---- build evidence ----

// (from, to, category) of every parse edge without an EVIDENCE cell, with multiplicity.
using EdgeKey = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>;
using Unattributed = std::map<EdgeKey, std::uint64_t>;

Unattributed unattributed_parse_edges(std::span<const vesk_code_domain::FileParse> parses);
// Graph edges without evidence: those the parsers left so (by the counts of
// `parse_edges`) stay so; every other gets {"emitter":"graph:build","basis":"none"}.
void stamp_graph_edges(std::vector<vesk_core::Edge>& edges, Unattributed parse_edges);

// ---- C and C++ includes ----

// The qualified names of the MODULE nodes the group's parses record.
std::set<std::string, std::less<>> c_cpp_module_qnames(std::span<const vesk_code_domain::FileParse> parses);

// The target taken relative to the including file's directory, "::"-joined;
// none for an empty or absolute target or one that climbs above the root.
std::optional<std::string> resolve_include_source(std::string_view importer_qname, std::string_view target);

// Turns one #include into the module it names: beside the includer first
// (quoted form), then under the include roots in order.
struct IncludeResolver {
  std::span<const std::string> roots;
  const std::set<std::string, std::less<>>* modules = nullptr;
  std::uint64_t bound_via_roots = 0;

  std::optional<std::string> resolve(std::string_view importer_qname, std::string_view spec);
  std::optional<std::string> through_roots(std::string_view target);
};

}  // namespace vesk_engine::assembly::lang_build
