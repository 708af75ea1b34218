#pragma once
// The rules the three snapshot directories under `<repo>/.vesk` share: the
// content hash over the two record files, the byte form of the meta file and
// of JSONL record files, confined reads, atomic writes and the one line a
// reader prints when it rejects a snapshot.
//
// Every snapshot directory holds "meta.json" and two record files; the meta
// carries a version, row counts and `data_hash`, and a reader takes the
// snapshot only when all of them agree. Writers remove "meta.json" first and
// write it last, so a write cut short reads as incomplete, never half used.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/snapshots/records.h"

namespace vesk_code_domain::snapshots {

inline constexpr std::string_view kMetaFile = "meta.json";

// XXH64 (seed 0) of the parts fed to one hasher in order, as 16 lower-case
// hexadecimal digits. Two empty parts give "ef46db3751d8e999".
std::string data_hash(std::span<const std::string_view> parts);
std::string data_hash(std::string_view first, std::string_view second);
// data_hash of one part: the code-index snapshot's per-document stamp.
std::string source_hash(std::string_view bytes);

// The meta file: pretty JSON (two-space indentation) and one line feed.
template <class Meta>
std::string meta_bytes(const Meta& meta) {
  return vesk_core::json_dom::pretty(to_json(meta)) + "\n";
}

// A record file: one compact JSON object per row, each followed by a line feed.
template <class Row>
std::string jsonl(std::span<const Row> rows) {
  std::string out;
  for (const Row& r : rows) {
    out += vesk_core::json_dom::compact(to_json(r));
    out += '\n';
  }
  return out;
}

// The rows of one record file in file order. Lines are split at line feeds
// and numbered from 1, blank ones included; lines of only ASCII white space
// are skipped. The first bad line fails with "{file_name}:{line}: {error}".
template <class Row>
std::expected<std::vector<Row>, std::string> parse_jsonl(std::string_view text, std::string_view file_name);

struct ReadFailure {
  bool absent = false;  // the file does not exist
  std::string message;  // "{name} absent" or "{name}: {cause}"
};

// Reads `<dir>/<name>` whole through the confined reader: a regular file
// reached inside `repo` without a final symbolic link, never blocking on a
// FIFO, and no larger than 256 MiB (a larger one is refused by its size).
std::expected<std::string, ReadFailure> read_required(const std::filesystem::path& repo,
                                                      const std::filesystem::path& dir, std::string_view name);

// Removes a file (a symbolic link is removed itself); a missing file is no
// error. Fails with "remove {path}: {cause}".
std::expected<void, std::string> remove_if_present(const std::filesystem::path& path);

// Replaces `path` by `bytes` through the shared atomic writer (an exclusive
// temporary beside it, renamed over it; a symbolic link at the target or its
// directory is refused). Fails with "write {path}: {cause}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Creates `<repo>/.vesk/<name>` (and `.vesk`, and the repository directory,
// when missing) and returns it. `.vesk` and the snapshot directory must be
// real directories, never symbolic links: else "create {dir}: {cause}".
std::expected<std::filesystem::path, std::string> create_snapshot_dir(const std::filesystem::path& repo,
                                                                      std::string_view name);

// `<repo>/.vesk/<name>`.
std::filesystem::path snapshot_dir(const std::filesystem::path& repo, std::string_view name);

// Prints "[{tag}] snapshot incomplete dir={dir} reason={reason}".
void report_incomplete(std::string_view tag, const std::filesystem::path& dir, std::string_view reason);

// What a snapshot directory holds and how its reader names a hash mismatch.
struct SnapshotLayout {
  std::string_view first, second;  // record files, in hash order
  bool second_may_be_absent = false;  // a missing second file reads as empty
  std::string_view hash_mismatch;     // the words before "{computed} != meta {stored}"
};

template <class Meta, class First, class Second>
struct SnapshotFiles {
  Meta meta;
  std::vector<First> first;
  std::vector<Second> second;
};

// The shared steps of a read, in order: the meta read and parsed, its
// version checked (`version_error` gives the reason for a version it refuses,
// else an empty text), both record files read, their hash compared, both
// parsed. The first failing step gives the reason.
template <class Meta, class First, class Second>
std::expected<SnapshotFiles<Meta, First, Second>, std::string> load_snapshot_files(
    const std::filesystem::path& repo, const std::filesystem::path& dir, const SnapshotLayout& layout,
    std::string (*version_error)(std::uint32_t version)) {
  auto meta_text = read_required(repo, dir, kMetaFile);
  if (!meta_text) return std::unexpected(std::move(meta_text.error().message));
  auto meta = read_record<Meta>(*meta_text);
  if (!meta) return std::unexpected(std::string(kMetaFile) + ": " + meta.error());
  if (std::string v = version_error(meta->version); !v.empty()) return std::unexpected(std::move(v));
  auto first = read_required(repo, dir, layout.first);
  if (!first) return std::unexpected(std::move(first.error().message));
  auto second = read_required(repo, dir, layout.second);
  if (!second && !(second.error().absent && layout.second_may_be_absent))
    return std::unexpected(std::move(second.error().message));
  const std::string second_bytes = second ? std::move(*second) : std::string();
  if (std::string h = data_hash(*first, second_bytes); h != meta->data_hash)
    return std::unexpected(std::string(layout.hash_mismatch) + " " + h + " != meta " + meta->data_hash);
  auto first_rows = parse_jsonl<First>(*first, layout.first);
  if (!first_rows) return std::unexpected(std::move(first_rows.error()));
  auto second_rows = parse_jsonl<Second>(second_bytes, layout.second);
  if (!second_rows) return std::unexpected(std::move(second_rows.error()));
  return SnapshotFiles<Meta, First, Second>{std::move(*meta), std::move(*first_rows), std::move(*second_rows)};
}

// Writes the two record files, sets the meta's data_hash over them and writes
// "meta.json" last. The caller has created the directory, removed
// "meta.json" and set the meta's row counts.
template <class Meta>
std::expected<void, std::string> write_record_files(const std::filesystem::path& dir,
                                                    std::string_view first_name, std::string_view first,
                                                    std::string_view second_name, std::string_view second,
                                                    Meta& meta) {
  if (auto w = write_atomic(dir / first_name, first); !w) return w;
  if (auto w = write_atomic(dir / second_name, second); !w) return w;
  meta.data_hash = data_hash(first, second);
  return write_atomic(dir / kMetaFile, meta_bytes(meta));
}

}  // namespace vesk_code_domain::snapshots
