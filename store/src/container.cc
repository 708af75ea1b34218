// The container file codec: preamble, section layout, registries, hashing and
// atomic writes. The archived core itself is in container_core.cc.
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "vesk/core/fs.h"
#include "vesk/core/vocabulary.h"
#include "vesk/store/container.h"

namespace vesk_store {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Next multiple of 16 at or after `x`, or none on overflow.
std::optional<std::uint64_t> align16(std::uint64_t x) {
  // Rounding up can add as much as kSectionAlign - 1, so a value closer than that to the maximum
  // would wrap round to a small offset.
  if (x > kU64Max - (kSectionAlign - 1)) return std::nullopt;
  return archive::align_up(x, kSectionAlign);
}

// The caller must have checked that the buffer holds the bytes. memcpy is used because `at` need
// not be aligned for the type, and it takes the bytes in host order, just as encode_file writes
// them.
std::uint32_t le32(Bytes b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t le64(Bytes b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

template <std::size_t N>
std::vector<std::pair<std::uint32_t, std::string_view>> rows_of(const std::array<std::string_view, N>& names) {
  std::vector<std::pair<std::uint32_t, std::string_view>> rows;
  rows.reserve(N);
  // Ids start at 1, so names[0] gets id 1 and 0 is not given out.
  for (std::size_t i = 0; i < N; ++i) rows.emplace_back(static_cast<std::uint32_t>(i + 1), names[i]);
  return rows;
}

}  // namespace

// Lays the file out as preamble, sections, then core. The offsets are worked out first because the
// core holds the section table; the core goes last, so its own length moves no section. On the way
// it changes `c`: the section table is replaced and node_kinds is sorted by node id.
std::expected<ByteBuf, StoreError> encode_file(Container& c, const std::vector<EncodedSection>& sections) {
  std::vector<SectionEntry> table;
  table.reserve(sections.size());
  std::unordered_set<std::string_view> seen;
  std::uint64_t cursor = kPreambleSize;
  for (const EncodedSection& s : sections) {
    if (!seen.insert(s.name).second)
      return std::unexpected(StoreError::corrupt(fmt::format("duplicate section name '{}' in one file", s.name)));
    // With the cursor at 37 the section starts at 48, and bytes 37 to 47 are padding.
    auto offset = align16(cursor);
    if (!offset)
      return std::unexpected(StoreError::corrupt(fmt::format("file layout overflows at offset {}", cursor)));
    std::uint64_t len = s.bytes.size();
    if (len > kU64Max - *offset)
      return std::unexpected(StoreError::corrupt(fmt::format("section '{}' overflows the file layout", s.name)));
    table.push_back(SectionEntry{s.name, *offset, len});
    cursor = *offset + len;
  }
  auto core_offset = align16(cursor);
  if (!core_offset)
    return std::unexpected(StoreError::corrupt(fmt::format("file layout overflows at offset {}", cursor)));

  // Done only after the whole layout has fitted, so a duplicate name or an overflow returns with
  // `c` untouched.
  c.sections = std::move(table);
  std::stable_sort(c.node_kinds.begin(), c.node_kinds.end(),
                   [](const NodeKindPair& a, const NodeKindPair& b) { return a.first.value < b.first.value; });
  auto core = archive_container(c);
  if (!core) return std::unexpected(core.error());

  std::uint64_t core_len = core->size();
  // Filled with zeros, so the padding between sections and preamble bytes 12 to 15, which nothing
  // below writes, have a fixed value.
  ByteBuf out(*core_offset + core_len, 0);
  std::memcpy(out.data(), kFileMagic.data(), 8);
  std::uint32_t version = kFormatVersion;
  std::memcpy(out.data() + 8, &version, 4);
  std::uint64_t off = *core_offset;
  std::memcpy(out.data() + 16, &off, 8);
  std::memcpy(out.data() + 24, &core_len, 8);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    // An empty buffer may have a null data pointer, which memcpy does not accept even for a length
    // of zero.
    if (!sections[i].bytes.empty())
      std::memcpy(out.data() + c.sections[i].offset, sections[i].bytes.data(), sections[i].bytes.size());
  }
  if (core_len) std::memcpy(out.data() + off, core->data(), core_len);
  return out;
}

// Returns where the core lies without looking inside it. A file that is too short for the magic,
// or has another one, is reported as an old format with no version.
std::expected<ByteRange, StoreError> split_file(Bytes file) {
  const std::uint64_t n = file.size();
  if (n < 8 || std::memcmp(file.data(), kFileMagic.data(), 8) != 0)
    return std::unexpected(StoreError(store_error::OldFormat{}));
  if (n < kPreambleSize)
    return std::unexpected(
        StoreError::corrupt(fmt::format("truncated preamble ({} of {} bytes)", n, kPreambleSize)));
  // Tested before the core range, so a file of another version is reported as such and not as
  // corrupt.
  std::uint32_t v = le32(file, 8);
  if (v < kFormatVersion) return std::unexpected(StoreError(store_error::OldFormat{v}));
  if (v > kFormatVersion) return std::unexpected(StoreError(store_error::NewerFormat{v}));
  std::uint64_t o = le64(file, 16);
  std::uint64_t c = le64(file, 24);
  // The first test must come first, as it keeps o + c from wrapping. In a 100-byte file, an offset
  // of 64 with a length of 40 ends at 104 and is refused.
  if (c > kU64Max - o || o + c > n || o < kPreambleSize)
    return std::unexpected(
        StoreError::corrupt(fmt::format("core range {}+{} lies outside the {}-byte file", o, c, n)));
  if (o % kSectionAlign != 0)
    return std::unexpected(
        StoreError::corrupt(fmt::format("core offset {} is not {}-byte aligned", o, kSectionAlign)));
  return ByteRange{o, o + c};
}

std::expected<std::vector<RegistryEntry>, StoreError> registry(
    std::string_view table, std::span<const std::pair<std::uint32_t, std::string_view>> rows) {
  std::vector<RegistryEntry> out;
  out.reserve(rows.size());
  for (const auto& [id, name] : rows) out.push_back(RegistryEntry{id, std::string(name)});
  std::stable_sort(out.begin(), out.end(),
                   [](const RegistryEntry& a, const RegistryEntry& b) { return a.id < b.id; });
  // Sorting has put equal ids next to each other, so comparing neighbours finds each duplicate.
  // Equal names under different ids are let through.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1].id == out[i].id)
      return std::unexpected(StoreError::corrupt(fmt::format("duplicate registry id {} in the {} table ({} and {})",
                                                             out[i].id, table, out[i - 1].name, out[i].name)));
  }
  return out;
}

