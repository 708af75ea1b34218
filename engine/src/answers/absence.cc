// Empty answers: the Absence record, its builders and the marker line.
#include "vesk/engine/answers/absence.h"

#include <fmt/format.h>

#include <span>
#include <vector>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/answers/scope.h"

namespace vesk_engine::absence {

namespace {

using vesk_core::EdgeCategoryId;
using vesk_core::NodeKindId;
using vesk_core::json::Writer;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;

// Which links a node of each kind takes part in. Kinds not listed take part in calls.
constexpr EdgeCategoryId TYPE_LINKS[] = {ec::IMPLEMENTS, ec::INHERITS_FROM, ec::INJECTS};
constexpr EdgeCategoryId HTTP_LINKS[] = {ec::HTTP_CALLS, ec::HANDLED_BY};
constexpr EdgeCategoryId GRPC_LINKS[] = {ec::GRPC_CALLS};
constexpr EdgeCategoryId RPC_LINKS[] = {ec::RPC_CALLS};
constexpr EdgeCategoryId QUEUE_LINKS[] = {ec::QUEUE_FLOWS};
constexpr EdgeCategoryId GRAPHQL_LINKS[] = {ec::GRAPHQL_CALLS};
constexpr EdgeCategoryId WS_LINKS[] = {ec::WS_CONNECTS};
constexpr EdgeCategoryId EVENT_LINKS[] = {ec::EVENT_FLOWS};
constexpr EdgeCategoryId CLI_LINKS[] = {ec::CLI_INVOKES};
constexpr EdgeCategoryId DATA_LINKS[] = {ec::ACCESSES_DATA};
constexpr EdgeCategoryId CONFIG_LINKS[] = {ec::READS_CONFIG};
constexpr EdgeCategoryId DOC_LINKS[] = {ec::DOCUMENTS};
// The fallback for kinds with no row in KIND_LINKS: kind_mechanisms starts from this list, so a
// newly added kind reports calls until it gets a row of its own.
constexpr EdgeCategoryId CALL_LINKS[] = {ec::CALLS};

// The span only views one of the constexpr arrays above, which have static storage, so a row owns
// nothing and stays valid for the whole run.
struct KindLinks {
  NodeKindId kind;
  std::span<const EdgeCategoryId> links;
};
// kind_mechanisms scans the whole table and would let a later row for the same kind win, so keep
// one row per kind. Row order has no other effect, but the order inside a link array is the order
// in which the names come out.
constexpr KindLinks KIND_LINKS[] = {
    {nk::CLASS, TYPE_LINKS},
    {nk::INTERFACE, TYPE_LINKS},
    {nk::STRUCT, TYPE_LINKS},
    {nk::ROUTE, HTTP_LINKS},
    {nk::ENDPOINT, HTTP_LINKS},
    {nk::GRPC_SERVICE, GRPC_LINKS},
    {nk::GRPC_CLIENT, GRPC_LINKS},
    {nk::GRPC_SERVER, GRPC_LINKS},
    {nk::RPC_PROCEDURE, RPC_LINKS},
    {nk::RPC_CALL, RPC_LINKS},
    {nk::QUEUE_CONSUMER, QUEUE_LINKS},
    {nk::QUEUE_PRODUCER, QUEUE_LINKS},
    {nk::GRAPHQL_RESOLVER, GRAPHQL_LINKS},
    {nk::GRAPHQL_OPERATION, GRAPHQL_LINKS},
    {nk::WS_HANDLER, WS_LINKS},
    {nk::WS_CLIENT, WS_LINKS},
    {nk::EVENT_HANDLER, EVENT_LINKS},
    {nk::EVENT_EMITTER, EVENT_LINKS},
    {nk::CLI_COMMAND, CLI_LINKS},
    {nk::CLI_INVOCATION, CLI_LINKS},
    {nk::DATABASE, DATA_LINKS},
    {nk::CACHE, DATA_LINKS},
    {nk::DATA_ENTITY, DATA_LINKS},
    {nk::CONFIG_KEY, CONFIG_LINKS},
    {nk::DOC_SECTION, DOC_LINKS},
};

// Distinct node ids over all node lists, with an open-addressing set: this
// runs on every empty answer, and graphs can be large.
std::uint64_t distinct_nodes(const MergedGraph& graph) {
  // An id present in several repositories is counted each time here, so the total is an upper
  // bound on the distinct ids, which is enough to size the table.
  std::size_t total = 0;
  for (const auto& repo : graph.repos) total += repo.nodes.size();
  // The capacity is a power of two at least twice the total, so the mask works as a modulo and at
  // least half of the slots stay free, which guarantees that probing ends. Ten nodes need 20 slots
  // and get 32; an empty graph keeps 16.
  std::size_t cap = 16;
  while (cap < total * 2) cap <<= 1;
  std::vector<std::uint64_t> keys(cap, 0);
  // Taken slots are flagged apart from the keys, so an id of 0 is counted like any other instead
  // of looking like a free slot.
  std::vector<bool> used(cap, false);
  const std::uint64_t mask = cap - 1;
  std::uint64_t count = 0;
  for (const auto& repo : graph.repos) {
    for (const vesk_core::Node& n : repo.nodes) {
      // Folds the high bits of the id into the low ones: the mask keeps only low bits, so ids
      // differing only higher up would otherwise all start probing at one slot.
      std::uint64_t x = n.id.value;
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdull;
      x ^= x >> 33;
      // Probing moves one slot at a time and wraps (with 16 slots, 15 is followed by 0). It stops
      // at a free slot, which makes the id new, or at the id itself, a duplicate left uncounted.
      std::uint64_t s = x & mask;
      while (used[s] && keys[s] != n.id.value) s = (s + 1) & mask;
      if (!used[s]) {
        used[s] = true;
        keys[s] = n.id.value;
        ++count;
      }
    }
  }
  return count;
}

}  // namespace

void Absence::write(Writer& w) const {
  w.begin_object();
  w.field("tier", tier).field("reason", reason).field("query", query).field("note", note);
  w.list("mechanisms", mechanisms);
  w.key("caveats").begin_array();
  for (const coverage::CoverageNote& c : caveats) c.write(w);
  w.end_array();
  w.list("suggestions", suggestions);
  w.field("nodes_searched", nodes_searched).field("unparsed_files", unparsed_files);
  w.key("possible").begin_array();
  for (const PossibleSite& s : possible) s.write(w);
  w.end_array().field("possible_rest", possible_rest);
  w.end_object();
}

void PossibleSite::write(Writer& w) const {
  w.begin_object().field("caller", caller).field_or_null("repo", repo).field_or_null("file", file);
  w.field("line", line).field("callee", callee).field_or_null("receiver", receiver);
  w.field_or_null("bound_to", bound_to).field_or_null("via", via).field("reason", reason);
  w.field_or_null("text", text).end_object();
}

std::vector<std::string> kind_mechanisms(NodeKindId kind) {
  std::span<const EdgeCategoryId> links = CALL_LINKS;
  for (const KindLinks& row : KIND_LINKS) {
    if (row.kind == kind) links = row.links;
  }
  std::vector<std::string> out;
  for (const EdgeCategoryId c : links) out.emplace_back(vesk_code_domain::edge_category::name(c));
  return out;
}

// Fills the part shared by the builders below and does not log. A caller that adds suggestions or
// possible sites does so on the returned record and calls log afterwards.
Absence build(const MergedGraph& graph, std::string_view query, std::string_view reason, std::string note,
              std::vector<std::string> mechanisms, std::optional<std::string_view> hint_file) {
  Absence a;
  a.reason = std::string(reason);
  a.query = std::string(query);
  a.note = std::move(note);
  // Without mechanisms there is nothing to look up, so the caveats stay empty. A missing hint
  // file, or one whose extension maps to no language, leaves `languages` unset rather than set to
  // an empty list.
  if (!mechanisms.empty()) {
    std::optional<std::vector<std::string>> languages;
    if (hint_file) {
      if (auto lang = coverage::ext_to_language(*hint_file)) languages = std::vector<std::string>{std::string(*lang)};
    }
    a.caveats = coverage::caveats_for(graph, mechanisms, languages);
  }
  // Moved only now, because caveats_for above still reads the list.
  a.mechanisms = std::move(mechanisms);
  a.nodes_searched = distinct_nodes(graph);
  return a;
}

// Mechanism names are joined by commas without spaces, with "-" standing for none so the field is
// not blank. The counts are those at the time of the call, so log once the record is complete.
void log(const Absence& a, std::string_view primitive) {
  std::string mechs;
  if (a.mechanisms.empty()) {
    mechs = "-";
  } else {
    for (std::size_t i = 0; i < a.mechanisms.size(); ++i) {
      if (i) mechs += ',';
      mechs += a.mechanisms[i];
    }
  }
  vesk_core::diag::diag_line(fmt::format("[absence] primitive={} reason={} mechanisms={} caveats={} suggestions={}",
                                         primitive, a.reason, mechs, a.caveats.size(), a.suggestions.size()));
}

// For absences with nothing to add after build; the others call build and log separately.
Absence empty(const MergedGraph& graph, std::string_view primitive, std::string_view query, std::string_view reason,
              std::string note, std::vector<std::string> mechanisms, std::optional<std::string_view> hint_file) {
  Absence a = build(graph, query, reason, std::move(note), std::move(mechanisms), hint_file);
  log(a, primitive);
  return a;
}

Absence scope_emptied(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                      std::uint64_t removed, std::string_view scope) {
  // The note shows the resolved path only when it differs from the scope as written, so a plain
  // path is not printed twice.
  const std::string path = answers::resolve_scope(graph, scope);
  const std::string scope_text =
      path == scope ? fmt::format("`{}`", scope) : fmt::format("`{}` (path `{}`)", scope, path);
  std::string note = fmt::format("{} {} outside scope {}", removed, removed == 1 ? "result" : "results", scope_text);
  // No mechanisms are passed, hence no caveats: results were found and only the scope removed
  // them.
  return empty(graph, primitive, query, NO_MATCH, std::move(note), {}, std::nullopt);
}

Absence unknown_symbol(const MergedGraph& graph, std::string_view primitive, std::string_view query,
                       std::vector<std::string> mechanisms, std::span<const answers::FoundNode> candidates) {
  std::string note = fmt::format("no node has the qname or name `{}` in this graph",
                                 vesk_code_domain::unicode_ws::trim(query));
  // Uses build rather than empty so that the suggestions, at most the first three candidates in
  // the order given, are in place before the line is logged.
  Absence a = build(graph, query, UNKNOWN_SYMBOL, std::move(note), std::move(mechanisms), std::nullopt);
  for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) a.suggestions.push_back(candidates[i].qname);
  log(a, primitive);
  return a;
}

Absence unserved_channel(const MergedGraph& graph, std::string_view query, std::string note,
                         std::vector<std::string> mechanisms, std::vector<std::string> suggestions) {
  // The caller's suggestions replace the list whole and uncapped, again before logging so that the
  // logged count includes them.
  Absence a = build(graph, query, UNSERVED_CHANNEL, std::move(note), std::move(mechanisms), std::nullopt);
  a.suggestions = std::move(suggestions);
  log(a, "serves");
  return a;
}

}  // namespace vesk_engine::absence
