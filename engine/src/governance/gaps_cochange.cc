// The co-change audit: file pairs git history changes together although the
// static graph links them neither directly nor through file-less nodes.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>

#include "outside/signals.h"
#include "vesk/core/diag.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/engine/structure/link_index.h"
#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::gaps {

namespace {

using vesk_core::NodeId;

// The text after the last dot of the last path component; none without one.
std::optional<std::string_view> extension_of(std::string_view file) {
  // The search for a dot starts after the last slash, so `pkg.d/README` has no extension although
  // its directory holds a dot.
  const auto slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A leading dot counts like any other: `.profile` gives `profile`. A trailing dot gives an empty
  // but present extension.
  return name.substr(dot + 1);
}

// Whether two files are in different languages, given what their extensions
// map to: by language where both have one, else by extension.
bool languages_differ(std::string_view file_a, std::optional<std::string_view> lang_a, std::string_view file_b,
                      std::optional<std::string_view> lang_b) {
  // The extension test is reached when at least one language is unknown. There, `x.foo` and
  // `y.foo` agree, `x.foo` and `y.bar` differ, and `x.foo` and `LICENSE` differ.
  if (lang_a && lang_b) return *lang_a != *lang_b;
  const auto ea = extension_of(file_a), eb = extension_of(file_b);
  if (!ea && !eb) return false;
  return !(ea && eb && *ea == *eb);
}

// The winning edge of one file pair. The nodes are stored in path order, so node_lo belongs to the
// smaller file of the map key.
struct Best {
  std::uint32_t cochanges;
  std::uint32_t ratio_permille;
  NodeId node_lo;
  NodeId node_hi;
};

}  // namespace

// Looks up both languages for callers that hold only paths; the audit already has them for its row
// and calls languages_differ directly.
bool cross_language(std::string_view file_a, std::string_view file_b) {
  return languages_differ(file_a, coverage::ext_to_language(file_a), file_b, coverage::ext_to_language(file_b));
}

// Works in two passes: the edges are first folded into one entry per file pair, then each pair is
// looked up in the link index and counted as linked or turned into a gap.
std::vector<PairGap> cochange_audit(const MergedGraph& graph, std::string_view surface) {
  std::vector<PairGap> gaps;
  std::uint64_t pairs = 0, direct = 0, bridged = 0;
  const std::vector<const vesk_core::Edge*> edges = structure::cochange_edges(graph);
  if (!edges.empty()) {
    const structure::LinkIndex index = structure::LinkIndex::build(graph);
    // (repository, smaller file, larger file) -> the edge with the most co-changes, the first on a tie.
    std::map<std::tuple<RepoId, std::string_view, std::string_view>, Best> best;
    for (const vesk_core::Edge* e : edges) {
      const structure::NodeFiles* from = index.files.files_of(e->from);
      const structure::NodeFiles* to = index.files.files_of(e->to);
      // An edge counts only if both ends resolve to at least one file, which also makes the
      // front() calls below valid.
      if (!from || !to || from->files.empty() || to->files.empty()) continue;
      const std::string_view fa = from->files.front(), fb = to->files.front();
      if (fa == fb) continue;
      const auto counts = outside::pair_counts(e->cells);
      // An edge whose cells give no counts still makes a pair, with zero co-changes and a zero
      // ratio.
      const std::uint32_t cochanges = counts ? counts->cochanges : 0;
      const auto ratio = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(counts ? counts->ratio_permille : 0, std::numeric_limits<std::uint32_t>::max()));
      const bool swap = fb < fa;
      Best value{cochanges, ratio, swap ? e->to : e->from, swap ? e->from : e->to};
      // The repository in the key is that of the edge's source node. An entry that already exists
      // is left untouched here, and the next line decides whether to replace it.
      const auto [it, fresh] = best.try_emplace({from->repo, swap ? fb : fa, swap ? fa : fb}, value);
      // The whole value is replaced, so the ratio and the nodes come from the same edge as the
      // count. With counts 4, 9, 9 the second edge stays.
      if (!fresh && cochanges > it->second.cochanges) it->second = value;
    }
    pairs = best.size();
    for (const auto& [key, value] : best) {
      const auto& [repo, lo, hi] = key;
      switch (index.link(repo, lo, hi)) {
        case structure::LinkKind::Direct:
          ++direct;
          break;
        case structure::LinkKind::Bridged:
          ++bridged;
          break;
        case structure::LinkKind::None: {
          const auto lang_lo = coverage::ext_to_language(lo), lang_hi = coverage::ext_to_language(hi);
          gaps.push_back(PairGap{std::string(lo), std::string(hi), "heuristic", lang_lo, lang_hi, value.cochanges,
                                 value.ratio_permille, languages_differ(lo, lang_lo, hi, lang_hi), value.node_lo,
                                 value.node_hi});
          break;
        }
      }
    }
    // Sorting by count breaks up the map's repository order; only rows equal in count and both
    // paths still follow it.
    std::stable_sort(gaps.begin(), gaps.end(), [](const PairGap& a, const PairGap& b) {
      if (a.cochanges != b.cochanges) return a.cochanges > b.cochanges;
      return std::tie(a.file_a, a.file_b) < std::tie(b.file_a, b.file_b);
    });
  }
  vesk_core::diag::diag_line(fmt::format("[cochange] pairs={} linked={} gaps={} (direct={} bridged={}) surface={}",
                                         pairs, direct + bridged, gaps.size(), direct, bridged, surface));
  return gaps;
}

}  // namespace vesk_engine::gaps
