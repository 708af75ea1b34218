#pragma once
// React function components and hooks, read line by line with fixed prefixes.
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_extractors/frontend/components.h"

namespace vesk_code_extractors::react {
using components::ComponentNodes;
using components::take_ident;
ComponentNodes extract_react_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::react
