#pragma once
// The Rust scope model of one repository build: the crate index (which crate
// a module belongs to, its root, the items of each crate and the methods of
// impl blocks), the use scopes that `use` declarations bind, the path walker
// that answers what a path names from a given node, and the Rust binders of
// use trees, calls and enum-variant references.
//
// Every walk up `parents` is bounded by the size of the map, so a cycle in
// malformed input ends the walk.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/core/node_map.h"
#include "vesk/graph/types.h"

namespace vesk_graph::rust_paths {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::CodeNav;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;
using vesk_core::NodeKindId;

// One Cargo package of the repository.
struct RustCrate {
  std::string crate_ident;              // package name, "-" made "_"
  std::string dir_prefix;               // package directory, "/" made "::"; "" at the root
  std::vector<std::string> roots;       // target root module qnames, sorted
  std::optional<std::string> lib_root;  // module qname of src/lib.rs
  bool operator==(const RustCrate&) const = default;
};

// ---- kinds and helpers
bool is_bindable(NodeKindId kind);
bool is_callable(NodeKindId kind);
bool is_walkable(NodeKindId kind);
// A plain path split into segments: generics dropped, "r#" removed, leading
// "::" dropped; none for anything that is not a plain path. The segments view
// `text`, or `kept` when generic arguments had to be dropped first (then
// `kept` holds that text: keep it, unchanged, as long as the segments).
std::optional<std::vector<std::string_view>> split_path(std::string_view text, std::string& kept);
// Nearest ancestor-or-self of kind MODULE (or PACKAGE too when allowed).
std::optional<NodeId> enclosing(const CodeNav& nav, NodeId node, bool allow_package);
// Whether `a`, blanks, `sep`, blanks, `b` occurs as whole words in the text.
bool joined_by(std::string_view text, std::string_view a, std::string_view sep, std::string_view b);
// Sorted stably by text; a node equal to the one kept just before is dropped.
std::vector<NodeId> sorted_ids(std::vector<std::pair<std::string, NodeId>> pairs);

// Where a path walk stands.
struct Pos {
  enum class Kind : std::uint8_t { Module = 0, Top = 1, Type = 2, Named = 3 };
  Kind kind = Kind::Top;
  NodeId node{};     // Module and Type
  std::string name;  // Named
  static Pos module(NodeId n) { return {Kind::Module, n, {}}; }
  static Pos top() { return {Kind::Top, {}, {}}; }
  static Pos type(NodeId n) { return {Kind::Type, n, {}}; }
  static Pos named(std::string s) { return {Kind::Named, {}, std::move(s)}; }
  bool operator==(const Pos&) const = default;
};
// What `Self` means inside the node: the enclosing type node, or the impl
// target's name taken from a method's qualified name.
std::optional<Pos> self_type(const CodeNav& nav, NodeId node);

// Why a path's first segment landed where it did; the number is a counter slot.
enum class StartRule : std::uint8_t { Crate, SelfMod, Super, SelfType, Import, Child, Type, CrateName };
std::string_view start_rule_text(StartRule rule);

// ---- use scopes
using NameBindings = std::unordered_map<std::string, NodeId>;

struct UseTables {
  std::unordered_map<NodeId, NameBindings> scopes;
  std::unordered_map<NodeId, std::vector<NodeId>> globs;
  bool operator==(const UseTables&) const = default;

  struct Leaf {
    NodeId scope;
    bool is_glob = false;
    std::optional<std::string> local;
    NodeId bound;
  };
  // Names bound to two different nodes in one scope end unbound; glob lists
  // are ordered by qualified name without repeats.
  static UseTables collect(std::span<const Leaf> leaves, const RepoGraph& graph);
};

class UseScopes {
 public:
  virtual ~UseScopes() = default;
  virtual std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const = 0;
  virtual const std::vector<NodeId>& globs(NodeId scope) const = 0;
  virtual void note_hop() const = 0;
};

// The final use bindings: function and method scopes here, module scopes in
// the graph's import bindings.
struct RustBindings final : UseScopes {
  std::unordered_map<NodeId, NameBindings> scopes;
  std::unordered_map<NodeId, std::vector<NodeId>> globs_by_scope;
  std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const override;
  const std::vector<NodeId>& globs(NodeId scope) const override;
  void note_hop() const override {}
};

// The view of one use leaf during an iteration: the previous iteration's
// tables without the leaf's own binding. What it read is listed, a name of a
// scope or a scope's globs each as one read_key: a leaf none of whose reads
// changed resolves as before (two reads sharing a key only cost a resolve).
struct Round final : UseScopes {
  const UseTables& tables;
  NodeId skip_scope;
  std::optional<std::string> skip_name;
  mutable std::uint64_t hops = 0;
  mutable std::vector<std::uint64_t> reads;
  static std::uint64_t read_key(NodeId scope, std::string_view name);
  static std::uint64_t globs_key(NodeId scope);
  Round(const UseTables& t, NodeId scope, std::optional<std::string> name)
      : tables(t), skip_scope(scope), skip_name(std::move(name)) {}
  std::optional<NodeId> bound(const RepoGraph& graph, NodeId scope, std::string_view name) const override;
  const std::vector<NodeId>& globs(NodeId scope) const override;
  void note_hop() const override { ++hops; }
};

// ---- the crate index
struct Package {
  std::string crate_ident;
  std::string dir_prefix;
  std::optional<std::string> lib_root;
  std::map<std::string, std::vector<std::string>> roots_by_dir;
};

struct CrateRoot {
  enum class Kind : std::uint8_t { Root, Unsettled, Uncovered };
  Kind kind = Kind::Uncovered;
  std::string root;
  bool operator==(const CrateRoot&) const = default;
};

struct ImplEntry {
  std::string qname;
  NodeId method;
  std::optional<std::size_t> package;
};

struct RustIndex {
  std::vector<Package> packages;
  // Looked up by views of qualified names, without a copy per question.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> root_crates;
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<NodeId>>> crate_items;
  std::map<std::pair<std::string, std::string>, std::vector<ImplEntry>> impl_methods;
  // Every node's place in graph.nodes: a flat table, no allocation per node.
  vesk_core::NodeMap<std::size_t> node_pos;
  // Inline modules (PACKAGE nodes) under each node that has one, in its
  // children order, with their names and qualified names: a path step looks
  // among these instead of judging every child of a module by its kind.
  struct PackageChild {
    const std::string* name;
    const std::string* qname;
    NodeId node;
  };
  std::unordered_map<NodeId, std::vector<PackageChild>> package_children;
  // What children_prefix gives for each module's own qualified name.
  std::unordered_map<NodeId, std::string> module_prefix;
  std::uint64_t crate_count = 0;
  // The key child_pos builds its module names in, kept so that each step
  // reuses its room (one index serves one thread).
  mutable std::string child_key_;
  mutable std::unordered_map<std::string, CrateRoot, NameHash, std::equal_to<>> crate_roots_;
  std::array<std::uint64_t, 8> path_starts{};
  std::array<std::uint64_t, 4> recv_hook{};  // cross_file_self_field, enum_member, impl_elsewhere, scoped_type
  std::uint64_t path_resolved = 0;
  std::uint64_t unique_in_crate_hits = 0;
  std::uint64_t receiver_skipped = 0;

