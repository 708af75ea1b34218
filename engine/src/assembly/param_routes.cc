// Routes on parameters of exported functions, settled once every file of the
// repository is parsed: the callers that hand a router are in other files.
#include "assembly/param_routes.h"

#include "assembly/drop_nodes.h"
#include "assembly/inline_handlers.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"

namespace vesk_engine::assembly::grafts {

namespace {

namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

// Picks both the parses to settle and the source files to index, so that a parse's module id can
// be turned back into its path.
bool ts_family(std::string_view language) {
  return language == "typescript" || language == "vue" || language == "react" || language == "angular";
}

// `spec` (./x or ../x) read from the directory of `from`, dots folded; none
// when it climbs above the repository.
std::optional<std::string> joined(std::string_view from, std::string_view spec) {
  // A stack of folder names: from "src/app.js", "../lib/x" pushes src, pops it, then pushes lib
  // and x, giving "lib/x". "../../x" pops an empty stack and gives none.
  std::vector<std::string_view> parts;
  const auto slash = from.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : from.substr(0, slash);
  auto push_all = [&](std::string_view text) {
    std::size_t start = 0;
    // `<=` lets the last piece through: its end is clamped to the text's size, and the next start
    // lies one past it. Empty pieces from doubled slashes are skipped.
    while (start <= text.size()) {
      const auto end = std::min(text.find('/', start), text.size());
      const std::string_view part = text.substr(start, end - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    return true;
  };
  // A specifier that folds to the repository's root itself leaves no parts and names no file.
  if (!push_all(dir) || !push_all(spec) || parts.empty()) return std::nullopt;
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// The file of the repository a relative specifier names: as written, with a
// script extension, or a folder's index.
std::optional<std::string_view> module_file(const std::unordered_set<std::string_view>& files, std::string_view from,
                                            std::string_view spec) {
  const auto base = joined(from, spec);
  if (!base) return std::nullopt;
  // The empty extension comes first, so a path written in full wins. From "src/app.js", "./routes"
  // tries "src/routes", "src/routes.js" and so on, and "src/routes/index.js" only after every
  // plain file has failed. The view returned is the set's own element, not the temporary string
  // searched with.
  static constexpr std::string_view EXTS[] = {"", ".js", ".ts", ".mjs", ".cjs", ".jsx", ".tsx", ".mts", ".cts"};
  for (const auto ext : EXTS)
    if (auto at = files.find(*base + std::string(ext)); at != files.end()) return *at;
  for (std::string_view ext : {".js", ".ts", ".mjs", ".jsx", ".tsx"})
    if (auto at = files.find(*base + "/index" + std::string(ext)); at != files.end()) return *at;
  return std::nullopt;
}

}  // namespace

// Gathers the PassesRouter facts of the modules as links between parameters, spreads "handed a
// router" along them, then keeps or drops each node that carries ParamRoute facts. The facts only
// serve this decision and are removed afterwards, so every file must be parsed before this runs.
void settle_param_routes(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                         const route::ModuleQnames& plan, std::string_view label) {
  // Which parses hold a marked route: most repositories have none.
  std::vector<FileParse*> parses;
  bool marked = false;
  for (auto& [lang, list] : by_language) {
    if (!ts_family(lang)) continue;
    for (FileParse& p : list) {
      if (p.nodes.empty()) continue;
      parses.push_back(&p);
      // The search for a mark stops at the first one, but parses are still collected, since the
      // later steps go through all of them.
      if (marked) continue;
      for (const auto& [id, facts] : p.nav.facts)
        if (std::any_of(facts.begin(), facts.end(),
                        [](const auto& f) { return std::holds_alternative<nf::ParamRoute>(f); })) {
          marked = true;
          break;
        }
    }
  }
  auto is_pass = [](const vesk_code_domain::NavFact& f) { return std::holds_alternative<nf::PassesRouter>(f); };
  // These facts are looked up under the parse's front node, the same id the passes are read from
  // below. An entry left empty is erased with them.
  auto drop_passes = [&] {
    for (FileParse* p : parses) {
      auto at = p->nav.facts.find(p->nodes.front().id);
      if (at == p->nav.facts.end()) continue;
      auto& list = at->second;
      if (std::none_of(list.begin(), list.end(), is_pass)) continue;
      list.erase(std::remove_if(list.begin(), list.end(), is_pass), list.end());
      if (list.empty()) p->nav.facts.erase(at);
    }
  };
  // With no route to settle the pass facts still have to go.
  if (!marked) {
    drop_passes();
    return;
  }

  // Each module's file.
  std::unordered_map<NodeId, std::string_view> file_of;
  std::unordered_set<std::string_view> files;
  for (const auto& [path, text] : sources) {
    const auto lang = vesk_engine::walk::detect_language(path);
    if (!lang || !ts_family(*lang)) continue;
    file_of.emplace(plan.module_id(path, repo), path);
    files.insert(path);
  }

  // The (file, export name, parameter index) handed a router: directly, then
  // through parameters handed one in turn, a few hand-overs deep.
  using Key = std::tuple<std::string, std::string, std::uint32_t>;
  // Without `via` the pass hands over a router outright; with it, only if the parameter `via`
  // names was itself handed one.
  struct Pass {
    Key to;
    std::optional<Key> via;
  };
  std::vector<Pass> passes;
  for (FileParse* p : parses) {
    const auto module = p->nodes.front().id;
    const auto file = file_of.find(module);
    const auto facts = p->nav.facts.find(module);
    if (file == file_of.end() || facts == p->nav.facts.end()) continue;
    for (const auto& f : facts->second) {
      const auto* pass = std::get_if<nf::PassesRouter>(&f);
      if (!pass) continue;
      const auto target = module_file(files, file->second, pass->spec);
      if (!target) continue;
      Pass one{Key{std::string(*target), pass->name, pass->arg}, std::nullopt};
      // `via` is a parameter of a function in the calling file, so its key takes that file's path
      // and not the target's.
      if (!pass->via.empty()) one.via = Key{std::string(file->second), pass->via, pass->via_arg};
      passes.push_back(std::move(one));
    }
  }
  std::set<Key> handed;
  // Passes may be listed in any order, so they are gone through again until a round adds nothing.
  // With B to C, A to B and a direct pass to A listed in that order, round one adds A, round two
  // B, round three C, and round four stops. Cycles end too, as the set only grows; the limit of
  // five rounds bounds longer chains.
  for (int round = 0; round < 5; ++round) {
    const std::size_t before = handed.size();
    for (const Pass& pass : passes)
      if (!pass.via || handed.contains(*pass.via)) handed.insert(pass.to);
    if (handed.size() == before) break;
  }

  std::uint64_t kept = 0, dropped = 0;
  for (FileParse* p : parses) {
    const auto file = file_of.find(p->nodes.front().id);
    std::unordered_set<NodeId> gone;
    for (auto& [id, list] : p->nav.facts) {
      // `any` says the node is a marked route, `yes` that at least one of its marks names a
      // parameter handed a router; one is enough to keep it. In a parse whose module has no known
      // path `yes` stays false, so its marked routes are dropped.
      bool any = false, yes = false;
      for (const auto& f : list)
        if (const auto* r = std::get_if<nf::ParamRoute>(&f)) {
          any = true;
          yes = yes || (file != file_of.end() && handed.contains(Key{std::string(file->second), r->name, r->arg}));
        }
      if (!any) continue;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const auto& f) { return std::holds_alternative<nf::ParamRoute>(f); }),
                 list.end());
      if (yes) {
        ++kept;
      } else {
        ++dropped;
        gone.insert(id);
      }
    }
    // Ids are collected first because erasing an entry inside the loop would invalidate the
    // iterator it stands on.
    std::vector<NodeId> emptied;
    for (const auto& [id, list] : p->nav.facts)
      if (list.empty()) emptied.push_back(id);
    for (const NodeId id : emptied) p->nav.facts.erase(id);
    if (!gone.empty()) {
      // A handler written inline for a route that is none is its caller's again.
      std::unordered_set<NodeId> handlers;
      // Has to run before drop_nodes: the handlers are found through the HANDLED_BY edges that
      // leave the routes about to go.
      for (const auto& e : p->edges)
        if (e.category == vesk_core::edge_category::HANDLED_BY && gone.contains(e.from)) handlers.insert(e.to);
      inline_handlers::fold(*p, handlers);
    }
    drop_nodes(*p, gone);
  }
  drop_passes();
  // Counts are of nodes, not marks: a route with two marks adds one to kept or dropped.
  vesk_core::diag::diag_line(
      fmt::format("[ts-routes] parameter routes kept={} dropped={} repo={}", kept, dropped, label));
}

}  // namespace vesk_engine::assembly::grafts
