#pragma once
// CODE cells stored as spans into their source file. On writing, a CODE text
// that the source file still holds at the node's position becomes a Bytes
// payload (0x02, varint file index into the string table, varint start,
// varint length, 8-byte LE XXH64); on reading the text is read back and kept
// only when it still hashes the same, otherwise the cell becomes the span's
// {"code_span":...} JSON. Source files are reached only through a CodeSource,
// which never reads outside a repository root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/core/fs.h"
#include "vesk/core/ids.h"
#include "vesk/store/error.h"
#include "vesk/store/string_table.h"

namespace vesk_store::code_section {

inline constexpr std::uint8_t kSpanTag = 0x02;

// The code-span counters of one encoding or decoding.
struct SpanStats {
  std::uint64_t spanned = 0;     // CODE cells turned into spans on writing
  std::uint64_t inlined = 0;     // CODE cells kept as they were on writing
  std::int64_t saved = 0;        // bytes of text replaced minus bytes of span payloads written
  std::uint64_t rehydrated = 0;  // span cells given their text back on reading
  std::uint64_t unresolved = 0;  // span cells left as an unresolved span on reading
  bool operator==(const SpanStats&) const = default;
};

// How the store reads source files.
class CodeSource {
 public:
  virtual ~CodeSource() = default;
  // The bytes of file `path` of repository `repo`, or none.
  virtual std::optional<std::string> read(vesk_core::RepoId repo, std::string_view path) const = 0;
  // The same into `out`, replacing what it held; false (and `out` empty) for none.
  // A source may reuse the buffer's capacity; by default it reads and moves.
  virtual bool read_into(vesk_core::RepoId repo, std::string_view path, std::string& out) const;
};

// Source files on disk under each repository's canonical root. Refuses
// absolute paths, ".." components and anything that resolves outside the root.
// Each root is opened once; a path is then walked from that handle without
// following links, and only a path that meets a symbolic link is resolved
// whole and confined to the root by name.
class FsCodeSource : public CodeSource {
 public:
  // Roots that cannot be made canonical are left out; a repeated id keeps the later root.
  explicit FsCodeSource(const std::vector<std::pair<vesk_core::RepoId, std::filesystem::path>>& pairs);
  std::optional<std::string> read(vesk_core::RepoId repo, std::string_view path) const override;
  bool read_into(vesk_core::RepoId repo, std::string_view path, std::string& out) const override;
  const std::map<vesk_core::RepoId, std::filesystem::path>& roots() const { return roots_; }

 private:
  bool read_resolved(const std::filesystem::path& root, std::string_view path, std::string& out) const;

  std::map<vesk_core::RepoId, std::filesystem::path> roots_;
  std::map<vesk_core::RepoId, vesk_core::fs::UniqueFd> root_dirs_;  // the roots opened, where they opened
};

// One source file read for a shard, with its line index built on first use.
class SourceFile {
 public:
  explicit SourceFile(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }
  // The offset at which `text` occurs starting on 0-based line `line`, or none.
  // On a line longer than kLongLine the search is bounded: the occurrences
  // of the text's first 8 bytes are indexed once per line and at most
  // kProbes of them are tried, starting after the previous match on that
  // line (nodes mostly come in file order), then from the line's start;
  // a text of fewer than 8 bytes is not looked for there. Every node on one
  // long line then costs bounded work instead of a scan from the line's start.
  std::optional<std::uint64_t> find_on_line(std::uint64_t line, std::string_view text);

  static constexpr std::uint64_t kLongLine = 4096;
  static constexpr std::size_t kProbes = 64;
  // Offsets compared so far (a bound on the work, for tests).
  std::uint64_t probes() const { return probes_; }

 private:
  struct LongLine {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;  // (first 8 bytes, offset), sorted
    std::uint64_t last = 0;                                       // offset of the previous match
  };
  std::optional<std::uint64_t> find_on_long_line(std::uint64_t line, std::uint64_t first, std::uint64_t last,
                                                 std::string_view text);
  bool matches_at(std::uint64_t at, std::string_view text);

  std::string bytes_;
  std::optional<std::vector<std::uint64_t>> line_starts_;
  std::unordered_map<std::uint64_t, LongLine> long_lines_;
  std::uint64_t probes_ = 0;
};

// The source files of one shard while it is written; each path is read at most
// once. (Reading a shard reads its files one at a time, grouped, instead.)
class ShardFiles {
 public:
  ShardFiles(const CodeSource& source, vesk_core::RepoId repo) : source_(&source), repo_(repo) {}
  SourceFile* get(std::string_view path);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  const CodeSource* source_;
  vesk_core::RepoId repo_;
  std::unordered_map<std::string, std::unique_ptr<SourceFile>, Hash, std::equal_to<>> files_;
};

// Writing: turns the CODE cells of `nodes` into spans where the source still
// has their text (spanned, inlined, saved). Without a source nothing changes
// and every CODE cell counts as inlined.
SpanStats span_code_cells(std::vector<vesk_core::Node>& nodes, vesk_core::RepoId repo, const CodeSource* source,
                          Interner& interner);

// Reading: restores the span cells of a shard's nodes; Corrupt when a span
// payload does not decode. `strings` is the shard's table, if it has one.
// Each file is read at most once, into one buffer reused from file to file.
std::expected<SpanStats, StoreError> expand_file_code_spans(std::vector<vesk_core::Node>& nodes,
                                                            const std::optional<StringTableView>& strings,
                                                            const CodeSource* source, vesk_core::RepoId repo);

// Whether a cell is a CODE cell in the span form.
bool is_span_cell(const vesk_core::Cell& c);

}  // namespace vesk_store::code_section
