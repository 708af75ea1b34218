// Co-change rules from CO_CHANGES edges and history snapshots, and the answer
// that links, orders and cuts them.
#include "vesk/engine/change/cochange.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "outside/history.h"
#include "outside/signals.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/fs.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::cochange {

namespace {

namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;

// Attached as the note of a row whose file has link kind None to every query file.
constexpr std::string_view UNLINKED_NOTE = "no static link joins them (a blind spot, or coupling outside code)";

using ModuleKey = std::pair<RepoId, std::string>;

// Every MODULE node with a file, by (repository, file); the smaller id wins.
// With `only`, just the modules of those files.
std::map<ModuleKey, NodeId> module_table(const MergedGraph& graph, const std::set<std::string, std::less<>>* only) {
  std::map<ModuleKey, NodeId> table;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      // Only nodes that the navigation index calls MODULE and that carry a position get in, since
      // the file half of the key comes from that position.
      const auto kind = repo.nav.kinds.find(node.id);
      if (kind == repo.nav.kinds.end() || kind->second != nk::MODULE) continue;
      const auto pos = outside::position(node.cells);
      if (!pos) continue;
      if (only != nullptr && !only->contains(pos->file)) continue;
      auto [it, fresh] = table.emplace(ModuleKey{repo.repo, pos->file}, node.id);
      // emplace leaves an existing entry alone, so a second module of the same file takes over
      // only with a smaller id. The result thus does not depend on the order of the nodes.
      if (!fresh && node.id.value < it->second.value) it->second = node.id;
    }
  }
  return table;
}

// Whether `rel` names an existing regular file beneath the open root. The
// lookup follows no link and refuses absolute paths and ".." components, so
// no query or history path probes a file outside the repository.
bool exists_under(int root_fd, std::string_view rel) {
  // multi_rules passes -1 when the root could not be opened, so every lookup under such a root
  // answers false.
  if (root_fd < 0 || rel.empty()) return false;
  return vesk_core::fs::open_regular_beneath(root_fd, rel).has_value();
}

// Lexicographic on the files, a prefix first; then by length.
bool antecedent_before(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// A strict order: higher confidence, then higher support, then the longer antecedent, then the
// antecedent that sorts first. Two rules equal in all four give false both ways, so keep_best
// holds on to the one it already has.
bool better(const Rule& n, const Rule& k) {
  if (n.confidence_permille != k.confidence_permille) return n.confidence_permille > k.confidence_permille;
  if (n.support != k.support) return n.support > k.support;
  if (n.antecedent.size() != k.antecedent.size()) return n.antecedent.size() > k.antecedent.size();
  return antecedent_before(n.antecedent, k.antecedent);
}

// The antecedent sets of the matching files: none for one, all of them for
// two or nine and more, all then each leave-one-out set for three to eight.
std::vector<std::vector<std::string>> antecedent_sets(const std::vector<std::string>& matching) {
  const std::size_t n = matching.size();
  std::vector<std::vector<std::string>> sets;
  if (n < 2) return sets;
  sets.push_back(matching);
  // For a, b, c the sets are abc, bc, ac, ab; eight files give nine sets. The cap keeps down the
  // number of passes over the commits, as each set is tested against every scanned commit.
  if (n >= 3 && n <= 8) {
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<std::string> s;
      for (std::size_t i = 0; i < n; ++i) {
        if (i != j) s.push_back(matching[i]);
      }
      sets.push_back(std::move(s));
    }
  }
  return sets;
}

// Returns only the word, without the number; zero takes the `many` form.
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

}  // namespace

void CochangeRow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("file", file).field("module_qname", module_qname).list("antecedent", antecedent);
  w.field("support", support).field("antecedent_commits", antecedent_commits);
  w.field("confidence_permille", confidence_permille).field("link", link).field("source", source);
  w.field("tier", tier).field_or_null("note", note).end_object();
}

void Cochange::write(vesk_core::json::Writer& w) const {
  w.begin_object().list("query_files", query_files).list("unmapped", unmapped).key("rows").begin_array();
  for (const CochangeRow& r : rows) r.write(w);
  w.end_array().field_or_null("absence", absence).end_object();
}

