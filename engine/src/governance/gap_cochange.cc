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
#include "vesk/engine/change/link_index.h"
#include "vesk/engine/governance/gaps.h"

namespace vesk_engine::gaps {

namespace {

using vesk_core::NodeId;

// The text after the last dot of the last path component; none without one.
std::optional<std::string_view> extension_of(std::string_view file) {
  // Cutting at the slash first keeps a dot in a directory name out of the result: `v1.2/Makefile`
  // has no extension, while `src/a.tar.gz` gives `gz`.
  const auto slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // A name that ends in a dot gives an empty extension, which still counts as present, unlike a
  // name without a dot.
  return name.substr(dot + 1);
}

// What one file pair keeps from its strongest edge; node_lo is the end whose file sorts first,
// whichever way the edge pointed.
struct Best {
  std::uint32_t cochanges;
  std::uint32_t ratio_permille;
  NodeId node_lo;
  NodeId node_hi;
};

}  // namespace

// Known languages decide alone. If either is unknown, equal extensions mean no difference, two
// files without extensions do not differ, and a file with one differs from a file without.
bool cross_language(std::string_view file_a, std::string_view file_b) {
  const auto la = coverage::ext_to_language(file_a), lb = coverage::ext_to_language(file_b);
  if (la && lb) return *la != *lb;
  const auto ea = extension_of(file_a), eb = extension_of(file_b);
  if (!ea && !eb) return false;
  return !(ea && eb && *ea == *eb);
}

std::vector<PairGap> cochange_audit(const MergedGraph& graph, std::string_view surface) {
  std::vector<PairGap> gaps;
  // These stay zero when the graph has no co-change edges, so the summary line is still written
  // and the link index is not built.
  std::uint64_t pairs = 0, direct = 0, bridged = 0;
  const std::vector<const vesk_core::Edge*> edges = links::cochange_edges(graph);
  if (!edges.empty()) {
    const links::LinkIndex index = links::LinkIndex::build(graph);
    // (repository, smaller file, larger file) -> the edge with the most co-changes, the first on a tie.
    std::map<std::tuple<RepoId, std::string_view, std::string_view>, Best> best;
    for (const vesk_core::Edge* e : edges) {
      const links::NodeFiles* from = index.files.files_of(e->from);
      const links::NodeFiles* to = index.files.files_of(e->to);
      if (!from || !to || from->files.empty() || to->files.empty()) continue;
      // A node that lies in several files stands for its first one only.
      const std::string_view fa = from->files.front(), fb = to->files.front();
      if (fa == fb) continue;
      const auto counts = external::pair_counts(e->cells);
      const std::uint32_t cochanges = counts ? counts->cochanges : 0;
      // The ratio is capped before the cast, so a larger value becomes the 32-bit maximum instead
      // of wrapping round.
      const auto ratio = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(counts ? counts->ratio_permille : 0, std::numeric_limits<std::uint32_t>::max()));
      // An edge from `b.py` to `a.py` swaps: the key becomes (repo, `a.py`, `b.py`) and node_lo is
      // e->to, so both directions meet in one entry.
      const bool swap = fb < fa;
      Best value{cochanges, ratio, swap ? e->to : e->from, swap ? e->from : e->to};
      const auto [it, fresh] = best.try_emplace({from->repo, swap ? fb : fa, swap ? fa : fb}, value);
      if (!fresh && cochanges > it->second.cochanges) it->second = value;
    }
    pairs = best.size();
    for (const auto& [key, value] : best) {
      const auto& [repo, lo, hi] = key;
      switch (index.link(repo, lo, hi)) {
        case links::LinkKind::Direct:
          ++direct;
          break;
        case links::LinkKind::Bridged:
          ++bridged;
          break;
        case links::LinkKind::None:
          // The map keys only view the paths, so the row takes its own copies.
          gaps.push_back(PairGap{std::string(lo), std::string(hi), "heuristic", coverage::ext_to_language(lo),
                                 coverage::ext_to_language(hi), value.cochanges, value.ratio_permille,
                                 cross_language(lo, hi), value.node_lo, value.node_hi});
          break;
      }
    }
    // Most co-changes first, then by path. Equal rows from different repositories keep the map's
    // order, which is by repository.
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
