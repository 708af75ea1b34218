/*
 * Merges stored cell rows and vector rows into the graph of one repository and logs what became of
 * each. apply_sidecar handles reader faults first, then cell rows, then vector rows, and Tally
 * gathers the counters and detail lines. Every row counted in rows ends up in exactly one of
 * bound, rekeyed, ambiguous, orphaned or rejected, so those five add up to rows.
 */
#include "outside/sidecar.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "vesk/code_domain/cell_rows.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::outside {
namespace {

namespace ei = vesk_code_domain::external_inputs;
namespace cell_target = vesk_graph::cells::target;
namespace ct = vesk_core::cell_type;

// Whether `p` is an existing file of any kind, without following a final link
// (a planted link or FIFO still counts: the reader then reports it).
bool present(const std::filesystem::path& p) {
  struct stat st{};
  // Any lstat failure, not just a missing file, reads as absent.
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

std::string qname_or_id(const vesk_graph::types::MergedGraph& graph, vesk_core::NodeId id) {
  if (const auto q = graph.qname_of(id)) return std::string(*q);
  return std::to_string(id.value);
}

// Sorts one outcome into its counter and, unless it was plainly bound, adds a detail line. It does
// not touch rows, so the caller must increment that itself.
void Tally::count(const vesk_graph::types::MergedGraph& graph, vesk_core::CellTypeId cell,
                  std::string_view location, const std::expected<vesk_graph::cells::CellTarget, std::string>& outcome) {
  // Called for bound and rekeyed outcomes only. A cell type outside these four still counts as
  // bound or rekeyed but appears in no applied slot.
  auto applied_one = [&] {
    if (cell == ct::CONSTRAINT) ++applied[0];
    else if (cell == ct::DECISION) ++applied[1];
    else if (cell == ct::CONV) ++applied[2];
    else if (cell == ct::VECTOR) ++applied[3];
  };
  if (!outcome) {
    ++rejected;
    details.push_back(fmt::format("rejected {}: {}", location, outcome.error()));
    return;
  }
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, cell_target::Bound>) {
          ++bound;
          applied_one();
        } else if constexpr (std::is_same_v<T, cell_target::Rekeyed>) {
          ++rekeyed;
          applied_one();
          details.push_back(fmt::format("rekeyed {} -> {} tier={}", location, qname_or_id(graph, t.node),
                                        vesk_graph::identity::move_tier_text(t.tier)));
        } else if constexpr (std::is_same_v<T, cell_target::Ambiguous>) {
          ++ambiguous;
          details.push_back(
              fmt::format("ambiguous {} (not applied; smallest candidate {})", location, qname_or_id(graph, t.node)));
        } else if constexpr (std::is_same_v<T, cell_target::Orphaned>) {
          ++orphaned;
          details.push_back(fmt::format("orphaned {}", location));
        } else {
          // Takes whatever alternative is left and needs its reason member, so a new alternative
          // without one fails to compile here.
          ++rejected;
          details.push_back(fmt::format("rejected {}: {}", location, t.reason));
        }
      },
      *outcome);
}

bool apply_sidecar(vesk_graph::types::MergedGraph& graph, const RepoInputs& in) {
  const std::filesystem::path root(in.root);
  const auto cells_path = root / ".vesk" / "cells.jsonl";
  const auto vectors_path = root / ".vesk" / "vectors.jsonl";
  if (!present(cells_path) && !present(vectors_path)) return false;
  auto cells = ei::read_cell_rows(root, cells_path);
  auto vectors = ei::read_vector_rows(root, vectors_path);

  Tally tally;
  // Faults are input that never became a row. They count as rows too, which keeps the totals in
  // step.
  for (const auto* faults : {&cells.faults, &vectors.faults})
    for (const std::string& f : *faults) {
      ++tally.rows;
      ++tally.rejected;
      tally.details.push_back("rejected " + f);
    }
  if (!cells.rows.empty() || !vectors.rows.empty()) {
    // Built once and shared by both loops, and skipped when there is nothing to bind.
    const auto index = vesk_graph::cells::QnameIndex::build(graph, in.repo);
    for (const ei::CellRow& row : cells.rows) {
      ++tally.rows;
      const std::string location = fmt::format(".vesk/cells.jsonl qname={} cell={}", row.qname, row.cell);
      auto w = ei::CellWrite::try_from(row);
      // A cell row that fails here has no cell type to hand to count, so its rejection is tallied
      // directly. Vector rows always have the type VECTOR and can send their error through count.
      if (!w) {
        ++tally.rejected;
        tally.details.push_back(fmt::format("rejected {}: {}", location, w.error()));
        continue;
      }
      tally.count(graph, w->cell, location, vesk_graph::cells::apply_cell_write(graph, index, *w));
    }
    for (const ei::VectorRow& row : vectors.rows) {
      ++tally.rows;
      const std::string location = fmt::format(".vesk/vectors.jsonl qname={} cell=VECTOR", row.qname);
      auto w = ei::CellWrite::try_from(row);
      if (!w) tally.count(graph, ct::VECTOR, location, std::unexpected(w.error()));
      else tally.count(graph, ct::VECTOR, location, vesk_graph::cells::apply_cell_write(graph, index, *w));
    }
  }

  // Printed even with zero rows, once either file exists.
  vesk_core::diag::diag_line(fmt::format(
      "[cells] sidecar repo={} rows={} bound={} rekeyed={} ambiguous={} orphaned={} rejected={} (CONSTRAINT={} "
      "DECISION={} CONV={} VECTOR={})",
      in.name, tally.rows, tally.bound, tally.rekeyed, tally.ambiguous, tally.orphaned, tally.rejected,
      tally.applied[0], tally.applied[1], tally.applied[2], tally.applied[3]));
  print_details("[cells]", tally.details);
  // A sidecar whose rows were all ambiguous, orphaned or rejected returns false, just like a
  // repository without one; only the log line tells the two apart.
  return tally.bound + tally.rekeyed > 0;
}

}  // namespace vesk_engine::outside
