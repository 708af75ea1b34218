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
// A TypeScript file is read by both the React and the Vue reader: the nodes of
// each (as extract_react_nodes and vue::extract_vue_nodes give them) from one
// pass over the lines, which name hooks and composables by the same forms.
struct ReactVueNodes {
  ComponentNodes react, vue;
};
ReactVueNodes extract_react_and_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                          vesk_core::NodeId module, vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::react
