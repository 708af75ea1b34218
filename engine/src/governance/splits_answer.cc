/*
 * Turns split results into output, as JSON and as single lines of text. Each write method emits
 * one JSON object for its row type, and SplitAnswer::write pulls the other rows in as nested
 * lists. On the text side, query_text renders the arguments, and empty stores that line in the
 * absence record of an answer that holds no split. A caller passes its answer through finish last,
 * which logs the line from marker_line and returns the answer unchanged.
 */
#include <string>
#include <utility>

#include <fmt/format.h>

#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/decimal.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/splits.h"

namespace vesk_engine::splits {

using vesk_core::json::Writer;
using vesk_code_domain::unicode_ws::trim;

void SplitPart::write(Writer& w) const {
  w.begin_object().field("id", id).field("nodes", nodes).field("units", units).field("label", label);
  w.list("modules", modules).key("services").begin_array();
  // Each service goes out as a two-element array such as ["billing", 12], because the order of the
  // services carries meaning and a JSON object would not promise to keep it.
  for (const auto& [key, count] : services) w.begin_array().string(key).number(count).end_array();
  w.end_array().field("entries", entries).list("top_members", top_members).end_object();
}

void CutEdge::write(Writer& w) const {
  w.begin_object().field("from_qname", from_qname).field("to_qname", to_qname).field("category", category);
  w.field("from_part", from_part).field("to_part", to_part).field("weight", weight);
  // These three can be unset: cut_edge leaves basis empty when neither the edge's evidence nor its
  // from node gives a file.
  w.field_or_null("file", file).field_or_null("line", line).field_or_null("basis", basis);
  w.end_object();
}

void ArchDiff::write(Writer& w) const {
  w.begin_object().field("part", part).list("services", services).field("verdict", verdict).end_object();
}

void SharedWrite::write(Writer& w) const {
  w.begin_object().key("entity");
  entity.write(w);
  w.field("kind", kind).list("parts", parts).key("modes").begin_array();
  // Part numbers are integers, which JSON object keys cannot be, so the modes are written as pairs
  // like [2, "write"].
  for (const auto& [part, mode] : modes) w.begin_array().number(part).string(mode).end_array();
  w.end_array().list("writers", writers).field("writers_total", writers_total).field("tier", tier).end_object();
}

void PartCycle::write(Writer& w) const {
  w.begin_object().list("parts", parts).list("witness", witness).field("tier", tier).end_object();
}

void SplitAnswer::write(Writer& w) const {
  w.begin_object().field("mode", mode).field("quotient", quotient).field("units", units).list("parts", parts);
  w.field("cut_weight", cut_weight).field("global_min_weight", global_min_weight).field("balanced", balanced);
  w.field("cut_edges_total", cut_edges_total).list("cut_edges", cut_edges).list("arch", arch);
  w.list("shared_writes", shared_writes).list("cycles", cycles).field("tier", tier);
  w.field_or_null("absence", absence).end_object();
}

std::vector<std::string> split_mechanisms() {
  namespace ec = vesk_core::edge_category;
  // Kept by hand: the returned names follow this order, and a new edge category shows up in an
  // absence only once it is listed here.
  static constexpr vesk_core::EdgeCategoryId kCategories[] = {
      ec::DEFINES,         ec::IMPORTS,        ec::CALLS,         ec::USES,           ec::INJECTS,
      ec::HANDLED_BY,      ec::HTTP_CALLS,     ec::GRPC_CALLS,    ec::QUEUE_FLOWS,    ec::GRAPHQL_CALLS,
      ec::WS_CONNECTS,     ec::EVENT_FLOWS,    ec::CLI_INVOKES,   ec::ACCESSES_DATA,  ec::HAS_ATTRIBUTE,
      ec::INHERITS_FROM,   ec::RETURNS_TYPE,   ec::SCHEDULES,     ec::READS_CONFIG,   ec::DEFINES_CONFIG,
      ec::INFRA_REFERENCES, ec::IMPLEMENTS,    ec::RPC_CALLS,     ec::NAVIGATES_TO,
  };
  std::vector<std::string> out;
  out.reserve(std::size(kCategories));
  for (vesk_core::EdgeCategoryId c : kCategories) out.emplace_back(vesk_code_domain::edge_category::name(c));
  return out;
}

std::string query_text(const SplitArgs& args) {
  // The quotient, source and sink are trimmed while scope goes in as given. Unset optional
  // arguments leave no trace, so a query without a sink has no "sink=" at all.
  std::string q = fmt::format("quotient={} parts={} min_share={} seed={}", trim(args.quotient), args.parts,
                              vesk_core::plain_decimal(args.min_share), args.seed);
  if (args.scope) q += fmt::format(" scope={}", *args.scope);
  if (args.source) q += fmt::format(" source={}", trim(*args.source));
  if (args.sink) q += fmt::format(" sink={}", trim(*args.sink));
  return q;
}

// Sets mode, quotient, units and absence and leaves the other fields at their defaults. The
// absence is also logged here, so callers need not log it again.
SplitAnswer empty(const MergedGraph& graph, const SplitArgs& args, std::string_view mode, std::string_view quotient,
                  std::uint64_t units, std::string note) {
  SplitAnswer a;
  a.mode = std::string(mode);
  a.quotient = std::string(quotient);
  a.units = units;
  a.absence = absence::build(graph, query_text(args), absence::NO_MATCH, std::move(note), split_mechanisms(),
                             std::nullopt);
  absence::log(*a.absence, "splits");
  return a;
}

// The parts, shared_writes and part_cycles figures are list lengths, but cut_edges prints the
// total, which can exceed the number of rows listed. An empty surface is reported as "engine".
std::string marker_line(const SplitAnswer& a, std::string_view surface) {
  return fmt::format(
      "[splits] mode={} quotient={} units={} parts={} cut_weight={} global_min={} balanced={} cut_edges={} "
      "shared_writes={} part_cycles={} surface={}",
      a.mode, a.quotient, a.units, a.parts.size(), a.cut_weight, a.global_min_weight, a.balanced, a.cut_edges_total,
      a.shared_writes.size(), a.cycles.size(), surface.empty() ? std::string_view("engine") : surface);
}

SplitAnswer finish(SplitAnswer answer, std::string_view surface) {
  vesk_core::diag::diag_line(marker_line(answer, surface));
  return answer;
}

}  // namespace vesk_engine::splits
