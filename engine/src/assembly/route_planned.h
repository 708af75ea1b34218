#pragma once
// A routing's per-file findings made once: each file's parser route and, for a
// file the module plan names by its path, that name. The plan finds both for
// every file anyway; the routing asks them again of each cached file it serves.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/assembly/route.h"

namespace vesk_engine::route {

struct PlannedFiles {
  // Per source, in the sources' order: its parser route, or none.
  std::vector<std::optional<std::string_view>> routes;
  // Per source: the module name made of its path (what
  // ModuleQnames::module_qname gives a path the plan does not name by file),
  // for a routed file outside the C and C++ group; empty otherwise.
  std::vector<std::string> path_qnames;
};

// The module plan of `sources`, as ModuleQnames::plan makes it, with each
// file's route and path-made module name kept in `files`. `routes`, when it
// holds one per source, gives each file's parser route (as parser_route
// gives it), which is then not asked of its path again.
ModuleQnames plan_files(std::span<const Source> sources, PlannedFiles& files,
                        std::span<const std::optional<std::string_view>> routes = {});

// parse_repo_files with each source's parser route given as plan_files takes
// them (a rebuild asked every route already, to tell which texts to read).
RepoParses parse_repo_files_routed(std::span<const Source> sources, RepoId repo,
                                   const vesk_parser_go::GoModules& go_modules, ParseCache* cache,
                                   std::string_view label, std::span<const std::uint64_t> hashes,
                                   walk::DeferredTexts* texts, assembly::text_facts::FactStore* facts,
                                   std::span<const std::optional<std::string_view>> routes);

// route_from_cache for a file whose parser route (`route`, from parser_route)
// and path-made module name (`path_qname`, from walk::path_to_qname, or
// empty to have it made) are known.
bool route_from_cache_planned(std::string_view path, std::optional<std::string_view> route,
                              std::string_view path_qname, const RouteContext& ctx, const ParseCache* cache,
                              std::uint64_t hash, Routed& out);

}  // namespace vesk_engine::route
