#pragma once
// Declared architecture and knowledge of one repository's overlay:
// `[[component]]`, `[[layer]]`, `[[constraint]]`, `[[decision]]` and
// `[[note]]` stanzas become entries of CONSTRAINT, DECISION and CONV cells on
// the node each one anchors to (by qualified name, on a PROJECT node, or on a
// MODULE under a path), with one tally line and detail lines on standard error.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"
#include "vesk/core/json_dom.h"
#include "vesk/engine/answers/scope.h"
#include "vesk/engine/outside/inputs.h"
#include "vesk/graph/query/cells.h"
#include "vesk/graph/types.h"

namespace vesk_engine::outside {

// Trims, drops one leading "./" (when more follows), every leading and
// trailing "/"; "." when nothing is left. "./api/" -> "api", "././api" -> "./api".
std::string normalise_scope(std::string_view text);

// Lookup state for one repository's stanzas, for one call.
struct Anchors {
  std::vector<vesk_engine::answers::ProjectInfo> roots;  // of the whole graph
  std::optional<std::vector<std::pair<vesk_core::NodeId, std::string>>> modules;  // built on first need
  vesk_graph::cells::QnameIndex index;  // this repository's nodes, with their places
  vesk_core::RepoId repo;
  std::map<std::string, std::string, std::less<>> cache;  // path as written -> resolved scope path

  static Anchors build(const vesk_graph::types::MergedGraph& graph, vesk_core::RepoId repo);
  // normalise_scope, then resolve_scope; once per distinct text.
  const std::string& path_of(const vesk_graph::types::MergedGraph& graph, std::string_view text);
  // The PROJECT node of this repository at exactly that path.
  std::optional<vesk_core::NodeId> project_at(std::string_view path) const;
  // The first MODULE (by id) whose file is the path or lies under it; "." takes the first.
  std::optional<vesk_core::NodeId> module_under(const vesk_graph::types::MergedGraph& graph, std::string_view path);
};

namespace target {
struct Qname {
  std::string qname;
};
struct Scope {
  std::optional<std::string> scope;  // none: the repository root
};
struct Path {
  std::string raw;
  std::string resolved;
};
struct Component {
  std::string name;
};
}  // namespace target
using Target = std::variant<target::Qname, target::Scope, target::Path, target::Component>;

struct Stanza {
  std::string id;
  std::string decl;                           // ".vesk/overlay.toml:{line}"
  std::uint32_t line = 0;                     // of the stanza's first byte, 1-based
  std::optional<std::string> component_name;  // [[component]] only
  std::optional<std::string> error;           // set: rejected with this reason
  Target target;
  vesk_core::json_dom::Value entry;  // object, keys in byte order
  std::string_view kind_label;       // "component", "layer", "constraint", "decision", "note"
  vesk_core::CellTypeId cell;
  bool declared = false;  // counts in the "[declared]" line
  bool model = false;     // counts in the "[declared] model" line
};

// One record per kept stanza: components, layers, constraints, decisions,
// notes, each in file order. Free texts are redacted.
std::vector<Stanza> stanzas(const vesk_code_domain::vesk_config::LoadedConfig& overlay,
                            const vesk_graph::types::MergedGraph& graph, Anchors& anchors);

// Anchors and merges every record; true when one anchored. Silent, and false,
// for an overlay without any of the five stanza kinds.
bool apply_declared_cells(vesk_graph::types::MergedGraph& graph, const RepoInputs& in,
                          const vesk_code_domain::vesk_config::LoadedConfig& overlay);

}  // namespace vesk_engine::outside
