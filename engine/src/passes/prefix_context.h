#pragma once
// The client prefix context of one repository: the one path prefix each HTTP
// client wrapper method puts before the paths it requests (per owning
// project), and the settled Dio base path of each project's Dart code, with
// a note for each project whose base stayed unsettled. Built once per
// repository before client endpoint folding, read while every file folds.
#include <map>
#include <unordered_map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "passes/owner_qualify.h"
#include "vesk/code_domain/code_nav.h"
#include "passes/path_consts.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/graph/bind/source_resolvers.h"
#include "vesk/code_domain/project_roots.h"

namespace vesk_code_extractors::constants {
struct ConstTable;
}  // namespace vesk_code_extractors::constants

namespace vesk_engine::passes {

// The owning project directory of a file; none for a file in no project.
// Ordered with the absent owner first.
using Owner = std::optional<std::string>;

struct BuilderPrefix {
  std::string prefix;       // starts with "/", no trailing "/", no "${"
  std::string prefix_from;  // the expression it was resolved from
  std::vector<std::string> keys;  // pinned constants it depends on
  bool operator==(const BuilderPrefix&) const = default;
};

using BuilderKey = std::tuple<Owner, std::string, std::string>;  // (owner, class, method)
using ClassMethod = std::pair<std::string, std::string>;

struct PrefixContext {
  passes::OwnerIndex owners;
  // An absent value: the key is known but its prefix conflicts or does not resolve.
  std::map<BuilderKey, std::optional<BuilderPrefix>> builders;
  std::map<ClassMethod, std::set<Owner>> builder_owners;
  std::map<Owner, BuilderPrefix> dart_bases;
  std::map<std::string, std::string> notes;  // project label ("." for none) -> reason
  // The constants the repository declares by key (a TypeScript module's
  // exports as "ts:{module}::{name}"), and the path aliases the importing
  // modules are read through.
  const DeclaredConsts* declared = nullptr;
  const vesk_graph::sources::TsAliasSet* ts_aliases = nullptr;

  static PrefixContext build(std::span<vesk_code_domain::FileParse* const> parses,
                             const vesk_code_extractors::constants::ConstTable& consts,
                             std::span<const vesk_code_domain::project_roots::ProjectRoot> roots);

  // The builder prefix of (owner, class, method), else of the one project
  // that defines (class, method).
  std::optional<BuilderPrefix> lookup(const Owner& owner, std::string_view cls, std::string_view method) const;
};

// (class name, method name) of a METHOD node whose parent is not a module.
std::optional<ClassMethod> builder_name(const vesk_code_domain::CodeNav& nav, vesk_core::NodeId id);

// One base value evaluated.
struct Base {
  enum class Kind : std::uint8_t { Path, NoPath, Unresolved };
  Kind kind = Kind::Unresolved;
  std::string path;
  std::vector<std::string> keys;
  bool operator==(const Base&) const = default;
};
Base base_of_value(std::string_view value, std::vector<std::string> keys);

// The text of a Dart string literal, interpolations written "${…}"; none when
// the text is not a well-formed literal.
std::optional<std::string> dart_literal(std::string_view text);

}  // namespace vesk_engine::passes
