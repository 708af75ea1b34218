// Routes of two Go programs of one module stay apart.
#include "passes/go_programs.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "passes/owner_qualify.h"
#include "passes/rekey.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_code_domain::FileParse;

std::string dir_of(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash));
}

// Whether the file declares the program's entry, a top-level `func main`.
bool declares_main(const FileParse& parse) {
  for (const auto& [id, kind] : parse.nav.kinds) {
    if (kind != nk::FUNCTION) continue;
    const auto name = parse.nav.names.find(id);
    if (name == parse.nav.names.end() || name->second != "main") continue;
    const auto up = parse.nav.parents.find(id);
    if (up == parse.nav.parents.end()) continue;
    if (const auto k = parse.nav.kinds.find(up->second); k != parse.nav.kinds.end() && k->second == nk::MODULE)
      return true;
  }
  return false;
}

}  // namespace

std::uint64_t qualify_program_routes(std::span<FileParse* const> parses, vesk_core::RepoId repo) {
  // 1. Each file's directory; the directories holding a `func main` are programs.
  std::vector<std::optional<std::string>> dirs;
  dirs.reserve(parses.size());
  std::set<std::string> programs;
  bool any_route = false;
  for (const FileParse* p : parses) {
    const auto file = module_file(*p);
    dirs.push_back(file ? std::optional(dir_of(*file)) : std::nullopt);
    if (file && declares_main(*p)) programs.insert(dirs.back().value());
    for (const auto& [id, kind] : p->nav.kinds) any_route = any_route || kind == nk::ROUTE;
  }
  if (programs.size() < 2 || !any_route) return 0;

  // 2. The programs declaring each route (a file of no program counts as none).
  std::map<NodeId, std::set<std::optional<std::string>>> declared_by;
  for (std::size_t i = 0; i < parses.size(); ++i) {
    std::optional<std::string> program;
    if (dirs[i] && programs.contains(*dirs[i])) program = dirs[i];
    for (const auto& node : parses[i]->nodes)
      if (const auto k = parses[i]->nav.kinds.find(node.id); k != parses[i]->nav.kinds.end() && k->second == nk::ROUTE)
        declared_by[node.id].insert(program);
  }

  // 3. The copies of a route two programs declare take their program's tag.
  std::uint64_t moved = 0;
  for (std::size_t i = 0; i < parses.size(); ++i) {
    if (!dirs[i] || !programs.contains(*dirs[i])) continue;
    FileParse& parse = *parses[i];
    std::vector<std::pair<NodeId, std::string>> plan;
    for (const auto& node : parse.nodes) {
      const auto by = declared_by.find(node.id);
      if (by == declared_by.end() || by->second.size() < 2) continue;
      const auto q = parse.nav.qnames.find(node.id);
      if (q == parse.nav.qnames.end()) continue;
      const auto base = vesk_code_domain::endpoint::split_owner(q->second).base;
      plan.emplace_back(node.id, fmt::format("{} @{}", base, owner_suffix(*dirs[i])));
    }
    for (const auto& [id, name] : plan) {
      rekey::rekey_node(parse, id, NodeId::from_parts("code", repo, nk::ROUTE, name), name);
      ++moved;
    }
  }
  return moved;
}

}  // namespace vesk_engine::passes
