#pragma once
// The Go repository graph build. A Go package is the set of files of one
// directory, and a Go file reaches its siblings' declarations without an
// import; so the Go build keeps a package model beside the graph and binds
// what Go spreads across files: methods declared apart from their receiver
// type, package-directory imports, calls through packages and typed receivers,
// struct embedding and promoted methods, router mounts, handler references to
// package types, type aliases in method signatures and implicit interface
// satisfaction.
//
// Everything here reads outside code: every walk is bounded (receiver chains
// of at most 6 segments, type readings at most 5 deep, embedding 8 levels,
// alias expansion 8 deep and 64 KiB, mounts 16 rounds and 32 prefixes a slot).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

namespace vesk_graph::go {

using types::RepoGraph;
using vesk_code_domain::CallSite;
using vesk_code_domain::ImportStmt;
using vesk_code_domain::UnresolvedRef;
using vesk_code_domain::evidence::Evidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- embedding and promoted methods ----
struct EmbedBind {
  std::string rule;  // "embed_import" or "embed_package"
  NodeId embedding;
  NodeId embedded;
  std::uint32_t line = 0;
};

struct GoEmbedBinds {
  std::vector<EmbedBind> binds;
  std::vector<UnresolvedRef> refs;  // left unbound, input order
  std::uint64_t struct_embeds = 0;
  std::uint64_t embeds_to_struct = 0;
  std::uint64_t embeds_to_interface = 0;
};

// Binds INHERITS_FROM references of structs and interfaces to the embedded
// STRUCT or INTERFACE: Bare through the file's own directory, Attribute
// through the file's import of that name.
GoEmbedBinds bind_go_embeds(const RepoGraph& graph, std::span<const UnresolvedRef> refs,
                            std::span<const ImportStmt> imports);

struct GoPromoted {
  std::unordered_map<NodeId, std::map<std::string, NodeId>> methods;  // struct -> name -> method
  std::unordered_map<NodeId, std::map<std::string, NodeId>> fields;   // struct -> name -> declaring struct
  std::uint64_t ambiguous_promotions = 0;
  std::uint64_t promoted_calls = 0;
  std::uint64_t promoted_field_hops = 0;

