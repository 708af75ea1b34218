/*
 * Keeps a made documentation graph on disk so that it can be read back while its inputs stay the
 * same. docs_key digests the inputs into a key, save_kept encodes the graph under that key and
 * replaces the file, and load_kept reads the file and leaves it to decode_kept to accept or refuse
 * it. A failed read comes out as nullopt like any other miss, while a failed write is returned as
 * an error.
 */
#include "docs/docs_keep.h"

#include "cache/build_memo.h"
#include "vesk/engine/cache/parse_cache.h"

namespace vesk_engine::docs {

namespace {

// Files this large are not read back (a kept graph is about its documents' size).
constexpr std::size_t KEPT_DOCS_CAP = std::size_t{512} << 20;

}  // namespace

std::string docs_key(std::span<const std::pair<std::string, std::string>> docs,
                     std::span<const std::uint64_t> hashes, vesk_core::RepoId repo,
                     std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  cache::memo::KeyBuilder k;
  // The counts go in ahead of the lists, so a root directory can't pass for a document path.
  k.text(DOCS_KEEP_MAGIC).number(repo.value).number(roots.size());
  for (const auto& r : roots) k.text(r.dir);
  k.number(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i)
    k.text(docs[i].first).number(hashes.size() == docs.size() ? hashes[i] : cache::content_hash(docs[i].second));
  return k.digest();
}

std::string encode_kept(std::string_view key, DocsGraph& made) {
  // The graph is lent to the encoder's one-repository body and given back.
  vesk_graph::types::MergedGraph graph;
  // Moving out of the optional leaves it engaged, so the same test below still tells whether there
  // is a graph to give back.
  if (made.graph) graph.repos.push_back(std::move(*made.graph));
  std::string out = cache::memo::encode_kept_graph(DOCS_KEEP_MAGIC, key, graph, made.lines);
  if (made.graph) made.graph = std::move(graph.repos.front());
  return out;
}

std::optional<DocsGraph> decode_kept(std::string_view bytes, std::string_view key) {
  auto decoded = cache::memo::decode_kept_graph(bytes, DOCS_KEEP_MAGIC, key);
  // The shared frame has room for more than encode_kept puts in.
  if (!decoded || decoded->graph.repos.size() > 1 || !decoded->graph.cross_edges.empty() ||
      !decoded->graph.pass_undo.empty())
    return std::nullopt;
  DocsGraph out;
  if (!decoded->graph.repos.empty()) out.graph = std::move(decoded->graph.repos.front());
  // encode_kept passes the "[docs]" lines in the frame's parse error slot.
  out.lines = std::move(decoded->parse_errors);
  return out;
}

std::optional<DocsGraph> load_kept(const std::filesystem::path& repo, std::string_view key) {
  if (cache::graph_dir_linked(repo)) return std::nullopt;
  auto bytes = vesk_core::fs::read_regular_file(cache::graph_dir(repo) / DOCS_KEEP_FILE, KEPT_DOCS_CAP);
  if (!bytes) return std::nullopt;
  try {
    return decode_kept(*bytes, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::expected<void, vesk_core::fs::FsError> save_kept(const std::filesystem::path& repo, std::string_view key,
                                                      DocsGraph& made) {
  const auto dir = cache::writable_graph_dir(repo);
  if (!dir) return std::unexpected(dir.error());
  return vesk_core::fs::write_atomic(*dir / DOCS_KEEP_FILE, encode_kept(key, made),
                                     vesk_core::fs::Durability::Rebuildable);
}

}  // namespace vesk_engine::docs
