#pragma once
// Front-end declarations read line by line: React function components and
// hooks, Vue single-file and script components and composables, Angular
// components, services, directives, pipes and guards. Each declaration is a
// node "{module qname}::{name}" of its kind, registered under the module.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::components {

struct ComponentNodes {
  std::vector<vesk_core::Node> nodes;
  vesk_code_domain::CodeNav nav;
};

// The leading run of ASCII letters, digits, "_" and "$", or none.
std::optional<std::string> take_ident(std::string_view text);

}  // namespace vesk_code_extractors::components

namespace vesk_code_extractors::react {
using components::ComponentNodes;
using components::take_ident;
ComponentNodes extract_react_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                   vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::react

namespace vesk_code_extractors::vue {
using components::ComponentNodes;
using components::take_ident;
ComponentNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                 vesk_core::NodeId module, vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::vue

namespace vesk_code_extractors::angular {
using components::ComponentNodes;
// The class a line declares ("export ", "default ", "abstract " prefixes allowed).
std::optional<std::string> extract_class_name(std::string_view line);
ComponentNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                     vesk_core::RepoId repo);
}  // namespace vesk_code_extractors::angular
