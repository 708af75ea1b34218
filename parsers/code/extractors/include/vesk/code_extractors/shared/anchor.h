#pragma once
// Anchoring extracted facts to the functions and methods that enclose them,
// moving module-level reads onto their functions, and the per-repository
// census of both. Lines are 0-based throughout, as in the POSITION cell.
//
// Kinds are never read from nodes: a node's kind is the entry of the parse's
// navigation index kind map (no entry, no kind).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::anchor {

using vesk_core::NodeId;

// A fact waiting for its owner: the fact node and the line it was found at.
// Ordered by line, then id.
struct Anchor {
  NodeId id;
  std::uint32_t line = 0;
  bool operator==(const Anchor&) const = default;
  auto operator<=>(const Anchor& o) const {
    if (auto c = line <=> o.line; c != 0) return c;
    return id <=> o.id;
  }
};

// One site of a module-level read: the fact, its line and (for data access)
// its mode, "read", "write" or none.
struct Site {
  std::optional<std::string> mode;
  NodeId id;
  std::uint32_t line = 0;
  bool operator==(const Site&) const = default;
};

// A line span read from a POSITION cell.
struct Span {
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  bool operator==(const Span&) const = default;
};

// One entry of a span index.
struct SpanEntry {
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  NodeId node;
  bool operator==(const SpanEntry&) const = default;
};
// Ordered start descending, end ascending, node ascending, no repeats: the
// first entry containing a line is the innermost enclosing span.
using SpanIndex = std::vector<SpanEntry>;

// '\n' bytes before the offset (the whole text past its end), saturating.
std::uint32_t line_of(std::string_view text, std::size_t offset);

// POSITION cell {"file":...,"start_line":L,"end_line":L}, JSON payload.
vesk_core::Cell position_cell(std::string_view path, std::uint32_t line);

// The span of a POSITION payload: an object with "start_line" and
// "end_line" each exactly once, unsigned 32-bit integers; other keys ignored.
std::optional<Span> read_span(std::string_view payload);

// The span of the node's first usable POSITION cell (text or JSON payload,
// readable, end not before start).
std::optional<Span> position_span(const vesk_core::Node& node);

SpanIndex build_span_index(std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav,
                           std::span<const vesk_core::NodeKindId> kinds);
// Over the METHOD and FUNCTION nodes.
SpanIndex build_owner_index(std::span<const vesk_core::Node> nodes, const vesk_code_domain::CodeNav& nav);
std::optional<NodeId> owner_of_line(const SpanIndex& index, std::uint32_t line);

// Whether the kind is one of the twelve fact kinds.
bool is_fact_kind(vesk_core::NodeKindId kind);
// The edge between a fact of that kind and its owner (Medium, no cells):
// USES owner -> fact for caller-side kinds, HANDLED_BY fact -> owner for
// handler-side kinds; none for any other kind.
std::optional<vesk_core::Edge> owner_edge(vesk_core::NodeKindId kind, NodeId fact, NodeId owner);

// Hangs the facts named by `anchors` on their innermost owners, else on the
// module (CONTAINS), unless already hung; gives fact nodes without a position
// one at their first line. Only appends edges and cells; sorts and
// de-duplicates `anchors` in place.
void attach(vesk_code_domain::FileParse& parse, std::string_view path, NodeId module, std::vector<Anchor>& anchors);

// The edge's first ACCESS_MODE cell as "read", "write" or "read_write".
std::optional<std::string_view> mode_of(const vesk_core::Edge& edge);
// Mode merge: absent yields the other; equal stays; different is "read_write".
std::optional<std::string> merge_modes(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Moves the module edges of one family (`category`) onto the functions whose
// spans hold their sites; a module edge stays when a site lies outside every
// function or the fact is pinned. New owner edges are Medium, carry the
// site's mode and an Evidence (emitter, file `path`, smallest line, basis site).
void rehome_to_owner(vesk_code_domain::FileParse& parse, std::string_view path, NodeId module,
                     vesk_core::EdgeCategoryId category, std::span<const Site> sites, std::span<const NodeId> pinned,
                     std::string_view emitter);

// How the facts of one file (or, summed, one repository) are hung.
struct AnchorCounts {
  std::uint64_t anchored = 0;
  std::uint64_t to_module = 0;
  std::uint64_t unanchored = 0;
  std::uint64_t queue_anchored = 0;
  std::uint64_t queue_to_module = 0;
  AnchorCounts& operator+=(const AnchorCounts& o);
  bool operator==(const AnchorCounts&) const = default;
};

// Where the data-access, configuration-read and flag-read edges sit.
struct AccessCounts {
  std::uint64_t data_fn = 0;
  std::uint64_t data_module_kept = 0;
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t read_write = 0;
  std::uint64_t unknown = 0;
  std::uint64_t config_fn = 0;
  std::uint64_t config_module_kept = 0;
  std::uint64_t flag_fn = 0;
  std::uint64_t flag_module_kept = 0;
  AccessCounts& operator+=(const AccessCounts& o);
  bool operator==(const AccessCounts&) const = default;
};

AnchorCounts census(const vesk_code_domain::FileParse& parse);
AccessCounts access_census(const vesk_code_domain::FileParse& parse);

// "[marker-anchor] ..." or none when there is no fact.
std::optional<std::string> report_line(const AnchorCounts& counts, std::string_view repo);
std::optional<std::string> access_line(const AccessCounts& counts, std::string_view repo);
std::optional<std::string> config_read_line(const AccessCounts& counts, std::string_view repo);
std::optional<std::string> flag_read_line(const AccessCounts& counts, std::string_view repo);
// Each writes its line (when there is one) to standard error.
void report(const AnchorCounts& counts, std::string_view repo);
void report_access(const AccessCounts& counts, std::string_view repo);
void report_config_read(const AccessCounts& counts, std::string_view repo);
void report_flag_read(const AccessCounts& counts, std::string_view repo);

}  // namespace vesk_code_extractors::anchor
