// The Java and Kotlin package index and the same-package call hook.
#include "vesk/graph/lang/jvm/jvm_packages.h"

#include <fmt/format.h>

#include "vesk/core/vocabulary.h"

namespace vesk_graph::jvm {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

constexpr std::string_view EMITTER = "graph:calls";
constexpr std::string_view RULE = "same_package";

// What a package holds by name: its files' top-level declarations.
bool package_level(vesk_core::NodeKindId kind) {
  return calls::is_type_kind(kind) || kind == nk::FUNCTION || kind == nk::STATE_VAR;
}

void append_dotted(std::string& out, std::string_view dotted) {
  for (std::size_t at = 0;;) {
    const std::size_t dot = dotted.find('.', at);
    out.append(dotted.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) return;
    out.append("::");
    at = dot + 1;
  }
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of the bracketed run opening at `at` (`open` there), or npos.
std::size_t closing(std::string_view text, std::size_t at, char open, char close) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    else if (text[i] == close && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// The name a receiver calls as a whole, `Fmt()` / `Fmt<Int>(1)` (a Kotlin
// constructor call when the name is a type), or none.
std::string_view called_name(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && word_byte(text[i])) ++i;
  if (i == 0 || (text[0] >= '0' && text[0] <= '9')) return {};
  const std::string_view name = text.substr(0, i);
  if (i < text.size() && text[i] == '<') i = closing(text, i, '<', '>');
  if (i >= text.size() || text[i] != '(') return {};
  return closing(text, i, '(', ')') == text.size() ? name : std::string_view{};
}

}  // namespace

JvmPackages::JvmPackages(const RepoGraph& graph, std::span<const vesk_code_domain::ImportStmt> imports) {
  const auto& nav = graph.nav;
  for (const auto& [module, facts] : nav.facts) {
    const vesk_code_domain::nav_fact::Package* declared = nullptr;
    for (const auto& f : facts)
      if (const auto* p = std::get_if<vesk_code_domain::nav_fact::Package>(&f)) declared = p;
    if (declared == nullptr || calls::kind_of(nav, module) != nk::MODULE) continue;
    std::string& pkg = packages_[module];
    append_dotted(pkg, declared->name);
    const auto kids = nav.children.find(module);
    if (kids == nav.children.end()) continue;
    for (NodeId kid : kids->second) {
      const auto kind = calls::kind_of(nav, kid);
      const auto name = nav.names.find(kid);
      if (!kind || !package_level(*kind) || name == nav.names.end() || name->second.empty()) continue;
      std::string key = pkg.empty() ? name->second : fmt::format("{}::{}", pkg, name->second);
      const auto [at, fresh] = members_.try_emplace(std::move(key), Entry{kid});
      if (!fresh && at->second.node != kid) at->second.ambiguous = true;
    }
  }
  if (packages_.empty()) return;
  // A file's statements come together: its module is looked up once.
  const std::string* last_from = nullptr;
  std::optional<NodeId> importer;
  for (const auto& stmt : imports) {
    if (last_from == nullptr || *last_from != stmt.from_module) {
      last_from = &stmt.from_module;
      const auto m = graph.symbols.modules_by_qname.find(stmt.from_module);
      importer = m == graph.symbols.modules_by_qname.end() || !declares(m->second) ? std::nullopt
                                                                                  : std::optional(m->second);
    }
    if (!importer) continue;
    if (const auto* sym = std::get_if<it::Symbol>(&stmt.target); sym && sym->name != "*")
      imported_[*importer].insert(sym->alias ? *sym->alias : sym->name);
  }
}

std::optional<NodeId> JvmPackages::member(std::string_view pkg, std::string_view name) const {
  key_.assign(pkg);
  if (!pkg.empty()) key_.append("::");
  key_.append(name);
  const auto at = members_.find(key_);
  if (at == members_.end() || at->second.ambiguous) return std::nullopt;
  return at->second.node;
}

bool JvmPackages::imported(NodeId module, std::string_view name) const {
  const auto at = imported_.find(module);
  return at != imported_.end() && at->second.contains(std::string(name));
}

std::optional<NodeId> JvmPackages::package_type(const RepoGraph& graph, NodeId home, const std::string& pkg,
                                                std::string_view name) {
  if (imported(home, name)) return std::nullopt;
  std::optional<NodeId> type = calls::member_of(graph.symbols.module_members, home, name);
  if (!type) type = member(pkg, name);
  if (!type) return std::nullopt;
  const auto kind = calls::kind_of(graph.nav, *type);
  if (!kind || !calls::is_type_kind(*kind)) return std::nullopt;
  return type;
}

std::optional<calls::HookHit> JvmPackages::resolve(const RepoGraph& graph, const CallSite& site) {
  const std::optional<NodeId> home = homes_.of(graph, site.from);
  if (!home) return std::nullopt;
  const auto pkg = packages_.find(*home);
  if (pkg == packages_.end()) return std::nullopt;
  const types::ScopeNames* bindings = nullptr;
  if (const auto b = graph.symbols.import_bindings.find(*home); b != graph.symbols.import_bindings.end())
    bindings = &b->second;
  auto bound = [&](std::string_view name) { return bindings != nullptr && bindings->find(name) != bindings->end(); };

  std::optional<NodeId> target;
  if (const auto* bare = std::get_if<cq::Bare>(&site.qualifier)) {
    // The shared rules tried the file's imports and declarations.
    if (bare->name.empty() || imported(*home, bare->name)) return std::nullopt;
    target = member(pkg->second, bare->name);
  } else {
    // A receiver whose type the code states names that type; a name that is
    // neither a local nor a field names a type or object itself.
    const std::optional<calls::NamedReceiver> named = calls::named_receiver(graph, site);
    if (!named) return std::nullopt;
    const std::string_view method = named->method;
    std::string_view type_name = named->type;
    if (named->is_expression && !named->stated) {
      if (const std::string_view made = called_name(named->expression); !made.empty()) {
        // `Fmt().fmt(1)`: a call of a type's name makes one of that type.
        if (bound(made)) {
          const NodeId imported_type = bindings->find(made)->second;
          const auto kind = calls::kind_of(graph.nav, imported_type);
          if (method.empty() || !kind || !calls::is_type_kind(*kind)) return std::nullopt;
          target = calls::type_method(graph, imported_type, method);
          if (!target) return std::nullopt;
          ++calls_bound_;
          return calls::HookHit(*target, EMITTER, RULE);
        }
        type_name = made;
      }
    }
    if (method.empty() || type_name.empty() || bound(type_name)) return std::nullopt;
    const auto type = package_type(graph, *home, pkg->second, type_name);
    if (!type) return std::nullopt;
    target = calls::type_method(graph, *type, method);
  }
  if (!target) return std::nullopt;
  ++calls_bound_;
  return calls::HookHit(*target, EMITTER, RULE);
}

std::optional<std::string> JvmPackages::marker() const {
  if (imports_bound + calls_bound_ == 0) return std::nullopt;
  return fmt::format("[jvm-packages] imports by full name bound={} same-package calls bound={}", imports_bound,
                     calls_bound_);
}

}  // namespace vesk_graph::jvm
