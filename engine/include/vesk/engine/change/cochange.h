#pragma once
// Co-change: which files usually change together with a set of query files,
// and whether the graph links them statically. Pairwise rules come from the
// graph's CO_CHANGES edges (one query file as antecedent), multi rules from
// each repository's history snapshot read at question time (several query
// files changed together); per suggested file the best rule is kept.
//
// Reads the graph and the snapshots only. Only the revision form fails (git
// and build errors); every empty answer carries an absence saying why.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/absence.h"
#include "vesk/engine/structure/link_index.h"
#include "vesk/graph/types.h"

namespace vesk_engine::cochange {

using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_graph::types::MergedGraph;

// A commit of more files than this is left out of the multi rules.
inline constexpr std::size_t MAX_COMMIT_FILES = 30;

struct CochangeArgs {
  std::uint64_t top = 20;                       // most rows; 0 gives none
  std::uint32_t min_confidence_permille = 300;  // confidence floor in thousandths
  std::uint32_t min_support = 3;                // support floor in commits
  bool unlinked_only = false;                   // keep only files no static link joins
};

// One association rule "antecedent -> file".
struct Rule {
  std::optional<NodeId> module;  // the suggested file's MODULE node, when known
  std::string file;
  std::vector<std::string> antecedent;  // query files, in query order
  RepoId repo;
  std::uint32_t support = 0;
  std::uint32_t antecedent_commits = 0;
  std::uint32_t confidence_permille = 0;
  bool operator==(const Rule&) const = default;
};

using BestRules = std::map<std::pair<RepoId, std::string>, Rule>;

struct Rules {
  std::vector<std::string> unmapped;  // query files no MODULE names, in query order
  std::uint64_t mapped = 0;
  std::optional<structure::LinkIndex> link_index;
  std::uint64_t candidates = 0;
  BestRules best;
  bool has_cochange_edges = false;
};

struct MultiStats {
  std::uint64_t snapshots = 0;
  std::uint64_t antecedent_sets = 0;
  std::uint64_t commits_scanned = 0;
};

// JSON keys: file, module_qname, antecedent, support, antecedent_commits,
// confidence_permille, link, source, tier, note.
struct CochangeRow {
  std::string file;
  std::string module_qname;
  std::vector<std::string> antecedent;
  std::uint32_t support = 0;
  std::uint32_t antecedent_commits = 0;
  std::uint32_t confidence_permille = 0;
  std::string link;    // "direct", "bridged" or "none"
  std::string source;  // "pairwise" or "multi"
  std::string tier = "heuristic";
  std::optional<std::string> note;
  bool operator==(const CochangeRow&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: query_files, unmapped, rows, absence.
struct Cochange {
  std::vector<std::string> query_files;
  std::vector<std::string> unmapped;
  std::vector<CochangeRow> rows;
  std::optional<absence::Absence> absence;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// min(floor(1000 * support / antecedent_commits), 1000); 0 commits give 0.
std::uint32_t confidence_permille(std::uint32_t support, std::uint32_t antecedent_commits);

// Trimmed, every leading "./" removed, empties dropped; sorted, unique.
std::vector<std::string> normalise(std::span<const std::string> files);

// Offers a rule: it replaces the kept one of its (repo, file) when it has
// higher confidence, then support, then more antecedent files, then the
// antecedent list that sorts first.
void keep_best(BestRules& best, Rule rule);

// The pairwise rules of the graph's CO_CHANGES edges for normalised files.
Rules pairwise_rules(const MergedGraph& graph, std::span<const std::string> files, std::uint32_t min_confidence_permille,
                     std::uint32_t min_support);

// Adds the multi rules of each repository's history snapshot. A query or
// history path that is absolute or holds ".." never counts as a file under
// the root.
MultiStats multi_rules(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                       std::span<const std::string> files, std::uint32_t min_confidence_permille,
                       std::uint32_t min_support, Rules& rules);

// The rows of the kept rules, linked, ordered and cut; prints the
// "[cochange-suggest]" line. Never fails.
Cochange answer(const MergedGraph& graph, std::vector<std::string> files, Rules rules, const CochangeArgs& args,
                const MultiStats& stats, std::optional<std::string_view> base);

// The answer for the caller's files over a held graph. Never fails.
Cochange cochange_multi(const MergedGraph& graph, const std::map<RepoId, std::string>& roots,
                        std::span<const std::string> files, const CochangeArgs& args);

// The answer for the files the working tree changed against `base`, over a
// build of the working tree made for this question (nothing saved). Errors:
// "not a directory: {}", the revision and listing texts, the build's text.
// `unparsed_files` of an empty answer is the build's parse-error count.
std::expected<Cochange, std::string> cochange_vs_rev(std::string_view repo, std::string_view base,
                                                     const CochangeArgs& args);

}  // namespace vesk_engine::cochange
