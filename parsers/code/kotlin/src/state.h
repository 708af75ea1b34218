#pragma once
// The per-file state of the Kotlin parser and the helpers its steps share.
// Nothing here recurses on tree depth: walks keep pending nodes on explicit
// stacks.
#include <tree_sitter/api.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/grammars/syntax.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"

namespace vesk_parser_kotlin {

using vesk_core::Cell;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// ---- counters: positions of KotlinParseState::counts
namespace counter {
inline constexpr std::size_t STEREOTYPES = 0, SPRING_ROUTES = 1, COMPOSED = 2, INJECTS = 3, ENTITIES = 4, REPOS = 5,
                             AST_ROUTES = 6, HANDLED_BY = 7, TEXT_WOULD_FIND = 8, RETROFIT_ENDPOINTS = 9,
                             COMPONENTS = 10, SPRING_CLIENTS = 11, KTOR_CLIENT_ENDPOINTS = 12, COUNT = 13;
}
namespace spring {
extern std::array<std::atomic<std::uint64_t>, 6> COUNTS;
}
namespace routes {
extern std::array<std::atomic<std::uint64_t>, 3> COUNTS;
}
namespace android {
extern std::array<std::atomic<std::uint64_t>, 4> COUNTS;
}

// ---- syntax helpers
using vesk_grammars::present;
using vesk_grammars::is;
inline std::string_view kind_of(TSNode n) { return ts_node_is_null(n) ? std::string_view{} : ts_node_type(n); }
using vesk_grammars::field;
using vesk_grammars::named_children;
// The node's source bytes; "" when not valid UTF-8.
inline std::string_view text_of(TSNode n, std::string_view source) { return vesk_grammars::text(n, source); }
std::optional<TSNode> named_child_of_kind(TSNode n, std::initializer_list<std::string_view> kinds);
bool has_anon_child(TSNode n, std::string_view kind);
std::optional<TSNode> initializer(TSNode property);
bool is_plain_literal(TSNode expr, std::string_view source);
std::uint32_t row32(TSNode n);
// One entry of a supertype list: the type it names, and whether it is a
// plain type, a constructor call (`Base()`) or a delegation (`Ctx by c`,
// also when a re-read blanked `by c`, as the source still shows it).
struct Supertype {
  enum Form { Plain, Call, Delegated };
  TSNode type;
  Form form;
};
std::optional<Supertype> supertype_of(TSNode specifier, std::string_view source);
// The same-shape rewrite of valid forms the grammar misreads (repair.cc), for
// vesk_grammars::parse_source_repaired; none when the source has none.
std::optional<std::string> repair_misread_source(std::string_view source, TSNode root);
// The tree of a Kotlin text, read through those rewrites, and read again
// with the delegates blanked when a class's body was taken for a lambda
// passed to its delegate (repair.cc).
std::expected<vesk_grammars::TreePtr, vesk_code_domain::ParseError> parse_kotlin(std::string_view text);

// Whether a node of this kind may stand at a file's top level (an error
// region is listed as such). A file holds no statements (scripts are not
// read), so anything else there is a
// declaration the grammar misread: two or more annotations before a
// declaration (`@A @B private fun f() {}`, `@A @B class C {…}`) are read as
// an annotated expression when a declaration follows it, and the declaration
// is lost with no error to show for it.
bool top_level_kind(std::string_view kind);
// The file's top-level nodes from `first` (its first misread one) on, read
// again inside a class body, where the grammar reads only declarations: the
// text before them blanked (line breaks kept) with a wrapping class written
// into it, so every node keeps its place in the file. None when that reads no
// better, or when no line before holds room for the wrapper.
struct TailRead {
  vesk_grammars::TreePtr tree;
  TSNode body;       // the wrapper's class body: its children stand for the file's from `from` on
  std::size_t from;  // `first`, or the comments right before it, which go with it (documentation)
};
std::optional<TailRead> reread_tail(std::string_view source, std::span<const TSNode> top, std::size_t first);

struct KotlinFileContext {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  RepoId repo;
  NodeId module_id;
};

// Types nested deeper than this inside one another get no node and their
// members are not visited: each node holds its declaration's text, so a deep
// tower of types would otherwise cost memory quadratic in its height.
inline constexpr std::uint32_t MAX_TYPE_DEPTH = 32;

// What a declarative client interface (Micronaut @Client, @FeignClient)
// states of the server its functions call: a base path and a host.
struct ClientBase {
  enum class Kind : std::uint8_t { Micronaut, Feign } kind;
  std::string path;
  std::optional<std::string> host;
};

struct MemberScope {
  std::string qname;
  std::string route_prefix;
  vesk_code_domain::endpoint::PathHoleList prefix_holes;  // the substitutions of route_prefix
  NodeId owner;
  std::set<std::string, std::less<>> member_fns;
  std::set<std::string, std::less<>> member_props;
  bool in_type = false;
  bool is_interface = false;
  bool is_component = false;
  std::optional<ClientBase> client;  // set on a declarative client interface
  std::uint32_t depth = 0;           // types enclosing this level
};

// What paths are built from (paths.cc): a property of a class, object or file
// (its initializer, whether the code fixes it: a val or const val without a
// getter, and whether it is a const), the parameters of a class, the names a
// function declares and the locals it gives one value once.
struct PathProp {
  TSNode value{};
  bool fixed = false;
  bool constant = false;
};
struct PathScope {
  std::map<std::string, PathProp, std::less<>> props;
  std::set<std::string, std::less<>> params;
};
struct PathLocals {
  std::map<std::string, TSNode, std::less<>> values;
  std::set<std::string, std::less<>> declared;
};
struct KotlinPaths {
  std::string package;
  std::map<std::string, std::string, std::less<>> imports;  // bound name -> qualified name
  std::map<std::string, PathScope, std::less<>> scopes;     // "" the file, "Api", "Outer.Inner"
  std::unordered_map<std::uint32_t, PathLocals> functions;  // by the function's start byte, once read
  vesk_code_domain::path_template::ValueMemo values;        // constants and locals read as paths, once each
  // The function whose calls are being walked and its in-file scope, so a
  // request's path reads that function's names without climbing the tree.
  std::optional<TSNode> where_function;
  std::string where_scope;
};

struct KotlinParseState {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;
  std::vector<vesk_code_domain::CallSite> calls;
  vesk_code_domain::CodeNav nav;
  std::unordered_set<NodeId> getter_properties;
  std::unordered_set<NodeId> declared;
  std::set<std::string, std::less<>> route_keys;
  // Keyed by the syntax node's start byte and kind: one declaration per start.
  std::map<std::uint32_t, NodeId> function_by_syntax_node;
  std::unordered_set<NodeId> endpoint_ids;
  std::array<std::uint64_t, counter::COUNT> counts{};
  KotlinPaths paths;
};

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
std::vector<Cell> cells_of(TSNode node, std::string_view source, std::string_view path, bool with_doc);
NodeId declare(TSNode node, std::string_view name, std::string_view qname, vesk_core::NodeKindId kind, NodeId parent,
               const KotlinFileContext& ctx, KotlinParseState& st);
// A value read out of the analysed code, with secret-like parts masked.
std::string redact(std::string_view value);

namespace routes {
// Ktor's route blocks below the file's top-level nodes.
void scan_ktor(std::span<const TSNode> top, std::string_view source, const KotlinFileContext& ctx,
               KotlinParseState& st);
void scan_text_routes(std::string_view source, RepoId repo, KotlinParseState& st);
}  // namespace routes

}  // namespace vesk_parser_kotlin
