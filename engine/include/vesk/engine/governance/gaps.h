#pragma once
// The blind-spot report: where a built graph is likely incomplete (endpoints
// and routes nobody pairs, sinks nobody resolves, symbols nobody reaches) and
// where the project's own overlay declarations have rotted, each row with a
// stable gap id an overlay stanza can name. Also the summary counts of a graph
// and their deltas, which the overlay delta and the overlay loop's trials
// compare. Reads the graph only; writes no file.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/graph/types.h"

namespace vesk_engine::possible {
class SiteIndex;
}
namespace vesk_engine::mentions {
class MentionIndex;
}  // namespace vesk_engine::mentions  // namespace vesk_engine::possible

namespace vesk_engine::gaps {

using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

// The twelve categories in report order (a category's position orders rows).
inline constexpr std::array<std::string_view, 12> GAP_CATEGORIES = {
    "unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint", "wrapped_sink",
    "unpaired_route",    "tag_only_queue",     "dead_symbol",         "cochange_no_edge",
    "suspected_edge",    "orphaned_rule",      "redundant_rule",      "orphaned_cell"};
// The categories that read each repository's files through its root.
inline constexpr std::array<std::string_view, 4> ROOT_CATEGORIES = {"wrapped_sink", "orphaned_rule",
                                                                    "redundant_rule", "orphaned_cell"};
// The categories that need nothing but the graph.
inline constexpr std::array<std::string_view, 8> GRAPH_CATEGORIES = {
    "unpaired_endpoint", "ambiguous_endpoint", "unresolved_endpoint", "unpaired_route",
    "tag_only_queue",    "dead_symbol",        "cochange_no_edge",    "suspected_edge"};

// How the detail of a redundant_rule row about a stanza written twice ends:
// such a row is removed by taking the extra copies out, the first one kept.
inline constexpr std::string_view DUPLICATE_STANZA = "(duplicate stanza)";

// (RepoId, root directory), ascending RepoId.
using RepoRoots = std::vector<std::pair<RepoId, std::string>>;
// RepoId -> short name -> the declared call of an HTTP [[wrapper]].
using DeclaredWrappers = std::map<RepoId, std::map<std::string, std::string, std::less<>>>;

// One row. JSON keys: id, category, qname, kind, file, line, detail, suggest,
// tier, and draft only when present.
struct GapRow {
  std::string id;  // "gap:" + 16 lower-case hex digits
  std::string_view category;
  std::string qname;
  std::string_view kind;
  std::optional<std::string> file;
  std::optional<std::int64_t> line;  // 1-based
  std::string detail;
  std::string_view suggest;
  std::string_view tier;
  std::optional<std::string> draft;
  bool operator==(const GapRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
  // The same keys written into an object the caller has opened.
  void write_fields(vesk_core::json::Writer& w) const;
};

struct GapsArgs {
  std::optional<std::uint64_t> top_k;
  std::optional<std::string> category;
  std::string surface;  // printed in the "[gaps]" line; empty prints "engine"
  // The graph's unbound sites read once (possible::SiteIndex), when the
  // caller holds them; none reads them from the graph.
  const possible::SiteIndex* sites = nullptr;
  // Where the names of the graph's nodes are written (mentions::MentionIndex),
  // asked for only when a dead symbol row is made; none searches no text.
  std::function<const mentions::MentionIndex*()> mentions;
};

// JSON keys: counts, skipped, rows.
struct GapsReport {
  std::map<std::string_view, std::uint64_t> counts;  // computed categories, byte order
  std::vector<std::string_view> skipped;
  std::vector<GapRow> rows;
  bool operator==(const GapsReport&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// Gap ids of one run: a repeated (category, key) hashes its key with 0x1F and
// the repeat's 1-based number appended, so every id of a run is distinct and
// each stays the same across runs that produce its rows in the same order.
class Ids {
 public:
  std::string id(std::string_view category, std::string key);

 private:
  std::unordered_map<std::string, std::uint64_t> seen_;  // category 0x1F key -> ids handed out
};

// The report over the graph. An unknown category is the only error.
std::expected<GapsReport, std::string> gaps_report(const MergedGraph& graph, const RepoRoots& roots,
                                                   const GapsArgs& args);

// Every row of the wanted categories, unsorted, in production order, ids from
// one fresh allocator. With no roots no repository file is read. `sites`,
// when given, is the graph's site index.
std::vector<GapRow> collect_rows(const MergedGraph& graph, const RepoRoots& roots,
                                 std::span<const std::string_view> categories, const DeclaredWrappers& wrappers,
                                 const possible::SiteIndex* sites = nullptr,
                                 const std::function<const mentions::MentionIndex*()>& mentions = {});

// ---- co-change audit

// Two files git history changes together with no static link between them.
struct PairGap {
  std::string file_a;  // the byte-wise smaller file
  std::string file_b;
  std::string_view tier = "heuristic";
  std::optional<std::string_view> lang_a;  // language words, none for an unknown extension
  std::optional<std::string_view> lang_b;
  std::uint32_t cochanges = 0;
  std::uint32_t ratio_permille = 0;
  bool cross_language = false;
  vesk_core::NodeId node_a;  // the CO_CHANGES edge's end in file_a
  vesk_core::NodeId node_b;
  bool operator==(const PairGap&) const = default;
};

// The co-changing file pairs of each repository (parallel CO_CHANGES edges
// collapsed, the most co-changes kept) that the link index finds unlinked,
// most co-changes first, then by files; prints the "[cochange]" line with
// `surface`. Never fails.
std::vector<PairGap> cochange_audit(const MergedGraph& graph, std::string_view surface);

// Whether two files are in different languages: by their language words when
// both have one, else by their extensions.
bool cross_language(std::string_view file_a, std::string_view file_b);

// Category position, file (none first), line (none first), qname, detail.
bool row_less(const GapRow& a, const GapRow& b);

// The HTTP [[wrapper]] stanzas of each repository's overlay file.
DeclaredWrappers declared_wrappers(const RepoRoots& roots);

// Whether an ORIGIN cell (text or JSON) holds "provenance":"{tag}".
bool provenance_is(std::span<const vesk_core::Cell> cells, std::string_view tag);

// ---- counts and deltas

using Tally = std::map<std::string, std::uint64_t, std::less<>>;
using DeltaMap = std::map<std::string, std::int64_t, std::less<>>;

// JSON keys: nodes_by_kind, edges_by_category, gaps_by_category.
struct GraphCounts {
  Tally nodes_by_kind;
  Tally edges_by_category;
  Tally gaps_by_category;  // the eight graph categories, zeros included
  bool operator==(const GraphCounts&) const = default;

  std::uint64_t total_gaps() const;
  GraphCounts clone() const { return *this; }
  void write(vesk_core::json::Writer& w) const;
};

GraphCounts graph_counts(const MergedGraph& graph);

// B's count minus A's for every name of either map, zeros left out.
DeltaMap tally_delta(const Tally& a, const Tally& b);

// The count as a signed number, the int64 maximum for a larger one.
std::int64_t clamped_count(std::uint64_t n);

// `key` and the map as one JSON object, names in map order.
void write_delta(vesk_core::json::Writer& w, std::string_view key, const DeltaMap& d);

}  // namespace vesk_engine::gaps
