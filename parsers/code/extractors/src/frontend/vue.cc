// Vue components and composables.
#include "vesk/code_extractors/frontend/vue.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components_internal.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::vue {

// Builds nodes from two sources: the file name, when the path ends in .vue, and the declarations
// in the text. The file's component is emitted first, then the other components, then the
// composables, the last two groups in sorted order and without duplicates. Text marks decide which
// declarations are looked for, and the file name counts even when the text has no marks.
ComponentNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                                 vesk_core::NodeId module, vesk_core::RepoId repo) {
  using namespace components;
  using namespace components::detail;
  static const std::vector<Form> script_forms = {{"export const ", {"defineComponent("}},
                                                 {"const ", {"defineComponent("}}};
  Emit e{{}, module_qname, module, repo};
  std::optional<std::string> file_component;
  if (path.size() >= 4 && path.ends_with(".vue")) {
    std::string p(path);
    // With one kind of slash left, a single search finds the last path segment: src\views\Home.vue
    // becomes src/views/Home.vue and yields Home.
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string_view last = p;
    if (const std::size_t slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    // A file named just .vue has four characters and no name before the extension, so it gives no
    // component.
    if (last.size() > 4 && last.ends_with(".vue")) file_component = std::string(last.substr(0, last.size() - 4));
  }
  if (file_component) e.add(*file_component, vesk_core::node_kind::COMPONENT);
  std::set<std::string> comps;
  std::set<std::string> composables;
  const FileMarks marks = file_marks(text);
  // Both tables feed the filter, since a line it rejects is tried neither as a component nor as a
  // composable.
  static const std::optional<std::string> leads = lead_bytes({&script_forms, &hook_forms()});
  if (marks.define_component || marks.hook)
    each_line(text, [&](std::string_view line) {
      if (!may_start_form(line, leads)) return;
      if (marks.define_component)
        if (auto name = name_by_forms(line, script_forms, false, [](std::string_view) { return true; }))
          comps.emplace(*name);
      if (marks.hook)
        if (auto name = hook_name(line)) composables.emplace(*name);
    });
  // The file's own component is one node, however the script spells it again.
  if (file_component) comps.erase(*file_component);
  for (const auto& c : comps) e.add(c, vesk_core::node_kind::COMPONENT);
  for (const auto& c : composables) e.add(c, vesk_core::node_kind::COMPOSABLE);
  return std::move(e.out);
}

}  // namespace vesk_code_extractors::vue
