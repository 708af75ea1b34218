// Require-path binding (Ruby): a slash path names a module by its qualified
// name exactly; no extension is added or removed and no suffix is tried.
#include "vesk/graph/bind/imports.h"

namespace vesk_graph::imports {

namespace it = vesk_code_domain::import_target;

void resolve_imports_slash(RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports) {
  const auto& modules = graph.symbols.modules_by_qname;
  if (imports.empty() || modules.empty()) return;
  for (const auto& stmt : imports) {
    const auto importer = modules.find(stmt.from_module);
    const auto* mod = std::get_if<it::Module>(&stmt.target);
    if (importer == modules.end() || !mod) continue;
    std::string key;
    key.reserve(mod->path.size() + 8);
    for (char c : mod->path) {
      if (c == '/') key += "::";
      else key.push_back(c);
    }
    const auto target = modules.find(key);
    if (target == modules.end() || target->second == importer->second) continue;
    import_edge(graph, importer->second, target->second, "module", stmt.line);
    const std::size_t at = key.rfind("::");
    const std::string local = mod->alias ? *mod->alias : (at == std::string::npos ? key : key.substr(at + 2));
    graph.symbols.import_bindings[importer->second][local] = target->second;
  }
}

}  // namespace vesk_graph::imports
