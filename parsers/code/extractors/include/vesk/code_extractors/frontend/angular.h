#pragma once
// Angular components, services, directives, pipes and guards: decorated
// classes and classes named as guards.
#include <optional>
#include <string>
#include <string_view>

#include "vesk/code_extractors/frontend/components.h"

namespace vesk_code_extractors::angular {
using components::ComponentNodes;
// The class a line declares ("export ", "default ", "abstract " prefixes allowed).
std::optional<std::string> extract_class_name(std::string_view line);
ComponentNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                     vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::angular
