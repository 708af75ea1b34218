// The one- and many-repository builds.
#include "vesk/engine/assembly/driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "cache/build_memo.h"
#include "assembly/rpc_needles.h"
#include "assembly/walk_uses.h"
#include "assembly/text_facts.h"
#include "docs/docs_graph.h"
#include "docs/docs_keep.h"
#include "passes/pass_table.h"
#include "passes/test_files.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/big_alloc.h"
#include "vesk/core/cat.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/mapped_pages.h"
#include "vesk/engine/services/labels.h"
#include "vesk/engine/outside/apply.h"
#include "vesk/engine/walk/parallel.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/store/staleness.h"
#include "walk/regions.h"

namespace vesk_engine::assembly {

namespace {

namespace stdfs = std::filesystem;
using timing::Clock;
using timing::Duration;
using vesk_code_domain::path_text::lossy;
using vesk_code_domain::project_roots::ProjectRoot;
using vesk_core::diag::diag_line;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// The largest go.mod this build reads.
constexpr std::size_t GO_MOD_CAP = 4u << 20;

// The files a project root is probed for: its Go module, its TypeScript path
// aliases (the alias reader probes the repository's top directory whatever
// the roots are), its package manifest (a package the repository's own code
// may import by name).
constexpr std::array<std::string_view, 1> kGoModNames{"go.mod"};
constexpr std::array<std::string_view, 2> kTsconfigNames{"tsconfig.json", "tsconfig.base.json"};
constexpr std::array<std::string_view, 1> kPackageNames{"package.json"};

// The least heap advice before a walk on one thread: enough for the walk and
// for routing's least advice after it (4 MiB and one huge page more), so that
// a small repository's later advice finds its stretch already carved and
// advised rather than carving past this one's end (see advise_heap_for).
constexpr std::size_t WALK_ADVICE = std::size_t{8} << 20;

bool is_dir(const stdfs::path& p) { return vesk_core::fs::is_directory(p); }

// The lines every build prints are joined without the formatting library
// (vesk/core/cat.h says why).
void print_repo_id(const RepoIdentity& identity, std::string_view identity_path) {
  diag_line(vesk_core::cat("[repo-id] source=", vesk_code_domain::walk_gating::identity_source_text(identity.source),
                           " key=", identity.key, " repo=", identity_path));
}

// The documentation graph a rebuild that writes the repository's caches keeps
// for its walk's documents: its key and, when one was kept for that key, the
// graph (the documents' texts are then not read at all).
struct KeptDocs {
  std::string key;
  std::optional<docs::DocsGraph> graph;
};

// The kept graph's key and graph for a walk (its texts may be left unread:
// the walk's content hashes key them), when the repository has no
// documentation snapshot (whose pages the key does not cover).
std::optional<KeptDocs> kept_docs_for(const walk::WalkResult& w, RepoId repo, const stdfs::path& root) {
  if (!docs::SnapshotDocSource::for_repo(root).collect().empty()) return std::nullopt;
  KeptDocs out;
  out.key = docs::docs_key(w.docs, w.doc_hashes, repo, w.roots);
  out.graph = docs::load_kept(root, out.key);
  return out;
}

// The region, project and documentation graphs of a walked repository, in that
// order. With `kept` (a rebuild that writes the repository's caches, whose
// repository has no documentation snapshot) the documentation graph is the
// one kept, else made from the walk's documents (all read) and kept.
void append_repo_extras(std::vector<RepoGraph>& graphs, const walk::WalkResult& w, RepoId repo,
                        const stdfs::path& root, std::optional<KeptDocs> kept) {
  if (!w.regions.empty()) graphs.push_back(walk::build_region_graph(w.regions, repo));
  if (!w.roots.empty()) graphs.push_back(walk::build_project_graph(w.roots, repo));
  if (kept) {
    if (!kept->graph) {
      kept->graph = docs::make_docs_graph(docs::FileDocSource{w.docs}.collect(), repo, w.roots);
      // A graph that cannot be kept is made again next time; the parse
      // cache's own line tells why its directory cannot be written.
      (void)docs::save_kept(root, kept->key, *kept->graph);
    }
    for (const std::string& line : kept->graph->lines) diag_line(line);
    if (kept->graph->graph) graphs.push_back(std::move(*kept->graph->graph));
    return;
  }
  std::vector<vesk_code_domain::DocRecord> records = docs::FileDocSource{w.docs}.collect();
  for (auto& r : docs::SnapshotDocSource::for_repo(root).collect()) records.push_back(std::move(r));
  if (auto g = docs::build_docs_graph(std::move(records), repo, w.roots)) graphs.push_back(std::move(*g));
}

struct Counts {
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
};

Counts count_graph(const MergedGraph& g) {
  Counts c;
  for (const RepoGraph& r : g.repos) {
    c.nodes += r.nodes.size();
    c.edges += r.edges.size();
  }
  c.edges += g.cross_edges.size();
  return c;
}

// The passes and the outside facts over the finished merged graph, then the
// counts and the build timing line.
GenerateResult finish(std::vector<RepoGraph> graphs, std::span<const outside::RepoInputs> inputs,
                      const GenerateOpts& opts, std::uint64_t repos, Clock::time_point start) {
  GenerateResult out;
  out.graph = MergedGraph(std::move(graphs), {}, {});
  const passes::CodeBuildCtx pass_ctx{inputs, opts.overlay};
  const vesk_activation::passes::PassReport report = passes::run_code_passes_with(out.graph, pass_ctx);
  const auto ext_start = Clock::now();
  outside::apply_external_cells(out.graph, inputs);
  const Duration external_cells = timing::since(ext_start);
  const Counts c = count_graph(out.graph);
  out.node_count = c.nodes;
  out.edge_count = c.edges;
  timing::BuildTimes times;
  times.repos = repos;
  times.resolve = report.stage_times[static_cast<std::size_t>(vesk_activation::passes::Stage::Resolve)];
  times.post = report.stage_times[static_cast<std::size_t>(vesk_activation::passes::Stage::Post)];
  times.finalize = report.stage_times[static_cast<std::size_t>(vesk_activation::passes::Stage::Finalize)];
  times.external_cells = external_cells;
  times.total = timing::since(start);
  if (auto slowest = report.slowest()) times.slowest_pass.emplace(std::string(slowest->first), slowest->second);
  diag_line(times.marker());
  return out;
}

// One repository's walk outcome in a many-repository build.
struct WalkedRepo {
  std::optional<std::string> error;
  stdfs::path root;
  walk::WalkResult walk;
  // Each source's parser route, when the rebuild asked them (see read_unserved).
  std::vector<std::optional<std::string_view>> routes;
  // The documentation graph kept for the walk's documents, on the memo's road.
  std::optional<KeptDocs> kept_docs;
  RepoIdentity identity;
  Duration walk_time{0};
};

}  // namespace

}  // namespace vesk_engine::assembly

