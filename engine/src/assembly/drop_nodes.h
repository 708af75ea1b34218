#pragma once
// Taking nodes back out of one file's parse before the repository graph is
// built: a route the build finds no route, a call it finds no request.
#include <unordered_set>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_engine::assembly {

// Removes the nodes of the ids from the parse with what hangs on them there:
// their edges, the references they make, their facts and navigation records
// (a parent's list of children included).
void drop_nodes(vesk_code_domain::FileParse& parse, const std::unordered_set<vesk_core::NodeId>& gone);

}  // namespace vesk_engine::assembly