// Share of the antecedent's commits that also hold the file, in thousandths and rounded down: 2 of
// 3 gives 666. The product is taken in 64 bits because a support above 4294967 would overflow 32.
// The cap matters where the two counts come from separate cells and support could exceed the
// commits. Zero commits give 0 instead of a division by zero.
std::uint32_t confidence_permille(std::uint32_t support, std::uint32_t antecedent_commits) {
  if (antecedent_commits == 0) return 0;
  const std::uint64_t c = std::uint64_t{1000} * support / antecedent_commits;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(c, 1000));
}

// The result is sorted and free of duplicates, which the antecedent sets and the file counts rely
// on. Whitespace goes first, then every leading "./", so " ././a.py" and "a.py" become one entry,
// and a bare "./" is dropped as empty.
std::vector<std::string> normalise(std::span<const std::string> files) {
  std::set<std::string> out;
  for (const std::string& f : files) {
    std::string_view t = vesk_code_domain::unicode_ws::trim(f);
    while (t.size() >= 2 && t.substr(0, 2) == "./") t.remove_prefix(2);
    if (!t.empty()) out.emplace(t);
  }
  return {out.begin(), out.end()};
}

// Holds one rule per (repository, file), whichever pass offers it, so pairwise and multi-file
// rules compete for the same place. The key copies its parts out of the rule, which leaves the
// rule whole for the move.
void keep_best(BestRules& best, Rule rule) {
  ModuleKey key{rule.repo, rule.file};
  const auto it = best.find(key);
  if (it == best.end()) {
    best.emplace(std::move(key), std::move(rule));
  } else if (better(rule, it->second)) {
    it->second = std::move(rule);
  }
}

Rules pairwise_rules(const MergedGraph& graph, std::span<const std::string> files, std::uint32_t min_confidence_permille,
                     std::uint32_t min_support) {
  Rules rules;
  // 1-3. The query modules as antecedents.
  const std::set<std::string, std::less<>> query(files.begin(), files.end());
  struct Antecedent {
    // Empty when the module has no churn cell; its edges then count as candidates but yield no
    // rule, for want of a denominator.
    std::optional<std::uint32_t> commits;
    std::string file;
    RepoId repo;
  };
  std::unordered_map<NodeId, Antecedent> antecedents;
  std::set<std::string> mapped;
  const std::map<ModuleKey, NodeId> query_modules = module_table(graph, &query);
  std::unordered_map<NodeId, RepoId> wanted;
  // If two repositories share a node id, emplace keeps the first one, and the churn loop below
  // accepts the count only from that repository.
  for (const auto& [key, id] : query_modules) wanted.emplace(id, key.first);
  std::unordered_map<NodeId, std::uint32_t> commits_of;
  for (const auto& repo : graph.repos) {
    for (const auto& node : repo.nodes) {
      const auto w = wanted.find(node.id);
      if (w == wanted.end() || w->second != repo.repo || commits_of.contains(node.id)) continue;
      if (const auto churn = outside::module_churn(node.cells)) commits_of.emplace(node.id, churn->commits);
    }
  }
  for (const auto& [key, id] : query_modules) {
    std::optional<std::uint32_t> commits;
    if (const auto c = commits_of.find(id); c != commits_of.end()) commits = c->second;
    antecedents.emplace(id, Antecedent{commits, key.second, key.first});
    mapped.insert(key.second);
  }
  // Counts distinct paths, not modules: a path with a module in two repositories adds one.
  rules.mapped = mapped.size();
  for (const std::string& f : files) {
    if (!mapped.contains(f)) rules.unmapped.push_back(f);
  }

  // 4. The CO_CHANGES edges.
  const std::vector<const vesk_core::Edge*> edges = structure::cochange_edges(graph);
  // Set before the early return, because answer uses it to tell a graph without history from a
  // query that matched nothing.
  rules.has_cochange_edges = !edges.empty();
  if (antecedents.empty()) return rules;

  // 5. Each edge in both orientations.
  for (const vesk_core::Edge* e : edges) {
    // An edge can be stored either way round, so both ends are tried as the antecedent. If both
    // ends are query modules, the check below drops both turns.
    for (const auto& [a, b] : {std::pair{e->from, e->to}, std::pair{e->to, e->from}}) {
      const auto ant = antecedents.find(a);
      if (ant == antecedents.end() || antecedents.contains(b)) continue;
      // Built only once an edge touches the query, then kept in `rules` so that answer can reuse
      // it.
      if (!rules.link_index) rules.link_index = structure::LinkIndex::build(graph);
      const structure::NodeFiles* nf = rules.link_index->files.files_of(b);
      if (nf == nullptr || nf->files.empty() || nf->repo != ant->second.repo) continue;
      const std::string& b_file = nf->files.front();
      // The node check above is not enough: when a file has two modules, only the smaller id is an
      // antecedent, and an edge to the other one would suggest the query file itself.
      if (query.contains(b_file)) continue;
      // Counted before the count and threshold checks, so the summary shows how many were
      // considered, not how many passed.
      ++rules.candidates;
      const auto counts = outside::pair_counts(e->cells);
      if (!counts) continue;
      const std::uint32_t support = counts->cochanges;
      if (!ant->second.commits || *ant->second.commits == 0) continue;
      const std::uint32_t commits = *ant->second.commits;
      // Confidence depends on the direction. With 6 shared commits, an antecedent with 8 commits
      // gives 750, while asking from the other end with 20 commits gives 300.
      const std::uint32_t conf = confidence_permille(support, commits);
      if (support < min_support || conf < min_confidence_permille) continue;
      keep_best(rules.best, Rule{b, b_file, {ant->second.file}, nf->repo, support, commits, conf});
    }
  }
  return rules;
}