// Never called: their addresses mark the ends of the code that builds run,
// which the link places first (binding/cmake/vesk_py.order lists the road of
// a rebuild that changed nothing first, then the first mark, then the rest of
// what builds run, then the second mark).
extern "C" [[gnu::noinline, gnu::used]] void vesk_engine_memo_road_end() { asm volatile(""); }
extern "C" [[gnu::noinline, gnu::used]] void vesk_engine_build_code_end() { asm volatile(""); }

namespace vesk_engine::assembly {

namespace {

// The ordered stretch of the module's code from its segment's start to
// `end`; none without the ordered link (the mark then lies anywhere, and
// mapping most of the module would cost more than it saves).
std::optional<std::pair<const char*, const char*>> ordered_code_to(const void* end_mark) {
  const auto* end = static_cast<const char*>(end_mark);
  const auto segment = vesk_core::code_segment_of(end);
  if (!segment) return std::nullopt;
  const auto* begin = static_cast<const char*>(segment->first);
  constexpr std::ptrdiff_t MOST = std::ptrdiff_t{8} << 20;
  if (end <= begin || end - begin > MOST) return std::nullopt;
  return std::pair{begin, end};
}

// Every build runs the walk and the memo's road, whose code (placed first by
// the link) a fresh process would fault in a few pages at a time: mapped in
// at once at the first build instead.
void map_in_memo_road() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const auto range = ordered_code_to(reinterpret_cast<const void*>(&vesk_engine_memo_road_end)))
      vesk_core::map_in_now(range->first, static_cast<std::size_t>(range->second - range->first));
  });
}

// A build that parses or assembles runs code from most of the build's part of
// the module, each page of it faulted in at its first touch: mapped in at
// once instead, once per process (past the memo's road, mapped in before). A
// memo-served build runs a small part of it and skips this.
void map_in_build_code() {
  static std::once_flag once;
  std::call_once(once, [] {
    const auto range = ordered_code_to(reinterpret_cast<const void*>(&vesk_engine_build_code_end));
    if (!range) return;
    const char* begin = range->first;
    const auto* memo_end = reinterpret_cast<const char*>(&vesk_engine_memo_road_end);
    if (memo_end > begin && memo_end < range->second) begin = memo_end;
    vesk_core::map_in_now(begin, static_cast<std::size_t>(range->second - begin));
  });
}

// The repository top folder's own name, as the resolved path of the
// repository (not of a scratch tree holding one of its revisions) ends: a
// Python package's name when the top holds `__init__.py`. Empty when the
// path does not resolve or is the file system's root.
std::string top_folder_name(const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path canon = vesk_core::fs::canonical_once(root, ec);
  return ec ? std::string() : lossy(canon.filename());
}

}  // namespace

std::string canonical_display(const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path canon = stdfs::canonical(path, ec);
  return lossy(ec ? path : canon);
}

std::optional<std::string> go_module_path(std::string_view text) {
  namespace ws = vesk_code_domain::unicode_ws;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = ws::trim(line);
    if (line.size() < 6 || !line.starts_with("module") || ws::ws_len_at(line, 6) == 0) continue;
    std::string_view rest = line.substr(6);
    if (const auto c = rest.find("//"); c != std::string_view::npos) rest = rest.substr(0, c);
    rest = ws::trim(rest);
    while (!rest.empty() && (rest.front() == '`' || rest.front() == '"')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '`' || rest.back() == '"')) rest.remove_suffix(1);
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

vesk_parser_go::GoModules go_modules_for(const stdfs::path& root, std::span<const ProjectRoot> roots,
                                         std::string_view display) {
  std::vector<vesk_parser_go::GoModules::Entry> entries;
  for (const ProjectRoot& pr : roots) {
    const stdfs::path rel = pr.dir.empty() ? stdfs::path("go.mod") : stdfs::path(pr.dir) / "go.mod";
    auto text = vesk_core::fs::read_file_under(root, rel, GO_MOD_CAP);
    if (!text) continue;
    if (auto module = go_module_path(*text)) entries.emplace_back(pr.dir, std::move(*module));
  }
  auto set = vesk_parser_go::GoModules::from_entries(std::move(entries));
  if (!set.empty()) {
    std::string shown;
    std::size_t n = 0;
    for (const auto& [dir, path] : set.iter()) {
      if (n++ == 4) break;
      if (!shown.empty()) shown.push_back(' ');
      shown += fmt::format("{}={}", dir.empty() ? std::string_view(".") : std::string_view(dir), path);
    }
    const std::string more = set.size() > 4 ? fmt::format(" +{} more", set.size() - 4) : std::string();
    diag_line(fmt::format("[go-modules] {} module root{} ({}{}) repo={}", set.size(), set.size() == 1 ? "" : "s",
                          shown, more, display));
  }
  return set;
}

std::vector<ProjectRoot> roots_that_may_hold(const walk::WalkResult& w, std::span<const ProjectRoot> roots,
                                             std::span<const std::string_view> names) {
  // What the walk made of a name that was not valid UTF-8 (and what a valid
  // name holding this character reads as).
  constexpr std::string_view kReplaced = "\xEF\xBF\xBD";
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < roots.size(); ++i) at.emplace(roots[i].dir, i);
  std::vector<char> listed(roots.size(), 0), holds(roots.size(), 0);
  for (const auto& [rel, record] : w.dir_records) {
    const auto it = at.find(rel);
    if (it == at.end()) continue;
    listed[it->second] = 1;
    for (const auto& e : record.entries)
      if (std::find(names.begin(), names.end(), std::string_view(e.name)) != names.end()) holds[it->second] = 1;
  }
  std::vector<ProjectRoot> out;
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (!listed[i] || holds[i] || roots[i].dir.find(kReplaced) != std::string::npos) out.push_back(roots[i]);
  return out;
}

bool read_unserved(walk::WalkResult& w, std::vector<std::optional<std::string_view>>& routes, bool docs_kept) {
  routes.clear();
  routes.reserve(w.sources.size());
  for (const auto& [path, text] : w.sources) routes.push_back(route::parser_route(path));
  // The unread texts are offered in walk order, the order of the sources:
  // each is found by moving forward from the last one found (one met out of
  // that order has its route asked again).
  std::size_t at = 0;
  auto read_now = [&](bool doc, std::string_view rel) {
    if (doc) return !docs_kept;
    std::size_t i = at;
    while (i < w.sources.size() && w.sources[i].first != rel) ++i;
    if (i == w.sources.size()) return !route::served_without_text(rel);
    at = i + 1;
    return !routes[i] && !route::routes_to_graphql_schema(rel);
  };
  return walk::read_unread_where(w, read_now);
}

