#pragma once
// Container files (.gmap): a 32-byte preamble, named payload sections at
// 16-byte aligned offsets, and an archived core (header, repository, nodes,
// edges, node kinds, section table) after the last section.
//
//   0  "VESKGMAP"        8  u32 format version (3)   12 u32 reserved (0)
//   16 u64 core offset   24 u64 core length          32 sections..., core
//
// The record layout of the archived core is written down in store/FORMAT.md.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/store/archive.h"
#include "vesk/store/error.h"

namespace vesk_store {

using archive::ByteBuf;
using archive::Bytes;

inline constexpr std::array<std::uint8_t, 8> kFileMagic = {'V', 'E', 'S', 'K', 'G', 'M', 'A', 'P'};
inline constexpr std::uint32_t kFormatVersion = 3;
inline constexpr std::uint64_t kPreambleSize = 32;
inline constexpr std::uint64_t kSectionAlign = 16;
// "GMAP" in file order.
inline constexpr std::uint32_t kCoreMagic = 0x50414D47;
inline constexpr std::array<std::uint8_t, 4> kCoreMagicBytes = {'G', 'M', 'A', 'P'};

// The text the reader gives for a core or section that fails validation.
inline constexpr std::string_view kNoValidate =
    "archive does not validate (same format version, different layout: a dev build from another "
    "commit, or a damaged file)";

struct RegistryEntry {
  std::uint32_t id = 0;
  std::string name;
  bool operator==(const RegistryEntry&) const = default;
};

struct Header {
  std::uint32_t magic = kCoreMagic;
  std::uint32_t version = kFormatVersion;
  std::string graph_type;
  std::vector<RegistryEntry> cell_type_registry;
  std::vector<RegistryEntry> edge_category_registry;
  std::vector<RegistryEntry> node_kind_registry;
  bool operator==(const Header&) const = default;

  // The header of every file this program writes: graph type "code" and the
  // cell-type, edge-category and node-kind tables.
  static Header for_code();
};

struct SectionEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  bool operator==(const SectionEntry&) const = default;
};

using NodeKindPair = std::pair<vesk_core::NodeId, vesk_core::NodeKindId>;

// The owned form of a file's core.
struct Container {
  Header header;
  vesk_core::RepoId repo;
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<NodeKindPair> node_kinds;
  std::vector<SectionEntry> sections;
  bool operator==(const Container&) const = default;
};

struct EncodedSection {
  std::string name;
  ByteBuf bytes;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

// The whole file for `c` and `sections` (in the order given). Replaces the
// container's section table and sorts its node kinds by node id (stable).
std::expected<ByteBuf, StoreError> encode_file(Container& c, const std::vector<EncodedSection>& sections);

// Verifies the preamble of a whole file's bytes; the core's byte range.
std::expected<ByteRange, StoreError> split_file(Bytes file);

// Registry rows sorted by id; a repeated id is Corrupt.
std::expected<std::vector<RegistryEntry>, StoreError> registry(
    std::string_view table, std::span<const std::pair<std::uint32_t, std::string_view>> rows);

// XXH64 (seed 0) as 16 lower-case hex digits.
std::string hex_xxhash64(Bytes bytes);
std::string hex_xxhash64(std::string_view bytes);

// Replaces the file at `path` atomically (exclusive temporary beside it,
// flushed, renamed over it). Failures are Io.
std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, Bytes bytes);

// The archived core of an owned container.
std::expected<ByteBuf, StoreError> archive_container(const Container& c);

// A validated archived core, read in place.
class ArchivedContainer {
 public:
  // Validates `core` (the core's bytes); nullopt when it does not validate.
  static std::optional<ArchivedContainer> validate(Bytes core);

  std::uint32_t magic() const;
  std::uint32_t version() const;
  std::string_view graph_type() const;
  vesk_core::RepoId repo() const;
  std::size_t node_count() const;
  std::size_t edge_count() const;
  std::size_t section_count() const;
  SectionEntry section(std::size_t i) const;
  // The whole record as owned data.
  std::expected<Container, StoreError> to_owned() const;

 private:
  friend class MmapContainer;
  explicit ArchivedContainer(Bytes core, std::uint64_t root) : v_(core), root_(root) {}
  archive::View v_;
  std::uint64_t root_ = 0;
};

// A container file mapped read-only, preamble and section table checked.
class MmapContainer {
 public:
  static std::expected<MmapContainer, StoreError> open(const std::filesystem::path& path);
  // Checks the preamble, core and section table of bytes that the caller
  // keeps alive as long as the returned value (no mapping owned).
  static std::expected<MmapContainer, StoreError> from_bytes(Bytes bytes);

  MmapContainer(MmapContainer&& o) noexcept;
  MmapContainer& operator=(MmapContainer&& o) noexcept;
  MmapContainer(const MmapContainer&) = delete;
  MmapContainer& operator=(const MmapContainer&) = delete;
  ~MmapContainer();

  // The core, as validated when the container was opened (validation is
  // linear in the core's size: a shard's decode does not pay it twice).
  std::expected<ArchivedContainer, StoreError> archived() const;
  // The payload bytes of the first section named `name`, unvalidated; none
  // when there is no such section.
  std::optional<Bytes> section_bytes(std::string_view name) const;
  // The payload of section `name` validated as T (T::validate(Bytes) ->
  // optional<T>); none when the file has no such section.
  template <class T>
  std::expected<std::optional<T>, StoreError> section(std::string_view name) const {
    auto b = section_bytes(name);
    if (!b) return std::optional<T>{};
    std::optional<T> v = T::validate(*b);
    if (!v) return std::unexpected(section_invalid(name));
    return v;
  }

  Bytes bytes() const { return {data_, size_}; }
  ByteRange core() const { return core_; }
  const std::vector<std::pair<std::string, ByteRange>>& sections() const { return sections_; }

 private:
  MmapContainer() = default;
  static StoreError section_invalid(std::string_view name);
  static std::expected<MmapContainer, StoreError> finish(MmapContainer m);
  void release();
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  ByteRange core_;
  std::uint64_t root_ = 0;  // the validated core's root record
  std::vector<std::pair<std::string, ByteRange>> sections_;
};

}  // namespace vesk_store
