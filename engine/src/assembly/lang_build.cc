// Language graph assembly: Cargo crates, grouping the parses by language, the
// parallel group builds and their tallies.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "passes/owner_qualify.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/assembly.h"
#include "vesk/engine/walk/language.h"
#include "vesk/parser_kotlin/parse.h"

namespace vesk_engine::assembly::lang_build {

namespace {

using vesk_code_domain::FileParse;

// Null means the real builder. It is atomic because the pool's threads read it in run_group.
std::atomic<GroupBuilder> g_group_builder_for_tests{nullptr};

LangBuild run_group(std::string name, std::vector<FileParse> parses, const LangBuildCtx& ctx) {
  if (GroupBuilder fn = g_group_builder_for_tests.load(std::memory_order_acquire))
    return fn(std::move(name), std::move(parses), ctx);
  return build_one(std::move(name), std::move(parses), ctx);
}
using vesk_core::diag::diag_line;

// The pieces are views into `s`, which must outlive them. There is always at least one: "" gives
// one empty piece, and "a//b" gives an empty piece in the middle.
std::vector<std::string_view> split_slash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = s.find('/', at);
    out.push_back(s.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// Counts references still unresolved in the parses, so it has to run before the parses are moved
// into a build.
std::uint64_t injects_of(const std::vector<FileParse>& parses) {
  std::uint64_t n = 0;
  for (const FileParse& p : parses)
    for (const auto& r : p.unresolved)
      if (r.category == vesk_core::edge_category::INJECTS) ++n;
  return n;
}

std::uint64_t field_types_of(const std::vector<FileParse>& parses) {
  std::uint64_t n = 0;
  for (const FileParse& p : parses)
    for (const auto& [owner, fields] : p.nav.field_types) n += fields.size();
  return n;
}

}  // namespace

void set_group_builder_for_tests(GroupBuilder fn) { g_group_builder_for_tests.store(fn, std::memory_order_release); }

// Used both to label the tallies and to choose the groups merged into the TypeScript build, so a
// name added here changes both. Other names come back as the same view, valid as long as the
// argument's text.
std::string_view matrix_row(std::string_view language) {
  if (language == "typescript" || language == "vue" || language == "react" || language == "angular")
    return "typescript";
  return language;
}

// Finds each Cargo root's targets from file positions alone, following Cargo's default layout;
// target paths set in a manifest are not read.
std::vector<RustCrate> rust_crates(std::span<const route::Source> sources, std::span<const ProjectRoot> roots) {
  std::vector<RustCrate> crates;
  for (const ProjectRoot& root : roots) {
    if (root.ecosystem != "cargo") continue;
    // The trailing slash keeps the root "core" from claiming "core-util/src/lib.rs". A root at the
    // top has an empty prefix, which every path matches.
    const std::string prefix = root.dir.empty() ? std::string() : root.dir + "/";
    std::vector<std::string> targets;
    std::optional<std::string> lib;
    for (const auto& [path, text] : sources) {
      // The prefix test comes first, so the subtraction cannot wrap below zero.
      if (!std::string_view(path).starts_with(prefix) || path.size() - prefix.size() < 3 || !path.ends_with(".rs"))
        continue;
      // Below the root, "src/bin/gen.rs" has 3 pieces and "src/bin/gen/main.rs" has 4, and both
      // are targets. "src/bin/gen/util.rs" and "tests/common/mod.rs" match no case: they are
      // modules of some target. Each size test guards the indexing after it.
      const auto c = split_slash(std::string_view(path).substr(prefix.size()));
      bool target = false;
      if (c.size() == 4 && c[0] == "src" && c[1] == "bin" && c[3] == "main.rs") {
        target = true;
      } else if (c.size() == 3 && c[0] == "src" && c[1] == "bin") {
        target = true;
      } else if (c.size() == 2 && c[0] == "src" && c[1] == "lib.rs") {
        lib = walk::path_to_qname(path);
      } else if (c.size() == 2 && c[0] == "src" && c[1] == "main.rs") {
        target = true;
      } else if (c.size() == 2 && (c[0] == "tests" || c[0] == "benches" || c[0] == "examples")) {
        target = true;
      }
      if (target) targets.push_back(walk::path_to_qname(path));
    }
    // A manifest with no target files, such as one that only lists workspace members, makes no
    // crate.
    if (!lib && targets.empty()) continue;
    std::sort(targets.begin(), targets.end());
    RustCrate crate;
    // Rust code names a package "my-lib" as my_lib.
    crate.crate_ident = root.label;
    std::replace(crate.crate_ident.begin(), crate.crate_ident.end(), '-', '_');
    for (char ch : root.dir) {
      if (ch == '/')
        crate.dir_prefix += "::";
      else
        crate.dir_prefix.push_back(ch);
    }
    crate.roots = std::move(targets);
    crate.lib_root = std::move(lib);
    crates.push_back(std::move(crate));
  }
  // Ordered by directory and then name, so the crate at the top, with its empty prefix, comes
  // first.
  std::stable_sort(crates.begin(), crates.end(), [](const RustCrate& a, const RustCrate& b) {
    if (a.dir_prefix != b.dir_prefix) return a.dir_prefix < b.dir_prefix;
    return a.crate_ident < b.crate_ident;
  });
  return crates;
}

// Consumes the parses: they are tallied, regrouped, then moved into the parallel builds. The
// tallies must come before the regrouping, which would hide the Kotlin counts inside Java's.
LanguageGraphs build_language_graphs(route::ByLanguage by_language, vesk_core::RepoId repo, std::string_view label,
                                     const TsAliasSet& ts_aliases, const c_includes::IncludeRoots& include_roots,
                                     std::span<const RustCrate> crates, std::span<const ProjectRoot> roots,
                                     std::string_view top_name) {
  // 1-2. Groups in ascending name order (the map's order).
  std::vector<std::pair<std::string, std::vector<FileParse>>> groups;
  groups.reserve(by_language.size());
  for (auto& [name, parses] : by_language) groups.emplace_back(name, std::move(parses));
  by_language.clear();

  // 3. The Kotlin trace, before any merge.
  for (const auto& [name, parses] : groups)
    if (name == "kotlin") vesk_parser_kotlin::trace(parses, label);

  // 4. Injects and field-type tallies per sorted group, by family.
  LanguageGraphs out;
  vesk_code_domain::LangCounts field_types;
  for (const auto& [name, parses] : groups) {
    // One entry per group, not per family: with both "typescript" and "vue" present, two entries
    // are named "typescript".
    out.injects.emplace_back(std::string(matrix_row(name)), injects_of(parses));
    field_types.emplace_back(std::string(matrix_row(name)), field_types_of(parses));
  }

  // 5. Kotlin joins Java when both exist.
  auto find = [&](std::string_view n) {
    return std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == n; });
  };
  if (auto kt = find("kotlin"), java = find("java"); kt != groups.end() && java != groups.end()) {
    // Moved out first, because erasing the group destroys its parses.
    auto kotlin = std::move(kt->second);
    groups.erase(kt);
    // Erasing from a vector invalidates iterators from that place on; a new lookup holds whichever
    // of the two groups stood first.
    java = find("java");
    for (FileParse& p : kotlin) java->second.push_back(std::move(p));
  }