namespace {

// A build the host interrupted fails as a whole, whatever it had made.
constexpr std::string_view kInterrupted = "interrupted";
BuildResult interrupted_or(BuildResult r) {
  if (vesk_core::interrupt::requested()) return std::unexpected(std::string(kInterrupted));
  return r;
}

// The walk skips a source file that is not valid UTF-8, one over its size
// cap and a path too long to open; each is reported with the files that
// failed to parse, so that it does not vanish unseen.
void append_unread(const walk::WalkResult& w, std::vector<std::string>& errors) {
  for (const std::string& rel : w.not_utf8) errors.push_back(fmt::format("{}: not valid UTF-8", rel));
  errors.insert(errors.end(), w.not_read.begin(), w.not_read.end());
}

}  // namespace

namespace {


// Bumped whenever the memo's key or body changes meaning.
constexpr std::uint64_t kMemoVersion = 1;

// The memo side of an incremental build of one repository: the key once the
// inputs are known (empty when the memo refuses this build), whether it was
// served.
struct MemoRoad {
  stdfs::path repo;
  std::string key;
  bool served = false;
  // This build's walk records, for the next one: kept as the walk listed them
  // and made into the memo's records only when a memo is written, which a
  // rebuild of a few changed files skips.
  std::int64_t walk_began = 0;
  std::vector<std::pair<std::string, walk::FileRecord>> file_records;
  std::vector<std::pair<std::string, walk::DirRecord>> dir_records;

