#pragma once
// A revision's files written into a private scratch tree, so that the
// ordinary build can run over it as over a checkout. The repository is only
// read: no checkout, no change to the index, the working tree or the refs.
//
// The tree is listed and every path checked before anything is created; then
// everything is created beneath the scratch root without following a link
// (a link in the tree is created, never written through). Untracked regular
// files under `.vesk` that the revision lacks are copied in too. An outside
// input past the cap a build reads it under (the overlay, the sidecar files),
// from the revision or copied, is written as a sparse file of its size, never
// read or written whole: the build over the tree refuses it by its size, as
// it refuses the original. So is every other blob past the most a build reads
// of a file at its path (a source file's cap, judged by the size the tree
// listing gives): no byte of it is asked of git, and the build over the tree
// lists it as it lists such a file of the working tree.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/history/blobs.h"
#include "vesk/engine/history/git.h"

namespace vesk_engine::history {

// A scratch tree; destroying it removes the directory and everything below it
// (a failure of that removal is ignored). Move-only.
struct Materialized {
  std::filesystem::path dir;
  std::uint64_t files = 0;             // regular files written
  std::uint64_t gitlinks_skipped = 0;  // submodules, never written
  std::uint64_t symlinks = 0;          // links created
  std::uint64_t skipped_symlinks = 0;  // links refused (target leaves the tree) or without a creatable parent
  std::uint64_t snapshots = 0;         // untracked `.vesk` inputs copied
  std::uint64_t past_cap = 0;          // of `files`, those written as their size alone (never read)

  Materialized() = default;
  explicit Materialized(std::filesystem::path d) : dir(std::move(d)) {}
  Materialized(Materialized&& o) noexcept;
  Materialized& operator=(Materialized&& o) noexcept;
  Materialized(const Materialized&) = delete;
  Materialized& operator=(const Materialized&) = delete;
  ~Materialized();
};

// Lists `rev`'s tree ("ls-tree -r -l -z"), writes it into a fresh 0700 directory
// "vesk-delta-{pid}-{counter}-{nanos:08x}" of the system temporary directory
// and prints "[delta] materialized {} files from {} (gitlinks_skipped={}
// symlinks={} skipped_symlinks={} snapshots={})", with " past_cap={}" before
// the closing parenthesis when some file was. Errors: the runner's texts,
// "git ls-tree {} failed in {}", "unexpected ls-tree record: {}", "refusing
// unsafe path in the rev tree: {}", "cannot create a temp dir under {}: {}",
// "materialise {}: {}", "copy {}: {}", the blob stream's texts. No scratch
// directory outlives a failed call.
std::expected<Materialized, std::string> materialize_rev(std::string_view repo, const Rev& rev);

// The entries of an "ls-tree -r -z" listing, in order, every path checked:
// empty, absolute, an empty, ".", ".." or ".git" component, or lying below
// another entry (which is never a directory) is refused. A long listing's
// size field ("-l": spaces, then digits, or "-" for a submodule) gives the
// entry's size.
std::expected<std::vector<Entry>, std::string> parse_tree_listing(std::string_view listing);

// Whether a repository-relative path is safe to create: not empty, not
// absolute, no empty, ".", ".." or ".git" component.
bool safe_tree_path(std::string_view path);

// The paths under `.vesk` that git tracks ("ls-files -z -- .vesk"); an
// unsuccessful listing is the empty set.
std::expected<std::set<std::string>, std::string> tracked_paths(std::string_view repo);

// Copies the repository's `.vesk` inputs (the keys of the store's outside-
// input fingerprint) that are regular files, untracked and not among
// `rev_paths` into the scratch tree at `scratch`; the number copied.
std::expected<std::uint64_t, std::string> copy_untracked_inputs(std::string_view repo,
                                                                const std::filesystem::path& scratch,
                                                                const std::set<std::string>& rev_paths);

// The most bytes a build over the tree reads of the file at the repository-
// relative path `path`: an outside input's own cap (input_caps.h), the
// snapshot cap elsewhere below `.vesk`, a source file's cap everywhere else.
std::uint64_t read_cap(std::string_view path);

// The scratch directory's name and whether a symlink target stays inside the
// tree, exposed for tests.
std::string scratch_name(long pid, std::uint64_t counter, std::uint32_t nanos);
bool link_confined(std::string_view entry_path, std::string_view target);

}  // namespace vesk_engine::history
