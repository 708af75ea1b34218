// The timeline build: every revision of the window materialised and built in
// turn, consecutive graphs compared with moves followed, spans stored.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "history/log.h"
#include "vesk/activation/algo/timeline.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/materialize.h"
#include "vesk/engine/history/timeline.h"
#include "vesk/engine/persist/persist.h"
#include "vesk/graph/assembly/moves.h"
#include "vesk/store/layout.h"
#include "vesk/store/self_ignore.h"
#include "vesk/store/writer_lock.h"

namespace vesk_engine::timeline {
namespace {

namespace stdfs = std::filesystem;
namespace st = vesk_store::timeline;
using vesk_activation::algo::timeline::Timeline;
using vesk_activation::algo::timeline::TimelineBuilder;
using vesk_core::NodeId;

// What the build keeps of one node id: the facts of the newest built revision holding it.
struct NodeInfo {
  std::string qname;
  std::optional<std::string> file;
  // Stays 0 when no repository of the graph records a kind for the id.
  std::uint32_t kind = 0;
  // Stays 0 when the node has no line or one outside 1..=0xFFFFFFFF.
  std::uint32_t line = 0;
};

// The last built revision, kept whole because the next comparison needs its graph and parts, and
// its id for the rename lookup.
struct BuiltRev {
  assembly::GenerateResult build;
  delta::SideParts parts;
  std::string sha;
};

// Texts in order of first interning, each once.
struct Strings {
  std::vector<std::string> list;
  std::unordered_map<std::string, std::uint32_t> index;

