#pragma once
// What a graph directory may hold, and the tidying of what a layout owns.
//
// A layout is written only into a directory that is absent, empty, holds a
// layout's manifest, or holds nothing but names a layout writes: a
// repository root or any other directory of the user's, given by mistake, is
// refused before anything is written. Removal touches only what the layout
// owns: files its previous manifest listed, shard files under the names a
// save gives new shards, and the temporaries of writers that died.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk_store::layout {

// A shard file name of the plain form: "cross_stack.gmap", "repo-<n>.gmap"
// or "repo-<n>-<m>.gmap" (digits only).
bool is_plain_shard_file(std::string_view name);

// A shard written beside a live one: "<plain stem>.<16 lowercase hex>.gmap".
bool is_versioned_shard_file(std::string_view name);

// Why `dir` must not receive a layout (naming it), or none when it may.
std::optional<std::string> foreign_dir_refusal(const std::filesystem::path& dir);

using Names = std::set<std::string, std::less<>>;

// The `path` texts of a manifest file's shards and cross entry, read as plain
// JSON (a manifest of another schema still names its files); none when the
// file cannot be read, does not parse, or its `shards` is not an array.
std::optional<Names> manifest_listed_paths(const std::filesystem::path& manifest);

// Removes what a layout directory's previous layout owned and the new one
// does not keep: the files `previous` listed that `kept` does not, unlisted
// versioned shards, and temporaries of writers no longer running. A
// directory at such a name is removed whole. Returns how many were removed.
std::size_t remove_unkept(const std::filesystem::path& dir, const Names& previous, const Names& kept);

// Clears the way for a write at `path`: an entry there that is not a regular
// file (a directory, FIFO, socket or symbolic link left in a layout's place)
// is removed, the link itself and never its target. False when it cannot be.
bool clear_damaged_entry(const std::filesystem::path& path);

}  // namespace vesk_store::layout