  static RustIndex build(const RepoGraph& graph, std::span<const RustCrate> crates);

  bool is_root(std::string_view q) const;
  std::string children_prefix(std::string_view q) const;
  CrateRoot crate_root(const RepoGraph& graph, std::string_view q) const;
  // crate_root once per qualified name while the index binds (the module
  // table no longer changes then); the answer stays in place.
  const CrateRoot& crate_root_once(const RepoGraph& graph, std::string_view q) const;
  std::vector<NodeId> crate_types(const RepoGraph& graph, NodeId from, std::string_view name) const;
  std::optional<std::size_t> covering(std::string_view q) const;

  // ---- path walking
  std::optional<Pos> child_pos(const RepoGraph& graph, const Pos& pos, std::string_view seg) const;
  std::optional<Pos> parent_pos(const RepoGraph& graph, NodeId m) const;
  std::optional<NodeId> glob_member(const RepoGraph& graph, const UseScopes& scopes, NodeId scope, std::string_view name,
                                    bool (*accept)(NodeKindId)) const;
  std::optional<NodeId> unique_in_crate(const RepoGraph& graph, NodeId m, std::string_view name, bool want_type) const;
  std::optional<NodeId> elsewhere(std::string_view type, std::string_view method, std::optional<std::size_t> hint) const;
  std::optional<std::pair<Pos, StartRule>> start(const RepoGraph& graph, const UseScopes& scopes, NodeId from, NodeId scope,
                                                 NodeId home, std::string_view seg) const;
  std::optional<Pos> walk(const RepoGraph& graph, const UseScopes& scopes, Pos pos,
                          std::span<const std::string_view> rest, bool& used_unique) const;
  std::optional<NodeId> final_name(const RepoGraph& graph, const RustBindings& bindings, const Pos& pos,
                                   std::string_view name, std::optional<std::size_t> hint, bool& used_unique) const;

  // ---- call and reference binding
  std::optional<std::pair<NodeId, std::string_view>> resolve_scoped_bare(const RepoGraph& graph, const CallSite& site,
                                                                         const RustBindings& bindings) const;
  // The target and the rule that bound it (static text).
  std::optional<std::pair<NodeId, std::string_view>> resolve_call(const RepoGraph& graph, const CallSite& site,
                                                                  const RustBindings& bindings);
  void resolve_leftover_refs(RepoGraph& graph, const RustBindings& bindings) const;
  std::optional<Pos> type_in_scope(const RepoGraph& graph, const RustBindings& bindings, NodeId x,
                                   std::string_view type) const;
  Pos settle_type_name(const RepoGraph& graph, Pos pos, NodeId home) const;
  std::optional<Pos> cross_file_field_type(const RepoGraph& graph, const RustBindings& bindings, NodeId from,
                                           std::string_view field) const;
  bool method_shaped(const RepoGraph& graph, NodeId from, std::string_view word, std::string_view member) const;

  // ---- tallies
  std::vector<std::string> report_lines() const;
  std::string items_line(const RepoGraph& graph, std::uint64_t mod_scoped_calls) const;
};

// Binds every use-tree leaf (iterating so re-exports settle), merges module
// bindings into the graph's import bindings, adds IMPORTS edges and prints
// the "[rust-uses]" line.
RustBindings resolve_imports_rust(RepoGraph& graph, std::span<const ImportStmt> imports, const RustIndex& index);

}  // namespace vesk_graph::rust_paths