  // Returns the text's position in `list`: interning "a", "b", "a" gives 0, 1, 0. The position is
  // held at OPEN once the list is that long.
  std::uint32_t intern(const std::string& text) {
    if (auto it = index.find(text); it != index.end()) return it->second;
    const auto at = list.size() >= st::OPEN ? st::OPEN : static_cast<std::uint32_t>(list.size());
    list.push_back(text);
    index.emplace(text, at);
    return at;
  }
};

// The first 7 bytes of a commit id (the whole id when shorter or when byte 7
// does not start a character).
std::string short_sha(std::string_view sha) {
  // The size test comes first so that byte 7 exists. A byte of the form 10xxxxxx continues a UTF-8
  // character, and cutting before it would split that character.
  if (sha.size() <= 7 || (static_cast<unsigned char>(sha[7]) & 0xC0) == 0x80) return std::string(sha);
  return std::string(sha.substr(0, 7));
}

// Node facts of one built revision, REGION nodes left out, the first
// repository's record of an id kept.
void record_facts(const vesk_graph::types::MergedGraph& graph, const delta::SideParts& parts,
                  std::unordered_map<NodeId, NodeInfo>& facts) {
  const answers::Locator locator(graph);
  // Collected over all repositories before any node is visited, since a node's kind may be
  // recorded by another repository than the one listing it. emplace keeps the first kind seen.
  std::unordered_map<NodeId, vesk_core::NodeKindId> kinds;
  for (const auto& repo : graph.repos)
    for (const auto& [id, kind] : repo.nav.kinds) kinds.emplace(id, kind);
  std::unordered_set<NodeId> handled;
  for (const auto& repo : graph.repos)
    for (const auto& node : repo.nodes) {
      // `handled` covers this graph alone. Testing `facts` instead would be wrong, as it already
      // holds ids from older revisions, whose entries must be replaced.
      if (parts.regions.contains(node.id) || !handled.insert(node.id).second) continue;
      const answers::Located at = locator.locate(node.id);
      NodeInfo info{at.qname, at.file, 0, 0};
      if (auto k = kinds.find(node.id); k != kinds.end()) info.kind = k->second.value;
      if (at.line && *at.line > 0 && *at.line <= 0xFFFFFFFFll) info.line = static_cast<std::uint32_t>(*at.line);
      // Assigned, not emplaced: build_timeline calls this oldest first, so the newest facts win,
      // and a node that later disappears keeps the last ones it had.
      facts[node.id] = std::move(info);
    }
}

// Turns the finished spans into the stored form. `built` must list the revisions in the order they
// went into the builder, skipped ones left out, because the spans refer to revisions by number.
TimelineStore to_store(const std::vector<const history::RevInfo*>& built, const Timeline& timeline,
                       const std::unordered_map<NodeId, NodeInfo>& facts, vesk_core::RepoId repo) {
  TimelineStore store;
  store.repo = repo;
  store.revs.reserve(built.size());
  for (const history::RevInfo* r : built)
    store.revs.push_back({r->sha, r->time, vesk_store::timeline::timeline_subject(r->subject)});
  Strings strings;
  store.nodes.reserve(timeline.node_spans.size());
  for (const auto& span : timeline.node_spans) {
    st::TimelineNode node;
    node.id = span.id;
    if (auto info = facts.find(span.id); info != facts.end()) {
      node.qname = strings.intern(info->second.qname);
      if (info->second.file) {
        const std::uint32_t at = strings.intern(*info->second.file);
        // Stored one above the string index, so string 0 is written as 1 and a file is never
        // written as 0. The name's index above is not shifted, so the two fields must be read
        // differently.
        node.file = at == st::OPEN ? st::OPEN : at + 1;
      }
      node.kind = info->second.kind;
      node.line = info->second.line;
    } else {
      // A span without facts still gets a node: id 42 is named "(unknown:42)", and its file, kind
      // and line keep their defaults.
      node.qname = strings.intern(fmt::format("(unknown:{})", span.id.value));
    }
    node.from_rev = span.since;
    // A span with no end is stored as OPEN, the value build_timeline tests when it counts closed
    // edges.
    node.until_rev = span.until.value_or(st::OPEN);
    node.prior_ids = span.prior;
    store.nodes.push_back(std::move(node));
  }
  store.edges.reserve(timeline.edge_spans.size());
  for (const auto& span : timeline.edge_spans)
    store.edges.push_back({span.key.from, span.key.to, span.key.category.value, span.since, span.until.value_or(st::OPEN)});
  // Moved out only after the node loop, the last place that interns.
  store.strings = std::move(strings.list);
  return store;
}

// The graph directory, its `.gitignore` and the file; the file's path.
std::expected<std::string, std::string> persist_store(std::string_view repo, const TimelineStore& store) {
  const stdfs::path dir = vesk_store::layout::default_gmap_dir(stdfs::path(std::string(repo)));
  // Asked before the lock and before anything is created, so a refused directory ends the call
  // with no store written.
  if (auto why = persist::refuse_linked_dir(dir)) return std::unexpected(fmt::format("create {}: {}", dir.string(), *why));
  // The local lives until the function returns, so it spans the directory, the `.gitignore` and
  // the timeline write.
  auto lock = vesk_store::WriterLock::take(stdfs::path(std::string(repo)));
  if (!lock) return std::unexpected(lock.error().message());
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", dir.string(), ec.message()));
  // Comes before the timeline, so a failure here leaves no new timeline file behind.
  if (auto ok = vesk_store::persist::write_self_ignore(dir); !ok)
    return std::unexpected(fmt::format("write {}/.gitignore: {}", dir.string(), ok.error().message));
  const stdfs::path file = dir / st::FILE_NAME;
  if (auto ok = st::write_timeline(dir, store); !ok)
    return std::unexpected(fmt::format("write {}: {}", file.string(), ok.error().message()));
  return vesk_code_domain::path_text::lossy(file);
}

}  // namespace

TimelineArgs TimelineArgs::defaults() {
  TimelineArgs a;
  const char* off = std::getenv("VESK_NO_PERSIST");
  // Only the exact value "1" turns writing off; unset, empty, "0" and "true" leave it on. The null
  // test must come first, as a string_view cannot be made from a null pointer.
  a.persist = !(off != nullptr && std::string_view(off) == "1");
  return a;
}

// Walks the window oldest first, feeding each revision that builds into one TimelineBuilder, then
// stores and reports the spans. A revision that fails is listed as skipped; a bad argument, a stop
// request, a failed write or a window where nothing built fails the whole call.
std::expected<TimelineBuilt, std::string> build_timeline(std::string_view repo, const TimelineArgs& args) {
  // 1-4. The repository, the window's width, its end and its revisions.
  if (!vesk_core::fs::is_directory(stdfs::path(std::string(repo))))
    return std::unexpected(fmt::format("not a directory: {}", repo));
  if (args.revs < 1 || args.revs > MAX_REVS)
    return std::unexpected(fmt::format("a timeline window holds 1..={} revs, not {}", MAX_REVS, args.revs));
  auto head = history::resolve_rev(repo, args.head);
  if (!head) return std::unexpected(std::move(head.error()));
  auto window = history::first_parent_log(repo, *head, args.revs);
  if (!window) return std::unexpected(std::move(window.error()));

  // 5-6. One parse cache for every revision; it is never saved.
  cache::ParseCache cache = cache::ParseCache::load(stdfs::path(std::string(repo)));
  std::unordered_map<NodeId, NodeInfo> facts;
  // Points into `*window`, which must stay unchanged until to_store has read it.
  std::vector<const history::RevInfo*> built;
  std::vector<std::pair<std::string, std::string>> skipped;
  std::vector<std::pair<std::string, std::string>> parse_errors;
  // Empty until a first revision builds, so it also tells whether anything was built.
  std::optional<TimelineBuilder> builder;
  std::optional<BuiltRev> previous;
  std::optional<std::pair<vesk_core::RepoId, std::string>> timeline_repo;

  // 7. Oldest first: materialise, build, compare with the last built one. A
  //    stop request ends the build (a revision it cut short is no skipped one)
  //    and nothing is written.
  const auto interrupted = [] { return std::unexpected(std::string("interrupted")); };
  for (const history::RevInfo& info : *window) {
    if (vesk_core::interrupt::requested()) return interrupted();
    // The lambda bounds the life of `tree`: its destructor removes the scratch directory on every
    // return, so no two revisions' trees lie on disk together.
    auto result = [&]() -> assembly::BuildResult {
      // The id serves as the revision's text too, so error messages name the commit.
      auto tree = history::materialize_rev(repo, history::Rev{info.sha, info.sha});
      if (!tree) return std::unexpected(std::move(tree.error()));
      const std::string native = tree->dir.string();
      // Lossy decoding changes only invalid bytes, so any difference means the path is not UTF-8.
      if (vesk_code_domain::path_text::lossy_utf8(native) != native)
        return std::unexpected(
            fmt::format("temp dir is not valid UTF-8: {}", vesk_code_domain::path_text::lossy(tree->dir)));
      return delta::build_revision(tree->dir, repo, cache);  // the tree goes right after
    }();
    if (!result) {
      // `previous` is left alone, so the next comparison spans the gap: if B of A, B, C fails, C
      // is compared with A, renames included.
      skipped.emplace_back(info.sha, std::move(result.error()));
      continue;
    }
    // Parse errors are reported but do not skip the revision.
    for (const std::string& e : result->parse_errors) parse_errors.emplace_back(info.sha, e);
    delta::SideParts parts = delta::side_parts(result->graph);
    record_facts(result->graph, parts, facts);
    if (!builder) {
      builder.emplace(delta::side(result->graph, parts));
    } else {
      const auto renames = history::renames_between(repo, previous->sha, info.sha);
      const auto moves = vesk_graph::identity::detect_moves_with(previous->build.graph, result->graph, renames);
      std::vector<vesk_activation::algo::delta::Move> pairs;
      pairs.reserve(moves.nodes.size());
      for (const auto& m : moves.nodes) pairs.emplace_back(m.from, m.to);
      // Reads both graphs, so it has to run before `previous` is replaced below.
      builder->push(delta::side(previous->build.graph, previous->parts), delta::side(result->graph, parts), pairs);
    }
    // The first built revision with a label names the repository. This must precede the move of
    // `*result` into `previous`.
    if (!timeline_repo && !result->repo_labels.empty())
      timeline_repo.emplace(result->repo_labels.begin()->first, result->repo_labels.begin()->second);
    built.push_back(&info);
    previous.reset();  // at most two built revisions are held at a time
    previous.emplace(BuiltRev{std::move(*result), std::move(parts), info.sha});
  }
  previous.reset();
  // A stop during the last revision lands in `skipped` and leaves the loop without meeting the
  // check at its top; it is caught here, before anything is written.
  if (vesk_core::interrupt::requested()) return interrupted();

  // 8-10. Nothing built is an error; else the spans become the store.
  if (!builder) {
    // Joins the failures as "0123456: reason; 89abcde: reason".
    std::string reasons;
    for (const auto& [sha, reason] : skipped)
      reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : "; ", short_sha(sha), reason);
    return std::unexpected(fmt::format("no rev of the {} in the window built ({})", window->size(), reasons));
  }
  // finish consumes the builder, which must not be used afterwards.
  const Timeline timeline = std::move(*builder).finish();
  // No built revision had a label: id 0 and the path as given stand in.
  if (!timeline_repo) timeline_repo.emplace(vesk_core::RepoId{0}, std::string(repo));
  const TimelineStore store = to_store(built, timeline, facts, timeline_repo->first);

