/*
 * Grades the evidence behind an edge as fact, derived or heuristic and words the reason. tier_of
 * takes the stage from the emitter's text before the colon, maps it to a base grade, then lowers
 * facts that rest on a name alone, lack a location or, for the graph stage, have less than strong
 * confidence. Evidence from SCIP and the overlay goes to helpers that also say where the edge came
 * from. The edge and its evidence are only read.
 */
#include "vesk/engine/answers/tiers.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::answers {

namespace {

using vesk_code_domain::evidence::Basis;
using vesk_core::Confidence;

// Bindings made by matching a name alone, never by scope or import: the graph
// build emits them as facts, but they are only as good as the name is unique.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> NAME_ONLY = {{
    {"graph:nav", "suffix"},
    {"graph:nav", "href_suffix"},
    {"graph:refs", "global_unique"},
    {"graph:refs", "global_unique_method"},
    {"graph:imports", "tail_unique"},
    {"graph:rust_paths", "unique_in_crate"},
    {"graph:rust_paths", "tail_unique"},
}};

// The grade a stage starts from, before the details of the evidence can lower it. Unknown is kept
// apart from Derived so that tier_of can name the stage it did not recognise.
enum class Base { Fact, Derived, Heuristic, Unknown };

Base base_of(std::string_view stage) {
  if (stage == "graph" || stage == "parser" || stage == "extractor" || stage == "docs" || stage == "scip")
    return Base::Fact;
  if (stage == "resolver" || stage == "pass") return Base::Derived;
  if (stage == "overlay" || stage == "history") return Base::Heuristic;
  return Base::Unknown;
}

// Emitter and rule must match as a pair, with the emitter in full: "tail_unique" counts for
// "graph:imports" but not for "graph:nav".
bool name_only(std::string_view emitter, std::string_view rule) {
  for (const auto& [e, r] : NAME_ONLY) {
    if (e == emitter && r == rule) return true;
  }
  return false;
}

// The first string under "provenance" among the edge's ORIGIN cells.
std::optional<std::string> origin_provenance(const vesk_core::Edge& edge) {
  for (const vesk_core::Cell& cell : edge.cells) {
    if (cell.kind != vesk_core::cell_type::ORIGIN) continue;
    if (cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
    const nlohmann::json doc = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
    // Text that fails to parse is not an object either, so this check covers both cases and the
    // search moves on to the next cell.
    if (!doc.is_object()) continue;
    const auto it = doc.find("provenance");
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Stored lines count from zero. Widening before the addition keeps the largest 32-bit line from
// wrapping round to 0.
std::uint64_t one_based(std::uint32_t line) { return static_cast<std::uint64_t>(line) + 1; }

EvidenceTier scip_tier(const Evidence& ev) {
  const std::size_t colon = ev.emitter.find(':');
  const std::string_view indexer =
      colon == std::string::npos ? std::string_view("index") : std::string_view(ev.emitter).substr(colon + 1);
  // The rest of such a rule names the emitter that first made the edge, and a slash sets off that
  // emitter's rule: "confirms:graph:refs/global_unique" is worded as "graph:refs (global_unique)".
  // Without a slash the whole rest is used.
  constexpr std::string_view CONFIRMS = "confirms:";
  if (ev.rule && ev.rule->starts_with(CONFIRMS)) {
    const std::string_view rest = std::string_view(*ev.rule).substr(CONFIRMS.size());
    const std::size_t slash = rest.find('/');
    const std::string first = slash == std::string_view::npos
                                  ? std::string(rest)
                                  : fmt::format("{} ({})", rest.substr(0, slash), rest.substr(slash + 1));
    std::string location;
    if (ev.file) {
      location = ev.line ? fmt::format(" at {}:{}", *ev.file, one_based(*ev.line)) : fmt::format(" at {}", *ev.file);
    }
    return {TIER_FACT,
            fmt::format("confirmed by a SCIP index ({}){}; first emitted by {}", indexer, location, first)};
  }
  return {TIER_FACT, fmt::format("resolved by a SCIP index ({})", indexer)};
}

EvidenceTier overlay_tier(const Evidence& ev, const vesk_core::Edge& edge) {
  // A declared edge is described by its place and provenance, with the overlay file standing in
  // when no file is recorded. Other overlay emitters are described as a stanza match, with the
  // rule if there is one.
  if (ev.emitter == "overlay:edge") {
    std::string location;
    if (!ev.file) {
      location = ".vesk/overlay.toml";
    } else if (ev.line) {
      location = fmt::format("{}:{}", *ev.file, one_based(*ev.line));
    } else {
      location = *ev.file;
    }
    const std::string provenance = origin_provenance(edge).value_or("overlay");
    return {TIER_HEURISTIC, fmt::format("declared in {} by {}", location, provenance)};
  }
  return {TIER_HEURISTIC, fmt::format("matched by a declared `.vesk/overlay.toml` stanza{}",
                                      ev.rule ? fmt::format(" ({})", *ev.rule) : std::string())};
}

}  // namespace

std::string_view emitter_stage(std::string_view emitter) {
  const std::size_t colon = emitter.find(':');
  return colon == std::string_view::npos ? emitter : emitter.substr(0, colon);
}

EvidenceTier tier_of(const Evidence* evidence, const vesk_core::Edge& edge) {
  if (evidence == nullptr) return {TIER_DERIVED, "no evidence recorded"};
  const Evidence& ev = *evidence;
  const std::string_view stage = emitter_stage(ev.emitter);
  const Base base = base_of(stage);
  if (base == Base::Unknown) return {TIER_DERIVED, fmt::format("unknown emitter stage `{}`", stage)};

  if (base == Base::Fact) {
    // Tested before location and confidence, so a name-only binding is heuristic even when it has
    // no location or is marked strong.
    if (ev.rule && name_only(ev.emitter, *ev.rule)) {
      return {TIER_HEURISTIC, fmt::format("name-only binding ({})", *ev.rule)};
    }
    // Stands before the SCIP branch, so an index result without a basis is also lowered to
    // derived.
    if (ev.basis == Basis::None) return {TIER_DERIVED, "no location recorded"};
    if (stage == "scip") return scip_tier(ev);
    // Only the graph stage is lowered for confidence; the other fact stages keep their tier
    // whatever the edge carries.
    if (stage == "graph" && edge.confidence != Confidence::Strong) {
      return {TIER_DERIVED, fmt::format("inferred binding ({}, {} confidence)", ev.rule ? *ev.rule : "-",
                                        vesk_core::confidence_text(edge.confidence))};
    }
    return {TIER_FACT, std::nullopt};
  }
  if (base == Base::Derived) return {TIER_DERIVED, std::nullopt};
  if (stage == "history") {
    return {TIER_HEURISTIC, "files change together in git history; not a code reference"};
  }
  // Only the overlay stage is left here: the other bases have returned, and history was handled
  // just above.
  return overlay_tier(ev, edge);
}

}  // namespace vesk_engine::answers