  // Level by level (at most 8), a name seen at a shallower level shadows;
  // two sources at one level promote the name nowhere.
  static GoPromoted build(const RepoGraph& graph, std::span<const EmbedBind> binds);
  std::optional<NodeId> method(NodeId type, std::string_view name) const;
};

// ---- receiver typing ----
// One step of a receiver text; the name views the text it was read from.
struct Segment {
  bool call = false;
  std::string_view name;
  bool operator==(const Segment&) const = default;
};
// At most six segments, held in place: receiver texts are split once per
// typed chain and per recorded type text, so a heap list each time adds up.
class Segments {
 public:
  static constexpr std::size_t MAX = 6;
  bool push(Segment s) {
    if (size_ == MAX) return false;
    items_[size_++] = s;
    return true;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Segment& operator[](std::size_t i) const { return items_[i]; }
  const Segment* data() const { return items_.data(); }
  const Segment* begin() const { return items_.data(); }
  const Segment* end() const { return items_.data() + size_; }

 private:
  std::array<Segment, MAX> items_{};
  std::size_t size_ = 0;
};
// "a.b().c" -> segments viewing `text`; none for a malformed text or more
// than six segments.
std::optional<Segments> receiver_segments(std::string_view text);

enum class Tag : std::uint8_t { Return = 0, Local = 1, PackageVar = 2, FieldChain = 3 };
std::string_view tag_rule(Tag tag);

struct TypeScope {
  bool in_function = false;
  NodeId from;
  std::string_view dir;  // views a directory of GoPackages::dir_of
  NodeId module;
  bool is_test = false;
};

struct TypingFlags {
  bool typed = false;
  bool promoted_field = false;
};

enum class How : std::uint8_t { None, Direct, Promoted };

// ---- the package model ----
class GoPackages {
 public:
  std::map<std::string, std::vector<NodeId>> members;  // dir -> files by bare name, then id
  std::unordered_map<std::string, NodeId> root_module;
  std::unordered_map<NodeId, std::string> dir_of;
  std::unordered_set<NodeId> test_modules;
  std::unordered_map<NodeId, std::map<std::string, std::string, std::less<>>> file_imports;  // module -> name -> path
  std::unordered_map<NodeId, NodeId> method_module;  // method -> declaring file, when not its parent
  std::unordered_map<std::string, std::optional<NodeId>> type_cache;
  GoPromoted promoted;
  // A receiver chain typed from one calling node: what chain_type gave and
  // the flags it set. The answer depends only on the node, the receiver text
  // and the graph's parents, so the calls of one function naming one receiver
  // share it; forget_chains drops them all once parents change.
  struct ChainTyping {
    std::optional<std::pair<NodeId, Tag>> typed;
    TypingFlags flags;
  };
  // Valid until the next call.
  const ChainTyping& receiver_chain(const RepoGraph& graph, NodeId from, std::string_view receiver);
  void forget_chains() {
    from_chains_used_ = 0;
    from_chains_of_.reset();
    file_chains_.clear();
    last_from_.reset();
    last_parent_.reset();
    chain_from_.reset();
  }
  // The calling node's receivers kept at most: past that a chain is typed
  // again for each site, so one huge function costs no quadratic search.
  static constexpr std::size_t MAX_FROM_CHAINS = 64;
  std::uint64_t package_calls = 0;
  std::uint64_t receiver_return = 0;
  std::uint64_t receiver_local = 0;
  std::uint64_t receiver_package_var = 0;
  std::uint64_t receiver_field_chain = 0;
  std::uint64_t typed_unbound = 0;

  static GoPackages build(const RepoGraph& graph, std::span<const ImportStmt> imports);

  struct Side {
    std::string dir;
    NodeId module;
    bool is_test = false;
  };
  std::optional<Side> side(const RepoGraph& graph, NodeId node) const;

  struct ImportTarget {
    enum class Kind : std::uint8_t { NoPackage, ImporterOnly, Target } kind = Kind::NoPackage;
    NodeId node;
  };
  ImportTarget import_target(std::string_view path, NodeId importer) const;
  // The package directory a file's import name stands for; the text lives in
  // this model (an import path or a file's directory).
  const std::string* imported_dir(const RepoGraph& graph, NodeId module, std::string_view name) const;
  // Once the graph's import bindings are final (imports resolved), every
  // file's import names are answered ahead: imported_dir then looks its
  // answer up instead of walking the file's imports and the package list.
  void settle_imported_dirs(const RepoGraph& graph);
  std::optional<NodeId> unique_in(const RepoGraph& graph, std::string_view dir, std::string_view name, NodeId from,
                                  bool allow_tests) const;
  std::optional<NodeId> unique_type_in(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                       bool allow_tests) const;

  // The Go hook of call binding: package siblings, imported packages, typed
  // receiver chains and promoted methods on the receiver.
  std::optional<calls::HookHit> resolve(const RepoGraph& graph, const CallSite& site);

  std::optional<std::pair<NodeId, Tag>> chain_type(const RepoGraph& graph, const TypeScope& scope,
                                                   std::span<const Segment> segs, unsigned depth, TypingFlags& flags);
  std::optional<NodeId> type_of_text(const RepoGraph& graph, const TypeScope& scope, std::string_view text,
                                     unsigned depth, TypingFlags& flags);
  std::optional<NodeId> callee_type(const RepoGraph& graph, const TypeScope& scope, NodeId callee, unsigned depth,
                                    TypingFlags& flags);
  std::optional<NodeId> package_var_type(const RepoGraph& graph, const TypeScope& scope, std::string_view dir,
                                         std::string_view name, unsigned depth, TypingFlags& flags);
  std::optional<NodeId> global_type(const RepoGraph& graph, std::string_view name, bool caller_is_test);
  std::pair<std::optional<NodeId>, How> method_on(const RepoGraph& graph, NodeId type, std::string_view name) const;