  // 6. The TypeScript family as one group, last.
  std::vector<std::pair<std::string, std::vector<FileParse>>> build_list;
  std::vector<FileParse> ts;
  std::size_t ts_count = 0;
  for (const auto& g : groups)
    if (matrix_row(g.first) == "typescript") ts_count += g.second.size();
  ts.reserve(ts_count);  // sized once: a parse is large, and regrowing moves every earlier one
  // Family members join in group name order, so the merged list is the same on each run for the
  // same input.
  for (auto& g : groups) {
    if (matrix_row(g.first) == "typescript") {
      for (FileParse& p : g.second) ts.push_back(std::move(p));
    } else {
      build_list.push_back(std::move(g));
    }
  }
  groups.clear();
  if (!ts.empty()) build_list.emplace_back("typescript", std::move(ts));
  // Counted after the merges: java, kotlin, typescript and vue make 2 groups.
  out.groups = build_list.size();

  // 7. Build every group on the pool, each inside its own crash boundary.
  std::vector<std::string> python_projects;
  std::vector<vesk_graph::dart::DartPackage> dart_packages;
  for (const ProjectRoot& root : roots) {
    if (root.ecosystem == "python") python_projects.push_back(root.dir);
    if (root.ecosystem == "dart") dart_packages.push_back({root.label, root.dir});
  }
  const std::vector<std::string> owners = passes::OwnerIndex::from_roots(roots).dirs;
  // One context is shared by all the builds. It holds the addresses of the aliases and include
  // roots, so these must stay alive and unchanged until the pool is done.
  const LangBuildCtx ctx{repo,      label,         &ts_aliases, &include_roots, crates, python_projects,
                         top_name, dart_packages, owners};
  using Item = std::pair<std::string, std::vector<FileParse>>;
  struct Outcome {
    std::string name;
    std::expected<LangBuild, parallel::Panic> build;
  };
  auto [results, threads] = parallel::par_map_owned(std::move(build_list), [&](Item&& item) {
    // The name is copied before the item is moved into the build, so a crash can still be reported
    // under it. The error set here is a placeholder that the next statement replaces.
    Outcome o{item.first, std::unexpected(parallel::Panic{})};
    o.build = parallel::quiet([&] { return run_group(std::move(item.first), std::move(item.second), ctx); });
    return o;
  });
  (void)threads;

