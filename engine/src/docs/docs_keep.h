#pragma once
// The documentation graph kept by its inputs beside the parse cache, so that a
// rebuild that changed no document neither splits the documents into
// sections nor makes their nodes again (a few million instructions for a
// package with a long README, a good part of a one-file rebuild). Kept as
// `<repo>/.vesk/graph/docs_graph.bin` in the build memo's frame with no
// records (cache/build_memo.h, encode_kept_graph) under the magic
// "VESKDOC1": the body is the graph (or none) and its "[docs]" lines. A missing, damaged or cut short file, or one of another build or
// another key, is a miss: the graph is made from the documents and the file
// written again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "docs/docs_graph.h"
#include "vesk/core/fs.h"

namespace vesk_engine::docs {

inline constexpr std::string_view DOCS_KEEP_FILE = "docs_graph.bin";
inline constexpr std::string_view DOCS_KEEP_MAGIC = "VESKDOC1";

// The key of the graph made from the walk's documents, (path, text) in walk
// order with each text's content hash (parallel; empty to have them
// computed), for `repo` under `roots`: every input make_docs_graph reads.
std::string docs_key(std::span<const std::pair<std::string, std::string>> docs,
                     std::span<const std::uint64_t> hashes, vesk_core::RepoId repo,
                     std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

// The whole file for `key` under the running build's stamp (`made` is lent
// to the encoder and given back as it was).
std::string encode_kept(std::string_view key, DocsGraph& made);
// The graph in `bytes` when they are whole, of this build and of this key.
std::optional<DocsGraph> decode_kept(std::string_view bytes, std::string_view key);

// The graph kept in the repository's file for `key`, or none. A symlinked
// `.vesk`, graph directory or file counts as missing.
std::optional<DocsGraph> load_kept(const std::filesystem::path& repo, std::string_view key);
// Writes the file (exclusive temporary beside it, renamed over; unsynced, as
// a lost file only costs the graph's making once more).
std::expected<void, vesk_core::fs::FsError> save_kept(const std::filesystem::path& repo, std::string_view key,
                                                      DocsGraph& made);

}  // namespace vesk_engine::docs