  // The file that declares a node: its method_module entry, else its enclosing module.
  std::optional<NodeId> file_of(const RepoGraph& graph, NodeId node) const;
  bool is_test(NodeId module) const { return test_modules.contains(module); }

  struct AliasScope {
    std::string dir;
    std::set<std::string> imported;
    bool is_test = false;
  };
  std::optional<AliasScope> alias_scope(const RepoGraph& graph, NodeId module) const;

  // One directory's names, gathered once from its files: every call site
  // and chain step asks "which file of this package declares NAME", which
  // otherwise hashes NAME once per file of the directory. Keys and texts
  // view the graph's symbol table and local types, which are complete before
  // the model is built and outlive it.
  struct DirEntry {
    NodeId file;
    NodeId node;
  };
  struct DirVar {
    NodeId file;
    const std::string* text;
  };
  // A name's entries are one run of the directory's shared list (files in
  // order): one list per directory, not one per name.
  struct NameRun {
    std::uint32_t at = 0, size = 0;
  };
  // A directory's names and their runs: one open-addressed table sized once
  // for the most names its files can hold, so it never grows and holds no
  // node per name (a build makes one for every directory).
  class NameRuns {
   public:
    // Room for `names` names, the table at most half full.
    void size_for(std::size_t names);
    // The name's run, made empty when the name is new; only for names within
    // the room given.
    NameRun& run(std::string_view name);
    const NameRun* find(std::string_view name) const;
    template <class F>
    void each(F&& f) {
      for (Slot& s : slots_)
        if (s.used) f(s.run);
    }

   private:
    struct Slot {
      std::string_view name;
      NameRun run;
      bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
  };
  struct DirNames {
    NameRuns members;  // methods left out
    NameRuns vars;     // package-level typed names
    std::vector<DirEntry> member_list;
    std::vector<DirVar> var_list;
    std::span<const DirEntry> entries(NameRun r) const { return {member_list.data() + r.at, r.size}; }
    std::span<const DirVar> var_entries(NameRun r) const { return {var_list.data() + r.at, r.size}; }
  };
  const DirNames* dir_names(std::string_view dir) const;
  // unique_in over a directory's names already found (none: no such directory).
  std::optional<NodeId> unique_among(const DirNames* names, std::string_view name, NodeId from,
                                     bool allow_tests) const;

 private:
  struct DirHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, DirNames, DirHash, std::equal_to<>> dir_names_;
  // The settled answers: each file's import names (views of file_imports'
  // keys) and directories, one file's after another; a file's run is found by
  // its node. Calls come grouped by file, so the last file's run is kept. A
  // run is ordered by each name's tag (its length and first bytes, one
  // number), so a lookup is a search by halves over numbers, with no hash.
  struct SettledName {
    std::uint64_t tag = 0;
    std::string_view name;
    const std::string* dir = nullptr;
  };
  std::vector<SettledName> settled_names_;
  std::unordered_map<NodeId, std::pair<std::size_t, std::size_t>> settled_of_;  // file -> [begin, end)
  mutable std::optional<NodeId> settled_last_;
  mutable std::size_t settled_begin_ = 0, settled_end_ = 0;
  bool dirs_settled_ = false;
  // Call sites come grouped by calling node, so the chains typed for the
  // current one are a short list searched in order; its strings are reused
  // from node to node. A node met again later types its chains again (the
  // same answers).
  struct FromChain {
    std::string receiver;
    ChainTyping chain;
  };
  std::vector<FromChain> from_chains_;
  std::size_t from_chains_used_ = 0;
  std::optional<NodeId> from_chains_of_;
  ChainTyping spare_chain_;
  // Chains whose answer depends on their file but not on their function
  // (receiver_chain tells which), keyed by the file and the texts read. One
  // open-addressed table whose keys are laid end to end in one text: a node
  // and a key string per chain were most of what keeping one cost.
  class FileChains {
   public:
    // The chain kept under `key`, or null.
    const ChainTyping* find(std::string_view key, std::size_t hash) const;
    void add(std::string_view key, std::size_t hash, const ChainTyping& chain);
    void clear();

