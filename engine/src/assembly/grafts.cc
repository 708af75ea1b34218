// The post-cache graft driver, the anchoring census and the import filter.
#include "vesk/engine/assembly/grafts.h"

#include "assembly/client_hosts.h"

#include <fmt/format.h>

#include "assembly/const_fold.h"
#include "assembly/next_pages_graft.h"
#include "assembly/param_routes.h"
#include "assembly/receiver_packages.h"
#include "assembly/text_facts.h"
#include "assembly/rpc_needles.h"
#include "outside/wrapper_inference.h"
#include "outside/wrappers.h"
#include "passes/endpoint_fold.h"
#include "passes/path_consts.h"
#include "passes/controller_routes.h"
#include "passes/go_programs.h"
#include "passes/owner_qualify.h"
#include "passes/type_copies.h"
#include "vesk/code_domain/library_names.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::assembly::grafts {

namespace {

using vesk_code_domain::FileParse;

// Whether any node of the parse has a kind the anchor census counts; a parse
// with none adds nothing to it.
bool has_fact_kind(const FileParse& p) {
  for (const auto& [id, kind] : p.nav.kinds)
    if (vesk_code_extractors::anchor::is_fact_kind(kind)) return true;
  return false;
}

bool has_imports_cell(const FileParse& p) {
  for (const vesk_core::Node& n : p.nodes)
    if (n.cell(vesk_core::cell_type::IMPORTS)) return true;
  return false;
}

// Makes the texts of the files `wanted` picks present (a step reads them all).
template <class Wanted>
void need_texts(walk::DeferredTexts* texts, std::span<const std::pair<std::string, std::string>> sources,
                Wanted&& wanted) {
  if (!texts) return;
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (texts->deferred(i) && wanted(i, sources[i].first)) texts->need(i);
}

}  // namespace

std::vector<FileParse*> all_parses(ByLanguage& by_language) {
  std::vector<FileParse*> out;
  std::size_t n = 0;
  for (const auto& [lang, parses] : by_language) n += parses.size();
  out.reserve(n);
  for (auto& [lang, parses] : by_language)
    for (FileParse& p : parses) out.push_back(&p);
  return out;
}

// One language's parses; none when the repository has no file of it.
std::vector<FileParse*> parses_of(ByLanguage& by_language, std::string_view lang) {
  std::vector<FileParse*> out;
  if (const auto it = by_language.find(lang); it != by_language.end())
    for (FileParse& p : it->second) out.push_back(&p);
  return out;
}

void census(std::span<FileParse* const> parses, std::string_view label) {
  namespace anchor = vesk_code_extractors::anchor;
  anchor::AnchorCounts anchors;
  anchor::AccessCounts access;
  for (const FileParse* p : parses) {
    if (has_fact_kind(*p)) anchors += anchor::census(*p);
    access += anchor::access_census(*p);
  }
  anchor::report(anchors, label);
  anchor::report_access(access, label);
  anchor::report_config_read(access, label);
  anchor::report_flag_read(access, label);
}

std::optional<std::string> ImportFilter::line(std::string_view label) const {
  if (languages == 0) return std::nullopt;
  return fmt::format("[imports] local-filter: kept {}, dropped {} intra-repo name(s) across {} language group(s) "
                     "repo={}",
                     kept, dropped, languages, label);
}

ImportFilter filter_local_imports(ByLanguage& by_language, std::span<const vesk_graph::rust_paths::RustCrate> crates,
                                  const vesk_graph::sources::TsAliasSet& ts_aliases) {
  // Which parses are filtered, found once: the scan reads every node's cells.
  std::vector<std::vector<bool>> filtered;
  filtered.reserve(by_language.size());
  vesk_code_domain::LocalModuleIndex index;
  index.count_defs = false;
  for (auto& [lang, parses] : by_language) {
    auto& marks = filtered.emplace_back(parses.size());
    const bool judges = vesk_code_domain::judges_symbol_imports(lang);  // asked once per language, not per file
    for (std::size_t i = 0; i < parses.size(); ++i) {
      marks[i] = has_imports_cell(parses[i]);
      if (marks[i] && judges) index.count_defs = true;
    }
  }
  // The specs the files import, named and told to the index first: it then
  // records only the module paths they are looked up by.
  std::vector<vesk_code_domain::SpecMemo> memos(by_language.size());
  std::size_t group = 0;
  for (auto& [lang, parses] : by_language) {
    for (std::size_t i = 0; i < parses.size(); ++i)
      if (filtered[group][i]) vesk_code_domain::expect_import_specs(parses[i].imports, lang, memos[group], index);
    ++group;
  }
  index.only_expected = true;
  group = 0;
  for (auto& [lang, parses] : by_language) {
    for (std::size_t i = 0; i < parses.size(); ++i)
      if (filtered[group][i]) index.add_parse(parses[i]);
    ++group;
  }
  for (const auto& c : crates) index.add_local_crate(c.crate_ident);
  for (const auto& record : ts_aliases.records)
    for (const auto& [pattern, target] : record.aliases) index.add_alias_prefix(pattern);

  ImportFilter f;
  group = 0;
  for (auto& [lang, parses] : by_language) {
    bool counted = false;
    vesk_code_domain::SpecMemo& memo = memos[group];
    const std::vector<bool>& marks = filtered[group++];
    vesk_code_domain::judge_expected_specs(lang, index, memo);
    for (std::size_t i = 0; i < parses.size(); ++i) {
      if (!marks[i]) continue;
      FileParse& p = parses[i];
      const auto n = vesk_code_domain::attach_imports_cell_filtered(p, lang, index, &memo);
      f.kept += n.kept;
      f.dropped += n.dropped;
      counted = true;
    }
    f.languages += counted;
  }
  return f;
}

