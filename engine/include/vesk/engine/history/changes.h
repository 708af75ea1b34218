#pragma once
// What git says changed: the files the working tree changes against a
// revision, and the renames its rename detection pairs up. Paths are relative
// to the repository directory given to git ("--relative"), "/"-separated, and
// decoded as UTF-8 with invalid sequences replaced.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/engine/history/git.h"

namespace vesk_engine::history {

// (old path, new path), in the order git lists them.
using RenamePair = std::pair<std::string, std::string>;

// The files changed against `rev` (staged and unstaged, a rename as both of
// its paths) and the untracked files no ignore rule hides; byte order, each
// once, nothing at or under `.vesk`. Errors: the runner's failure text, "git
// diff {} failed in {}" (rev text, repo), "git ls-files failed in {}".
std::expected<std::vector<std::string>, std::string> changed_files(std::string_view repo, const Rev& rev);

// The union of the two NUL-separated listings, without `.vesk` paths, in byte order.
std::vector<std::string> changed_paths(std::string_view diff_output, std::string_view untracked_output);

// Renames between `rev` and the working tree; empty on any git failure.
std::vector<RenamePair> declared_renames(std::string_view repo, const Rev& rev);

// Renames between two commits; empty on any git failure, and without running
// git when either text starts with "-".
std::vector<RenamePair> renames_between(std::string_view repo, std::string_view from, std::string_view to);

// The rename records of a "--name-status -z" diff; copies and other records
// are read and dropped, an incomplete last record is dropped.
std::vector<RenamePair> parse_name_status(std::string_view bytes);

}  // namespace vesk_engine::history
