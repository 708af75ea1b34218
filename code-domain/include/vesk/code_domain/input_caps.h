#pragma once
// The size caps of the outside inputs a build reads whole: the overlay and
// the two sidecar files. A build refuses a file past its cap by its size
// before reading a byte (the overlay is ignored with one warning, a sidecar
// file gives one fault); every other reader of these files (the staleness
// fingerprint, the scratch tree of a revision) asks the same cap first and
// reads nothing of a file past it either.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk_code_domain::external_inputs {

// The largest `.vesk/overlay.toml` read.
inline constexpr std::size_t MAX_OVERLAY_FILE_BYTES = std::size_t{16} << 20;
// The largest sidecar files read: cells are short texts, vectors a few
// kilobytes each.
inline constexpr std::size_t MAX_CELLS_FILE_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_VECTORS_FILE_BYTES = std::size_t{256} << 20;
// The largest of the other files a build reads below `.vesk` (a snapshot's
// record file, the documentation snapshot's manifest); no file a build reads
// outside `.vesk` is larger than a source file may be.
inline constexpr std::size_t MAX_SNAPSHOT_FILE_BYTES = std::size_t{256} << 20;

// The cap of the outside input at the repository-relative, "/"-joined path
// `key` (".vesk/overlay.toml", ".vesk/cells.jsonl", ".vesk/vectors.jsonl");
// none for every other path (a file of the same name in a subdirectory of
// `.vesk` included).
std::optional<std::size_t> input_cap(std::string_view key);

// Whether a file of `size` bytes at `key` is past its cap, so that a build
// refuses it unread.
bool over_input_cap(std::string_view key, std::uint64_t size);

}  // namespace vesk_code_domain::external_inputs