// Adds to the `rules` that pairwise_rules filled, so it runs second. It expects `files` sorted and
// distinct, as normalise leaves them.
MultiStats multi_rules(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                       std::span<const std::string> files, std::uint32_t min_confidence_permille,
                       std::uint32_t min_support, Rules& rules) {
  MultiStats stats;
  // The full module table, as suggested files lie outside the query. It is built at the first rule
  // that passes and shared by the remaining repositories.
  std::optional<std::map<ModuleKey, NodeId>> modules;
  for (const auto& [repo, root] : roots) {
    // 1-3. The snapshot's commits as sets of current paths.
    const auto snapshot = vesk_code_domain::snapshots::read_history(root);
    if (!snapshot) continue;
    ++stats.snapshots;
    const std::vector<std::set<std::string>> sets =
        outside::commit_file_sets(std::span<const vesk_code_domain::snapshots::HistoryCommit>(snapshot->commits));
    // The views point into the strings of `sets`, which must stay unchanged while this lookup is
    // in use.
    std::unordered_set<std::string_view> history_files;
    for (const auto& s : sets) {
      for (const std::string& f : s) history_files.insert(f);
    }
    // 4. The query files the history or the tree holds.
    const auto root_dir = vesk_core::fs::open_directory_nofollow(root);
    // The descriptor belongs to `root_dir`, which has to live as long as the lookups below.
    // Without it a query file can still match through the history, but no rule survives the
    // existence check.
    const int root_fd = root_dir ? root_dir->get() : -1;
    std::vector<std::string> matching;
    for (const std::string& f : files) {
      // Oversized commits count here too, although they are not scanned later. A file in the tree
      // without history also matches: the full set then finds no commit, but the set that leaves
      // it out still can.
      if (history_files.contains(f) || exists_under(root_fd, f)) matching.push_back(f);
    }
    if (matching.empty()) continue;
    // 5. Commits small enough to mean a coupling.
    std::vector<const std::set<std::string>*> scanned;
    for (const auto& s : sets) {
      if (s.size() <= MAX_COMMIT_FILES) scanned.push_back(&s);
    }
    stats.commits_scanned += scanned.size();
    // 6-8. Each antecedent set against the scanned commits.
    const std::vector<std::vector<std::string>> ant_sets = antecedent_sets(matching);
    stats.antecedent_sets += ant_sets.size();
    // Excludes every matching file, not just the current antecedent, so that a leave-one-out set
    // does not suggest the file it left out.
    const std::set<std::string, std::less<>> excluded(matching.begin(), matching.end());
    for (const std::vector<std::string>& ant : ant_sets) {
      std::uint32_t ant_commits = 0;
      std::map<std::string, std::uint32_t> counts;
      for (const std::set<std::string>* commit : scanned) {
        const bool all = std::all_of(ant.begin(), ant.end(), [&](const std::string& f) { return commit->contains(f); });
        if (!all) continue;
        if (ant_commits < UINT32_MAX) ++ant_commits;
        for (const std::string& f : *commit) {
          if (excluded.contains(f)) continue;
          std::uint32_t& c = counts[f];
          if (c < UINT32_MAX) ++c;
        }
      }
      // A file is counted once for each antecedent set it turns up with, so this can exceed the
      // number of distinct files.
      rules.candidates += counts.size();
      // Support cannot exceed the commits holding the whole antecedent, so nothing could pass. For
      // {a, b} over commits abx, abxy and ax, the antecedent has 2 commits, x scores 2 (1000) and
      // y scores 1 (500); a minimum of 3 stops here.
      if (min_support > ant_commits) continue;
      for (const auto& [file, support] : counts) {
        const std::uint32_t conf = confidence_permille(support, ant_commits);
        // The existence check comes last because it goes to the file system. It drops files that
        // the history knows but the tree no longer holds.
        if (support < min_support || conf < min_confidence_permille || !exists_under(root_fd, file)) continue;
        if (!modules) modules = module_table(graph, nullptr);
        const auto m = modules->find(ModuleKey{repo, file});
        std::optional<NodeId> module;
        // A file without a MODULE node keeps an empty module: the rule still stands, and its row
        // gets an empty name.
        if (m != modules->end()) module = m->second;
        keep_best(rules.best, Rule{module, file, ant, repo, support, ant_commits, conf});
      }
    }
  }
  return stats;
}

