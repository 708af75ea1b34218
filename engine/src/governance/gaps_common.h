#pragma once
// Small helpers the gap row producers share.
#include <string>
#include <string_view>

#include "vesk/engine/services/labels.h"
#include "vesk/core/ids.h"

namespace vesk_engine::gaps {

// "repo{id}" for a repository without a label.
std::string label_of(const vesk_engine::services::LabelMap& labels, vesk_core::RepoId repo);

// The static node-kind name equal to a located row's kind text; "UNKNOWN" otherwise.
std::string_view static_kind_name(std::string_view kind);

}  // namespace vesk_engine::gaps
