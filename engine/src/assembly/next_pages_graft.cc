// Next.js pages grafted after the parse cache: the page files need the whole
// repository's package roots, which no single file's parse can know.
#include "assembly/next_pages_graft.h"

#include <fmt/format.h>

#include "assembly/merge_nav.h"
#include "vesk/code_extractors/frontend/next_pages.h"
#include "vesk/core/diag.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::assembly::grafts {

// Works out the package roots from all the sources first, then ties each page file to its parse
// through the module id the plan gives its path. The graft's nodes, navigation and unresolved
// references are added to that parse in place. A page with no detected language, no list for that
// language or no matching parse is passed over without an error.
void graft_next_pages(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                      const route::ModuleQnames& plan, std::vector<std::string>& errors, std::string_view label,
                      walk::DeferredTexts* texts) {
  namespace np = vesk_code_extractors::next_pages;
  std::vector<std::pair<std::string_view, std::string_view>> files;
  files.reserve(sources.size());
  for (const auto& [path, text] : sources) files.emplace_back(path, text);
  const np::NextRoots roots = np::NextRoots::from_files(files);
  const std::uint64_t next_roots = roots.next_count();
  if (next_roots == 0) return;
  std::uint64_t pages = 0, pages_dir = 0, app_dir = 0, catchall = 0;
  for (std::size_t fi = 0; fi < sources.size(); ++fi) {
    const auto& [path, text] = sources[fi];
    const auto rel = roots.rel_under_next_root(path);
    if (!rel || !np::page_route(*rel)) continue;
    const auto lang = vesk_engine::walk::detect_language(path);
    if (!lang) continue;
    auto list = by_language.find(*lang);
    if (list == by_language.end()) continue;
    const vesk_core::NodeId module = plan.module_id(path, repo);
    vesk_code_domain::FileParse* target = nullptr;
    // Only the front node's id is compared, so a parse is found by the module node it starts with,
    // and one without nodes can't match.
    for (auto& p : list->second)
      if (!p.nodes.empty() && p.nodes.front().id == module) {
        target = &p;
        break;
      }
    if (target == nullptr) continue;
    // Must come before graft_page reads the text; the index is the file's position in `sources`.
    if (texts) texts->need(fi);
    auto graft = vesk_engine::parallel::quiet([&] { return np::graft_page(*rel, text, module, repo); });
    // Two levels of empty: an empty outer result is a failure and is recorded, an empty inner one
    // means the page gives no graft and is skipped silently.
    if (!graft) {
      errors.push_back(fmt::format("{}: PANIC (next pages)", path));
      continue;
    }
    if (!*graft) continue;
    np::PageGraft& g = **graft;
    ++pages;
    ++(g.route.app_dir ? app_dir : pages_dir);
    if (g.route.catchall) ++catchall;
    // Appended, so the module node stays in front, where the search above and settle_param_routes
    // look for it.
    target->nodes.insert(target->nodes.end(), std::make_move_iterator(g.out.nodes.begin()),
                         std::make_move_iterator(g.out.nodes.end()));
    vesk_engine::assembly::merge_nav(target->nav, std::move(g.out.nav));
    target->unresolved.insert(target->unresolved.end(), std::make_move_iterator(g.out.refs.begin()),
                              std::make_move_iterator(g.out.refs.end()));
  }
  // Printed even with pages=0 once a Next.js root exists; pages is the sum of pages_dir and
  // app_dir, while catchall counts pages already in that sum.
  vesk_core::diag::diag_line(fmt::format("[nav-pages] next roots={} pages={} (pages_dir={} app_dir={} catchall={}) repo={}",
                                         next_roots, pages, pages_dir, app_dir, catchall, label));
}

}  // namespace vesk_engine::assembly::grafts