  // 8. Collect in build order. A crashed group is one error line and adds to no tally.
  vesk_code_domain::LangCounts receivers;
  std::vector<HeritageTally> tallies;
  for (Outcome& o : results) {
    if (!o.build) {
      out.errors.push_back(fmt::format("{} graph: PANIC: {}", o.name, parallel::panic_text(o.build.error())));
      continue;
    }
    LangBuild& b = *o.build;
    // Receiver counts are kept even when the build returned an error instead of a graph, such as a
    // module name collision; heritage is tallied only with a graph.
    receivers.emplace_back(b.language, b.receiver_bindings);
    if (!b.graph) {
      out.errors.push_back(std::move(b.graph.error()));
    } else {
      tallies.push_back(std::move(b.heritage));
      out.graphs.push_back(std::move(*b.graph));
    }
  }

  // 9-10. Flush markers.
  vesk_code_domain::recv_stats::flush_marker(receivers, field_types, label);
  if (auto line = heritage_marker(tallies, label)) diag_line(*line);
  return out;
}

// No line when all counts are zero or there are no tallies. Otherwise every group is listed, zeros
// included: go 2/0 and java 3/1 give "bound: go=2 java=3 unresolved: go=0 java=1".
std::optional<std::string> heritage_marker(std::span<const HeritageTally> tallies, std::string_view label) {
  if (std::all_of(tallies.begin(), tallies.end(),
                  [](const HeritageTally& t) { return t.bound == 0 && t.unresolved == 0; }))
    return std::nullopt;
  // Pointers are sorted because the caller's tallies are const.
  std::vector<const HeritageTally*> sorted;
  for (const HeritageTally& t : tallies) sorted.push_back(&t);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->language < b->language; });
  std::string bound, unresolved;
  for (const HeritageTally* t : sorted) {
    // Both texts grow together, so one test places the separator in both.
    if (!bound.empty()) {
      bound.push_back(' ');
      unresolved.push_back(' ');
    }
    bound += fmt::format("{}={}", t->language, t->bound);
    unresolved += fmt::format("{}={}", t->language, t->unresolved);
  }
  return fmt::format("[heritage] refs bound: {} unresolved: {} repo={}", bound, unresolved, label);
}

}  // namespace vesk_engine::assembly::lang_build
