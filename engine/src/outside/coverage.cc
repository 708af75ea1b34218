// Line coverage of lcov rows mapped onto the repository's nodes.
#include <algorithm>
#include <limits>
#include <set>

#include "common.h"
#include "outside/test_reports.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {

namespace {

using vesk_core::NodeId;

// The room left above a is compared before adding, so the sum stops at the maximum instead of
// wrapping: 4294967290 plus 10 gives 4294967295.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// The indexed file a row names, or none.
const std::string* match_row(const vesk_code_domain::snapshots::LcovFileRecord& row,
                             const std::set<std::string, std::less<>>& files) {
  // A relative path must equal an indexed file or be the tail of exactly one; the raw sf path
  // below is used only when there is no relative one.
  if (row.rel) {
    std::string_view r = *row.rel;
    while (r.starts_with("./")) r.remove_prefix(2);
    if (auto it = files.find(r); it != files.end()) return &*it;
    if (r.empty()) return nullptr;
    const std::string* only = nullptr;
    for (const std::string& f : files)
      if (common::tail_at_slash(f, r)) {
        // Two fits leave the row ambiguous: src/a.cc against x/src/a.cc and y/src/a.cc matches
        // neither.
        if (only) return nullptr;
        only = &f;
      }
    return only;
  }
  std::string s = row.sf;
  std::replace(s.begin(), s.end(), '\\', '/');
  const std::string* best = nullptr;
  bool tie = false;
  for (const std::string& f : files) {
    if (f.empty() || !common::tail_at_slash(s, f)) continue;
    // Here the file is the tail of the row's path, and the longest one wins: /w/lib/src/a.cc
    // prefers lib/src/a.cc to src/a.cc.
    if (!best || f.size() > best->size()) {
      best = &f;
      tie = false;
    } else if (f.size() == best->size()) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

}  // namespace

CoveragePlan plan_coverage(std::span<const vesk_code_domain::snapshots::LcovFileRecord> rows, const RepoIndex& index,
                           const std::optional<std::pair<std::string, bool>>& run) {
  namespace nk = vesk_core::node_kind;
  CoveragePlan plan;
  std::vector<std::pair<NodeId, const Facts*>> candidates;
  std::set<std::string, std::less<>> files;
  for (const auto& [id, f] : index.facts) {
    if (f.locations.empty()) continue;
    candidates.emplace_back(id, &f);
    for (const auto& loc : f.locations) files.insert(loc.first);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // The keys are views of strings owned by files, which must stay alive and unchanged while lines
  // is in use.
  std::map<std::string_view, std::map<std::uint32_t, std::uint32_t>> lines;
  plan.files = rows.size();
  for (const auto& row : rows) {
    const std::string* file = match_row(row, files);
    if (!file) {
      ++plan.unmatched;
      continue;
    }
    ++plan.matched;
    auto& m = lines[*file];
    // Rows for one file add up per line, 3 and 4 hits giving 7; a line with 0 hits still gets an
    // entry and so counts among the node's lines.
    for (const auto& [line, hits] : row.lines) m[line] = add_sat(m[line], hits);
  }
  if (lines.empty()) return plan;

  for (const auto& [id, f] : candidates) {
    // Keyed by file and line, so that overlapping locations of one node count a shared line once.
    std::map<std::pair<std::string_view, std::uint32_t>, std::uint32_t> node_lines;
    for (const auto& [file, range] : f->locations) {
      auto it = lines.find(file);
      if (it == lines.end()) continue;
      if (f->kind == nk::MODULE) {
        for (const auto& [line, hits] : it->second) node_lines.emplace(std::pair{it->first, line}, hits);
        continue;
      }
      if (!range || range->first > range->second) continue;
      const std::uint32_t lo = add_sat(range->first, 1), hi = add_sat(range->second, 1);
      for (auto l = it->second.lower_bound(lo); l != it->second.end() && l->first <= hi; ++l)
        node_lines.emplace(std::pair{it->first, l->first}, l->second);
    }
    // A node without a recorded line gets no payload, which keeps it apart from a measured node
    // with 0 hits.
    if (node_lines.empty()) continue;
    const auto hit = static_cast<std::uint64_t>(
        std::count_if(node_lines.begin(), node_lines.end(), [](const auto& e) { return e.second != 0; }));
    vesk_core::json::Writer w;
    w.begin_object().field("hits", hit).field("lines", std::uint64_t{node_lines.size()});
    if (run) {
      if (run->second) w.field("redacted", true);
      w.field("run", run->first);
    }
    w.field("source", "lcov").end_object();
    plan.payloads.emplace(id, w.take());
  }
  return plan;
}

}  // namespace vesk_engine::outside
