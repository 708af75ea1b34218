#pragma once
// What the diff-text and the delta forms of the diff impact share.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/engine/answers/locate.h"
#include "vesk/engine/change/diff_impact.h"

namespace vesk_engine::diff_impact {

// An impact without seeds: its absence ("no_match", the note) logged under "diff_impact".
answers::BlastRadius no_seed(const MergedGraph& graph, std::string_view query, std::string note);
// The seeds that are test code: they walk backward only, since a change to a
// test breaks what reaches it (tests through a shared helper), never the code
// it calls.
std::vector<NodeId> test_code_seeds(const MergedGraph& graph, const answers::BlastSeeds& seeds);
// The located node as a changed row.
ChangedNode changed_row(const answers::Located& at, std::string change, bool seed);
// "[diff-impact] mode={} base={} changed={} seeds={} impact={} edges +{} -{} unresolved_files={}"
void log_line(const DiffImpact& d, std::string_view mode, std::size_t seeds);

}  // namespace vesk_engine::diff_impact