GraftCounts apply_post_cache(ByLanguage& by_language, std::span<const std::pair<std::string, std::string>> sources,
                             vesk_core::RepoId repo, const rpc_needles::RpcContext& rpc,
                             const vesk_code_extractors::constants::ConstTable& consts,
                             std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                             std::span<const vesk_graph::rust_paths::RustCrate> crates,
                             const vesk_graph::sources::TsAliasSet& ts_aliases,
                             const vesk_code_domain::vesk_config::LoadedConfig* config,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts, std::span<const std::optional<std::uint64_t>> marks,
                             const route::ModuleQnames* routed_plan,
                             FoldJudgments* queue_fold, FoldJudgments* event_fold, QuietFolds* queue_quiet,
                             QuietFolds* event_quiet) {
  // 1. The module plan every per-file step finds its parse by: the one the
  // routing made from the same sources, else made here.
  std::optional<route::ModuleQnames> own_plan;
  const route::ModuleQnames& plan = routed_plan ? *routed_plan : own_plan.emplace(route::ModuleQnames::plan(sources));

  // 2-3. Inferred and declared wrappers; their HTTP sites before folding. The
  // inference first reads the Go texts that may name a collection (the rest
  // only once a wrapper is found), the scan every text once any wrapper is known.
  need_texts(texts, sources, [&](std::size_t i, std::string_view path) {
    const bool unmarked = i < marks.size() && marks[i] && (*marks[i] & text_facts::MARK_COLLECTION) == 0;
    return !unmarked && vesk_engine::walk::detect_language(path) == "go";
  });
  const auto inferred =
      outside::infer_wrappers::infer_entity_wrappers(by_language, sources, plan, repo, errors, texts);
  if ((config && !config->config.wrapper.empty()) || !inferred.wrappers.empty())
    need_texts(texts, sources, [](std::size_t, std::string_view) { return true; });
  auto wrapper_pass = outside::wrappers::scan(config, inferred, sources, errors);
  if (wrapper_pass) outside::wrappers::mint(*wrapper_pass, by_language, sources, repo, plan, errors, false);

  // 4. Calls marked as made on an outside package kept or dropped, then
  // client endpoint folding.
  {
    const std::vector<FileParse*> parses = all_parses(by_language);
    receiver_packages::settle(parses, ts_aliases).report(label);
    // Constants another file declares, by the key the parsers named them.
    const passes::DeclaredConsts declared = passes::DeclaredConsts::collect(parses);
    passes::fold_route_paths(parses, declared, consts, repo).report(label);
    passes::fold_repo(parses, consts, repo, roots, &ts_aliases, &declared).report(label);
  }

  // 5. Routes on parameters of exported functions kept where a caller hands
  // them a router, then Next.js pages.
  settle_param_routes(by_language, sources, repo, plan, label);
  graft_next_pages(by_language, sources, repo, plan, errors, label, texts);

  // 6. Queue topics, then event names, through constants.
  apply_queue_const_names(by_language, sources, repo, plan, consts, errors, label, texts, queue_fold, queue_quiet);
  apply_event_const_names(by_language, sources, repo, plan, consts, errors, label, texts, event_fold, event_quiet);

  // 7. Wrapper topics and entities, then the wrapper lines.
  if (wrapper_pass) {
    outside::wrappers::mint(*wrapper_pass, by_language, sources, repo, plan, errors, true);
    outside::wrappers::report(*wrapper_pass, label);
  }

  // 8. RPC needles: with any proto service known, every text is looked at.
  if (!rpc.services.empty()) need_texts(texts, sources, [](std::size_t, std::string_view) { return true; });
  const GraftCounts counts = rpc_needles::apply_rpc_needles(by_language, sources, repo, rpc, plan, errors, label, {}, roots);

  // 9-11. Census, owner qualification, client hosts.
  const std::vector<FileParse*> parses = all_parses(by_language);
  census(parses, label);
  const passes::OwnerIndex owners = passes::OwnerIndex::from_roots(roots);
  const std::vector<FileParse*> csharp = parses_of(by_language, "csharp");
  if (const std::uint64_t moved = passes::apply_controller_patterns(csharp, owners, repo))
    vesk_core::diag::diag_line(fmt::format("[csharp-conventional] routes by mapped patterns={} repo={}", moved, label));
  passes::qualify_repo(parses, owners, repo).report(label);
  if (const std::uint64_t copies = passes::qualify_declaration_copies(parses, owners, repo))
    vesk_core::diag::diag_line(fmt::format("[proto-copies] qualified services={} repo={}", copies, label));
  if (const std::uint64_t copies = passes::qualify_type_copies(csharp, owners, repo))
    vesk_core::diag::diag_line(fmt::format("[csharp-copies] qualified types={} repo={}", copies, label));
  if (const std::uint64_t copies = passes::qualify_program_routes(parses_of(by_language, "go"), repo))
    vesk_core::diag::diag_line(fmt::format("[go-programs] qualified routes={} repo={}", copies, label));
  client_hosts_cell(parses, owners, label);

  // 12. The repository's own imports leave the IMPORTS cells.
  if (auto line = filter_local_imports(by_language, crates, ts_aliases).line(label))
    vesk_core::diag::diag_line(*line);
  return counts;
}

}  // namespace vesk_engine::assembly::grafts
