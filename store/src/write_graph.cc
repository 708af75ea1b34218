// Writing a graph directory without touching unchanged files.
#include "vesk/store/write_graph.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/store/code_section.h"
#include "vesk/store/layout_dir.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/staleness.h"

namespace vesk_store::layout {
namespace {

namespace stdfs = std::filesystem;
using vesk_core::diag::diag_line;

std::string_view as_text(const archive::ByteBuf& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::expected<void, StoreError> check_foreign(std::span<const NamedShard> shards, std::span<const ForeignShard> foreign) {
  std::set<std::string, std::less<>> taken;
  for (const auto& [name, g] : shards) taken.insert(name);
  for (const auto& f : foreign) {
    const char* reason = nullptr;
    if (!is_plain_stem(f.name)) {
      reason = "the name must be a plain file stem ([A-Za-z0-9._-], no leading '.')";
    } else if (f.graph_type.empty() || f.graph_type == code_graph_type()) {
      reason = "a foreign shard's graph_type must be set and not the code domain's";
    } else if (f.name + ".gmap" == "cross_stack.gmap" || taken.contains(f.name)) {
      reason = "another shard of the layout already has this name";
    }
    if (reason)
      return std::unexpected(StoreError::io(
          IoKind::Other, fmt::format("foreign shard {} (graph_type {}): {}", vesk_core::json::quoted(f.name),
                                     vesk_core::json::quoted(f.graph_type), reason)));
    taken.insert(f.name);
  }
  return {};
}

std::expected<void, StoreError> make_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(StoreError::io_errno(ec.value(), dir.string()));
  return {};
}

// The path under which the previous manifest lists `name` with `hash` (the
// first such entry decides), or none.
std::optional<std::string> listed(const std::optional<Manifest>& prev, std::string_view name, std::string_view hash) {
  if (!prev) return std::nullopt;
  for (const auto& e : prev->shards)
    if (e.name == name && e.content_hash == hash) return e.path;
  if (prev->cross && prev->cross->name == name && prev->cross->content_hash == hash) return prev->cross->path;
  return std::nullopt;
}

std::vector<std::pair<vesk_core::RepoId, stdfs::path>> rooted_rows(const LayoutMeta& meta, const stdfs::path& dir) {
  std::vector<std::pair<vesk_core::RepoId, stdfs::path>> out;
  for (const auto& r : meta.repos)
    if (r.root) out.emplace_back(r.id, dir / *r.root);
  return out;
}

}  // namespace

std::vector<std::string> shard_names(const vesk_graph::types::MergedGraph& graph) {
  std::vector<std::string> names;
  names.reserve(graph.repos.size());
  if (graph.repos.size() == 1) {
    names.push_back(fmt::format("repo-{}", graph.repos[0].repo.value));
    return names;
  }
  for (std::size_t i = 0; i < graph.repos.size(); ++i)
    names.push_back(fmt::format("repo-{}-{:02}", graph.repos[i].repo.value, i));
  return names;
}

bool on_disk_is(const stdfs::path& path, std::string_view bytes) {
  auto fd = vesk_core::fs::open_regular_nofollow(path);
  if (!fd) return false;
  struct stat st{};
  if (::fstat(fd->get(), &st) != 0) return false;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  auto got = vesk_core::fs::read_fd_bounded(fd->get(), bytes.size() + 1, path);
  return got && *got == bytes;
}

std::expected<Manifest, StoreError> write_sharded_with(std::span<const NamedShard> shards,
                                                       const std::vector<vesk_core::Edge>& cross_edges,
                                                       const LayoutMeta& meta, const stdfs::path& dir,
                                                       Recorded recorded) {
  if (auto ok = check_foreign(shards, recorded.foreign); !ok) return std::unexpected(ok.error());
  if (auto why = foreign_dir_refusal(dir)) return std::unexpected(StoreError::io(IoKind::Other, *why));
  if (auto ok = make_dir(dir); !ok) return std::unexpected(ok.error());
  auto source = layout_code_source(meta.repos, dir);
  std::optional<Manifest> prev;
  if (auto p = read_manifest(dir)) prev = std::move(*p);
  // The live layout's files are never written over: a save killed at any
  // moment leaves the old manifest with every file it lists. A changed shard
  // whose plain name the live layout uses goes under a name of its own; the
  // manifest's atomic rename is the one commit point, and what only the old
  // layout listed is removed after it.
  const Names live = manifest_listed_paths(dir / MANIFEST_FILE).value_or(Names{});

  Manifest m;
  m.schema_version = MANIFEST_SCHEMA;
  m.engine_version = std::string(engine_version());
  m.build_stamp = std::string(build_stamp());
  std::uint64_t with_code = 0, with_strings = 0, interned = 0, kept = 0;
  std::uint64_t skipped = 0, files = 0;
  code_section::SpanStats spans;

  Names layout_files;  // the paths the new manifest lists
  // Writes one shard unless the live layout already has it; returns its path.
  auto put = [&](std::string_view name, std::string_view bytes,
                 std::string_view hash) -> std::expected<std::string, StoreError> {
    ++files;
    const auto same = listed(prev, name, hash);
    if (same && is_plain_shard_path(*same) && on_disk_is(dir / *same, bytes)) {
      ++skipped;
      layout_files.insert(*same);
      return *same;
    }
    std::string file_name;
    if (same && (is_plain_shard_file(*same) || is_versioned_shard_file(*same))) {
      // The live manifest lists these very bytes at a path that holds
      // something else: the old layout is damaged there already, so the file
      // is restored in place and the manifest can stay as it is.
      file_name = *same;
    } else {
      file_name = fmt::format("{}.gmap", name);
      if (live.contains(file_name)) file_name = fmt::format("{}.{}.gmap", name, hash.substr(0, 16));
    }
    const stdfs::path path = dir / file_name;
    clear_damaged_entry(path);
    auto w = write_atomic(path, archive::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!w) return std::unexpected(w.error());
    layout_files.insert(file_name);
    return file_name;
  };

  for (const auto& [name, g] : shards) {
    auto enc = code_section::encode_repo_graph_counted(*g, source.get());
    if (!enc) return std::unexpected(enc.error());
    const std::string_view bytes = as_text(enc->bytes);
    const std::string hash = hex_xxhash64(bytes);
    auto file_name = put(name, bytes, hash);
    if (!file_name) return std::unexpected(file_name.error());
    m.shards.push_back(ShardEntry{name, std::move(*file_name), hash, std::string(code_graph_type())});
    with_code += enc->wrote_code ? 1 : 0;
    with_strings += enc->wrote_strings ? 1 : 0;
    interned += enc->evidence_interned;
    kept += enc->evidence_kept;
    spans.spanned += enc->spans.spanned;
    spans.inlined += enc->spans.inlined;
    spans.saved += enc->spans.saved;
  }
  for (const auto& f : recorded.foreign) {
    const std::string hash = hex_xxhash64(std::string_view(f.bytes));
    auto file_name = put(f.name, f.bytes, hash);
    if (!file_name) return std::unexpected(file_name.error());
    m.shards.push_back(ShardEntry{f.name, std::move(*file_name), hash, f.graph_type});
  }
  if (!cross_edges.empty()) {
    auto enc = code_section::encode_cross_edges(cross_edges);
    if (!enc) return std::unexpected(enc.error());
    const std::string_view bytes = as_text(enc->bytes);
    const std::string hash = hex_xxhash64(bytes);
    auto file_name = put("cross_stack", bytes, hash);
    if (!file_name) return std::unexpected(file_name.error());
    m.cross = ShardEntry{"cross_stack", std::move(*file_name), hash, std::string(code_graph_type())};
    with_code += enc->wrote_code ? 1 : 0;
    with_strings += enc->wrote_strings ? 1 : 0;
    interned += enc->evidence_interned;
    kept += enc->evidence_kept;
  }

  m.repos = meta.repos;
  std::stable_sort(m.repos.begin(), m.repos.end(), [](const RepoMeta& a, const RepoMeta& b) {
    if (a.id.value != b.id.value) return a.id.value < b.id.value;
    return a.label < b.label;
  });
  m.parse_errors = meta.parse_errors;
  m.external_inputs = std::move(recorded.external_inputs);
  m.pass_undo = std::move(recorded.pass_undo);
  m.external_inputs_by_repo = std::move(recorded.external_inputs_by_repo);
  m.members.assign(recorded.members.begin(), recorded.members.end());

  const std::string text = manifest_text(m);
  const stdfs::path manifest_path = dir / MANIFEST_FILE;
  const bool unchanged = on_disk_is(manifest_path, text);
  if (!unchanged) {
    clear_damaged_entry(manifest_path);
    auto w = write_atomic(manifest_path, archive::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!w) return std::unexpected(w.error());
  }
  const std::size_t removed = remove_unkept(dir, live, layout_files);
  if (removed > 0) diag_line(fmt::format("[gmap] removed {} file(s) of the previous layout from {}", removed, dir.string()));

  diag_line(fmt::format("[gmap] layout {}: shards={} format={} sections=code:{} strings:{} evidence={}/{}",
                        dir.string(), m.shards.size() + (m.cross ? 1 : 0), kFormatVersion, with_code, with_strings,
                        interned, kept));
  if (spans.spanned != 0 || spans.inlined != 0)
    diag_line(fmt::format("[gmap] code spans: spanned={} inline={} saved={} bytes", spans.spanned, spans.inlined,
                          spans.saved));
  if (store_verbose())
    diag_line(fmt::format("[store] write_sharded: {} shards skipped (unchanged), {} written, manifest {}", skipped,
                          files - skipped, unchanged ? "unchanged" : "rewritten"));
  return m;
}

std::expected<Manifest, StoreError> write_merged_with(const vesk_graph::types::MergedGraph& graph,
                                                      const LayoutMeta& meta, const stdfs::path& dir,
                                                      Recorded recorded) {
  const std::vector<std::string> names = shard_names(graph);
  std::vector<NamedShard> shards;
  shards.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) shards.emplace_back(names[i], &graph.repos[i]);
  recorded.pass_undo = pass_undo_entries(graph.pass_undo);
  return write_sharded_with(shards, graph.cross_edges, meta, dir, std::move(recorded));
}

