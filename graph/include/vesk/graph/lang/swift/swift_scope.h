#pragma once
// Swift module scope: every file of a directory sees the top-level types of
// the directory's other files, and an extension anywhere in the directory adds
// members to the type it extends. The index groups the repository's top-level
// type nodes by directory and short name; `implicit_self` turns bare calls of
// a type's own methods into self-method calls; `resolve` is the family hook
// that binds what the shared rules left (rules "same_module_type",
// "same_module_static", "extension_member").
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/graph/bind/calls.h"
#include "vesk/graph/types.h"

namespace vesk_graph::swift_scope {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;

// The type nodes of one directory sharing one short name: a type with its
// extensions, or unrelated declarations of the same name.
struct TypeGroup {
  std::optional<NodeId> primary;  // the node holding the group's one declaration, when exactly one
  std::vector<NodeId> nodes;      // in the graph's node order
  bool operator==(const TypeGroup&) const = default;
};

// A Swift module is the target a folder's files compile into: the files
// under Sources/<Target>/ (or Tests/<Target>/) of a Swift package, every
// folder below it included; the whole repository where no such folder holds
// the file. Its files see each other's types and functions without an
// import, and `import Target` makes the public (and open) declarations of a
// target of the repository visible; `@testable import Target` its internal
// ones too (private and fileprivate ones stay its files' own).
struct ImportedModule {
  std::string module;
  bool testable = false;
  bool operator==(const ImportedModule&) const = default;
};

struct SwiftModuleTypes {
  std::unordered_map<NodeId, std::pair<std::string, std::string>> type_keys;  // node -> (directory, name)
  std::map<std::string, std::map<std::string, TypeGroup>> groups;             // directory -> name -> group
  std::map<std::string, std::map<std::string, TypeGroup>> module_groups;      // module -> name -> group
  std::map<std::string, std::map<std::string, std::vector<NodeId>>> functions;  // module -> name -> functions
  std::unordered_map<std::string, std::optional<std::string>> targets;        // target name -> module (none: two)
  std::unordered_map<NodeId, std::vector<ImportedModule>> imported;          // file -> modules it imports
  // Files importing a module the repository does not hold, the platform's
  // own frameworks aside (`import Spectre`): a library whose functions a
  // bare call may mean as well as an imported target's.
  std::unordered_set<NodeId> outside_importers;
  // Type nodes holding no declaration of the type, only extensions of it
  // (`extension String { … }`): a call `String(x)` makes no such node; it
  // calls an init an extension declares, or nothing the repository holds.
  std::unordered_set<NodeId> extended_only;
  std::uint64_t same_module_static = 0;
  std::uint64_t same_module_type = 0;
  std::uint64_t extension_member = 0;
  std::uint64_t same_module_function = 0;
  std::uint64_t same_module_receiver = 0;
  std::uint64_t imported_module = 0;

  static SwiftModuleTypes build(const RepoGraph& graph,
                                std::span<const vesk_code_domain::ImportStmt> imports = {});

  // The hook: target and evidence for a site the shared rules left unbound;
  // counts the rule that bound it. `admit`, when given, picks among
  // functions of one name (argument labels, file-private declarations). A
  // call of a type the repository only extends binds to the extensions' init
  // (counted as an extension member).
  std::optional<std::pair<Evidence, NodeId>> resolve(const RepoGraph& graph, const CallSite& site,
                                                     const calls::Admit* admit = nullptr);
  // Whether a function `resolve` bound the bare call to through an import
  // of a target may be a library's of the same name instead: the caller's
  // file imports a module outside the repository too. Such an edge stands
  // below a fact.
  bool outside_may_own(const RepoGraph& graph, const CallSite& site, const Evidence& evidence) const;
  // The method of that name of the group that encloses `from`.
  std::optional<NodeId> extension_member_of(const RepoGraph& graph, NodeId from, std::string_view name) const;
  // "[swift-scope] implicit_self={} same_module_static={} same_module_type={} extension_member={}",
  // then " same_module_function={} same_module_receiver={} imported_module={}" when any is not 0.
  std::string marker(std::uint64_t implicit_self) const;

 private:
  // The group of type `name` seen from the caller's directory `dir`: its
  // directory's, else its module's; `home` says which module that was.
  const TypeGroup* visible_group(std::string_view dir, std::string_view name) const;
  // The group of type `name` one module the file imports declares (none when
  // two do); `testable` says whether that import was `@testable`.
  const TypeGroup* imported_group(NodeId file, std::string_view name, bool* testable = nullptr) const;
  // Whether the node's declaration is public or open (read on first need).
  bool public_node(const RepoGraph& graph, NodeId id);
  // Whether an import shows the node: a testable one every declaration the
  // index holds (private ones it never lists, or the admission refuses).
  bool shown(const RepoGraph& graph, NodeId id, bool testable) { return testable || public_node(graph, id); }
  std::optional<std::unordered_map<NodeId, const vesk_core::Node*>> nodes_;
};

// The module of a directory key: the part up to the target folder under
// the last Sources or Tests folder, else the empty text (the repository).
std::string_view module_key(std::string_view dir);
// Whether a declaration's code says it is public or open before its keyword.
bool is_public(const vesk_core::Node& node);

// The one method of that name among the listed type nodes (a second, different
// hit makes it none).
std::optional<NodeId> member(const RepoGraph& graph, std::span<const NodeId> types, std::string_view name);
// The directory key of the qualified name of the module enclosing `from`.
std::optional<std::string_view> caller_dir(const RepoGraph& graph, NodeId from);
// The text before the last "::" (empty without one).
std::string_view directory_key(std::string_view qname);
// How many declarations of the type itself (not extensions) a type node holds.
// Files merge the nodes of one type into one, so two classes of one name in
// one directory show as one node with two declaring CODE cells. A CODE cell
// declares when its first declaration keyword before the body is not
// "extension"; structs and enums declare at least once; protocols never.
std::size_t declaration_count(const vesk_core::Node& node, vesk_core::NodeKindId kind);

// ---- argument labels and file-private declarations ----
// A Swift function is named by its base name and its argument labels:
// `filter(by:)` is not `filter(_:)`. Whether a call written with
// `call_labels` (as CallSite::labels holds them) can call one declaration
// with these `labels` and `kinds` (as nav_fact::Parameters holds them):
// arguments take the parameters in order, each by its label ("_" for none),
// passing over parameters with a default value or variadic ones; further
// unlabelled arguments go on filling a variadic parameter; the first trailing
// closure, unlabelled, fills the next parameter without a default (else the
// next one); whatever parameters are left must have defaults.
bool labels_match(std::string_view call_labels, std::string_view labels, std::string_view kinds);

// The Swift veto on call binding: a target with recorded parameters takes a
// call only through one of its declarations whose labels match the call's
// and which, when private or fileprivate, lies in the caller's file. Targets
// without recorded parameters (types, other languages) pass, and so does a
// call without recorded labels as far as labels go.
class CallAdmission {
 public:
  bool admits(const RepoGraph& graph, const CallSite& site, NodeId target);

 private:
  std::optional<std::string> caller_file(const RepoGraph& graph, NodeId from);
  std::optional<calls::SiteFiles> files_;  // built on first need
};

// Rewrites bare calls of a method of the enclosing type (or of its extensions
// in the directory) into self-method calls; returns how many. A method
// `admit` refuses for the site leaves the call bare.
std::uint64_t implicit_self(const RepoGraph& graph, const SwiftModuleTypes& types, std::vector<CallSite>& sites,
                            const calls::Admit& admit = {});

}  // namespace vesk_graph::swift_scope