  // Takes the walk's records (the walk keeps none after).
  void keep_records(walk::WalkResult& w, std::int64_t began) {
    walk_began = began;
    file_records = std::move(w.records);
    dir_records = std::move(w.dir_records);
    w.records.clear();
    w.dir_records.clear();
  }
  walk::KnownFiles next_records() const;
};

// What the key holds of one repository's build (see memo_key).
struct KeyedRepo {
  std::string_view display;
  std::string_view identity_path;
  const RepoIdentity& identity;
  const walk::WalkResult& w;
  const vesk_store::layout::InputMap& outside;
  const vesk_parser_go::GoModules& go;
  const lang_build::TsAliasSet& ts;
  const c_includes::IncludeRoots& includes;
};

// The build's own inputs: the memo version, the build stamp, the options and
// the environment the build reads.
void key_build_inputs(cache::memo::KeyBuilder& k, const GenerateOpts& opts) {
  k.number(kMemoVersion).text(cache::build_stamp());
  k.number(opts.overlay ? 1 : 0);
  k.opt_text(opts.overlay_text ? std::optional<std::string_view>(*opts.overlay_text) : std::nullopt);
  const char* prefixes = std::getenv("VESK_API_PREFIXES");
  k.opt_text(prefixes ? std::optional<std::string_view>(prefixes) : std::nullopt);
}

// One repository's inputs: its identity, paths and top folder's name, every
// walked text by content hash, the walk's regions, project roots and skipped
// files, the outside inputs under `.vesk`, the Go module set, the TypeScript
// aliases and the include roots. False when an input cannot be keyed: a code-index
// snapshot reads source files the walk may not list.
bool key_repo_inputs(cache::memo::KeyBuilder& k, const KeyedRepo& r) {
  for (const auto& [path, hash] : r.outside)
    if (path.starts_with(".vesk/scip-snapshot/")) return false;
  const walk::WalkResult& w = r.w;
  k.text(r.display).text(r.identity_path).text(r.identity.key).number(static_cast<std::uint64_t>(r.identity.source));
  // A Python package top's own imports are bound by its folder's name, which
  // a copy or a move reached by the same path changes alone.
  k.text(top_folder_name(stdfs::path(std::string(r.identity_path))));
  for (const auto& [files, hashes] : {std::pair{&w.sources, &w.source_hashes}, std::pair{&w.docs, &w.doc_hashes}}) {
    k.number(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
      const auto& [path, text] = (*files)[i];
      k.text(path).number(i < hashes->size() ? (*hashes)[i] : cache::content_hash(text));
    }
  }
  k.number(w.regions.size());
  for (const walk::RegionAnchor& a : w.regions) k.text(a.rel).text(a.name).number(static_cast<std::uint64_t>(a.cls));
  k.number(w.roots.size());
  for (const ProjectRoot& pr : w.roots) k.text(pr.dir).text(pr.label).text(pr.manifest).text(pr.ecosystem);
  k.number(w.not_utf8.size());
  for (const std::string& rel : w.not_utf8) k.text(rel);
  k.number(w.not_read.size());
  for (const std::string& why : w.not_read) k.text(why);
  k.number(r.outside.size());
  for (const auto& [path, hash] : r.outside) k.text(path).text(hash);
  k.text(r.go.context_key());
  k.number(r.ts.records.size());
  for (const auto& t : r.ts.records) {
    k.text(t.dir).text(t.dir_qname).text(t.base_url).text(t.file).number(t.aliases.size());
    for (const auto& [pattern, target] : t.aliases) k.text(pattern).text(target);
  }
  k.number(r.ts.packages.size());
  for (const auto& p : r.ts.packages) {
    k.text(p.name).text(p.dir).text(p.dir_qname).number(p.entries.size());
    for (const std::string& e : p.entries) k.text(e);
    k.number(p.subpaths.size());
    for (const auto& [key, targets] : p.subpaths) {
      k.text(key).number(targets.size());
      for (const std::string& t : targets) k.text(t);
    }
    k.number(p.imports.size());
    for (const auto& [key, targets] : p.imports) {
      k.text(key).number(targets.size());
      for (const std::string& t : targets) k.text(t);
    }
    k.text(p.out_dir).text(p.root_dir).number(p.workspace ? 1 : 0);
  }
  k.number(r.ts.workspaces ? r.ts.workspaces->size() + 1 : 0);
  if (r.ts.workspaces)
    for (const std::string& g : *r.ts.workspaces) k.text(g);
  k.number(r.includes.roots.size());
  for (const std::string& root : r.includes.roots) k.text(root);
  return true;
}

// The key over every input of a one-repository build besides the parsers'
// own code (the build stamp); none when an input cannot be keyed.
std::optional<std::string> memo_key(const KeyedRepo& r, const GenerateOpts& opts) {
  cache::memo::KeyBuilder k;
  key_build_inputs(k, opts);
  if (!key_repo_inputs(k, r)) return std::nullopt;
  return k.digest();
}

// Whether a served build's walk read a file that its records would let the
// next walk skip: then the records are worth writing again (a file whose
// times changed with its content the same, as after `touch`, is otherwise
// read on every build).
bool records_worth_refreshing(const walk::WalkResult& w, const walk::KnownFiles* known, std::int64_t walk_began) {
  // Whether an entry was read (or listed) although a fresh record of it would
  // let the next walk skip it; `was` is its record, when any.
  auto stale = [&](const walk::FileRecord* was, const walk::FileRecord& now) {
    if (was && walk::still_describes(*was, now, known->taken_at_ns)) return false;
    return now.mtime_ns < walk_began && now.ctime_ns < walk_began;
  };
  for (const auto& [rel, now] : w.records) {
    const walk::FileRecord* was = nullptr;
    if (known)
      if (auto it = known->files.find(rel); it != known->files.end()) was = &it->second;
    if (stale(was, now)) return true;
  }
  for (const auto& [rel, now] : w.dir_records) {
    const walk::FileRecord* was = nullptr;
    if (known)
      if (auto it = known->dirs.find(rel); it != known->dirs.end()) was = &it->second.stat;
    if (stale(was, now.stat)) return true;
  }
  return false;
}

void warn_unrefreshed(std::string_view subject, std::string_view file,
                      const std::expected<void, vesk_core::fs::FsError>& refreshed) {
  if (!refreshed)
    diag_line(fmt::format("[incremental] {}: warning: failed to refresh the records of {}: {}", subject, file,
                          refreshed.error().message));
}

// What the served line says besides the counts.
struct ServedLine {
  std::string_view subject;
  std::string_view file;
  std::size_t unread = 0;
  std::size_t texts = 0;
  Clock::time_point start;
};

// A memo served as the build's result, with its line.
GenerateResult served_result(cache::format::GraphBody served,
                             std::span<const std::pair<RepoId, std::string>> label_input,
                             std::map<RepoId, std::string> roots, const ServedLine& line) {
  GenerateResult out;
  out.graph = std::move(served.graph);
  out.parse_errors = std::move(served.parse_errors);
  const Counts c = count_graph(out.graph);
  out.node_count = c.nodes;
  out.edge_count = c.edges;
  out.repo_labels = services::repo_label_map(label_input);
  out.graph.repo_labels = out.repo_labels;
  out.repo_roots = std::move(roots);
  // The time in tenths of a millisecond, rounded, from whole numbers: the
  // only floating-point number formatted on this road cost a served build
  // a dozen first-touched pages of the formatting library's code and tables.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timing::since(line.start)).count();
  const std::uint64_t tenths = (static_cast<std::uint64_t>(std::max<std::int64_t>(micros, 0)) + 50) / 100;
  diag_line(vesk_core::cat("[incremental] ", line.subject, ": inputs unchanged, the last build served from ", line.file,
                           " (", c.nodes, " nodes, ", c.edges, " edges, ", out.parse_errors.size(), " parse errors; ",
                           line.unread, " of ", line.texts, " texts taken from their records) in ", tenths / 10, '.',
                           tenths % 10, " ms"));
  return out;
}

// A walk's records, for the next one.
walk::KnownFiles records_of(std::span<const std::pair<std::string, walk::FileRecord>> files,
                            std::span<const std::pair<std::string, walk::DirRecord>> dirs, std::int64_t walk_began) {
  walk::KnownFiles out;
  out.taken_at_ns = walk_began;
  out.files = walk::PathRecords<walk::FileRecord>::from({files.begin(), files.end()});
  out.dirs = walk::PathRecords<walk::DirRecord>::from({dirs.begin(), dirs.end()});
  return out;
}

walk::KnownFiles records_of(const walk::WalkResult& w, std::int64_t walk_began) {
  return records_of(w.records, w.dir_records, walk_began);
}

// The same, the walk's records (and the listings they hold) moved rather
// than copied: for a walk whose records no later step reads.
walk::KnownFiles records_taken(walk::WalkResult& w, std::int64_t walk_began) {
  walk::KnownFiles out;
  out.taken_at_ns = walk_began;
  out.files = walk::PathRecords<walk::FileRecord>::from(std::move(w.records));
  out.dirs = walk::PathRecords<walk::DirRecord>::from(std::move(w.dir_records));
  w.records.clear();
  w.dir_records.clear();
  return out;
}

walk::KnownFiles MemoRoad::next_records() const { return records_of(file_records, dir_records, walk_began); }

// One repository's build. `cache_for` gives the parse cache when the build
// needs one (called at most once, only when the memo does not serve).
BuildResult build_one_repo(const stdfs::path& root, std::string_view identity_path,
                           const std::function<cache::ParseCache*()>& cache_for, const GenerateOpts& opts,
                           MemoRoad* memo) {
  const auto start = Clock::now();
  // The repository's path is resolved by several steps: once for the build.
  const vesk_core::fs::BuildPaths resolved_once;
  map_in_memo_road();
  const std::string display = lossy(root);
  if (!is_dir(root)) return std::unexpected(fmt::format("not a directory: {}", display));

  const RepoIdentity identity = vesk_code_domain::walk_gating::repo_identity(stdfs::path(std::string(identity_path)));
  const RepoId repo = RepoId::from_canonical(identity.key);
  print_repo_id(identity, identity_path);
  const std::vector<std::pair<RepoId, std::string>> label_input = {{repo, std::string(identity_path)}};

  // With a memo, the walk reads only the files its records no longer describe.
  const auto walk_start = Clock::now();
  // The records, the walk's copies of reused listings and a served body's
  // decode all allocate afresh: the heap is advised once for all of them
  // (about one and a half times the memo, with the memo's own bytes when they
  // are read onto the heap) first, so they fault once per huge page. Without
  // a memo the walk's texts are the first to come. On one thread, as before
  // routing, the heap is advised for at least a small repository's worth
  // (a process's first advice also moves the heap's top past the partly used
  // huge page it lay in) before the walk, a memo however small included. A
  // served small memo touches fewer fresh pages than that huge page holds,
  // but on a virtual machine that fills its page tables behind the guest's
  // each small page's first touch costs more than its share of the huge
  // page's clearing: a 170 KiB memo's decode took some 55 small faults, a
  // 300 KiB one's some 105, and their rebuilds ran 0.3 and 1.2 ms longer
  // than with the huge page. The memo's bytes are mapped, not copied: the
  // mapping is held past the build (see cache::memo::Opened), so no processor's
  // mappings are flushed for it inside the call, and a copy's every page
  // would be a fresh one to fault in.
  const bool one_thread = parallel::threads() == 1;
  const std::size_t at_least = one_thread ? WALK_ADVICE : 0;
  std::optional<std::size_t> memo_advice;
  // A memo is advised for with at least the walk's least advice at once:
  // should it not serve, that advice would otherwise
  // carve past the end of this stretch, where the huge page holding the
  // allocator's note of that end (a small page of it in memory) has to be
  // emptied first (a page-table change costing a fresh process on a virtual
  // machine some 0.1-0.5 ms). A served memo touches only what its decode
  // needs either way.
  auto advise_for_memo = [&](std::size_t memo_bytes, bool onto_heap) {
    const std::size_t decode = memo_bytes + memo_bytes / 2 + (onto_heap ? memo_bytes : 0);
    memo_advice = std::max(decode, at_least);
    vesk_core::advise_heap_for(*memo_advice);
  };
  const std::optional<cache::memo::Opened> opened =
      memo ? cache::memo::Opened::open(memo->repo, cache::memo::MemoKind::One, advise_for_memo, true) : std::nullopt;
  // A build on the memo's road with no memo to open makes the directory its
  // caches go to before it walks (a failure is told by the save): made during
  // the build, it changed the root's listing after the walk had recorded it,
  // and the next rebuild listed the root again and wrote the whole memo anew
  // for that one record.
  if (memo && !opened) (void)cache::writable_graph_dir(memo->repo);
  if (!memo_advice) vesk_core::advise_heap_for(at_least);
  std::optional<walk::KnownFiles> known = opened ? opened->records() : std::nullopt;
  // The records are taken as of here: before the walk's first stat.
  const std::int64_t walk_began = walk::wall_clock_ns();
  walk::WalkResult w = walk::walk_source_files(root, {known ? &*known : nullptr, memo != nullptr});
  const Duration walk_time = timing::since(walk_start);

  std::vector<outside::RepoInputs> inputs;
  inputs.push_back(outside::repo_inputs(repo, display, display,
                                         opts.overlay_text ? std::optional<std::string_view>(*opts.overlay_text)
                                                           : std::nullopt,
                                         std::move(w.overlay)));
  const vesk_parser_go::GoModules go = go_modules_for(root, roots_that_may_hold(w, w.roots, kGoModNames), display);
  const lang_build::TsAliasSet ts =
      lang_build::TsAliasSet::read(root, roots_that_may_hold(w, w.roots, kTsconfigNames), display,
                                   roots_that_may_hold(w, w.roots, kPackageNames));
  const c_includes::IncludeRoots includes = c_includes::IncludeRoots::read(root, w.sources, w.roots, display);

  // 1. The memo, when its key covers every input of this build.
  std::optional<vesk_store::layout::InputMap> outside;
  if (memo) {
    outside = vesk_store::layout::external_inputs_fingerprint(root);
    memo->key = memo_key({display, identity_path, identity, w, *outside, go, ts, includes}, opts).value_or("");
    // A memo of another key (a rebuild that changed a file) is passed over
    // before the records are compared with the walk's, which only a served
    // memo needs.
    if (!memo->key.empty() && opened && !opened->misses_quietly(memo->key)) {
      // Whether the records are worth writing again is settled before the
      // body is decoded, and the records are let go (no later step reads
      // them): the decode reuses their heap instead of faulting in as many
      // fresh pages.
      const bool refresh = records_worth_refreshing(w, known ? &*known : nullptr, walk_began);
      known.reset();
      if (auto served = opened->serve(memo->key)) {
        if (refresh)
          warn_unrefreshed(display, cache::memo::MEMO_FILE, opened->refresh(memo->repo, records_taken(w, walk_began)));
        memo->served = true;
        return served_result(std::move(*served), label_input, {{repo, std::string(identity_path)}},
                             {display, cache::memo::MEMO_FILE, w.unread.size(), w.sources.size() + w.docs.size(), start});
      }
    }
  }

  // 2. The ordinary road. A file that no longer reads as its record said
  // (changed since this walk looked) gets the whole walk again.
  map_in_build_code();
  // Each source's parser route, when the rebuild asked them (none after a
  // fresh walk: the plan asks them then).
  std::vector<std::optional<std::string_view>> routes;
  // The documentation graph kept for the walk's documents, on the memo's road.
  std::optional<KeptDocs> kept_docs;
  auto walk_again = [&] {
    diag_line(fmt::format("[incremental] {}: a file changed during the walk; walking again", display));
    w = walk::walk_source_files(root, {nullptr, true});
    routes.clear();
    if (kept_docs) kept_docs = kept_docs_for(w, repo, root);
    if (!memo->key.empty())
      memo->key = memo_key({display, identity_path, identity, w, *outside, go, ts, includes}, opts).value_or("");
  };
  if (memo) {
    // The texts land in fresh heap memory: on one thread the heap is advised
    // for every walked file's bytes first, as before routing.
    if (parallel::threads() == 1 && !w.unread.empty()) {
      std::size_t walked_bytes = 0;
      for (const auto& [rel, record] : w.records) walked_bytes += record.size;
      vesk_core::advise_heap_for(walked_bytes);
    }
    // A parsed file's text is left unread until a step needs it: its cached
    // parse and its kept facts usually serve every step; so is a GraphQL
    // schema's, which its kept reading serves. Documents and the other
    // non-code kinds, which every build reads again, are read now.
    kept_docs = kept_docs_for(w, repo, root);
    if (!read_unserved(w, routes, kept_docs && kept_docs->graph)) walk_again();
    memo->keep_records(w, walk_began);
  }
  cache::ParseCache* cache = cache_for();
  if (cache) cache->validate_context(identity.key, go.context_key());
  // Facts come with the memo's road, whose cache is loaded from `root` and
  // saved there by the caller: the copy its delta carried is theirs.
  std::optional<text_facts::FactStore> facts;
  if (memo && cache) facts = text_facts::FactStore::load(root, cache->delta_facts);

  // The assembly, with the texts left unread read on demand; when one of them
  // turns out changed since the walk, it is made again from a fresh walk with
  // every text.
  // The test files every later step asks, made once from the walk.
  inputs.front().test_files = std::make_shared<const vesk_graph::test_code::TestFiles>(
      passes::test_files(display, inputs.front().config ? &*inputs.front().config : nullptr, w.roots));
  const std::string top_name = top_folder_name(stdfs::path(std::string(identity_path)));
  auto assemble_repo = [&](walk::DeferredTexts* texts) {
    rpc_needles::RpcContext rpc;
    rpc.add_files(w.sources);
    const assemble::AssembleCtx ctx{display,
                                    go,
                                    ts,
                                    includes,
                                    rpc,
                                    w.roots,
                                    opts,
                                    repo,
                                    inputs.front().config ? &*inputs.front().config : nullptr,
                                    w.source_hashes,
                                    texts,
                                    facts ? &*facts : nullptr,
                                    routes,
                                    top_name,
                                    inputs.front().test_files.get()};
    return assemble::build_graphs_for_repo(w.sources, cache, ctx);
  };
  std::optional<assemble::RepoAssembly> assembled;
  if (memo && !w.unread.empty()) {
    walk::DeferredTexts texts(w);
    assembled.emplace(assemble_repo(&texts));
    diag_line(fmt::format("[incremental] {}: {} of {} unchanged code texts read", display, texts.read_count(),
                          texts.deferred_count()));
    if (texts.stale()) {
      walk_again();
      memo->keep_records(w, walk_began);
      assembled.emplace(assemble_repo(nullptr));
    }
  } else {
    assembled.emplace(assemble_repo(nullptr));
  }
  assemble::RepoAssembly& a = *assembled;
  // Saved with the cache (one file replaced, not two, when it writes a delta).
  if (facts && facts->changed() && !vesk_core::interrupt::requested()) cache->facts_to_save = facts->encode();
  a.times.walk = walk_time;
  std::vector<RepoGraph> graphs = std::move(a.graphs);
  append_repo_extras(graphs, w, repo, root, std::move(kept_docs));
  diag_line(a.times.repo_marker(display));

  GenerateResult out = finish(std::move(graphs), inputs, opts, 1, start);
  out.parse_errors = std::move(a.errors);
  append_unread(w, out.parse_errors);
  out.repo_labels = services::repo_label_map(label_input);
  out.graph.repo_labels = out.repo_labels;
  out.repo_roots.emplace(repo, std::string(identity_path));
  return out;
}

}  // namespace

