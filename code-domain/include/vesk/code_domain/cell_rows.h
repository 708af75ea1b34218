#pragma once
// Sidecar rows (`.vesk/cells.jsonl`, `.vesk/vectors.jsonl`: one JSON row per
// line) and the cell write requests made from them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/code_domain/external_inputs.h"
#include "vesk/code_domain/input_caps.h"

namespace vesk_code_domain::external_inputs {

struct CellRow {
  std::string qname;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::string cell;
  Json entry;
};

struct VectorRow {
  std::string qname;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  std::optional<std::string> model;
  std::optional<std::uint32_t> dims;
  std::string b64;
};

template <typename Row>
struct RowsRead {
  std::vector<Row> rows;             // file order
  std::vector<std::uint32_t> lines;  // each row's 1-based line (BOM skipped, saturating)
  std::vector<std::string> faults;   // "{path}:{line}: {fault}" or "{path}: cannot read: {cause}"
};

// One row from one line's JSON text (an object by field name, or an array of
// the values in field order); the fault text ends with its position.
std::expected<CellRow, std::string> parse_cell_row(std::string_view line);
std::expected<VectorRow, std::string> parse_vector_row(std::string_view line);

// The row as written: compact, canonical (keys in byte order at every depth),
// absent optional fields left out; no line end.
std::string row_line(const CellRow& row);
std::string row_line(const VectorRow& row);

// The largest sidecar files read are MAX_CELLS_FILE_BYTES and
// MAX_VECTORS_FILE_BYTES (input_caps.h). A larger one is refused by its size
// before anything is read (one fault), never held in memory.

// Reads the sidecar file `file` of the repository at `root` through the
// confined reader (a regular file inside the repository, no final symlink,
// never blocking). A missing file gives nothing; one that cannot be read (or
// is over its cap) gives one fault; otherwise one fault per bad line and every
// good row.
RowsRead<CellRow> read_cell_rows(const std::filesystem::path& root, const std::filesystem::path& file);
RowsRead<VectorRow> read_vector_rows(const std::filesystem::path& root, const std::filesystem::path& file);

// Replaces `file` whole with one line per row (the shared atomic writer:
// exclusive temporary beside it, fsync, rename; a symlinked target refused).
// Creates missing parent directories.
std::expected<void, std::string> write_rows(const std::filesystem::path& file, std::span<const CellRow> rows);
std::expected<void, std::string> write_rows(const std::filesystem::path& file, std::span<const VectorRow> rows);

// ---- cell write requests

struct VectorPayload {
  std::string bytes;
  std::optional<std::string> model;
  std::optional<std::uint32_t> dims;
  bool operator==(const VectorPayload&) const = default;
};
// An entry (CONSTRAINT, DECISION, CONV...) or a vector.
using CellWritePayload = std::variant<Json, VectorPayload>;

struct CellWrite {
  std::string qname;
  std::optional<std::string> kind;
  std::optional<std::string> hint;
  CellWritePayload payload;
  vesk_core::CellTypeId cell;

  // "unknown cell type \"FOO\"" for a name outside the table.
  static std::expected<CellWrite, std::string> try_from(const CellRow& row);
  // Decodes `b64` strictly ("b64: ..."), then the vector size rule.
  static std::expected<CellWrite, std::string> try_from(const VectorRow& row);
  static CellWrite with_hint(CellWrite w, std::optional<std::string> hint);
  static CellWrite with_kind(CellWrite w, std::optional<std::string> kind);
};

// Exact, case-sensitive name of one of the 25 cell types.
std::optional<vesk_core::CellTypeId> cell_type_id(std::string_view name);

// 1..=65536 bytes, and 4 * dims bytes when dims is given.
std::optional<std::string> check_vector(std::size_t length, std::optional<std::uint32_t> dims);

// The longest qualified name a cell is written for: past any name a build
// makes (a path of the system's longest and the names declared within it),
// so that a longer one names no node and only swells the sidecar file.
inline constexpr std::size_t MAX_QNAME_BYTES = std::size_t{64} << 10;

// Why a cell can be written for no node of the qualified name `qname`: "qname
// holds a NUL byte" (no name a build makes holds one), "qname is {} bytes; a
// qname is at most {}"; none for a name that may be one.
std::optional<std::string> check_qname(std::string_view qname);

// RFC 4648 base64, padded. decode is strict: padding exactly as written by
// encode, zero trailing bits, no white space inside.
std::string b64_encode(std::string_view bytes);
std::expected<std::string, std::string> b64_decode(std::string_view text);

}  // namespace vesk_code_domain::external_inputs
