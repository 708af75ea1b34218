// The co-change answer for a working tree's change against a git revision,
// over a build of the working tree made for the question.
#include <filesystem>

#include <fmt/format.h>

#include "vesk/core/fs.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/change/cochange.h"
#include "vesk/engine/history/changes.h"
#include "vesk/engine/history/git.h"

namespace vesk_engine::cochange {

namespace fs = std::filesystem;

// The first step that fails ends the call with its error text, and the costly build waits until
// the revision and the changed files are known.
std::expected<Cochange, std::string> cochange_vs_rev(std::string_view repo, std::string_view base,
                                                     const CochangeArgs& args) {
  if (!vesk_core::fs::is_directory(fs::path(repo))) return std::unexpected(fmt::format("not a directory: {}", repo));
  const auto rev = history::resolve_rev(repo, base);
  if (!rev) return std::unexpected(rev.error());
  const auto changed = history::changed_files(repo, *rev);
  if (!changed) return std::unexpected(changed.error());
  assembly::GenerateOpts opts;
  // `built` owns the graph and the repository roots that the later steps take by reference, so it
  // has to outlive them.
  auto built = assembly::generate_one_inner(fs::path(repo), repo, nullptr, opts);
  if (!built) return std::unexpected(std::move(built.error()));
  std::vector<std::string> query = normalise(*changed);
  Rules rules = pairwise_rules(built->graph, query, args.min_confidence_permille, args.min_support);
  const MultiStats stats =
      multi_rules(built->graph, built->repo_roots, query, args.min_confidence_permille, args.min_support, rules);
  // Passes `base` as the caller wrote it, not the resolved revision, so the absence text repeats
  // the caller's wording.
  Cochange out = answer(built->graph, std::move(query), std::move(rules), args, stats, base);
  // Set only on an empty answer, where files that failed to parse may explain missing modules.
  if (out.absence) out.absence->unparsed_files = built->parse_errors.size();
  return out;
}

}  // namespace vesk_engine::cochange
