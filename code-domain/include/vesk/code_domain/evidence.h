#pragma once
// Why a derived edge exists: which component made it, by which rule and where
// the fact was seen. Kept on the edge as one EVIDENCE cell with a compact JSON
// payload whose bytes are fixed, keys in this order and only when present:
//   {"emitter":"...","rule":"...","file":"...","line":N,"basis":"..."}
// e.g. {"emitter":"graph:calls","basis":"none"}.
//
// Emitters are "<stage>:<name>" (or a bare stage): parser, extractor, graph,
// resolver, pass, overlay, history, docs, scip. The answer layer grades edges
// by stage, so a new emitter must use one of these.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_code_domain::evidence {

// Where the location came from; written as the lower-case texts below.
enum class Basis : std::uint8_t {
  Site = 0,      // "site": the emitter saw the fact at file/line
  FromNode = 1,  // "from_node": the start of the edge's source node
  ToNode = 2,    // "to_node": the start of the edge's target node
  File = 3,      // "file": only the file is known
  None = 4,      // "none": no location (the default)
};
std::string_view basis_text(Basis b);

// A node's location as `locate` reads it.
struct EvidenceSite {
  std::string file;                   // non-empty
  std::optional<std::uint32_t> line;  // 0-based
  bool operator==(const EvidenceSite&) const = default;
};

struct Evidence {
  std::string emitter;
  std::optional<std::string> rule;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  Basis basis = Basis::None;

  bool operator==(const Evidence&) const = default;

  // A record with only the emitter, basis none.
  static Evidence make(std::string emitter);
  // Sets (replaces) the rule.
  Evidence with_rule(std::string rule) &&;
  Evidence with_rule(std::string rule) const&;
  // Sets file and line and basis site.
  Evidence at(std::string file, std::uint32_t line) &&;
  Evidence at(std::string file, std::uint32_t line) const&;

  // The EVIDENCE cell (Json payload above). Never fails.
  vesk_core::Cell to_cell() const;
  // The compact JSON text alone.
  std::string to_json() const;

  // The edge's evidence: its first EVIDENCE cell read back, or none when there
  // is none, it is Bytes, or it does not read (strictly: repeated keys, wrong
  // types, out-of-range line, unknown basis, trailing text).
  static std::optional<Evidence> of(const vesk_core::Edge& edge);
  static std::optional<Evidence> read(std::span<const vesk_core::Cell> cells);

  // Completes a missing location from the edge's end-node sites.
  void fill(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind,
            const std::optional<EvidenceSite>& from_site, const std::optional<EvidenceSite>& to_site);
};

// A node's location as `locate_ref` views it.
struct SiteRef {
  std::string_view file;              // non-empty
  std::optional<std::uint32_t> line;  // 0-based
  // The file is known to hold no byte a JSON string escapes (it was read from
  // a compact position, whose reader admits no such byte); false says nothing.
  bool plain = false;
};

// A record as `Evidence::read` gives it, its texts viewed in place: in the
// cell's payload when that is in the compact form this system writes (no
// copy), else in the fully read record kept in `spill`. Valid while both the
// cells and `spill` are unchanged.
struct EvidenceRef {
  std::string_view emitter;
  std::optional<std::string_view> rule;
  std::optional<std::string_view> file;
  std::optional<std::uint32_t> line;
  Basis basis = Basis::None;

  // The record itself, its texts copied.
  Evidence owned() const;
  // Evidence::fill on the views: a file taken from a site views the site's text.
  void fill(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind,
            const SiteRef* from_site, const SiteRef* to_site);
  // Whether fill() takes the target's site before the source's; when the end
  // it takes first has a site, the other end's is not read. (A record with a
  // line reads only the source's; one with a file reads neither.)
  bool reads_target_first(vesk_core::EdgeCategoryId category, std::optional<vesk_core::NodeKindId> target_kind) const;
  // owned().to_json(), without the copies.
  std::string to_json() const;
};
// `Evidence::read(cells)` as views: none exactly when that gives none.
std::optional<EvidenceRef> read_ref(std::span<const vesk_core::Cell> cells, Evidence& spill);
// Where `read_ref` found a record: its cell among the edge's cells and, for a
// text in the compact form, the size of its leading bytes through the emitter
// or rule string (0 for any other text).
struct RecordPlace {
  std::size_t cell = 0;
  std::size_t kept = 0;
};
// read_ref(cells, spill), also telling where the record is.
std::optional<EvidenceRef> read_ref(std::span<const vesk_core::Cell> cells, Evidence& spill, RecordPlace& place);

