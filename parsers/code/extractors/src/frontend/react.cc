// React function components and hooks.
#include "vesk/code_extractors/frontend/react.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::react {

// Collects component and hook names from the text line by line into two sets, then turns each set
// into nodes. The sets drop a name declared twice and give the nodes a sorted order that does not
// depend on where the names stand. The marks read from the whole text come first: without JSX no
// component is looked for, and with neither JSX nor a hook mark no line is read at all.
ComponentNodes extract_react_nodes(std::string_view text, std::string_view module_qname, vesk_core::NodeId module,
                                   vesk_core::RepoId repo) {
  using namespace components;
  using namespace components::detail;
  static const std::vector<Form> component_forms = {
      {"export default function ", {}},
      {"export function ", {}},
      {"function ", {}},
      {"export const ", {"=>", "React.FC", ": FC"}},
      {"const ", {"=>", "React.FC", ": FC"}},
  };
  const FileMarks marks = file_marks(text);
  const bool has_jsx = marks.jsx;
  std::set<std::string> comps;
  std::set<std::string> hooks;
  // Built once from both form tables, so that the cheap line filter keeps hook lines as well as
  // component lines.
  static const std::optional<std::string> leads = lead_bytes({&component_forms, &hook_forms()});
  if (has_jsx || marks.hook)
    each_line(text, [&](std::string_view line) {
      if (!may_start_form(line, leads)) return;
      if (has_jsx) {
        // A component's name starts with a capital; one cut short by a
        // non-ASCII character is no name at all.
        if (auto name = name_by_forms(line, component_forms, true,
                                      [](std::string_view rest) {
                                        return !rest.empty() && nav_text::is_ascii_upper(rest.front());
                                      }))
          comps.emplace(*name);
      }
      // There is no return after a component match, so one line is tried for both kinds.
      if (!marks.hook) return;
      if (auto name = hook_name(line)) hooks.emplace(*name);
    });
  Emit e{{}, module_qname, module, repo};
  for (const auto& c : comps) e.add(c, vesk_core::node_kind::COMPONENT);
  for (const auto& h : hooks) e.add(h, vesk_core::node_kind::HOOK);
  return std::move(e.out);
}

}  // namespace vesk_code_extractors::react
