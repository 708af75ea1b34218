#pragma once
// The empty-answer record. An analysis that finds nothing returns an Absence:
// why the answer is empty, what was looked for, which mechanisms (edge
// categories) it depends on with their coverage caveats, what the caller may
// have meant, and how much of the graph was searched. Answer<Row> is the
// envelope of the list-shaped answers: rows, or no rows and an Absence.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/core/json.h"
#include "vesk/engine/answers/coverage.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/graph/types.h"

namespace vesk_engine::absence {

using vesk_graph::types::MergedGraph;

// The reason vocabulary.
inline constexpr std::string_view NO_MATCH = "no_match";
inline constexpr std::string_view NO_EDGES = "no_edges";
inline constexpr std::string_view UNKNOWN_SYMBOL = "unknown_symbol";
inline constexpr std::string_view NO_SIGNAL_MATCH = "no_signal_match";
inline constexpr std::string_view UNSERVED_CHANNEL = "unserved_channel";
inline constexpr std::string_view NO_HISTORY = "no_history";
inline constexpr std::string_view BUDGET_TOO_SMALL = "budget_too_small";

// A call site the build saw and could not bind whose callee name is the name
// of the node an answer is about, or, for a method, a call bound to the
// method of that name of a supertype, which the override answers at run
// time: a call of it the graph may miss. JSON keys: caller, repo, file, line,
// callee, receiver, bound_to.
struct PossibleSite {
  std::string caller;                   // qualified name of the node whose body holds the call
  std::optional<std::string> repo;      // the label of the caller's repository
  std::optional<std::string> file;      // the caller's file
  std::int64_t line = 0;                // 1-based
  std::string callee;                   // the name called
  std::optional<std::string> receiver;  // what it is called on, as written; none for a bare call
  std::optional<std::string> bound_to;  // the supertype's method a bound call names; none for an unbound site
  // The node the row names when it is not one the answer was asked about but
  // one its walk passed (a caller of it, within the answer's depth).
  std::optional<std::string> via;
  // What the row is: "unbound_call" (a call the build could not bind),
  // "overrides" (a call bound to a method the node overrides) or "mention"
  // (a line writing the name that the build read as no use: `caller` is then
  // empty and `text` holds the line).
  std::string reason = "unbound_call";
  std::optional<std::string> text;  // a mention's line, cut to 120 bytes
  bool operator==(const PossibleSite&) const = default;

  void write(vesk_core::json::Writer& w) const;
};

// JSON keys: tier, reason, query, note, mechanisms, caveats, suggestions,
// nodes_searched, unparsed_files, possible, possible_rest.
struct Absence {
  // "FACT" when nothing the build saw may contradict the answer; "HEURISTIC"
  // when call sites it could not bind may (they are in `possible`).
  std::string tier = "FACT";
  std::string reason;
  std::string query;  // as the caller gave it, untrimmed
  std::string note;
  std::vector<std::string> mechanisms;
  std::vector<coverage::CoverageNote> caveats;
  std::vector<std::string> suggestions;
  std::uint64_t nodes_searched = 0;
  std::uint64_t unparsed_files = 0;  // filled by the host binding
  std::vector<PossibleSite> possible;  // the first few, in repository, file and line order
  std::uint64_t possible_rest = 0;     // the possible sites past those listed
  bool operator==(const Absence&) const = default;

  void write(vesk_core::json::Writer& w) const;
  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

// The edge-category names whose absence explains an empty answer around a
// node of this kind: the links such a node takes part in (CALLS for a kind
// that takes part in none of its own). One table for every analysis.
std::vector<std::string> kind_mechanisms(vesk_core::NodeKindId kind);

// Builds the record: caveats of the mechanisms for the hint file's language
// (every language present when there is no hint or it maps to none), distinct
// node ids counted over all node lists. Prints nothing.
Absence build(const MergedGraph& graph, std::string_view query, std::string_view reason, std::string note,
              std::vector<std::string> mechanisms, std::optional<std::string_view> hint_file);

// "[absence] primitive={} reason={} mechanisms={} caveats={} suggestions={}"
void log(const Absence& a, std::string_view primitive);

// build, then log.
Absence empty(const MergedGraph& graph, std::string_view primitive, std::string_view query, std::string_view reason,
              std::string note, std::vector<std::string> mechanisms, std::optional<std::string_view> hint_file);

// "{n} result(s) outside scope {scope text}", reason no_match; logged.
Absence scope_emptied(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                      std::uint64_t removed, std::string_view scope);

// "no node has the qname or name `{}` in this graph"; suggestions: the first
// three candidates' qnames; logged.
Absence unknown_symbol(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                       std::vector<std::string> mechanisms, std::span<const answers::FoundNode> candidates);

// Reason unserved_channel with the given suggestions; logged under "serves".
Absence unserved_channel(const MergedGraph& graph, std::string_view query, std::string note,
                         std::vector<std::string> mechanisms, std::vector<std::string> suggestions);

// An answer of rows of type Row (which has `void write(Writer&) const`).
// JSON keys: results, absence. `absence` is null exactly when results is non-empty.
template <class Row>
struct Answer {
  std::vector<Row> results;
  std::optional<Absence> absence;

  // The function is called (to build and log the absence) only when rows is empty.
  template <class MakeAbsence>
  static Answer from_results(std::vector<Row> rows, MakeAbsence&& make_absence) {
    Answer a;
    if (rows.empty()) {
      a.absence = std::forward<MakeAbsence>(make_absence)();
    } else {
      a.results = std::move(rows);
    }
    return a;
  }

  void write(vesk_core::json::Writer& w) const {
    w.begin_object().key("results").begin_array();
    for (const Row& r : results) r.write(w);
    w.end_array().field_or_null("absence", absence).end_object();
  }

  std::string to_json() const { return vesk_core::json::text_of(*this); }
};

}  // namespace vesk_engine::absence
