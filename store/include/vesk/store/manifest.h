#pragma once
// `manifest.json` of a graph directory: the shard files with their content
// hashes, what the graph was built from (engine version, build stamp,
// repositories, parse errors, outside-input fingerprints) and what a later
// merge needs (pending pass-undo rows, the members of a merged layout).
//
// Written pretty (two-space indentation, no final newline) with the keys in
// declaration order, optional parts left out when empty. Read strictly
// (`Manifest`), for the schema alone (`SchemaProbe`) or tolerantly
// (`LenientManifest`). Every reading accepts keys in any order, skips keys it
// does not declare, refuses a declared key given twice, reads integers exactly
// over the whole unsigned range, and also takes a record written as an array
// of its values in declaration order. Failures read "{message} at line {} column {}".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/store/error.h"

namespace vesk_store::layout {

// The manifest schema this build writes and reads in full.
inline constexpr std::uint32_t MANIFEST_SCHEMA = 2;
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";
// A manifest larger than this is refused unread.
inline constexpr std::size_t MANIFEST_MAX_BYTES = 256u << 20;

// "code": the graph type of repository shards and the cross-stack container.
std::string_view code_graph_type();

struct ShardEntry {
  std::string name;
  std::string path;          // relative to the graph directory: name + ".gmap"
  std::string content_hash;  // hex_xxhash64 of the whole file
  std::string graph_type = "code";
  bool operator==(const ShardEntry&) const = default;
};

struct RepoMeta {
  vesk_core::RepoId id;
  std::string label;
  std::optional<std::string> root;  // relative to the graph directory (or absolute)
  std::optional<std::string> rev;    // HEAD commit when the graph was built
  bool operator==(const RepoMeta&) const = default;
};

struct PassUndo {
  vesk_core::NodeId node;
  std::string confidence;  // "strong", "medium", "weak" (checked when a layout is opened)
  bool operator==(const PassUndo&) const = default;
};

struct MemberMeta {
  std::string name;
  std::string source;  // "gmap" or "repo"
  std::string build_stamp;
  bool operator==(const MemberMeta&) const = default;
};

using InputMap = std::map<std::string, std::string>;  // relative path -> content hash

struct Manifest {
  std::uint32_t schema_version = MANIFEST_SCHEMA;
  std::string engine_version;
  std::string build_stamp;
  std::vector<ShardEntry> shards;
  std::optional<ShardEntry> cross;
  std::vector<RepoMeta> repos;
  std::vector<std::string> parse_errors;
  InputMap external_inputs;
  std::vector<PassUndo> pass_undo;
  std::map<vesk_core::RepoId, InputMap> external_inputs_by_repo;
  std::vector<MemberMeta> members;
  bool operator==(const Manifest&) const = default;
};

struct SchemaProbe {
  std::uint32_t schema_version = 0;
};

struct LenientManifest {
  std::uint32_t schema_version = 0;
  std::string build_stamp;
  std::vector<RepoMeta> repos;
  bool operator==(const LenientManifest&) const = default;
};

// ---- text form ----

// Pure readings of a whole file's bytes; the error is the reader's message
// with its position.
std::expected<Manifest, std::string> parse_manifest(std::string_view bytes);
std::expected<SchemaProbe, std::string> parse_schema_probe(std::string_view bytes);
std::expected<LenientManifest, std::string> parse_lenient_manifest(std::string_view bytes);

// The pretty text. Texts that are not valid UTF-8 are written with U+FFFD in
// place of each invalid sequence, so that every written manifest reads back.
std::string manifest_text(const Manifest& m);

// ---- files ----

// The bytes of `<dir>/manifest.json` (a symbolic link or a non-regular file is
// refused, as is a file over MANIFEST_MAX_BYTES); failures are Io.
std::expected<std::string, StoreError> read_manifest_bytes(const std::filesystem::path& dir);

// Probe first, then the full reading: Io, ManifestJson or UnsupportedManifestSchema.
std::expected<Manifest, StoreError> read_manifest(const std::filesystem::path& dir);
// Probe then full reading over bytes already read.
std::expected<Manifest, StoreError> manifest_from_bytes(std::string_view bytes);

// The tolerant reading; none for an unreadable file or a failed reading.
std::optional<LenientManifest> read_manifest_lenient(const std::filesystem::path& dir);

// ---- pass-undo rows ----

// Rows sorted by node (stable), confidence "strong"/"medium"/"weak".
std::vector<PassUndo> pass_undo_entries(const std::vector<std::pair<vesk_core::NodeId, vesk_core::Confidence>>& list);

// Rows to the pending list: exact names only (else ManifestJson
// "pass_undo: node {} has unknown confidence {}"), sorted by node (stable),
// the first row per node kept.
std::expected<std::vector<std::pair<vesk_core::NodeId, vesk_core::Confidence>>, StoreError> pass_undo_from_entries(
    const std::vector<PassUndo>& rows);

}  // namespace vesk_store::layout
