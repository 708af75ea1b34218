#pragma once
// The build memo: what the last incremental build of a repository produced
// (its finished graph and parse errors), kept beside the parse cache as
// `<repo>/.vesk/graph/build_memo.bin` under a key over every input the build
// reads. A rebuild whose inputs give the same key serves the memo instead of
// decoding cached parses, assembling and running the passes again.
//
// The memo also holds a record of every file the build's walk chose (identity,
// size, times, how its read came out, content hash), so that the next walk
// need not read a file its record still describes.
//
// The file: magic "VESKBMO1", the build stamp (length, bytes), the 16-byte
// key, the records' length and XXH3 (64-bit) digest, the records, the body's
// length and digest, then the body. A memo that is missing, damaged, cut
// short, of another build or another key is a miss, never an error: the
// build takes its ordinary road (reading every file) and writes a fresh memo.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/big_alloc.h"
#include "vesk/core/fs.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/store/read_graph.h"
#include "vesk/graph/types.h"

namespace vesk_engine::cache::format {

struct GraphBody {
  vesk_graph::types::MergedGraph graph;
  std::vector<std::string> parse_errors;
};

// The memo body: every repository graph whole (nodes, edges, every navigation
// and symbol map, calls, unresolved references, properties), the cross edges,
// the pending pass-undo list and the parse errors. Maps are written in key
// order, so equal graphs give equal bytes.
std::string encode_graph_body(const vesk_graph::types::MergedGraph& graph, std::span<const std::string> parse_errors);
// The same bytes appended to `out`, in memory that the first touch of a 25 MB
// body does not make expensive.
void encode_graph_body_into(vesk_core::BigString& out, const vesk_graph::types::MergedGraph& graph,
                            std::span<const std::string> parse_errors);

// What a decoded body is for: a graph served as a build's result (Finished),
// or one the passes still run over (ToFinish: its evidence records keep room
// to be completed in place).
enum class BodyUse : std::uint8_t { ToFinish, Finished };

// Reading rules for a body: every count checked against the bytes left before
// anything is allocated; the error is the reason.
std::expected<GraphBody, std::string> decode_graph_body(std::string_view body, BodyUse use = BodyUse::ToFinish);

}  // namespace vesk_engine::cache::format

namespace vesk_engine::cache::memo {

inline constexpr std::string_view MEMO_FILE = "build_memo.bin";
inline constexpr std::string_view MEMO_MAGIC = "VESKBMO1";
// A many-repository build's memo, kept in its first repository beside that
// repository's own: the same frame under its own magic, its records one set
// per repository.
inline constexpr std::string_view MANY_MEMO_FILE = "build_memo_many.bin";
inline constexpr std::string_view MANY_MEMO_MAGIC = "VESKBMM1";
inline constexpr std::size_t KEY_BYTES = 16;

// Collects the inputs of a build as length-prefixed fields and digests them
// into a key. Every field is framed, so two different input lists never give
// the same key bytes before digesting.
class KeyBuilder {
 public:
  KeyBuilder& text(std::string_view s);
  KeyBuilder& number(std::uint64_t v);
  // A field that may be absent.
  KeyBuilder& opt_text(const std::optional<std::string_view>& s);
  // 16 bytes: two XXH64 digests of everything added, under two seeds.
  std::string digest() const;

