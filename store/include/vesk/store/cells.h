#pragma once
// The writer of externally owned cells: the sidecar files held in memory,
// the stored graph opened for write-through, and cell writes and removals
// over both, each under the repository's writer lock (writer_lock.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "vesk/code_domain/cell_rows.h"
#include "vesk/graph/query/cells.h"
#include "vesk/store/error.h"
#include "vesk/store/layout.h"

namespace vesk_store::cells {

namespace ei = vesk_code_domain::external_inputs;
using vesk_graph::cells::CellTarget;
using vesk_graph::cells::QnameIndex;

// (qname, cell, entry source, entry id); non-strings read as "".
std::tuple<std::string_view, std::string_view, std::string_view, std::string_view> row_key(const ei::CellRow& row);

struct Sidecar {
  std::filesystem::path path;
  std::variant<std::vector<ei::CellRow>, std::vector<ei::VectorRow>> rows;

  // VECTOR reads `.vesk/vectors.jsonl`, every other type `.vesk/cells.jsonl`;
  // a file with unreadable lines is refused.
  static std::expected<Sidecar, StoreError> read(const std::filesystem::path& root, vesk_core::CellTypeId cell);
  std::expected<void, StoreError> upsert(const ei::CellWrite& w);
  // Sorts and writes; the number of rows written.
  std::expected<std::size_t, StoreError> save();
};

enum class WriteThrough : std::uint8_t { Applied, NoGmap, GmapStale, NodeMissing, MultiRepo };
std::string_view write_through_text(WriteThrough w);

struct Layout {
  std::filesystem::path root;
  std::optional<WriteThrough> unavailable;  // set when there is no graph to write through
  std::filesystem::path gmap_dir;
  vesk_graph::types::MergedGraph graph;
  vesk_store::layout::LayoutMeta meta;
  std::optional<QnameIndex> index;

  static Layout open(const std::filesystem::path& root, const std::optional<std::filesystem::path>& gmap_dir,
                     std::optional<vesk_core::RepoId> repo);
  bool loaded() const { return !unavailable.has_value(); }
  std::expected<WriteThrough, StoreError> finish(const std::optional<CellTarget>& target) &&;
};

struct CellWriteOutcome {
  std::string qname;
  std::string cell;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::optional<std::string> entry_id;
  std::optional<ei::Json> entry;
  std::uint64_t rows = 0;
  std::string target = "pending";
  std::optional<std::string> tier;
  std::optional<std::uint64_t> node;
  WriteThrough write_through = WriteThrough::NoGmap;
  std::uint64_t redacted = 0;

  void set_target(const CellTarget& t);
  // One compact JSON object, the twelve keys in this order.
  std::string to_json() const;
};

struct CellRemoval {
  std::string qname;
  std::string source;
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  vesk_core::CellTypeId cell;

  static CellRemoval entry(std::string qname, vesk_core::CellTypeId cell, std::string source, std::string id);
  static CellRemoval with_kind(CellRemoval r, std::optional<std::string> kind);
  static CellRemoval with_hint(CellRemoval r, std::optional<std::string> hint);
};

// The name of cell types 1..=25, else "?".
std::string cell_name(vesk_core::CellTypeId id);
StoreError not_writable(vesk_core::CellTypeId id);
// The next numeric CONV id of (qname, source), six digits at least.
std::string next_conv_id(const std::vector<ei::CellRow>& rows, std::string_view qname, std::string_view source);

std::expected<CellWriteOutcome, StoreError> write_cell(const std::filesystem::path& root,
                                                       const std::optional<std::filesystem::path>& gmap_dir,
                                                       std::optional<vesk_core::RepoId> repo, const ei::CellWrite& w);
std::expected<std::optional<CellWriteOutcome>, StoreError> remove_cell_entry(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& gmap_dir,
    std::optional<vesk_core::RepoId> repo, const CellRemoval& c);
CellTarget apply_cell_removal(vesk_graph::types::MergedGraph& g, const QnameIndex& ix, const CellRemoval& c);

}  // namespace vesk_store::cells
