#pragma once
// ASP.NET conventional routing: an action of no template in a controller of
// no [Route] takes the path the application's controller route pattern
// gives it (MapControllerRoute(pattern: "api/{controller}/{action}") reads
// /api/Account/Login for AccountController.Login). The parser names such a
// route by the default pattern; where the project maps other patterns, the
// first one (by file, then as written) that names a controller and an action
// renames it. A project that maps none keeps the default pattern's path.
#include <cstdint>
#include <span>

#include "passes/owner_qualify.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_engine::passes {

// Re-keys the conventional routes among `parses` (C# file parses of one
// repository) by their project's patterns; returns how many moved.
std::uint64_t apply_controller_patterns(std::span<vesk_code_domain::FileParse* const> parses, const OwnerIndex& index,
                                        vesk_core::RepoId repo);

}  // namespace vesk_engine::passes
