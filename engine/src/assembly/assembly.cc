// The per-repository assembly: four timed phases and three summary lines.
#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/assembly.h"
#include "assembly/route_planned.h"
#include "assembly/test_handlers.h"
#include "passes/test_files.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"
#include "assembly/text_facts.h"

#include <unordered_set>

namespace vesk_engine::assembly::assemble {

namespace {

using vesk_code_extractors::constants::ConstTable;
using vesk_core::diag::diag_line;
using timing::Clock;

// Restores the calling thread's quiet flag when the assembly ends, however it ends.
class QuietScope {
 public:
  QuietScope() : saved_(parallel::quiet_flag()) {
    parallel::install_quiet_hook();
    parallel::set_quiet_flag(true);
  }
  ~QuietScope() { parallel::set_quiet_flag(saved_); }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  bool saved_;
};

// One file's constant scan: skipped (no language), its table, the table an
// earlier build kept for the same text, or a crash.
struct ScanOutcome {
  bool skipped = false;
  std::optional<ConstTable> table;  // none with !skipped and no kept table: crashed
  const text_facts::Facts* kept = nullptr;
  std::uint64_t marks = 0;
};

struct ConstPhase {
  ConstTable table;
  // Per source, the marks of a text left unread whose facts were kept.
  std::vector<std::optional<std::uint64_t>> marks;
  std::uint64_t scanned = 0;
  std::size_t threads = 0;
};

ConstPhase build_const_table(std::span<const route::Source> sources, const AssembleCtx& ctx,
                             std::vector<std::string>& errors) {
  ConstPhase out;
  // A file whose text an earlier build scanned (same path, same content
  // hash) takes that scan's table and is not read.
  text_facts::FactStore* facts = ctx.source_hashes.size() == sources.size() ? ctx.facts : nullptr;
  // A file the routing gave a parser route is of that language (a route is
  // the path's language, asked once already): only the others are asked here.
  const bool routed = ctx.routes.size() == sources.size();
  auto [outcomes, threads] = parallel::par_map_ordered(sources, [&](const route::Source& s) {
    ScanOutcome o;
    const auto i = static_cast<std::size_t>(&s - sources.data());
    const auto lang = routed && ctx.routes[i] ? ctx.routes[i] : walk::detect_language(s.first);
    if (!lang) {
      o.skipped = true;
      return o;
    }
    if (facts)
      if (const text_facts::Facts* f = facts->find(s.first, ctx.source_hashes[i]); f && f->const_files) {
        o.kept = f;
        return o;
      }
    if (ctx.texts) ctx.texts->need(i);
    if (facts) o.marks = text_facts::marks_of(s.second);
    auto scanned = parallel::quiet([&] { return ConstTable::scan_file(s.second, *lang); });
    if (scanned) o.table = std::move(*scanned);
    return o;
  });
  out.threads = threads;
  std::vector<std::string_view> live;
  if (facts) {
    out.marks.resize(sources.size());
    live.reserve(sources.size());
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    ScanOutcome& o = outcomes[i];
    if (o.skipped) continue;
    ++out.scanned;
    if (facts) live.push_back(sources[i].first);
    if (o.kept) {
      out.marks[i] = o.kept->marks;
      o.kept->merge_consts_into(out.table);
      continue;
    }
    if (!o.table) {
      errors.push_back(fmt::format("{}: PANIC (const table scan)", sources[i].first));
      continue;
    }
    if (facts) facts->put(sources[i].first, ctx.source_hashes[i], text_facts::Facts::of_const_table(*o.table, o.marks));
    out.table.merge_from(std::move(*o.table));
    o.table.reset();
  }
  if (facts) facts->retain(std::move(live));
  if (out.table.len() > 0)
    diag_line(fmt::format("[const] repo table: {} bindings from {} files ({} conflicts) repo={}",
                          out.table.len(), out.table.file_count, out.table.conflicts(), ctx.label));

  if (ctx.opts.overlay && ctx.config && !ctx.config->config.constants.empty()) {
    std::uint64_t pinned = 0, overrode = 0, rejected = 0;
    for (const auto& [name, value] : ctx.config->config.constants) {
      std::vector<std::string> previous = out.table.candidates(name);
      if (previous.empty())
        if (auto v = out.table.get(name)) previous.push_back(std::move(*v));
      if (!out.table.pin(name, value.value)) {
        ++rejected;
        continue;
      }
      ++pinned;
      const auto now = out.table.get(name);
      const bool overrides =
          now ? std::any_of(previous.begin(), previous.end(), [&](const std::string& p) { return p != *now; })
              : !previous.empty();
      if (overrides) ++overrode;
    }
    diag_line(fmt::format("[overlay] constants repo={} pinned={} overrode={} rejected={}", ctx.label, pinned,
                          overrode, rejected));
  }
  return out;
}

void message_type_census(const std::vector<vesk_graph::types::RepoGraph>& graphs, std::string_view label) {
  std::uint64_t queue_nodes = 0, typed = 0, tag_topics = 0;
  for (const auto& g : graphs) {
    if (g.nodes.empty() || g.nav.kinds.empty()) continue;
    for (const vesk_core::Node& n : g.nodes) {
      const auto kind = g.nav.kinds.find(n.id);
      if (kind == g.nav.kinds.end() ||
          (kind->second != vesk_core::node_kind::QUEUE_CONSUMER && kind->second != vesk_core::node_kind::QUEUE_PRODUCER))
        continue;
      ++queue_nodes;
      if (n.cell(vesk_core::cell_type::MESSAGE_TYPE)) ++typed;
      const auto qname = g.nav.qnames.find(n.id);
      if (qname == g.nav.qnames.end()) continue;
      std::string_view base = vesk_code_domain::endpoint::split_owner(qname->second).base;
      if (const auto colon = base.find(':'); colon != std::string_view::npos) base = base.substr(colon + 1);
      if (vesk_code_extractors::queues::is_framework_tag(base)) ++tag_topics;
    }
  }
  if (queue_nodes > 0)
    diag_line(fmt::format("[msgtype] queue_nodes={} typed={} tag_topics={} repo={}", queue_nodes, typed, tag_topics,
                          label));
}

// A constant fold's judgments an earlier build kept with the texts' facts
// (the marks `judged_mark` and `fold_mark`).
grafts::FoldJudgments kept_fold_judgments(const ConstPhase& consts, std::size_t n, std::uint64_t judged_mark,
                                          std::uint64_t fold_mark) {
  grafts::FoldJudgments out(n);
  for (std::size_t i = 0; i < consts.marks.size() && i < n; ++i)
    if (const auto& m = consts.marks[i]; m && (*m & judged_mark) != 0) out[i] = (*m & fold_mark) != 0;
  return out;
}

// The quiet folds an earlier build kept with the texts' facts that hold under
// the table of digest `table` (a queue's, else an event's). Only a text an
// earlier build judged may fold (`fold_mark`) was scanned, and so may hold
// one: the others' facts are not looked up.
grafts::QuietFolds kept_quiet_folds(std::span<const route::Source> sources, const AssembleCtx& ctx,
                                    const ConstPhase& consts, std::uint64_t fold_mark, std::string_view table,
                                    bool queue) {
  grafts::QuietFolds out(sources.size());
  for (std::size_t i = 0; i < sources.size() && i < consts.marks.size(); ++i) {
    if (const auto& m = consts.marks[i]; !m || (*m & fold_mark) == 0) continue;
    const text_facts::Facts* kept = ctx.facts->find(sources[i].first, ctx.source_hashes[i]);
    if (kept == nullptr) continue;
    const auto& q = queue ? kept->quiet_queue : kept->quiet_event;
    if (q && q->table == table) out[i] = q->missed;
  }
  return out;
}

// Keeps each judgment of the queue and the event folds, and what they found
// quiet under the table of digest `table`, with the facts of the text it was
// made of (one copy and one put per text whose facts change).
void keep_fold_facts(const grafts::FoldJudgments& queue_judged, const grafts::FoldJudgments& event_judged,
                     const grafts::QuietFolds& queue_quiet, const grafts::QuietFolds& event_quiet,
                     std::string_view table, std::span<const route::Source> sources, const AssembleCtx& ctx) {
  namespace tf = text_facts;
  constexpr std::uint64_t QUEUE_MARKS = tf::MARK_QUEUE_FOLD_JUDGED | tf::MARK_QUEUE_FOLD;
  constexpr std::uint64_t EVENT_MARKS = tf::MARK_EVENT_FOLD_JUDGED | tf::MARK_EVENT_FOLD;
  auto at = [](const auto& list, std::size_t i) { return i < list.size() && list[i]; };
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const bool queue = at(queue_judged, i), event = at(event_judged, i);
    const bool quiet_queue = at(queue_quiet, i), quiet_event = at(event_quiet, i);
    if (!queue && !event && !quiet_queue && !quiet_event) continue;
    const tf::Facts* kept = ctx.facts->find(sources[i].first, ctx.source_hashes[i]);
    if (kept == nullptr) continue;
    std::uint64_t marks = kept->marks;
    if (queue)
      marks = (marks & ~QUEUE_MARKS) | tf::MARK_QUEUE_FOLD_JUDGED | (*queue_judged[i] ? tf::MARK_QUEUE_FOLD : 0);
    if (event)
      marks = (marks & ~EVENT_MARKS) | tf::MARK_EVENT_FOLD_JUDGED | (*event_judged[i] ? tf::MARK_EVENT_FOLD : 0);
    const auto same_quiet = [&](const std::optional<tf::QuietFold>& k, const auto& found) {
      return k && k->table == table && k->missed == *found;
    };
    if (marks == kept->marks && (!quiet_queue || same_quiet(kept->quiet_queue, queue_quiet[i])) &&
        (!quiet_event || same_quiet(kept->quiet_event, event_quiet[i])))
      continue;
    tf::Facts facts = *kept;
    facts.marks = marks;
    if (quiet_queue) facts.quiet_queue = tf::QuietFold{std::string(table), *queue_quiet[i]};
    if (quiet_event) facts.quiet_event = tf::QuietFold{std::string(table), *event_quiet[i]};
    ctx.facts->put(sources[i].first, ctx.source_hashes[i], std::move(facts));
  }
}

}  // namespace