std::expected<Manifest, StoreError> write_merged_sharded_extras(const vesk_graph::types::MergedGraph& graph,
                                                                const LayoutMeta& meta,
                                                                std::span<const ForeignShard> foreign,
                                                                std::span<const MemberMeta> members,
                                                                const stdfs::path& dir) {
  {
    // Refuse bad foreign shards before the directory is created.
    const std::vector<std::string> names = shard_names(graph);
    std::vector<NamedShard> named;
    for (std::size_t i = 0; i < names.size(); ++i) named.emplace_back(names[i], &graph.repos[i]);
    if (auto ok = check_foreign(named, foreign); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = make_dir(dir); !ok) return std::unexpected(ok.error());
  std::optional<stdfs::path> root = repo_root_of_gmap_dir(dir);
  if (!root && meta.repos.size() == 1 && meta.repos[0].root) root = dir / *meta.repos[0].root;
  Recorded rec;
  rec.foreign = foreign;
  rec.members = members;
  if (root) rec.external_inputs = external_inputs_fingerprint(*root);
  const auto rows = rooted_rows(meta, dir);
  if (rows.size() > 1) {
    for (const auto& [id, path] : rows) {
      InputMap fp = external_inputs_fingerprint(path);
      if (!fp.empty()) rec.external_inputs_by_repo[id] = std::move(fp);
    }
  }
  return write_merged_with(graph, meta, dir, std::move(rec));
}

std::expected<Manifest, StoreError> write_merged_sharded_meta(const vesk_graph::types::MergedGraph& graph,
                                                              const LayoutMeta& meta, const stdfs::path& dir) {
  return write_merged_sharded_extras(graph, meta, {}, {}, dir);
}

std::expected<Manifest, StoreError> write_merged_sharded_for_repo(const vesk_graph::types::MergedGraph& graph,
                                                                  const LayoutMeta& meta, const stdfs::path& dir,
                                                                  const stdfs::path& root) {
  Recorded rec;
  rec.external_inputs = external_inputs_fingerprint(root);
  return write_merged_with(graph, meta, dir, std::move(rec));
}

}  // namespace vesk_store::layout
