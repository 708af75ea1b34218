#pragma once
// The graph timeline of one repository: the graph of each of its last
// first-parent revisions reduced to presence spans of nodes and edges (a node
// followed across moves keeps one span), stored as `timeline.gmap` in the
// graph directory, and the questions it answers: the graph as of one
// revision, and how the edges touching one node came and went.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/graph/types.h"
#include "vesk/store/timeline.h"

namespace vesk_engine::timeline {

using vesk_store::timeline::TimelineStore;

// The widest window a build accepts.
inline constexpr std::size_t MAX_REVS = 200;

struct TimelineArgs {
  std::string head = "HEAD";  // where the window ends
  std::size_t revs = 20;      // first-parent revisions asked for, 1..=200
  bool persist = true;        // write timeline.gmap

  // The defaults, with persist off exactly when VESK_NO_PERSIST is "1" (read
  // on every call).
  static TimelineArgs defaults();
};

// A stored revision as answers show it. JSON keys: index, sha, time, subject.
struct RevRef {
  std::uint32_t index = 0;  // 0 is the oldest of the window
  std::string sha;
  std::int64_t time = 0;
  std::string subject;
  bool operator==(const RevRef&) const = default;
  void write(vesk_core::json::Writer& w) const;
};

// The build's result. JSON keys: revs, skipped, parse_errors, nodes, edges,
// edge_spans, closed, moves, written.
struct TimelineBuilt {
  std::vector<RevRef> revs;                                  // every stored revision, oldest first
  std::vector<std::pair<std::string, std::string>> skipped;  // (sha, reason) of revisions that did not build
  // (sha, "<path>: <reason>") of the files a built revision did not parse,
  // as a build lists them (one past the source cap among them).
  std::vector<std::pair<std::string, std::string>> parse_errors;
  std::uint64_t nodes = 0;       // node spans
  std::uint64_t edges = 0;       // distinct (from, to, category)
  std::uint64_t edge_spans = 0;  // an edge that went and came back has two
  std::uint64_t closed = 0;      // edge spans that end inside the window
  std::uint64_t moves = 0;       // node moves followed
  std::optional<std::string> written;  // the timeline.gmap path, none when persist is off
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// Resolves `head`, lists the window with the first-parent log, materialises
// and builds every revision (oldest first, one parse cache, never saved),
// follows moves between consecutive built revisions and stores the spans.
// A revision that fails to materialise or build is skipped with its reason.
// Prints "[timeline] repo={} revs={} built={} skipped={} nodes={} edges={}
// spans={} closed={} moves={} wrote={}". Errors: "not a directory: {}", "a
// timeline window holds 1..={} revs, not {}", the texts of resolve_rev and
// first_parent_log, "no rev of the {} in the window built ({})", "create {}:
// {}", "write {}/.gitignore: {}", "write {}: {}".
std::expected<TimelineBuilt, std::string> build_timeline(std::string_view repo, const TimelineArgs& args);

// ---- queries over a stored timeline ----

// The store under `<repo>/.vesk/graph`. Errors: "no timeline at {}: build it
// first with vesk_py.timeline_build({:?})", "{}: {} (rebuild it with
// vesk_py.timeline_build({:?}))".
std::expected<TimelineStore, std::string> load_timeline(std::string_view repo);

// "the timeline's {n} revs ({first7}..{last7})", or "the timeline (no revs)".
std::string window(const TimelineStore& store);

// The RevRef of stored revision `i`, when there is one.
std::optional<RevRef> rev_ref(const TimelineStore& store, std::uint64_t i);

// Which stored node carried an id at a revision.
class IdIndex {
 public:
  explicit IdIndex(const std::vector<vesk_store::timeline::TimelineNode>& nodes);
  // The node position whose id at revision `rev` was `id`.
  std::optional<std::size_t> lookup(vesk_core::NodeId id, std::uint32_t rev) const;

 private:
  struct Entry {
    std::size_t node;
    std::uint32_t from, until;
  };
  std::unordered_map<vesk_core::NodeId, std::vector<Entry>> entries_;
};

// The node's id at revision m: the first prior id that changed after m, else its latest.
vesk_core::NodeId id_at(const vesk_store::timeline::TimelineNode& node, std::uint32_t m);

// JSON keys: rev, nodes, edges, by_category (names in byte order).
struct AsOfSummary {
  RevRef rev;
  std::uint64_t nodes = 0;
  std::uint64_t edges = 0;
  std::vector<std::pair<std::string, std::uint64_t>> by_category;
  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// One revision's graph: the distinct ids present (with their qualified names)
// and the edges present, their ends mapped to that revision's ids.
struct AsOfView {
  RevRef rev;
  std::vector<vesk_core::NodeId> ids;
  std::vector<std::string> qnames;
  std::vector<vesk_core::Edge> edges;
  AsOfSummary summary() const;
};

// `rev` is an index of the window ("0" the oldest, " 3 " allowed) or a commit
// id prefix of at least 7 hex digits in either case. Prints "[timeline] as_of
// {} nodes={} edges={}". Errors: "the timeline holds no revs", "`{}` names {}
// revs of the timeline: give more of the commit id", "no rev `{}` in {}: give
// an index 0..={} or a commit id prefix of at least 7 hex chars".
std::expected<AsOfView, std::string> as_of(const TimelineStore& store, std::string_view rev);

// One span of an edge touching the asked node. JSON keys: category, direction,
// other_qname, other_kind, since, since_window_start, until, file, line, tier.
struct EdgeHistoryRow {
  std::string category;
  std::string direction;  // "out" or "in"
  std::string other_qname;
  std::string other_kind;
  RevRef since;
  bool since_window_start = false;
  std::optional<RevRef> until;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;
  std::string tier = "derived";
  void write(vesk_core::json::Writer& w) const;
};

using HistoryAnswer = absence::Answer<EdgeHistoryRow>;

// Every edge span touching the node named `name` (its exact qualified name,
// else the one qualified name ending in "::" and the name), optionally of one
// category (matched without ASCII case). Never fails: no rows carry an
// absence ("no_edges", or "unknown_symbol" for an unknown or ambiguous name,
// with candidates found in `current`, the repository's current graph). Prints
// "[timeline] history {} rows={}".
HistoryAnswer edge_history(const vesk_graph::types::MergedGraph& current, const TimelineStore& store,
                           std::string_view name, std::optional<std::string_view> category);

}  // namespace vesk_engine::timeline
