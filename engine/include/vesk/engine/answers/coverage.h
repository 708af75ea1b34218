#pragma once
// Coverage caveats: the known extraction blind spots of each (language, edge
// category), as a fixed table. Empty answers attach the rows of the mechanisms
// they depend on; the host's coverage call lists every row that applies to the
// languages of the graph, with the edge count of each row's category.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/graph/types.h"

namespace vesk_engine::coverage {

using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;

// One row of the static table. "*" stands for every language / every category.
struct CoverageCaveat {
  std::string_view language;
  std::string_view edge_category;
  std::string_view note;
  std::string_view verify;
};

// One caveat as answered. JSON keys: language, edge_category, note, verify, edges_found.
struct CoverageNote {
  std::string language;
  std::string edge_category;
  std::string note;
  std::string verify;
  std::uint64_t edges_found = 0;  // edges of the row's category in the whole graph; 0 for "*"
  bool operator==(const CoverageNote&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// The 35 rows, in answer order.
std::span<const CoverageCaveat> caveat_table();

// The language word of a file by the text after its last "." (the whole path
// without one), exact and case-sensitive; none for anything else.
std::optional<std::string_view> ext_to_language(std::string_view path);

// The language words of every file named in the POSITION cells of the graph.
std::set<std::string, std::less<>> languages_present(std::span<const RepoGraph> repos);

// Edge-category name -> number of edges (all repositories, then cross edges).
std::map<std::string, std::uint64_t, std::less<>> edge_category_counts(const MergedGraph& graph);

// The rows of the given mechanisms for the given languages (every language
// present when none given), in table order; empty without mechanisms.
std::vector<CoverageNote> caveats_for(const MergedGraph& graph, std::span<const std::string> mechanisms,
                                      const std::optional<std::vector<std::string>>& languages);

// Every row whose language is "*" or present in the graph. Prints the kotlin
// and c_cpp residual-row lines when those languages are present.
std::vector<CoverageNote> coverage_report(const MergedGraph& graph);

// The rows as one JSON array.
std::string notes_json(std::span<const CoverageNote> notes);

}  // namespace vesk_engine::coverage
