#pragma once
// The code-index snapshot, `<repo>/.vesk/scip-snapshot`: a compact SCIP index
// written by an outside tool ("documents.jsonl": definitions and references
// per file; "symbols.jsonl": symbols by id with what they implement). Nothing
// here writes it, so the reader checks the whole structure before any of it
// is used.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_code_domain::snapshots {

inline constexpr std::string_view kScipDir = "scip-snapshot";

struct ScipSnapshot {
  ScipMeta meta;
  std::vector<ScipDocumentRecord> documents;  // file order
  std::vector<ScipSymbolRecord> symbols;      // file order: a symbol's id is its index
};

// Ok, or the first broken rule, symbols first: ids equal to row positions,
// symbols strictly ascending, implements in range and strictly ascending;
// then documents: repo-relative paths strictly ascending, def and ref symbols
// in range, defs and refs sorted.
std::expected<void, std::string> check_scip(std::span<const ScipDocumentRecord> documents,
                                            std::span<const ScipSymbolRecord> symbols);

// The snapshot, or none (a rejected one prints one "[scip] snapshot
// incomplete" line).
std::optional<ScipSnapshot> read_scip(const std::filesystem::path& repo);

}  // namespace vesk_code_domain::snapshots
