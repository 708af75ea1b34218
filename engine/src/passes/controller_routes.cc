// Conventional ASP.NET routes take their project's controller route pattern.
#include "passes/controller_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "passes/rekey.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {
namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
}  // namespace

std::uint64_t apply_controller_patterns(std::span<FileParse* const> parses, const OwnerIndex& index,
                                        vesk_core::RepoId repo) {
  // 1. The patterns each project maps, by file and then as written.
  std::map<std::optional<std::string>, std::map<std::string, std::vector<std::string>>> patterns;
  // Set only for parses that hold a controller route fact and have a module file. Step 2 uses an
  // empty entry as its sign to skip the parse.
  std::vector<std::optional<std::string>> files(parses.size());
  bool conventional = false;
  for (std::size_t i = 0; i < parses.size(); ++i) {
    const FileParse& p = *parses[i];
    for (const auto& [id, facts] : p.nav.facts)
      for (const auto& f : facts)
        if (const auto* c = std::get_if<nf::ControllerRoute>(&f)) {
          if (!files[i]) files[i] = module_file(p);
          if (!files[i]) continue;
          // The same fact type serves two purposes: with a pattern it is a mapping, and with an
          // empty pattern it marks an action that waits for one.
          if (!c->pattern.empty()) {
            const auto owner = index.owner_of(*files[i]);
            // Files outside every owner share the empty key, so they form a group of their own.
            patterns[owner ? std::optional<std::string>(*owner) : std::nullopt][*files[i]].push_back(c->pattern);
          } else {
            conventional = true;
          }
        }
  }
  // Renaming needs both a mapping and a waiting action somewhere in the repository.
  if (patterns.empty() || !conventional) return 0;

  // 2. Each conventional route takes the first of its project's patterns
  // that gives it a path.
  std::uint64_t moved = 0;
  for (std::size_t i = 0; i < parses.size(); ++i) {
    if (!files[i]) continue;
    FileParse& parse = *parses[i];
    const auto owner = index.owner_of(*files[i]);
    const auto mapped = patterns.find(owner ? std::optional<std::string>(*owner) : std::nullopt);
    if (mapped == patterns.end()) continue;
    std::vector<std::pair<NodeId, std::string>> plan;
    for (const auto& node : parse.nodes) {
      const auto facts = parse.nav.facts.find(node.id);
      if (facts == parse.nav.facts.end()) continue;
      const nf::ControllerRoute* action = nullptr;
      for (const auto& f : facts->second)
        if (const auto* c = std::get_if<nf::ControllerRoute>(&f); c && c->pattern.empty()) action = c;
      const auto q = parse.nav.qnames.find(node.id);
      if (!action || q == parse.nav.qnames.end()) continue;
      // The name is a method, a blank and a path. Only the path is replaced: "GET /Account/Login"
      // under "api/{controller}/{action}" becomes "GET /api/Account/Login".
      const std::size_t blank = q->second.find(' ');
      if (blank == std::string::npos) continue;
      std::optional<std::string> path;
      // The map is sorted by file, so the choice does not depend on the order of the parses. A
      // pattern that yields no path passes the turn to the next.
      for (const auto& [file, list] : mapped->second) {
        for (const auto& pattern : list)
          if ((path = vesk_code_domain::endpoint::controller_route_path(pattern, action->controller, action->action)))
            break;
        if (path) break;
      }
      if (!path) continue;
      std::string name = fmt::format("{} {}", q->second.substr(0, blank), *path);
      // A name that stays the same is not planned, which keeps it out of the returned count.
      if (name != q->second) plan.emplace_back(node.id, std::move(name));
    }
    // Applied after the walk, because re-keying changes the nodes and names that the walk reads.
    for (const auto& [id, name] : plan) {
      rekey::rekey_node(parse, id, NodeId::from_parts("code", repo, nk::ROUTE, name), name);
      ++moved;
    }
  }
  return moved;
}

}  // namespace vesk_engine::passes
