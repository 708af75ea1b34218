/*
 * Turns a repository's history snapshot into facts on the graph. ingest() does the shared work: it
 * follows renames to current paths, adds up churn for files that belong to a MODULE node, and
 * selects the pairs of files that change together. history_cells() writes churn and blame as ATTN
 * cells, and history_edges() writes the pairs as cross edges; each runs ingest() for itself, so
 * neither depends on the other having run. Paths are the link between snapshot and graph, and they
 * match only when equal as text.
 */
#include "outside/history.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "json_read.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"

namespace vesk_engine::outside {

namespace {

namespace snap = vesk_code_domain::snapshots;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;

// Named as the evidence file on each co-change edge.
constexpr std::string_view kMetaPath = ".vesk/history-snapshot/meta.json";

// The head cut to 12 bytes when that cut falls on a character boundary.
std::string short_head(const std::string& head) {
  // Byte 12 is the first one cut off. If it continues a UTF-8 character, the head is returned
  // whole.
  if (head.size() > 12 && (static_cast<unsigned char>(head[12]) & 0xC0) != 0x80) return head.substr(0, 12);
  return head;
}

// Turns a 0-based line into a 1-based one. The largest value stays as it is, since adding to it
// would overflow a signed integer.
std::int64_t plus_one(std::int64_t v) { return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1; }

std::string module_payload(const Churn& c, std::uint64_t window, const std::string& head) {
  vesk_core::json::Writer w;
  w.begin_object()
      .field("source", "git")
      .field("commits", std::uint64_t{c.commits})
      .field("lines_added", c.lines_added)
      .field("lines_deleted", c.lines_deleted)
      .field("first", c.first)
      .field("last", c.last)
      .field("window_commits", window)
      .field("head", head)
      .end_object();
  return w.take();
}

// The time is that of the newest run overlapping the symbol, and span_changes counts the distinct
// times among those runs.
std::string blame_payload(std::int64_t last, std::uint64_t span_changes, const std::string& head) {
  vesk_core::json::Writer w;
  w.begin_object()
      .field("source", "git-blame")
      .field("last", last)
      .field("span_changes", span_changes)
      .field("head", head)
      .end_object();
  return w.take();
}

// Blame payloads of the repository's symbols, by node.
std::map<NodeId, std::string> blame_payloads(const MergedGraph& graph, vesk_core::RepoId repo,
                                             const snap::HistorySnapshot& s, const std::string& head) {
  // Borrows the paths and runs from the snapshot, which must outlive the map. If a path occurs
  // twice, the later one is used.
  std::map<std::string_view, const std::vector<snap::BlameRun>*> runs;
  for (const snap::BlameFile& b : s.blame) runs[b.p] = &b.runs;
  std::map<NodeId, std::string> out;
  for (const auto& r : graph.repos) {
    if (r.repo != repo) continue;
    for (const vesk_core::Node& n : r.nodes) {
      auto k = r.nav.kinds.find(n.id);
      if (k == r.nav.kinds.end() || (k->second != nk::CLASS && k->second != nk::FUNCTION && k->second != nk::METHOD))
        continue;
      auto pos = position(n.cells);
      if (!pos || !pos->start_line) continue;
      auto it = runs.find(pos->file);
      if (it == runs.end()) continue;
      const std::int64_t start = *pos->start_line;
      const std::int64_t s1 = plus_one(start);
      const std::int64_t e1 = plus_one(pos->end_line ? std::max(start, *pos->end_line) : start);
      std::set<std::int64_t> times;
      // A run holds its first line, last line and time, both lines inclusive. For a symbol on 10
      // to 12, a run from 12 to 20 overlaps and one from 13 does not. The set counts runs of equal
      // time once.
      for (const snap::BlameRun& run : *it->second)
        if (run[0] <= e1 && run[1] >= s1) times.insert(run[2]);
      if (times.empty()) continue;
      out[n.id] = blame_payload(*times.rbegin(), times.size(), head);
    }
  }
  return out;
}

}  // namespace

std::optional<NodePosition> position(std::span<const vesk_core::Cell> cells) {
  for (const vesk_core::Cell& c : cells) {
    if (c.kind != ct::POSITION) continue;
    auto v = json_read::payload_value(c.payload);
    // The first POSITION cell decides: if its payload cannot be read or has no file, later cells
    // are not tried.
    if (!v) return std::nullopt;
    const auto* file = json_read::member(*v, "file");
    if (!file || !json_read::as_text(*file) || file->text.empty()) return std::nullopt;
    NodePosition p{file->text, std::nullopt, std::nullopt};
    // A missing or unusable line does not reject the position, because module_files needs only the
    // file.
    if (const auto* s = json_read::member(*v, "start_line")) p.start_line = json_read::as_i64(*s);
    if (const auto* e = json_read::member(*v, "end_line")) p.end_line = json_read::as_i64(*e);
    return p;
  }
  return std::nullopt;
}

std::map<std::string, NodeId, std::less<>> module_files(const MergedGraph& graph, vesk_core::RepoId repo) {
  std::map<std::string, NodeId, std::less<>> out;
  for (const auto& r : graph.repos) {
    if (r.repo != repo) continue;
    for (const vesk_core::Node& n : vesk_graph::types::nodes_of_kind(r, nk::MODULE)) {
      auto pos = position(n.cells);
      if (!pos) continue;
      auto [it, fresh] = out.try_emplace(pos->file, n.id);
      // Taking the smallest id makes the choice independent of the order of the nodes.
      if (!fresh && n.id < it->second) it->second = n.id;
    }
  }
  return out;
}

// Commits must come newest first, since a rename has to be known before the older commits that use
// the old path. With B renamed to C, then in an older commit A to B, the first stores B -> C; the
// second finds C for B and stores A -> C.
std::vector<std::vector<std::string>> current_paths(std::span<const snap::HistoryCommit> commits) {
  std::map<std::string, std::string, std::less<>> renamed;  // older path -> current path
  std::vector<std::vector<std::string>> out;
  out.reserve(commits.size());
  for (const snap::HistoryCommit& c : commits) {
    std::vector<std::string>& paths = out.emplace_back();
    paths.reserve(c.files.size());
    for (const snap::HistoryFile& f : c.files) {
      auto it = renamed.find(f.p);
      std::string current = it == renamed.end() ? f.p : it->second;
      // Has to copy the path before the next line moves it away.
      if (f.from) renamed[*f.from] = current;
      paths.push_back(std::move(current));
    }
  }
  return out;
}

std::vector<std::set<std::string>> commit_file_sets(std::span<const snap::HistoryCommit> commits) {
  std::vector<std::set<std::string>> out;
  for (auto& paths : current_paths(commits))
    out.emplace_back(std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  return out;
}

std::optional<Ingest> ingest(const MergedGraph& graph, const RepoInputs& in) {
  auto s = snap::read_history(std::filesystem::path(in.root));
  if (!s) return std::nullopt;
  Ingest out;
  out.modules = module_files(graph, in.repo);
  out.short_head = short_head(s->meta.head);
  // Runs parallel to the commits and their files, so the same two indexes serve both.
  const auto paths = current_paths(s->commits);

  // The keys are views of the path keys in out.churn. They stay valid because map elements do not
  // move and none is erased.
  std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> pair_counts;
  for (std::size_t ci = 0; ci < s->commits.size(); ++ci) {
    const snap::HistoryCommit& c = s->commits[ci];
    // A set, so that a file listed twice in a commit, for example under its old and new path, adds
    // one to its commits while its lines are added both times.
    std::set<std::string_view> touched;
    for (std::size_t fi = 0; fi < c.files.size(); ++fi) {
      const std::string& path = paths[ci][fi];
      if (!out.modules.contains(path)) {
        out.unmapped.insert(path);
        continue;
      }
      // Both times start at this commit's time, giving min and max a real value to compare with.
      // The commit itself is counted in the loop over touched.
      auto [it, fresh] = out.churn.try_emplace(path, Churn{0, 0, c.t, c.t, 0});
      if (c.files[fi].a) it->second.lines_added += *c.files[fi].a;
      if (c.files[fi].d) it->second.lines_deleted += *c.files[fi].d;
      touched.insert(it->first);
    }
    for (std::string_view p : touched) {
      Churn& ch = out.churn.find(p)->second;
      if (ch.commits < std::numeric_limits<std::uint32_t>::max()) ++ch.commits;
      ch.first = std::min(ch.first, c.t);
      ch.last = std::max(ch.last, c.t);
    }
    // Pairs grow with the square of the files: 30 files already give 435. Larger commits still
    // count towards churn and so towards the ratio.
    if (touched.size() < 2 || touched.size() > kMaxPairFiles) continue;
    // The set is sorted, so the first path is always the smaller one and a pair has a single key.
    for (auto i = touched.begin(); i != touched.end(); ++i)
      for (auto j = std::next(i); j != touched.end(); ++j) {
        std::uint32_t& n = pair_counts[{*i, *j}];
        if (n < std::numeric_limits<std::uint32_t>::max()) ++n;
      }
  }

  for (const auto& [key, count] : pair_counts) {
    if (count < kMinCochanges) continue;
    auto commits_of = [&](std::string_view p) -> std::uint64_t {
      auto it = out.churn.find(p);
      return it == out.churn.end() ? 0 : it->second.commits;
    };
    const std::uint64_t min = std::min(commits_of(key.first), commits_of(key.second));
    if (min == 0) continue;
    // Rounds down. With 4 commits together and files changed in 10 and 6 commits, the ratio is
    // 4000 / 6 = 666, which passes the limit of 300.
    const std::uint64_t ratio = std::uint64_t{count} * 1000 / min;
    if (ratio < kMinRatioPermille) continue;
    out.pairs.push_back(Pair{std::string(key.first), std::string(key.second), ratio, count});
  }
  // Must come before the cut to kMaxPairs, so that the pairs with the most common commits survive;
  // the paths settle ties.
  std::stable_sort(out.pairs.begin(), out.pairs.end(), [](const Pair& a, const Pair& b) {
    if (a.cochanges != b.cochanges) return a.cochanges > b.cochanges;
    if (a.path_a != b.path_a) return a.path_a < b.path_a;
    return a.path_b < b.path_b;
  });
  if (out.pairs.size() > kMaxPairs) out.pairs.resize(kMaxPairs);
  // Moved last, because the loops above still read the commits through s.
  out.snapshot = std::move(*s);
  return out;
}

bool history_cells(MergedGraph& graph, const RepoInputs& in) {
  auto ing = ingest(graph, in);
  if (!ing) return false;
  const std::uint64_t window = ing->snapshot.commits.size();
  std::map<NodeId, std::string> modules;
  for (const auto& [path, churn] : ing->churn)
    if (auto it = ing->modules.find(path); it != ing->modules.end())
      modules[it->second] = module_payload(churn, window, ing->short_head);
  std::map<NodeId, std::string> blame;
  // Reading the positions of all symbols is spared when the snapshot has no blame.
  if (!ing->snapshot.blame.empty()) blame = blame_payloads(graph, in.repo, ing->snapshot, ing->short_head);

  std::uint64_t attn = 0, blame_symbols = 0, skipped = 0;
  for (auto& r : graph.repos) {
    if (r.repo != in.repo) continue;
    for (vesk_core::Node& n : r.nodes) {
      const std::string* payload = nullptr;
      bool is_module = false;
      if (auto m = modules.find(n.id); m != modules.end()) {
        payload = &m->second;
        is_module = true;
      } else if (auto b = blame.find(n.id); b != blame.end()) {
        payload = &b->second;
      }
      if (!payload) continue;
      // A node keeps the ATTN cell it already has. Running this again on the same graph therefore
      // adds no second cell.
      if (n.cell(ct::ATTN)) {
        ++skipped;
        continue;
      }
      n.cells.push_back({ct::ATTN, vesk_core::CellPayload::json(*payload)});
      ++(is_module ? attn : blame_symbols);
    }
  }
  vesk_core::diag::diag_line(fmt::format(
      "[history] ingest repo={} head={} commits={} modules={} unmapped={} attn={} blame_symbols={} cochange_pairs={} "
      "(support>={} ratio>={} max_files={})",
      in.name, ing->short_head, window, ing->churn.size(), ing->unmapped.size(), attn, blame_symbols,
      ing->pairs.size(), kMinCochanges, kMinRatioPermille, kMaxPairFiles));
  if (skipped != 0)
    vesk_core::diag::diag_line(fmt::format("[history] skipped {} node(s) already carrying ATTN repo={}", skipped, in.name));
  return attn + blame_symbols != 0;
}

std::size_t history_edges(MergedGraph& graph, const RepoInputs& in) {
  auto ing = ingest(graph, in);
  if (!ing) return 0;
  auto ev = vesk_code_domain::evidence::Evidence::make("history:cochange");
  ev.file = std::string(kMetaPath);
  ev.basis = vesk_code_domain::evidence::Basis::File;
  // Built once and copied to each edge, since the evidence is the same for every pair.
  const vesk_core::Cell evidence = ev.to_cell();
  const std::uint64_t window = ing->snapshot.commits.size();
  std::size_t added = 0;
  // Edges run from the smaller path to the larger, one per pair. Edges already in the graph are
  // not looked for, so this is meant to run once per repository on a graph.
  for (const Pair& p : ing->pairs) {
    auto a = ing->modules.find(p.path_a);
    auto b = ing->modules.find(p.path_b);
    if (a == ing->modules.end() || b == ing->modules.end()) continue;
    vesk_core::json::Writer w;
    w.begin_object()
        .field("cochanges", std::uint64_t{p.cochanges})
        .field("ratio_permille", p.ratio_permille)
        .field("window_commits", window)
        .end_object();
    vesk_core::Edge e{a->second, b->second, vesk_core::edge_category::CO_CHANGES, vesk_core::Confidence::Weak, {}};
    graph.cross_edges.push_back(std::move(e)
                                    .with_cell({ct::ATTN, vesk_core::CellPayload::json(w.take())})
                                    .with_cell(evidence));
    ++added;
  }
  return added;
}

}  // namespace vesk_engine::outside