 private:
  std::string bytes_;
};

enum class MemoKind : std::uint8_t { One, Many };

// One repository's records in a many-repository memo, with the walk root they
// were taken under (a set is used only for the same root).
struct RootRecords {
  std::string root;
  walk::KnownFiles files;
};

// The whole memo file for `key` (KEY_BYTES) under the running build's stamp.
std::string encode(std::string_view key, const walk::KnownFiles& records, const vesk_graph::types::MergedGraph& graph,
                   std::span<const std::string> parse_errors);

std::string encode_many(std::string_view key, std::span<const RootRecords> records,
                        const vesk_graph::types::MergedGraph& graph, std::span<const std::string> parse_errors);

// The memo in `bytes` when it is whole, of this build and of this key; none
// otherwise (the reason, when it was damaged rather than merely another key,
// goes to `why`).
std::optional<cache::format::GraphBody> decode(std::string_view bytes, std::string_view key,
                                               std::string* why = nullptr);

// Whether decode would refuse `bytes` for `key` without a reason: a whole
// frame of another build or another key. A rebuild that changed a file asks
// this before anything it does only for a memo that may serve.
bool misses_quietly(std::string_view bytes, std::string_view key);

// A graph kept beside the memo for `key` under a magic of its own (eight
// bytes): the memo's frame with no records, the graph and its lines as the
// body (the lines in the parse errors' place).
std::string encode_kept_graph(std::string_view magic, std::string_view key, const vesk_graph::types::MergedGraph& graph,
                              std::span<const std::string> lines);
// The body kept in `bytes` when they are whole, of this build, of `magic` and of `key`.
std::optional<cache::format::GraphBody> decode_kept_graph(std::string_view bytes, std::string_view magic,
                                                          std::string_view key);

// The file records in `bytes`; none when they are not whole or not of this build.
std::optional<walk::KnownFiles> decode_records(std::string_view bytes);
std::optional<std::vector<RootRecords>> decode_many_records(std::string_view bytes);

// The memo file in `bytes` (whole, of this build) with other records and the
// same key and body, the body's bytes copied as they are; none when `bytes`
// is not such a memo.
std::optional<std::string> with_records(std::string_view bytes, const walk::KnownFiles& records);
std::optional<std::string> with_records(std::string_view bytes, std::span<const RootRecords> records);

// A repository's memo file, read or mapped: its records before the walk, its
// body once the key is known.
class Opened {
 public:
  // Called by open with the memo file's size before its bytes are taken, and
  // whether they are copied onto the heap (a small memo) or mapped.
  using BeforeRead = std::function<void(std::size_t file_bytes, bool onto_heap)>;
  // None when there is no memo file, or `.vesk`, `.vesk/graph` or the file
  // is a symbolic link. A memo up to a size is read whole, a larger one
  // mapped; `map_any_size` maps it whatever its size (the one-repository
  // build, whose mapping is held past the call: see the definition).
  static std::optional<Opened> open(const std::filesystem::path& repo, MemoKind kind = MemoKind::One,
                                    const BeforeRead& before_read = {}, bool map_any_size = false);
  Opened(Opened&&) noexcept = default;
  Opened& operator=(Opened&&) noexcept = default;
  // A mapped memo's mapping is kept until the next one is let go, or the
  // process ends (see the definition).
  ~Opened();
  // Whether the bytes are mapped from the file (rather than read onto the heap).
  bool mapped() const { return file_.has_value(); }
  // The records (none when damaged or of another build).
  std::optional<walk::KnownFiles> records() const { return decode_records(bytes()); }
  // The memo's size in bytes.
  std::size_t size() const { return bytes().size(); }
  std::optional<std::vector<RootRecords>> many_records() const { return decode_many_records(bytes()); }
  // Whether serve(key) would give none without a line (see misses_quietly).
  bool misses_quietly(std::string_view key) const { return memo::misses_quietly(bytes(), key); }
  // The memo for `key`, or none; prints one "[incremental]" line when the
  // memo was unusable for damage.
  std::optional<cache::format::GraphBody> serve(std::string_view key) const;
  // Replaces the file with one holding `records` and this file's key and
  // body as they are (exclusive temporary, renamed over; the bytes held stay valid).
  std::expected<void, vesk_core::fs::FsError> refresh(const std::filesystem::path& repo,
                                                      const walk::KnownFiles& records) const;
  std::expected<void, vesk_core::fs::FsError> refresh(const std::filesystem::path& repo,
                                                      std::span<const RootRecords> records) const;

 private:
  Opened(vesk_store::layout::MappedFile file, MemoKind kind) : file_(std::move(file)), kind_(kind) {}
  Opened(std::string copy, MemoKind kind) : copy_(std::move(copy)), kind_(kind) {}
  std::string_view bytes() const;
  std::expected<void, vesk_core::fs::FsError> replace(const std::filesystem::path& repo,
                                                      const std::optional<vesk_core::BigString>& bytes) const;
  std::optional<vesk_store::layout::MappedFile> file_;
  std::string copy_;
  MemoKind kind_;
};

// Opened::open(repo), then serve(key).
std::optional<cache::format::GraphBody> load(const std::filesystem::path& repo, std::string_view key);

// Writes the memo beside the parse cache (exclusive temporary, renamed over).
// Refuses a symbolic link on the way.
std::expected<void, vesk_core::fs::FsError> save(const std::filesystem::path& repo, std::string_view key,
                                                 const walk::KnownFiles& records,
                                                 const vesk_graph::types::MergedGraph& graph,
                                                 std::span<const std::string> parse_errors);

std::expected<void, vesk_core::fs::FsError> save_many(const std::filesystem::path& repo, std::string_view key,
                                                      std::span<const RootRecords> records,
                                                      const vesk_graph::types::MergedGraph& graph,
                                                      std::span<const std::string> parse_errors);

// Removes both memos; a missing file is success. Nothing is removed through a
// symbolic link.
std::expected<void, vesk_core::fs::FsError> purge(const std::filesystem::path& repo);

}  // namespace vesk_engine::cache::memo
