#pragma once
// The per-file parse result and its parts: everything learned from one source
// file. Field order and variant order are the stored order: never reorder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_domain {

using vesk_core::EdgeCategoryId;

// Line numbers are 0-based and unsigned 32-bit; a row past that range is kept
// as the largest value.
constexpr std::uint32_t clamp_line(std::uint64_t row) {
  return row > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(row);
}

// How a call (or reference) names its callee.
namespace call_qualifier {
// f()
struct Bare {
  std::string name;
  bool operator==(const Bare&) const = default;
};
// self.m() / this.m(): the member name.
struct SelfMethod {
  std::string name;
  bool operator==(const SelfMethod&) const = default;
};
// super().m() / super.m()
struct SuperMethod {
  std::string name;
  bool operator==(const SuperMethod&) const = default;
};
// base.name() where base is a simple name (module alias, type or variable).
// A local a function declares again in an inner scope (a Go block, a Java
// lambda) is keyed by its name and a block mark, "r#2": the base reads that
// key, so each declaration binds its own calls.
struct Attribute {
  std::string base;
  std::string name;
  bool operator==(const Attribute&) const = default;
};
// A base or local's key without its block mark ("r" of "r#2"): the name as
// the code writes it.
constexpr std::string_view written_name(std::string_view key) {
  std::size_t i = key.size();
  while (i > 0 && key[i - 1] >= '0' && key[i - 1] <= '9') --i;
  if (i == key.size() || i < 2 || key[i - 1] != '#') return key;
  return key.substr(0, i - 1);
}
// A call on a receiver expression that is not a simple name.
struct ComplexReceiver {
  std::string receiver;
  std::string name;
  bool operator==(const ComplexReceiver&) const = default;
};
}  // namespace call_qualifier

using CallQualifier = std::variant<call_qualifier::Bare,             // 0
                                   call_qualifier::SelfMethod,       // 1
                                   call_qualifier::SuperMethod,      // 2
                                   call_qualifier::Attribute,        // 3
                                   call_qualifier::ComplexReceiver>; // 4

// What an import statement imports.
namespace import_target {
struct Module {
  std::string path;                  // as written
  std::optional<std::string> alias;  // absent differs from present-but-empty
  bool operator==(const Module&) const = default;
};
struct Symbol {
  std::string module;  // text after the leading dots for a relative import
  std::string name;
  std::optional<std::string> alias;
  std::uint32_t level = 0;  // 0 absolute, n for n leading dots
  bool operator==(const Symbol&) const = default;
};
}  // namespace import_target

using ImportTarget = std::variant<import_target::Module,   // 0
                                  import_target::Symbol>;  // 1

// One call the parser leaves unbound.
struct CallSite {
  NodeId from;               // the function, method or module whose body holds the call
  CallQualifier qualifier;
  std::uint32_t line = 0;    // 0-based
  // Swift: the argument labels as written, one "label:" per argument ("_:"
  // without one), each trailing closure as "{label:" ("{:" for the first,
  // unlabelled one). None where the parser records no labels.
  std::optional<std::string> labels = std::nullopt;
  // A bare call whose name a local or parameter of an enclosing scope
  // declares (`g := func…; g(1)`, `def f(g): g()`): the lookup stops there,
  // so the call binds no function and is no site of one; the parser knows
  // it, the repository build drops it.
  bool local = false;
  bool operator==(const CallSite&) const = default;
};

// One non-call reference (type use, supertype, enum member, attribute base) left for binding.
struct UnresolvedRef {
  NodeId from;               // the future edge's source
  NodeId from_module;        // MODULE node of the referring file
  CallQualifier qualifier;
  EdgeCategoryId category;   // category of the edge binding creates
  std::uint32_t line = 0;    // 0-based
  bool operator==(const UnresolvedRef&) const = default;
};

// The qname of the scope a Python module's `if TYPE_CHECKING:` imports bind
// their names in: the module's qname with this after it. No node has it, and
// the module never loads those imports (they make no import edge).
inline constexpr std::string_view TYPE_CHECKING_SCOPE = "::if TYPE_CHECKING";

struct ImportStmt {
  std::string from_module;   // qualified name of the importing module
  ImportTarget target;
  std::uint32_t line = 0;    // 0-based
  // The parser knows the path names a package outside the repository (Go: not
  // under the module path of any go.mod), so it binds to nothing in it.
  bool outside = false;
  // Swift `@testable import`: the module's internal declarations are seen
  // too, not only its public and open ones.
  bool testable = false;
  // The function whose body holds the import (Python): the names it brings
  // are that function's, not the module's. An import in a module's
  // `if TYPE_CHECKING:` block brings its names to the module's type-checking
  // scope (`type_checking_scope`), which only the module's annotations see.
  std::optional<NodeId> scope;
  // Dart `hide a, b`: names the import does not bring.
  std::vector<std::string> hidden;
  bool operator==(const ImportStmt&) const = default;
};

// A name a module exports under another name, or through another module
// (TypeScript and JavaScript): `export { a as b }`, `export default a`,
// `export { a } from './m'`, `export * from './m'`, `module.exports = { b: a }`.
// A name the module declares and exports as itself needs no record.
struct ExportStmt {
  std::string from_module;            // qualified name of the exporting module
  std::string name;                   // the name exported; "*" for every name of `source` but its default
  std::string local;                  // the name in `source` (or in this module when it has none); "*" for the
                                      // module `source` itself (`export * as ns from`)
  std::optional<std::string> source;  // the module specifier as written; none for a name of this module
  std::uint32_t line = 0;             // 0-based
  bool operator==(const ExportStmt&) const = default;
};

// The failure of a parser: only the parsing runtime's own two conditions.
struct ParseError {
  enum class Kind : std::uint8_t { LanguageInit = 0, NoTree = 1, OverBudget = 2, Interrupted = 3 };
  Kind kind = Kind::NoTree;
  std::string detail;  // the runtime's error text for LanguageInit; the budget for OverBudget

  static ParseError language_init(std::string text) { return {Kind::LanguageInit, std::move(text)}; }
  static ParseError no_tree() { return {Kind::NoTree, {}}; }
  static ParseError over_budget(std::string budget) { return {Kind::OverBudget, std::move(budget)}; }
  static ParseError interrupted() { return {Kind::Interrupted, {}}; }
  // "tree-sitter language init failed: {}" / "tree-sitter parse produced no tree" /
  // "tree-sitter parse stopped: over its budget of {}" / "tree-sitter parse stopped: interrupted"
  std::string message() const;
  bool operator==(const ParseError&) const = default;
};

// Everything learned from one file. A default-constructed FileParse is the
// empty record parsers start from.
struct FileParse {
  std::vector<vesk_core::Node> nodes;       // MODULE node first by convention, production order
  std::vector<vesk_core::Edge> edges;
  std::vector<ImportStmt> imports;          // source order
  std::vector<CallSite> calls;
  std::vector<UnresolvedRef> unresolved;
  CodeNav nav;
  std::unordered_set<NodeId> properties;    // members read like fields
  // The 0-based row of the first ERROR or MISSING node of the file's syntax
  // tree: the parse went on past it, but declarations there may be missing,
  // so the build lists the file among its parse errors. None for a clean tree.
  std::optional<std::uint32_t> first_error_row;
  std::vector<ExportStmt> exports;          // source order
  // Calls the file writes where the parser's walk does not go (a lambda, an
  // initializer, a class body, ...): never bound, kept as sites that may
  // call a node the graph shows no caller of. Source order.
  std::vector<CallSite> unread_calls;
  bool operator==(const FileParse&) const = default;
};

}  // namespace vesk_code_domain