Cochange answer(const MergedGraph& graph, std::vector<std::string> files, Rules rules, const CochangeArgs& args,
                const MultiStats& stats, std::optional<std::string_view> base) {
  // 1. The link index, when rules need one.
  if (!rules.best.empty() && !rules.link_index) rules.link_index = structure::LinkIndex::build(graph);

  // 2-3. Module names, then the rules in row order.
  std::unordered_map<NodeId, std::string> names;
  // The pointers lead into `rules.best`, which must not change until the rows are built.
  std::vector<std::pair<const Rule*, std::string>> pairs;
  for (const auto& [key, rule] : rules.best) {
    std::string name;
    if (rule.module) {
      const auto known = names.find(*rule.module);
      if (known != names.end()) {
        name = known->second;
      } else {
        for (const auto& repo : graph.repos) {
          const auto q = repo.nav.qnames.find(*rule.module);
          if (q == repo.nav.qnames.end()) continue;
          name = q->second;
          break;
        }
        // An empty name is stored as well, so an id without a qualified name is searched for once.
        names.emplace(*rule.module, name);
      }
    }
    pairs.emplace_back(&rule, std::move(name));
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first->confidence_permille != b.first->confidence_permille)
      return a.first->confidence_permille > b.first->confidence_permille;
    if (a.first->support != b.first->support) return a.first->support > b.first->support;
    if (a.first->file != b.first->file) return a.first->file < b.first->file;
    // The name decides between rows of the same path in different repositories; if that ties too,
    // the stable sort keeps the order of the map.
    return a.second < b.second;
  });

  // 4. Rows until `top`, each linked to the query.
  Cochange out;
  std::uint64_t unlinked = 0;
  for (const auto& [rule, name] : pairs) {
    // Tested against the rows kept, so rules that `unlinked_only` skips do not use up the limit.
    if (out.rows.size() >= args.top) break;
    structure::LinkKind link = structure::LinkKind::None;
    if (rules.link_index) {
      for (const std::string& q : files) {
        const structure::LinkKind k = rules.link_index->link(rule->repo, rule->file, q);
        if (k == structure::LinkKind::Direct) {
          link = k;
          break;
        }
        // A bridged link is remembered while the search goes on, since a later query file may
        // still be linked directly, which wins.
        if (k == structure::LinkKind::Bridged) link = k;
      }
    }
    if (args.unlinked_only && link != structure::LinkKind::None) continue;
    CochangeRow row;
    row.file = rule->file;
    row.module_qname = name;
    row.antecedent = rule->antecedent;
    row.support = rule->support;
    row.antecedent_commits = rule->antecedent_commits;
    row.confidence_permille = rule->confidence_permille;
    row.link = std::string(structure::link_text(link));
    // Pairwise rules have exactly one antecedent file and multi-file rules at least two, so the
    // size tells them apart.
    row.source = rule->antecedent.size() < 2 ? "pairwise" : "multi";
    if (link == structure::LinkKind::None) {
      row.note = std::string(UNLINKED_NOTE);
      ++unlinked;
    }
    out.rows.push_back(std::move(row));
  }

  // 5. The summary line.
  vesk_core::diag::diag_line(fmt::format("[cochange-suggest] query_files={} unmapped={} candidates={} rows={} unlinked={} source=multi "
             "antecedents={} commits_scanned={}",
             files.size(), rules.unmapped.size(), rules.candidates, out.rows.size(), unlinked, stats.antecedent_sets,
             stats.commits_scanned));

  // 6-7. The rows, or why there is none.
  out.unmapped = std::move(rules.unmapped);
  if (out.rows.empty()) {
    std::string reason(absence::NO_MATCH);
    std::string note;
    // Both sources must be missing. With edges or a snapshot at hand, an empty result is reported
    // as NO_MATCH.
    if (!rules.has_cochange_edges && stats.snapshots == 0) {
      reason = absence::NO_HISTORY;
      note =
          "no CO_CHANGES edge in this graph: it was built without a git-history snapshot (call "
          "vesk_py.history_sync(repo_path), then rebuild)";
    } else if (files.empty()) {
      note = base ? fmt::format("the working tree has no change against {}", *base) : "no query file was given";
    } else {
      note = fmt::format(
          "no co-change rule from the {} query {} ({} a MODULE; {} multi-file {} over {} {}) passes min_support={} "
          "min_confidence_permille={}",
          files.size(), plural(files.size(), "file", "files"), rules.mapped, stats.antecedent_sets,
          plural(stats.antecedent_sets, "antecedent", "antecedents"), stats.commits_scanned,
          plural(stats.commits_scanned, "commit", "commits"), args.min_support, args.min_confidence_permille);
      // These two options can empty the rows even when rules passed both thresholds, so the note
      // names them.
      if (args.unlinked_only) note += " unlinked_only";
      if (args.top == 0) note += " top=0";
    }
    std::string query;
    if (base) {
      query = fmt::format("rev {}", *base);
    } else {
      for (const std::string& f : files) {
        if (!query.empty()) query += ", ";
        query += f;
      }
    }
    out.absence = absence::build(graph, query, reason, std::move(note), {"CO_CHANGES"}, std::nullopt);
    absence::log(*out.absence, "cochange");
  }
  // Moved last, because the links, the summary line and the absence text above still read `files`.
  out.query_files = std::move(files);
  return out;
}

// Both passes use the same normalised query, and the multi-file pass has to finish before `rules`
// is moved into the answer.
Cochange cochange_multi(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                        std::span<const std::string> files, const CochangeArgs& args) {
  std::vector<std::string> query = normalise(files);
  Rules rules = pairwise_rules(graph, query, args.min_confidence_permille, args.min_support);
  const MultiStats stats = multi_rules(graph, roots, query, args.min_confidence_permille, args.min_support, rules);
  return answer(graph, std::move(query), std::move(rules), args, stats, std::nullopt);
}

}  // namespace vesk_engine::cochange
