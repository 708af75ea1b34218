#pragma once
// Find: the engine's one name resolver. Every node is scored once against the
// query in nine tiers (exact qualified name down to a subsequence of letters),
// filtered by kind and scope, ranked by tier, connectedness and name, and
// returned as located rows.
//
// A FindIndex is a read-only snapshot of what find reads of a graph (names,
// qualified names and their lower-case forms, kinds, degrees, a Locator). A
// caller that searches one graph many times (the host binding) builds it once
// and passes it to every search; it must be dropped whenever the graph
// changes. Without one, each search builds a temporary index.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/answers/live.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::find {

using answers::FoundNode;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_graph::types::MergedGraph;

struct FindOptions {
  // Only nodes of these kinds; absent admits every kind, present and empty none.
  std::optional<std::vector<NodeKindId>> kinds;
  // A scope text (resolve_scope); absent means no scope filter.
  std::optional<std::string> scope;
  // At most this many rows; 0 returns every row.
  std::uint64_t top_k = 20;
};

// The nine match tiers, best first.
enum class Tier : std::uint8_t {
  ExactQname = 0,
  ExactName,
  ExactCi,
  QnameSuffix,
  NamePrefix,
  NameWord,
  NameSubstring,
  QnameSubstring,
  Subsequence,
};
inline constexpr std::size_t TIER_COUNT = 9;
// "exact_qname", "exact_name", ..., "subsequence".
std::string_view tier_name(Tier t);

// The derived forms of one query text.
struct Query {
  std::string raw;                          // trimmed of Unicode white space
  std::vector<std::string> variants;        // raw, then raw with "." and "/" as "::" when it has either
  std::string lower;                        // raw lower-cased character by character
  std::vector<char32_t> lower_chars;        // the characters of lower
  std::vector<std::string> lower_variants;  // each variant lower-cased
  std::vector<std::string> suffixes;        // "::" + each lower variant

  static Query make(std::string_view text);
};

// One matching node (internal to search, exposed for tests).
struct Candidate {
  std::string qname;
  NodeId id;
  std::uint64_t qname_chars = 0;
  bool primary = false;
  Tier tier = Tier::ExactQname;
};

class FindIndex {
 public:
  // Reads every node list once (first repository listing a node wins) and
  // lower-cases every name and qualified name. Degrees are counted on first
  // need, or now when `with_degrees` is set.
  explicit FindIndex(const MergedGraph& graph, bool with_degrees = false);
  ~FindIndex();
  FindIndex(const FindIndex&) = delete;
  FindIndex& operator=(const FindIndex&) = delete;

  const MergedGraph& graph() const { return *graph_; }
  std::size_t size() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  const MergedGraph* graph_;
  std::unique_ptr<Impl> impl_;
};

struct SearchResult {
  std::vector<FoundNode> rows;
  std::uint64_t scope_dropped = 0;  // candidates the scope removed
};

// Never fails; reads the graph only. Prints the "[find]" summary line (and a
// "[scope]" line when a scope is given and the query is not blank).
SearchResult search(const MergedGraph& graph, std::string_view query, const FindOptions& options);
// The same over a prebuilt index of that graph.
SearchResult search(const FindIndex& index, std::string_view query, const FindOptions& options);

// The host's find call: search, mark rows live, print the "[live] annotate"
// line, and wrap them in an answer (an absence when there are none).
absence::Answer<FoundNode> find_nodes_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                                std::string_view query, const FindOptions& options,
                                                const FindIndex* index = nullptr);

// "[find] query='{}' matched={} tiers={} top_k={}"
void log_marker(std::string_view raw, std::span<const Candidate> candidates, std::size_t count,
                std::uint64_t top_k);

// Each candidate's degree (edges of the whole graph touching it, a self-loop once).
std::unordered_map<NodeId, std::uint64_t> degrees(std::span<const Candidate> candidates, const MergedGraph& graph);

}  // namespace vesk_engine::find
