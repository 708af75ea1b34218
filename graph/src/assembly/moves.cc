/*
 * Pairs modules that vanished from a prior graph with modules that appeared in the current one,
 * and derives from the pairs which files and nodes moved. Each graph is first reduced to a sorted
 * module list plus a set of its qualified names; a module becomes a candidate when the other
 * graph's set lacks its name. Candidates are then claimed in three passes, declared renames first,
 * then equal fingerprints, then equal base names, and a claimed candidate is closed to later
 * passes. Every pass stays within one repo and skips ambiguous matches.
 */
#include "vesk/graph/assembly/moves.h"

#include <algorithm>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::identity {
namespace {

using vesk_graph::types::RepoGraph;
constexpr std::uint32_t kModule = vesk_core::node_kind::MODULE.value;

// The unmatched modules of one graph. The pointers lead into a module vector owned by the caller,
// which must outlive this and stay unchanged; taken runs parallel to cands, and 1 marks a module
// already paired.
struct Side {
  std::vector<const ModuleInfo*> cands;
  std::vector<char> taken;
};

// Cuts after the last slash of either style, so "src/a\b.cc" gives "b.cc"; a path without one is
// returned whole. The view points into the argument.
std::string_view file_base_name(std::string_view file) {
  const std::size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? file : file.substr(cut + 1);
}

std::map<std::pair<std::uint64_t, std::string>, std::vector<std::size_t>> group(const Side& s, MoveTier tier) {
  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < s.cands.size(); ++i) {
    if (s.taken[i]) continue;
    const ModuleInfo& m = *s.cands[i];
    if (tier == MoveTier::Identical) {
      // Zero stands for a module without a fingerprint; grouping on it would pair modules that
      // merely both lack code.
      if (m.fingerprint == 0) continue;
      out[{m.repo.value, std::to_string(m.fingerprint)}].push_back(i);
    } else {
      out[{m.repo.value, std::string(file_base_name(m.file))}].push_back(i);
    }
  }
  return out;
}

// Yields an index only when exactly one unclaimed candidate satisfies pred; none and several both
// give nullopt, so an ambiguous match is never guessed.
template <typename Pred>
std::optional<std::size_t> unique(const Side& s, Pred pred) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < s.cands.size(); ++i) {
    if (s.taken[i] || !pred(*s.cands[i])) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

}  // namespace

std::size_t QnameKeyHash::operator()(const QnameKey& k) const noexcept {
  std::size_t h = std::hash<std::string>()(k.qname);
  h ^= std::hash<std::uint64_t>()(k.repo) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint32_t>()(k.kind) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

// The name set takes every node that has both a qualified name and a kind, even one whose module
// is later left out, while the module list takes only modules with a known file.
std::pair<std::vector<ModuleInfo>, QnameSet> collect_modules(const std::vector<RepoGraph>& repos) {
  QnameSet qset;
  std::map<std::pair<std::uint64_t, std::uint64_t>, ModuleInfo> modules;
  struct Pending {
    std::uint64_t repo, module;
    std::uint32_t kind;
    std::string path;
    NodeId id;
    std::string qname;
  };
  // Members wait here because a node may precede its module in the list; they are attached once
  // all modules are known, and dropped if theirs was not kept.
  std::vector<Pending> pending;
  for (const RepoGraph& r : repos) {
    const auto records = node_map(r.nodes);
    std::unordered_set<NodeId> seen;
    for (const Node& n : r.nodes) {
      // A repeated id counts once; otherwise one member would be listed twice under its key and
      // look ambiguous when members are paired.
      if (!seen.insert(n.id).second) continue;
      auto q = r.nav.qnames.find(n.id);
      auto k = r.nav.kinds.find(n.id);
      if (q == r.nav.qnames.end() || k == r.nav.kinds.end()) continue;
      qset.insert(QnameKey{r.repo.value, k->second.value, q->second});
      auto walked = module_and_path(r.nav, n.id);
      if (!walked) continue;
      if (walked->first == n.id) {
        const Node* rec = records.at(n.id);
        auto file = position_file(rec->cells);
        if (!file) continue;
        // Stays 0 without a CODE cell; only the first such cell is fingerprinted.
        std::uint64_t fp = 0;
        for (const Cell& c : rec->cells)
          if (c.kind == vesk_core::cell_type::CODE) {
            fp = code_fingerprint(c);
            break;
          }
        modules.try_emplace({r.repo.value, n.id.value}, ModuleInfo{q->second, std::move(*file), r.repo, n.id, fp, {}});
      } else {
        pending.push_back({r.repo.value, walked->first.value, k->second.value, std::move(walked->second), n.id, q->second});
      }
    }
  }
  for (Pending& p : pending) {
    auto it = modules.find({p.repo, p.module});
    if (it == modules.end()) continue;
    it->second.members[{p.kind, std::move(p.path)}].emplace_back(p.id, std::move(p.qname));
  }
  std::vector<ModuleInfo> out;
  out.reserve(modules.size());
  for (auto& [key, m] : modules) {
    for (auto& [mk, list] : m.members)
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second, a.first) < std::tie(b.second, b.first);
      });
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(), [](const ModuleInfo& a, const ModuleInfo& b) {
    return std::tie(a.repo, a.file, a.qname) < std::tie(b.repo, b.file, b.qname);
  });
  return {std::move(out), std::move(qset)};
}

