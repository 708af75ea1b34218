#pragma once
// Post-cache constant folding of queue topics and event names.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"
#include "vesk/engine/assembly/grafts.h"
#include "vesk/engine/assembly/route.h"

namespace vesk_code_extractors::constants {
struct ConstTable;
}  // namespace vesk_code_extractors::constants

namespace vesk_engine::walk {
class DeferredTexts;
}

namespace vesk_engine::assembly::grafts {
// Queue topics, then event names, spelled through constants: files whose
// parses hold such sites are scanned again with the constants and, where a
// name folded, the new sites are swapped in. "[queue-const]" / "[event-const]".
// `judged` (per source, when given) says which texts the fold need not read,
// and takes the judgments this fold makes; `quiet` (per source, when given)
// which texts fold nothing under this table (see QuietFolds), and takes the
// counts of this fold's scans that fold nothing.
void apply_queue_const_names(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                             const route::ModuleQnames& plan, const vesk_code_extractors::constants::ConstTable& consts,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts = nullptr, FoldJudgments* judged = nullptr,
                             QuietFolds* quiet = nullptr);
void apply_event_const_names(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                             const route::ModuleQnames& plan, const vesk_code_extractors::constants::ConstTable& consts,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts = nullptr, FoldJudgments* judged = nullptr,
                             QuietFolds* quiet = nullptr);
}  // namespace vesk_engine::assembly::grafts