Header Header::for_code() {
  Header h;
  h.graph_type = "code";
  // The built-in tables have consecutive ids, so these cannot fail.
  h.node_kind_registry = *registry("node_kind", rows_of(vesk_core::node_kind::NAMES));
  h.edge_category_registry = *registry("edge_category", rows_of(vesk_core::edge_category::NAMES));
  h.cell_type_registry = *registry("cell_type", rows_of(vesk_core::cell_type::NAMES));
  return h;
}

std::string hex_xxhash64(Bytes bytes) {
  // Padded to 16 digits, so a hash of 0xab prints as 00000000000000ab. Both overloads use seed 0
  // and give the same string for the same bytes.
  return fmt::format("{:016x}", XXH64(bytes.data(), bytes.size(), 0));
}

std::string hex_xxhash64(std::string_view bytes) {
  return fmt::format("{:016x}", XXH64(bytes.data(), bytes.size(), 0));
}

std::expected<void, StoreError> write_atomic(const std::filesystem::path& path, Bytes bytes) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto r = vesk_core::fs::write_atomic(path, view);
  if (r) return {};
  const auto& e = r.error();
  IoKind kind = IoKind::Other;
  if (e.kind == vesk_core::fs::FsError::Kind::NotFound) kind = IoKind::NotFound;
  // An errno, when there is one, overrides the kind chosen above. The mapped error is used only
  // for its kind; the message comes from the original error.
  if (e.err != 0) {
    StoreError mapped = StoreError::io_errno(e.err, "");
    kind = mapped.as<store_error::Io>()->kind;
  }
  return std::unexpected(StoreError::io(kind, e.message));
}

}  // namespace vesk_store