BuildResult generate_one_inner(const stdfs::path& root, std::string_view identity_path, cache::ParseCache* cache,
                               const GenerateOpts& opts) {
  return build_one_repo(root, identity_path, [cache] { return cache; }, opts, nullptr);
}

// The memo's write policy, shared by the one- and many-repository builds. A
// build whose inputs the key cannot cover leaves no memo behind, so that an
// older one is never served for it. A build that found some files changed and
// others not is one of a run of edits: a memo of it would rarely serve and
// costs a good part of the rebuild to write, so none is written (an older memo
// stays; its key holds it to the inputs it was made from). A cold build and
// one that changed nothing write theirs.
template <typename Save>
static void write_memo_by_policy(std::string_view subject, const stdfs::path& repo, std::string_view file,
                                 std::string_view key, std::uint64_t reused, std::uint64_t stored, Save&& save) {
  if (!key.empty() && reused > 0 && stored > 0) {
    diag_line(fmt::format("[incremental] {}: {} of {} files parsed again - {} not written", subject, stored,
                          reused + stored, file));
    return;
  }
  const std::expected<void, vesk_core::fs::FsError> saved =
      key.empty() ? cache::remove_graph_file(repo, file) : save();
  if (!saved)
    diag_line(fmt::format("[incremental] {}: warning: failed to save {}: {}", subject, file, saved.error().message));
}

