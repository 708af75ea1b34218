#pragma once
// Vue single-file and script components and composables, read line by line.
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_extractors/frontend/components.h"

namespace vesk_code_extractors::vue {
using components::ComponentNodes;
using components::take_ident;
ComponentNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                 vesk_core::NodeId module, vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::vue
