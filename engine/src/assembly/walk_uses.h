#pragma once
// What a build takes from its walk to spare reads: which project roots need
// probing for a file of its own (go.mod, the tsconfig files: a repository of
// many roots holding none of them paid a confined open, and its path's
// making, per root and name), and which texts a rebuild reads before its
// assembly.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vesk/code_domain/project_roots.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::assembly {

// The roots of `roots` (in their order) whose directory may hold an entry named
// one of `names`. A walk with records lists every directory it enters, so a
// root whose listing it kept is passed over when the listing holds none of
// them; a root it kept no listing of, or whose path the walk may have made
// from a name that was not valid UTF-8 (two directories could then share the
// path), is kept.
std::vector<vesk_code_domain::project_roots::ProjectRoot> roots_that_may_hold(
    const walk::WalkResult& w, std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
    std::span<const std::string_view> names);

// Reads the texts a rebuild reads before its assembly: the non-code kinds,
// which neither a cached parse nor a kept reading serves, and the documents
// unless `docs_kept` (their kept graph serves them). Each source's parser
// route is asked once, for this choice and for the module plan (`routes`,
// parallel to the sources; a lodash-sized package asks about a thousand).
// False as walk::read_unread_where.
bool read_unserved(walk::WalkResult& w, std::vector<std::optional<std::string_view>>& routes, bool docs_kept);

}  // namespace vesk_engine::assembly