BuildResult generate_one_opts(std::string_view path, bool incremental, const GenerateOpts& opts) {
  const stdfs::path root{std::string(path)};
  if (!incremental) return interrupted_or(generate_one_inner(root, path, nullptr, opts));
  MemoRoad memo;
  memo.repo = root;
  std::optional<cache::ParseCache> cache;
  BuildResult result = interrupted_or(build_one_repo(
      root, path, [&] { return &cache.emplace(cache::ParseCache::load(root)); }, opts, &memo));
  if (!result || memo.served) return result;
  if (auto saved = cache->save_changed(root); !saved)
    diag_line(fmt::format("[incremental] {}: warning: failed to save parse cache: {}", path, saved.error().message));
  write_memo_by_policy(path, root, cache::memo::MEMO_FILE, memo.key, cache->reused, cache->stored,
                       [&] { return cache::memo::save(root, memo.key, memo.next_records(), result->graph, result->parse_errors); });
  return result;
}

std::vector<std::pair<std::string, std::string>> self_pairs(std::span<const std::string> paths) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.emplace_back(p, p);
  return out;
}

std::vector<std::string> disambiguate(std::span<RepoIdentity> identities, std::span<const std::string> displays) {
  const std::size_t n = identities.size();
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const RepoIdentity& id : identities) keys.push_back(id.key);
  // The inputs of each key in order, the keys in the order they first come.
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < n; ++i) {
    auto& group = groups[keys[i]];
    if (group.empty()) firsts.push_back(i);
    group.push_back(i);
  }
  std::vector<std::string> lines;
  for (const std::size_t i : firsts) {
    const std::vector<std::size_t>& group = groups.at(keys[i]);
    if (group.size() == 1) continue;
    for (std::size_t j : group) identities[j].key = fmt::format("{}@{}", keys[j], displays[j]);
    lines.push_back(
        fmt::format("[repo-id] {} inputs share key {}; disambiguated by path", group.size(), keys[i]));
  }
  return lines;
}

BuildResult generate_many(std::span<const std::string> paths) { return generate_many_opts(paths, false, {}); }

std::vector<std::string> distinct_repo_paths(std::span<const std::string> paths) {
  // Compared as directories: canonical where the path resolves, else absolute
  // and lexically normal, so "r", "r/" and a link to r are one repository.
  auto key_of = [](const std::string& p) {
    std::error_code ec;
    stdfs::path canon = stdfs::canonical(stdfs::path(p), ec);
    if (!ec) return canon;
    canon = stdfs::absolute(stdfs::path(p), ec);
    return (ec ? stdfs::path(p) : canon).lexically_normal();
  };
  struct KeyHash {
    std::size_t operator()(const stdfs::path& p) const noexcept { return stdfs::hash_value(p); }
  };
  std::vector<std::string> out;
  std::unordered_map<stdfs::path, std::size_t, KeyHash> seen;  // key -> index into out
  seen.reserve(paths.size());
  for (const std::string& p : paths) {
    const auto [first, fresh] = seen.try_emplace(key_of(p), out.size());
    if (!fresh) {
      diag_line(fmt::format("[build] repeated repository path {} dropped (the same directory as {})", p,
                            out[first->second]));
      continue;
    }
    out.push_back(p);
  }
  return out;
}

BuildResult generate_many_opts(std::span<const std::string> paths, bool incremental, const GenerateOpts& opts) {
  const auto pairs = self_pairs(distinct_repo_paths(paths));
  return generate_many_inner(pairs, incremental, opts);
}

namespace {

// What one repository of a many-repository build reads besides its walk.
struct RepoContext {
  vesk_parser_go::GoModules go;
  lang_build::TsAliasSet ts;
  c_includes::IncludeRoots includes;
};

// The memo side of a many-repository build: kept in the first repository and
// used only when every walk root is its repository's own path (a scratch tree
// reads its repository's caches but never writes them).
struct ManyMemo {
  bool used = false;
  stdfs::path repo;
  std::optional<cache::memo::Opened> opened;
  std::optional<std::vector<cache::memo::RootRecords>> known;
  std::int64_t walk_began = 0;

  // (The walk takes its listings out of them.)
  walk::KnownFiles* known_for(std::size_t pos, std::string_view root) {
    if (!known || pos >= known->size() || (*known)[pos].root != root) return nullptr;
    return &(*known)[pos].files;
  }
};

// The key over every input of a many-repository build: the build's own, then
// each repository's in the order given (the set, its order and the shared
// context all follow from them). None when a repository failed to walk or an
// input cannot be keyed.
std::optional<std::string> many_memo_key(std::span<const std::pair<std::string, std::string>> inputs,
                                         std::span<const WalkedRepo> walked, std::span<const RepoContext> contexts,
                                         std::span<const vesk_store::layout::InputMap> outside,
                                         const GenerateOpts& opts) {
  cache::memo::KeyBuilder k;
  key_build_inputs(k, opts);
  k.text("many").number(inputs.size());
  for (std::size_t pos = 0; pos < inputs.size(); ++pos) {
    const WalkedRepo& w = walked[pos];
    if (w.error) return std::nullopt;
    const RepoContext& c = contexts[pos];
    if (!key_repo_inputs(k, {inputs[pos].first, inputs[pos].second, w.identity, w.walk, outside[pos], c.go, c.ts,
                             c.includes}))
      return std::nullopt;
  }
  return k.digest();
}

}  // namespace