   private:
    struct Slot {
      std::size_t hash = 0;
      std::size_t at = 0, size = 0;
      ChainTyping chain;
      bool used = false;
    };
    void grow();
    std::vector<Slot> slots_;
    std::string keys_;
    std::size_t used_ = 0;
  };
  FileChains file_chains_;
  std::string file_key_;
  // A name looked up among a function's locals (their table is keyed by strings).
  std::string name_key_;
  // Call sites come grouped by calling node: the last one's enclosing file,
  // which only a change of parents (forget_chains) makes stale.
  std::optional<NodeId> last_from_;
  std::optional<NodeId> last_module_;
  // The last calling node's parent and that parent's file; and what the
  // calls read of the last file: its directory, that directory's names and
  // whether it is a test file.
  std::optional<NodeId> last_parent_;
  std::optional<NodeId> parent_module_;
  const std::string* last_dir_ = nullptr;
  const DirNames* last_names_ = nullptr;
  bool last_test_ = false;
  // The file a typed chain is read in, for the last calling node that typed one.
  std::optional<NodeId> chain_from_;
  std::optional<NodeId> chain_file_;
  // For that node: its file's directory, whether it is a function, and its
  // locals' type texts (none when it is no function or has none).
  const std::string* chain_dir_ = nullptr;
  bool chain_in_function_ = false;
  const vesk_code_domain::TextMap* chain_locals_ = nullptr;
};

// ---- imports ----
struct GoImportCounts {
  std::uint64_t package_dir_edges = 0;
  std::uint64_t root_imports = 0;
  std::uint64_t root_bound = 0;
};
// IMPORTS edges "module" / "package_dir" / "tail_unique" and local names.
// Paths whose first segment holds no "." (the standard library's) bind
// through the package model alone.
GoImportCounts resolve_imports_go(RepoGraph& graph, std::span<const ImportStmt> imports, const GoPackages& packages);

// ---- type aliases ----
struct AliasDef {
  std::string name;
  std::string shape;
  NodeId module;
  bool is_test = false;
};

struct AliasTable {
  std::map<std::pair<std::string, std::string>, std::vector<AliasDef>> defs;  // (dir, name)
  std::set<std::string> names;
  std::set<std::pair<std::string, std::string>> shadowed;  // (dir, type name)

  static AliasTable build(const RepoGraph& graph, const GoPackages& packages);
  struct Counts {
    std::optional<std::string> label;
    std::uint64_t aliases = 0;
    std::uint64_t packages = 0;
  };
  Counts counts() const;
};

class AliasResolver {
 public:
  static constexpr std::size_t MAX_TEXT = 64 * 1024;
  // All remembered expansions and rewritten signatures of one build together:
  // many signatures naming one large alias must not multiply it without end.
  static constexpr std::size_t MAX_STORED = std::size_t{64} << 20;
  AliasResolver(const RepoGraph& graph, const GoPackages& packages, const AliasTable& table)
      : graph_(graph), packages_(packages), table_(table) {}

  struct Expansion {
    std::string text;
    std::uint64_t depth = 0;
  };
  struct Failure {
    bool depth = false;
  };
  // Non-strict: always an expansion (failed aliases stay as written).
  // Strict: a failing alias fails the whole text.
  std::optional<Expansion> expand(std::string_view text, const GoPackages::AliasScope& scope, std::uint64_t budget,
                                  bool strict, Failure* failure = nullptr);