RepoAssembly build_graphs_for_repo(std::span<const route::Source> sources, cache::ParseCache* cache,
                                   const AssembleCtx& ctx) {
  // 1. Quiet mode for the whole assembly; the injection counters describe this repository only.
  QuietScope quiet;
  vesk_code_domain::di_stats::reset();
  RepoAssembly out;

  // 2. Parse phase.
  auto clock = Clock::now();
  route::RepoParses parses = route::parse_repo_files_routed(sources, ctx.repo, ctx.go_modules, cache, ctx.label,
                                                             ctx.source_hashes, ctx.texts, ctx.facts, ctx.routes);
  out.times.parse = timing::since(clock);
  out.errors = std::move(parses.errors);

  // 3. Constant phase. From here on the constant table, the grafts, and the
  // merged parses and each group's graph (the language phase) fill new lists
  // and tables of about three times the texts' bytes, while the parses still
  // hold theirs: advised first, as the routing is, and right where the
  // routing's advice ends (what these phases take beyond it would otherwise
  // begin a huge page on small pages).
  route::advise_heap_for_texts(sources, 3, 0, ctx.texts ? ctx.texts->bytes() : 0);
  clock = Clock::now();
  ConstPhase consts = build_const_table(sources, ctx, out.errors);
  out.times.const_scan = timing::since(clock);

  // 4. Grafts phase.
  clock = Clock::now();
  std::vector<vesk_graph::rust_paths::RustCrate> crates = lang_build::rust_crates(sources, ctx.roots);
  const bool keeps_facts = ctx.facts != nullptr && ctx.source_hashes.size() == sources.size();
  grafts::FoldJudgments queue_judged, event_judged;
  grafts::QuietFolds queue_quiet, event_quiet;
  std::string table_digest;
  if (keeps_facts) {
    queue_judged = kept_fold_judgments(consts, sources.size(), text_facts::MARK_QUEUE_FOLD_JUDGED,
                                       text_facts::MARK_QUEUE_FOLD);
    event_judged = kept_fold_judgments(consts, sources.size(), text_facts::MARK_EVENT_FOLD_JUDGED,
                                       text_facts::MARK_EVENT_FOLD);
    table_digest = text_facts::const_table_digest(consts.table);
    queue_quiet = kept_quiet_folds(sources, ctx, consts, text_facts::MARK_QUEUE_FOLD, table_digest, true);
    event_quiet = kept_quiet_folds(sources, ctx, consts, text_facts::MARK_EVENT_FOLD, table_digest, false);
  }
  const grafts::GraftCounts counts = grafts::apply_post_cache(
      parses.by_language, sources, ctx.repo, ctx.rpc, consts.table, ctx.roots, crates, ctx.ts_aliases,
      ctx.opts.overlay ? ctx.config : nullptr, out.errors, ctx.label, ctx.texts, consts.marks, &parses.module_qnames,
      keeps_facts ? &queue_judged : nullptr, keeps_facts ? &event_judged : nullptr,
      keeps_facts ? &queue_quiet : nullptr, keeps_facts ? &event_quiet : nullptr);
  if (keeps_facts) {
    keep_fold_facts(queue_judged, event_judged, queue_quiet, event_quiet, table_digest, sources, ctx);
  }
  // The plan's tables are not read past the grafts: their memory serves the
  // language phase.
  parses.module_qnames = route::ModuleQnames{};
  out.times.grafts = timing::since(clock);

  // 5. Language phase.
  clock = Clock::now();
  lang_build::LanguageGraphs built = lang_build::build_language_graphs(
      std::move(parses.by_language), ctx.repo, ctx.label, ctx.ts_aliases, ctx.include_roots, crates, ctx.roots,
      ctx.top_name);
  std::uint64_t test_handlers = 0, test_sites = 0;
  std::optional<vesk_graph::test_code::TestFiles> made;
  if (!ctx.test_files) made.emplace(passes::test_files(ctx.label, ctx.config, ctx.roots));
  const vesk_graph::test_code::TestFiles& tests = ctx.test_files ? *ctx.test_files : *made;
  for (auto& graph : built.graphs) {
    test_handlers += test_handlers::drop_test_handlers(graph, tests);
    test_sites += test_handlers::drop_test_route_sites(graph, tests);
  }
  if (test_handlers != 0)
    diag_line(fmt::format("[routes] handlers in test code dropped: {} repo={}", test_handlers, ctx.label));
  if (test_sites != 0)
    diag_line(fmt::format("[routes] routes the code declares freed of test sites: {} repo={}", test_sites, ctx.label));
  out.times.language_build = timing::since(clock);
  out.graphs = std::move(built.graphs);
  for (std::string& e : built.errors) out.errors.push_back(std::move(e));

  // 6-8. Summary lines.
  vesk_code_domain::di_stats::flush_marker(built.injects, ctx.label);
  message_type_census(out.graphs, ctx.label);
  diag_line(fmt::format("[parallel] {}: const-scan {} files, rpc-needles {} files, {} language graphs on {} threads",
                        ctx.label, consts.scanned, counts.needle_files, built.groups, consts.threads));
  return out;
}

}  // namespace vesk_engine::assembly::assemble