BuildResult generate_many_inner(std::span<const std::pair<std::string, std::string>> inputs, bool incremental,
                                const GenerateOpts& opts) {
  const auto start = Clock::now();
  // The repositories' paths are resolved by several steps: once for the build.
  const vesk_core::fs::BuildPaths resolved_once;
  map_in_memo_road();

  ManyMemo memo;
  // An overlay trial (configuration given as text) would replace the memo of
  // the repositories' own configuration with each candidate's: it keeps none.
  memo.used = incremental && !inputs.empty() && !opts.overlay_text &&
              std::all_of(inputs.begin(), inputs.end(), [](const auto& in) { return in.first == in.second; });
  if (memo.used) {
    memo.repo = stdfs::path(inputs.front().second);
    memo.opened = cache::memo::Opened::open(memo.repo, cache::memo::MemoKind::Many);
    // As on one repository's road: with no memo to open, each repository's
    // cache directory is made before the walks record their listings.
    if (!memo.opened)
      for (const auto& in : inputs)
        if (is_dir(stdfs::path(in.first))) (void)cache::writable_graph_dir(stdfs::path(in.first));
    memo.walk_began = walk::wall_clock_ns();
    if (memo.opened) memo.known = memo.opened->many_records();
  }

  // 2. Walk every input and compute its identity, in parallel, outcomes in input order.
  auto [walked, threads] =
      parallel::par_map_ordered(inputs, [&](const std::pair<std::string, std::string>& in) {
        WalkedRepo w;
        w.root = stdfs::path(in.first);
        if (!is_dir(w.root)) {
          w.error = fmt::format("not a directory: {}", in.first);
          return w;
        }
        const auto t = Clock::now();
        const auto pos = static_cast<std::size_t>(&in - inputs.data());
        w.walk = walk::walk_source_files(w.root, {memo.known_for(pos, in.first), memo.used});
        w.walk_time = timing::since(t);
        w.identity = vesk_code_domain::walk_gating::repo_identity(stdfs::path(in.second));
        return w;
      });
  (void)threads;

  // 4-5. Colliding identities get keys made unique by their paths.
  {
    std::vector<RepoIdentity> ids;
    std::vector<std::string> displays;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < walked.size(); ++i) {
      if (walked[i].error) continue;
      ids.push_back(walked[i].identity);
      displays.push_back(canonical_display(stdfs::path(inputs[i].second)));
      at.push_back(i);
    }
    for (const std::string& line : disambiguate(ids, displays)) diag_line(line);
    for (std::size_t k = 0; k < at.size(); ++k) walked[at[k]].identity.key = ids[k].key;
  }

  // Each repository's Go modules, TypeScript aliases and include roots.
  std::vector<RepoContext> contexts(walked.size());
  for (std::size_t pos = 0; pos < walked.size(); ++pos) {
    const WalkedRepo& w = walked[pos];
    if (w.error) continue;
    print_repo_id(w.identity, inputs[pos].second);
    const std::string& root_text = inputs[pos].first;
    contexts[pos].go = go_modules_for(w.root, roots_that_may_hold(w.walk, w.walk.roots, kGoModNames), root_text);
    contexts[pos].ts =
        lang_build::TsAliasSet::read(w.root, roots_that_may_hold(w.walk, w.walk.roots, kTsconfigNames), root_text,
                                     roots_that_may_hold(w.walk, w.walk.roots, kPackageNames));
    contexts[pos].includes = c_includes::IncludeRoots::read(w.root, w.walk.sources, w.walk.roots, root_text);
  }

  std::vector<std::pair<RepoId, std::string>> label_input;
  std::map<RepoId, std::string> roots_map;
  for (std::size_t pos = 0; pos < walked.size(); ++pos) {
    if (walked[pos].error) continue;
    const RepoId repo = RepoId::from_canonical(walked[pos].identity.key);
    label_input.emplace_back(repo, inputs[pos].second);
    roots_map.try_emplace(repo, inputs[pos].second);
  }

  // The memo, when its key covers every input of this build.
  std::string memo_key_bytes;
  std::vector<vesk_store::layout::InputMap> outside;
  if (memo.used) {
    for (const auto& [root, identity_path] : inputs) outside.push_back(vesk_store::layout::external_inputs_fingerprint(stdfs::path(root)));
    memo_key_bytes = many_memo_key(inputs, walked, contexts, outside, opts).value_or("");
    if (!memo_key_bytes.empty() && memo.opened) {
      if (auto served = memo.opened->serve(memo_key_bytes)) {
        bool stale = false;
        std::size_t unread = 0, texts = 0;
        for (std::size_t pos = 0; pos < walked.size(); ++pos) {
          const walk::WalkResult& w = walked[pos].walk;
          stale = stale || records_worth_refreshing(w, memo.known_for(pos, inputs[pos].first), memo.walk_began);
          unread += w.unread.size();
          texts += w.sources.size() + w.docs.size();
        }
        std::vector<cache::memo::RootRecords> sets;
        for (std::size_t pos = 0; stale && pos < walked.size(); ++pos)
          sets.push_back({inputs[pos].first, records_of(walked[pos].walk, memo.walk_began)});
        if (stale) warn_unrefreshed(inputs.front().second, cache::memo::MANY_MEMO_FILE, memo.opened->refresh(memo.repo, sets));
        const std::string subject = fmt::format("{} repositories", inputs.size());
        return interrupted_or(served_result(std::move(*served), label_input, std::move(roots_map),
                                            {subject, cache::memo::MANY_MEMO_FILE, unread, texts, start}));
      }
    }
    // The ordinary road. As for one repository, a parsed file's text is left
    // unread until a step needs it (its cached parse and kept facts usually
    // serve every step), as is a GraphQL schema's (its kept reading serves
    // it); documents and the other non-code kinds are read now. A
    // repository with a file that no longer reads as its record said is
    // walked again without records.
    bool walked_again = false;
    for (std::size_t pos = 0; pos < walked.size(); ++pos) {
      WalkedRepo& w = walked[pos];
      if (w.error) continue;
      const RepoId repo = RepoId::from_canonical(w.identity.key);
      w.kept_docs = kept_docs_for(w.walk, repo, w.root);
      if (read_unserved(w.walk, w.routes, w.kept_docs && w.kept_docs->graph)) continue;
      diag_line(fmt::format("[incremental] {}: a file changed during the walk; walking again", inputs[pos].first));
      w.walk = walk::walk_source_files(w.root, {nullptr, true});
      w.routes.clear();
      w.kept_docs = kept_docs_for(w.walk, repo, w.root);
      walked_again = true;
    }
    if (walked_again && !memo_key_bytes.empty())
      memo_key_bytes = many_memo_key(inputs, walked, contexts, outside, opts).value_or("");
  }
  std::vector<cache::memo::RootRecords> record_sets;
  for (std::size_t pos = 0; memo.used && pos < walked.size(); ++pos)
    record_sets.push_back({inputs[pos].first, records_of(walked[pos].walk, memo.walk_began)});

  map_in_build_code();
  // 3. One RPC context over every repository's proto services.
  rpc_needles::RpcContext rpc;
  for (const WalkedRepo& w : walked)
    if (!w.error) rpc.add_files(w.walk.sources);

  // 6. Each repository in turn.
  std::vector<RepoGraph> graphs;
  std::vector<std::string> errors;
  std::vector<outside::RepoInputs> all_inputs;
  std::uint64_t repos = 0;
  std::uint64_t reused = 0, stored = 0;
  for (std::size_t pos = 0; pos < walked.size(); ++pos) {
    WalkedRepo& w = walked[pos];
    if (w.error) {
      errors.push_back(std::move(*w.error));
      continue;
    }
    ++repos;
    const std::string& root_text = inputs[pos].first;
    const std::string& identity_path = inputs[pos].second;
    const RepoId repo = RepoId::from_canonical(w.identity.key);
    const std::optional<std::string_view> overlay_text =
        pos == 0 && opts.overlay_text ? std::optional<std::string_view>(*opts.overlay_text) : std::nullopt;
    outside::RepoInputs repo_in =
        outside::repo_inputs(repo, root_text, root_text, overlay_text, std::move(w.walk.overlay));
    repo_in.test_files = std::make_shared<const vesk_graph::test_code::TestFiles>(
        passes::test_files(root_text, repo_in.config ? &*repo_in.config : nullptr, w.walk.roots));
    const RepoContext& rc = contexts[pos];
    std::optional<cache::ParseCache> cache;
    if (incremental) {
      cache = cache::ParseCache::load(stdfs::path(identity_path));
      cache->validate_context(w.identity.key, rc.go.context_key());
    }
    // A cache saved where its facts are kept carries them in its delta.
    const bool facts_with_cache = cache && root_text == identity_path;
    std::optional<text_facts::FactStore> facts;
    if (memo.used && cache)
      facts = text_facts::FactStore::load(w.root, facts_with_cache ? cache->delta_facts : std::nullopt);
    const std::string top_name = top_folder_name(stdfs::path(identity_path));
    auto assemble_repo = [&](walk::DeferredTexts* texts) {
      const assemble::AssembleCtx ctx{root_text,
                                      rc.go,
                                      rc.ts,
                                      rc.includes,
                                      rpc,
                                      w.walk.roots,
                                      opts,
                                      repo,
                                      repo_in.config ? &*repo_in.config : nullptr,
                                      w.walk.source_hashes,
                                      texts,
                                      facts ? &*facts : nullptr,
                                      w.routes,
                                      top_name,
                                      repo_in.test_files.get()};
      return assemble::build_graphs_for_repo(w.walk.sources, cache ? &*cache : nullptr, ctx);
    };
    // The texts left unread are read on demand; when one of them turns out
    // changed since the walk, the repository is made again from a fresh walk
    // with every text, and the memo (whose records that walk outdated) is
    // not written.
    std::optional<assemble::RepoAssembly> assembled;
    if (!w.walk.unread.empty()) {
      walk::DeferredTexts texts(w.walk);
      assembled.emplace(assemble_repo(&texts));
      diag_line(fmt::format("[incremental] {}: {} of {} unchanged code texts read", root_text, texts.read_count(),
                            texts.deferred_count()));
      if (texts.stale()) {
        diag_line(fmt::format("[incremental] {}: a file changed during the walk; walking again", root_text));
        w.walk = walk::walk_source_files(w.root, {nullptr, true});
        w.routes.clear();
        if (w.kept_docs) w.kept_docs = kept_docs_for(w.walk, repo, w.root);
        memo_key_bytes.clear();
        assembled.emplace(assemble_repo(nullptr));
      }
    } else {
      assembled.emplace(assemble_repo(nullptr));
    }
    assemble::RepoAssembly& a = *assembled;
    all_inputs.push_back(std::move(repo_in));
    // An interrupted build keeps nothing, its cache entries included.
    if (vesk_core::interrupt::requested()) return std::unexpected(std::string(kInterrupted));
    if (facts && facts_with_cache && facts->changed())
      cache->facts_to_save = facts->encode();
    else if (facts)
      if (auto saved = facts->save_changed(w.root); !saved)
        diag_line(fmt::format("[incremental] {}: warning: failed to save {}: {}", root_text, text_facts::FACTS_FILE,
                              saved.error().message));
    // A scratch tree reads its repository's cache but never writes it.
    if (cache && root_text == identity_path) {
      if (auto saved = cache->save_changed(stdfs::path(identity_path)); !saved)
        diag_line(fmt::format("[incremental] {}: warning: failed to save parse cache: {}", identity_path,
                              saved.error().message));
    }
    if (cache) {
      reused += cache->reused;
      stored += cache->stored;
    }
    for (RepoGraph& g : a.graphs) graphs.push_back(std::move(g));
    // A scratch tree keeps no graph, as it keeps no cache.
    if (!w.kept_docs && cache && root_text == identity_path) w.kept_docs = kept_docs_for(w.walk, repo, w.root);
    append_repo_extras(graphs, w.walk, repo, w.root, std::move(w.kept_docs));
    for (std::string& e : a.errors) errors.push_back(std::move(e));
    append_unread(w.walk, errors);
    a.times.walk = w.walk_time;
    diag_line(a.times.repo_marker(root_text));
    // Release this repository's inputs before the next one starts.
    w.walk = walk::WalkResult{};
  }

  // 7. Nothing built at all.
  if (graphs.empty())
    return std::unexpected(fmt::format("no graphs produced from {} paths; first error: {}", inputs.size(),
                                       errors.empty() ? std::string() : errors.front()));

  // 8-12. One pass run and the outside facts over the union.
  if (vesk_core::interrupt::requested()) return std::unexpected(std::string(kInterrupted));
  GenerateResult out = finish(std::move(graphs), all_inputs, opts, repos, start);
  out.parse_errors = std::move(errors);
  out.repo_labels = services::repo_label_map(label_input);
  out.graph.repo_labels = out.repo_labels;
  out.repo_roots = std::move(roots_map);
  if (vesk_core::interrupt::requested()) return std::unexpected(std::string(kInterrupted));
  if (memo.used)
    write_memo_by_policy(lossy(memo.repo), memo.repo, cache::memo::MANY_MEMO_FILE, memo_key_bytes, reused, stored, [&] {
      return cache::memo::save_many(memo.repo, memo_key_bytes, record_sets, out.graph, out.parse_errors);
    });
  return out;
}

}  // namespace vesk_engine::assembly