  std::uint64_t ambiguous = 0;
  std::uint64_t shadowed = 0;

  // Counts `bytes` against MAX_STORED; false (nothing counted) past it.
  bool charge(std::size_t bytes);

 private:
  std::size_t stored_ = 0;
  struct Memo {
    std::optional<std::string> expansion;
    std::uint64_t depth = 0;
  };
  const RepoGraph& graph_;
  const GoPackages& packages_;
  const AliasTable& table_;
  std::vector<std::pair<NodeId, std::string>> stack_;
  std::map<std::pair<NodeId, std::string>, Memo> memo_;
};

struct AliasSigStats {
  std::uint64_t sigs_rewritten = 0;
  std::uint64_t interface_sigs = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t shadowed = 0;
};
AliasSigStats resolve_go_alias_sigs(RepoGraph& graph, const GoPackages& packages, const AliasTable& table);

// ---- directory import graph ----
struct DirImportGraph {
  std::unordered_map<NodeId, std::set<std::string>> file_dirs;
  std::map<std::string, std::set<std::string>> imports_of;
  std::map<std::string, std::set<std::string>> importers_of;
  std::map<std::string, std::set<std::string>> reach_memo;

  static DirImportGraph build(const RepoGraph& graph, const GoPackages& packages);
  std::vector<std::string> start(std::string_view dir) const;
  bool reaches(std::span<const std::string> starts, std::string_view target);
};

// ---- implicit interfaces ----
struct ImplicitTally {
  std::uint64_t implements = 0, interfaces = 0, types = 0, embedded = 0, open = 0, signature = 0, one_method = 0,
                test_side = 0, signature_checked = 0, promoted = 0, from_interface = 0, method_pairs = 0;
};
// None when the graph has no INTERFACE node.
std::optional<ImplicitTally> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages);

// ---- router mounts ----
struct GoMountStats {
  std::uint64_t provisional = 0, mounted = 0, extra_mounts = 0, unmounted = 0, mount_args = 0, unbound_args = 0,
                field_mounts = 0, capped = 0;
};
namespace go_mounts {
inline constexpr std::size_t MAX_ROUNDS = 16;
inline constexpr std::size_t MAX_PREFIXES = 32;
GoMountStats bind(RepoGraph& graph, std::vector<UnresolvedRef>& refs);
}  // namespace go_mounts

// ---- the passes ----
struct SplitStats {
  std::uint64_t bound = 0, ambiguous = 0, unmatched = 0;
};
struct HandlerStats {
  std::uint64_t bound = 0, other_file = 0, promoted = 0, unbound = 0;
};
struct GoPassStats {
  std::optional<ImplicitTally> implicit;
  SplitStats split;
  struct Alias {
    std::string label;
    std::uint64_t aliases = 0, packages = 0, sigs_rewritten = 0, interface_sigs = 0, ambiguous = 0, shadowed = 0;
  };
  std::optional<Alias> alias;
  std::uint64_t dirs = 0, multi_file = 0, dir_bound_imports = 0, sibling_calls = 0;
  std::uint64_t root_imports = 0, root_bound = 0;
  std::uint64_t recv_return = 0, recv_local = 0, recv_package_var = 0, recv_field_chain = 0, typed_unbound = 0;
  GoMountStats mounts;
  std::uint64_t struct_embeds = 0, embeds_struct = 0, embeds_interface = 0, promoted_methods = 0, promoted_fields = 0,
                embeds_ambiguous = 0, promoted_calls = 0, field_hops = 0;
  HandlerStats handlers;
};

struct GoBuilt {
  RepoGraph graph;
  GoPassStats stats;
};
GoBuilt build_go_passes(RepoId repo, std::vector<vesk_code_domain::FileParse> parses);
// The tally lines of one Go build, in print order (the lines build_go prints).
std::vector<std::string> tally_lines(const RepoGraph& graph, const GoPassStats& stats);

}  // namespace vesk_graph::go