  // 11. The file, when writing is on.
  TimelineBuilt out;
  if (args.persist) {
    auto written = persist_store(repo, store);
    if (!written) return std::unexpected(std::move(written.error()));
    out.written = std::move(*written);
  }

  // 12-13. Counts and the report.
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> distinct;
  for (const auto& e : store.edges) {
    // An edge that closes and comes back has several spans but counts once: spans 0 to 2 and 4 to
    // OPEN give edges 1, edge_spans 2, closed 1.
    distinct.emplace(e.from.value, e.to.value, e.category);
    out.closed += e.until_rev != st::OPEN;
  }
  for (std::uint64_t i = 0; i < store.revs.size(); ++i) out.revs.push_back(*rev_ref(store, i));
  // From here on the count must be read from `out.skipped`, as the summary line does, since the
  // local has been moved from.
  out.skipped = std::move(skipped);
  out.parse_errors = std::move(parse_errors);
  out.nodes = store.nodes.size();
  out.edges = distinct.size();
  out.edge_spans = store.edges.size();
  out.moves = timeline.moves_applied;
  // `revs` counts the whole window and `built` the stored revisions: five with one failure print
  // revs=5 built=4 skipped=1.
  vesk_core::diag::diag_line(fmt::format(
      "[timeline] repo={} revs={} built={} skipped={} nodes={} edges={} spans={} closed={} moves={} wrote={}",
      timeline_repo->second, window->size(), store.revs.size(), out.skipped.size(), out.nodes, out.edges,
      out.edge_spans, out.closed, out.moves, out.written.value_or("none")));
  return out;
}

void RevRef::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("index", index).field("sha", sha).field("time", time).field("subject", subject).end_object();
}

void TimelineBuilt::write(vesk_core::json::Writer& w) const {
  w.begin_object().key("revs").begin_array();
  for (const RevRef& r : revs) r.write(w);
  w.end_array().key("skipped").begin_array();
  // Each pair becomes a two-element array, id first, not an object; parse errors take the same
  // shape.
  for (const auto& [sha, reason] : skipped) w.begin_array().string(sha).string(reason).end_array();
  w.end_array().key("parse_errors").begin_array();
  for (const auto& [sha, error] : parse_errors) w.begin_array().string(sha).string(error).end_array();
  w.end_array()
      .field("nodes", nodes)
      .field("edges", edges)
      .field("edge_spans", edge_spans)
      .field("closed", closed)
      .field("moves", moves)
      .field_or_null("written", written)
      .end_object();
}

}  // namespace vesk_engine::timeline
