// React function components and hooks.
#include "vesk/code_extractors/frontend/react.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::components::detail {

namespace {

const std::vector<Form>& component_forms() {
  static const std::vector<Form> forms = {
      {"export default function ", {}},
      {"export function ", {}},
      {"function ", {}},
      {"export const ", {"=>", "React.FC", ": FC"}},
      {"const ", {"=>", "React.FC", ": FC"}},
  };
  return forms;
}

// A component's name on a line of a file holding JSX; a name cut short by a
// non-ASCII character is no name at all.
std::optional<std::string> component_on(std::string_view line) {
  auto name = name_by_forms(line, component_forms(), true);
  if (name && nav_text::is_ascii_upper(name->front())) return name;
  return std::nullopt;
}

ComponentNodes emit_react(const std::set<std::string>& comps, const std::set<std::string>& hooks,
                          std::string_view module_qname, vesk_core::NodeId module, vesk_core::RepoId repo) {
  Emit e{{}, module_qname, module, repo};
  for (const auto& c : comps) e.add(c, vesk_core::node_kind::COMPONENT);
  for (const auto& h : hooks) e.add(h, vesk_core::node_kind::HOOK);
  return std::move(e.out);
}

}  // namespace

}  // namespace vesk_code_extractors::components::detail

namespace vesk_code_extractors::react {

ComponentNodes extract_react_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  using namespace components::detail;
  const FileMarks marks = file_marks(text);
  std::set<std::string> comps;
  std::set<std::string> hooks;
  if (marks.jsx || marks.hook)
    each_line(text, [&](std::string_view line) {
      if (marks.jsx)
        if (auto name = component_on(line)) comps.insert(std::move(*name));
      if (marks.hook)
        if (auto name = hook_on(line)) hooks.insert(std::move(*name));
    });
  return emit_react(comps, hooks, module_qname, module, repo);
}

ReactVueNodes extract_react_and_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                          vesk_core::NodeId module, vesk_core::RepoId repo) {
  using namespace components::detail;
  const FileMarks marks = file_marks(text);
  std::set<std::string> comps, script_comps, hooks;
  if (marks.jsx || marks.hook || marks.define_component)
    each_line(text, [&](std::string_view line) {
      if (marks.jsx)
        if (auto name = component_on(line)) comps.insert(std::move(*name));
      if (marks.define_component)
        if (auto name = vue_script_component_on(line)) script_comps.insert(std::move(*name));
      if (marks.hook)
        if (auto name = hook_on(line)) hooks.insert(std::move(*name));
    });
  ReactVueNodes out;
  out.react = emit_react(comps, hooks, module_qname, module, repo);
  out.vue = emit_vue(path, std::move(script_comps), hooks, module_qname, module, repo);
  return out;
}

}  // namespace vesk_code_extractors::react