MoveMap detect_moves_with(const MergedGraph& prior, const MergedGraph& current,
                          const std::vector<std::pair<std::string, std::string>>& declared) {
  const auto [pmods, pset] = collect_modules(prior.repos);
  const auto [cmods, cset] = collect_modules(current.repos);
  Side ps, cs;
  for (const ModuleInfo& m : pmods)
    if (!cset.contains(QnameKey{m.repo.value, kModule, m.qname})) ps.cands.push_back(&m);
  for (const ModuleInfo& m : cmods)
    if (!pset.contains(QnameKey{m.repo.value, kModule, m.qname})) cs.cands.push_back(&m);
  ps.taken.assign(ps.cands.size(), 0);
  cs.taken.assign(cs.cands.size(), 0);

  struct Pair {
    std::size_t p, c;
    MoveTier tier;
  };
  std::vector<Pair> pairs;
  MoveMap out;

  std::vector<std::pair<std::string, std::string>> renames;
  renames.reserve(declared.size());
  for (const auto& [a, b] : declared) renames.emplace_back(norm_path(a), norm_path(b));
  std::sort(renames.begin(), renames.end());
  renames.erase(std::unique(renames.begin(), renames.end()), renames.end());
  // One declared rename can apply in several repos, so each repo holding an unclaimed module at
  // the old path is tried on its own. It pairs only if both sides have a single match there.
  for (const auto& [from, to] : renames) {
    std::vector<std::uint64_t> repos;
    for (const ModuleInfo* m : ps.cands)
      if (m->file == from) repos.push_back(m->repo.value);
    std::sort(repos.begin(), repos.end());
    repos.erase(std::unique(repos.begin(), repos.end()), repos.end());
    for (std::uint64_t repo : repos) {
      auto p = unique(ps, [&](const ModuleInfo& m) { return m.repo.value == repo && m.file == from; });
      auto c = unique(cs, [&](const ModuleInfo& m) { return m.repo.value == repo && m.file == to; });
      if (!p || !c) continue;
      ps.taken[*p] = cs.taken[*c] = 1;
      pairs.push_back({*p, *c, MoveTier::Declared});
    }
  }

  for (MoveTier tier : {MoveTier::Identical, MoveTier::SameName}) {
    // Groups are built afresh for each tier, so they leave out what earlier tiers claimed. Within
    // a tier a candidate sits in at most one group, so claims made in the loop cannot make the
    // groups stale.
    const auto pg = group(ps, tier);
    const auto cg = group(cs, tier);
    for (const auto& [key, plist] : pg) {
      auto cit = cg.find(key);
      if (cit == cg.end() || plist.size() != 1 || cit->second.size() != 1) continue;
      const std::size_t p = plist[0], c = cit->second[0];
      if (tier == MoveTier::SameName) {
        const ModuleInfo& P = *ps.cands[p];
        const ModuleInfo& C = *cs.cands[c];
        std::size_t kept = 0;
        for (const auto& [mk, list] : P.members) kept += C.members.contains(mk) ? 1 : 0;
        // A shared base name is weak evidence, so at least half of the prior module's member keys
        // (kind and path) must recur. With 5 keys, 2 kept fails (4 < 5) and 3 passes (6 >= 5). A
        // module without members cannot qualify.
        if (P.members.empty() || kept == 0 || 2 * kept < P.members.size()) {
          ++out.rejected;
          continue;
        }
      }
      ps.taken[p] = cs.taken[c] = 1;
      pairs.push_back({p, c, tier});
    }
  }

  for (const Pair& pr : pairs) {
    const ModuleInfo& P = *ps.cands[pr.p];
    const ModuleInfo& C = *cs.cands[pr.c];
    out.files.push_back({P.file, C.file, pr.tier});
    out.nodes.push_back({P.qname, C.qname, P.id, C.id, vesk_core::node_kind::MODULE});
    // Members are matched by kind and path within the module, and only where each side has exactly
    // one node for that key.
    for (const auto& [mk, plist] : P.members) {
      auto cit = C.members.find(mk);
      if (cit == C.members.end() || plist.size() != 1 || cit->second.size() != 1) continue;
      const auto& [pid, pq] = plist[0];
      const auto& [cid, cq] = cit->second[0];
      // A name that still exists in the current graph has not gone away, and one the prior graph
      // already had is not new; either way it is no move.
      if (cset.contains(QnameKey{P.repo.value, mk.first, pq})) continue;
      if (pset.contains(QnameKey{C.repo.value, mk.first, cq})) continue;
      out.nodes.push_back({pq, cq, pid, cid, NodeKindId{mk.first}});
    }
  }

  std::stable_sort(out.files.begin(), out.files.end());
  // Two modules of one file can yield the same file move; the sort brings the equal entries
  // together for removal.
  out.files.erase(std::unique(out.files.begin(), out.files.end()), out.files.end());
  std::stable_sort(out.nodes.begin(), out.nodes.end(), [](const NodeMove& a, const NodeMove& b) {
    return std::tie(a.from_qname, a.kind, a.to_qname, a.from) < std::tie(b.from_qname, b.kind, b.to_qname, b.from);
  });

  // Indexed by the tier's enum value, so a further tier needs a longer array and its own field in
  // the line below.
  std::size_t tiers[3] = {0, 0, 0};
  for (const FileMove& f : out.files) ++tiers[static_cast<int>(f.tier)];
  std::size_t prior_n = 0, current_n = 0;
  for (const RepoGraph& r : prior.repos) prior_n += r.nodes.size();
  for (const RepoGraph& r : current.repos) current_n += r.nodes.size();
  vesk_core::diag::diag_line(fmt::format(
      "[moves] files={} (declared={} identical={} same-name={} rejected={}) nodes={} prior={} current={}",
      out.files.size(), tiers[0], tiers[1], tiers[2], out.rejected, out.nodes.size(), prior_n, current_n));
  return out;
}

}  // namespace vesk_graph::identity
