#pragma once
// The stored graph timeline, `timeline.gmap` in the graph directory: which
// nodes and edges of one repository existed from which revision to which,
// over a window of recent first-parent revisions. The file is a container
// file with an empty core (repository id only) and one "timeline" section
// holding the archived TimelineStore; it is read whole into memory and
// restored into owned records.
//
// Section layout (root 40 B, align 8):
//   0  repo u64        8 revs   16 strings   24 nodes   32 edges (vectors)
//   rev   24 B: sha string @0, time i64 @8, subject string @16
//   node  40 B: id u64 @0, kind @8, qname @12, file @16, line @20,
//               from_rev @24, until_rev @28 (u32), prior ids vector @32
//   prior 16 B: rev u32 @0, zero @4, id u64 @8
//   edge  32 B: from u64 @0, to u64 @8, category @16, from_rev @20,
//               until_rev @24 (u32), zero @28
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/store/archive.h"
#include "vesk/store/error.h"

namespace vesk_store::timeline {

using vesk_core::NodeId;

// The until_rev of a span still open at the newest revision.
inline constexpr std::uint32_t OPEN = 0xFFFFFFFF;
// The longest stored subject, in characters.
inline constexpr std::size_t SUBJECT_CHARS = 120;
inline constexpr std::string_view FILE_NAME = "timeline.gmap";
inline constexpr std::string_view SECTION = "timeline";

struct TimelineRev {
  std::string sha;  // 40 or 64 lower-case hex characters
  std::int64_t time = 0;
  std::string subject;  // one line, at most 120 characters, nothing redact_untrusted would mask
  bool operator==(const TimelineRev&) const = default;
};

struct TimelineNode {
  NodeId id;
  std::uint32_t kind = 0;   // NodeKindId; 0 when unknown
  std::uint32_t qname = 0;  // index into strings
  std::uint32_t file = 0;   // 0 for none, else 1 + index into strings
  std::uint32_t line = 0;   // 1-based, 0 for none
  std::uint32_t from_rev = 0;
  std::uint32_t until_rev = OPEN;
  std::vector<std::pair<std::uint32_t, NodeId>> prior_ids;  // (rev at which the id changed, earlier id)
  bool operator==(const TimelineNode&) const = default;
};

struct TimelineEdge {
  NodeId from, to;
  std::uint32_t category = 0;
  std::uint32_t from_rev = 0;
  std::uint32_t until_rev = OPEN;
  bool operator==(const TimelineEdge&) const = default;
};

struct TimelineStore {
  vesk_core::RepoId repo;
  std::vector<TimelineRev> revs;  // oldest first; the position is the rev index
  std::vector<std::string> strings;
  std::vector<TimelineNode> nodes;
  std::vector<TimelineEdge> edges;
  bool operator==(const TimelineStore&) const = default;

  // The text of the first problem, if any.
  std::optional<std::string> check() const;
};

// The whole file's bytes; fails like write_timeline before its directory step.
std::expected<archive::ByteBuf, StoreError> encode_timeline(const TimelineStore& store);

// Checks, encodes and writes `<dir>/timeline.gmap` atomically, or leaves a file
// with the same bytes alone; prints "[gmap] timeline {}: revs={} nodes={}
// edges={} {}" ("written" or "unchanged"). A store failing check is
// InvalidCellWrite "timeline: {}" and nothing is written.
std::expected<void, StoreError> write_timeline(const std::filesystem::path& dir, const TimelineStore& store);

// nullopt when the directory holds no timeline.gmap.
std::expected<std::optional<TimelineStore>, StoreError> read_timeline(const std::filesystem::path& dir);

// Every problem is Corrupt "timeline.gmap: {}" unless the file's preamble or
// core header already names it (OldFormat, NewerFormat, BadMagic,
// UnsupportedVersion).
std::expected<TimelineStore, StoreError> decode_timeline(archive::Bytes file);

// The first line of a raw subject, secrets masked, cut to 120 characters and
// shortened until nothing in it reads as a secret.
std::string timeline_subject(std::string_view raw);

}  // namespace vesk_store::timeline