// The spare bytes a record text that names no file is made with: completing
// it adds the file, a line and a longer basis, which then usually fit where
// the text already is.
inline constexpr std::size_t COMPLETION_ROOM = 64;

// The spare bytes a record text that names no file needs to be completed with
// `file` where it is: the file's key and closing quote (10 bytes), a line's key
// and ten digits (18), the longest basis in place of the shortest (5), and the
// file itself; never less than COMPLETION_ROOM.
inline constexpr std::size_t completion_room_for(std::string_view file) {
  return file.size() + 33 > COMPLETION_ROOM ? file.size() + 33 : COMPLETION_ROOM;
}

// A copy of `record`, a record text that names no file, made with the room to
// be completed where it is: a copied string is made at its exact size, and
// completing that copy would write a second text.
inline std::string fileless_record(std::string_view record) {
  std::string copy;
  copy.reserve(record.size() + COMPLETION_ROOM);
  copy.append(record);
  return copy;
}

// Makes the record the edge's one EVIDENCE cell: replaces the first in place,
// drops any later ones (other cells keep their order), or appends.
void attach(vesk_core::Edge& edge, Evidence evidence);
// attach(edge, evidence.owned()): the text is made before the edge's cells
// change, so the record may view them.
void attach(vesk_core::Edge& edge, const EvidenceRef& evidence);

// attach(edge, completed) for a record read from `place` in the edge's cells,
// which are unchanged since: while the record's emitter and rule still view
// the text where they were read, its kept bytes stay as they are and only the
// file, line and basis after them are written. `file_plain` says the caller
// knows the completed file holds no byte a JSON string escapes (a SiteRef's
// `plain`), so it is not scanned again.
void attach_completed(vesk_core::Edge& edge, const RecordPlace& place, const EvidenceRef& completed,
                      bool file_plain = false);

// Gives every edge without an EVIDENCE cell a copy of the record's cell (built
// once); returns how many received one.
std::size_t stamp_missing_with(std::span<vesk_core::Edge> edges, const Evidence& evidence);
// stamp_missing_with(edges, Evidence::make(emitter)).
std::size_t stamp_missing(std::span<vesk_core::Edge> edges, std::string_view emitter);

// A node's site from its first POSITION cell with a non-empty "file" (line
// from "start_line"), else from its HTTP route or endpoint cells.
std::optional<EvidenceSite> locate(std::span<const vesk_core::Cell> cells);
// `locate(cells)` as a view: into the cell's payload, or into `spill` for a
// file that had to be decoded (an escaped JSON text, an HTTP route cell).
// Valid while both the cells and `spill` are unchanged.
std::optional<SiteRef> locate_ref(std::span<const vesk_core::Cell> cells, std::string& spill);

// A POSITION payload in the form its writer gives, {"file":"...","start_line":N,
// "end_line":N} (or {"file":"..."}), with a file of no escaped byte, read
// without a JSON parser (start_line as written); nothing for any other text.
std::optional<SiteRef> compact_position(std::string_view text);

// A CALLS edge (Strong) resolved inside one file, with evidence
// {emitter "parser:<lang>", rule "intra_file", line, basis site}.
vesk_core::Edge intra_file_call(std::string_view lang, vesk_core::NodeId from, vesk_core::NodeId to,
                                std::uint32_t line);

}  // namespace vesk_code_domain::evidence
