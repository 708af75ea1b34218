#pragma once
// The per-file accumulator of the C/C++ parser, the lexical scope handed down
// the declaration walk, and the name helpers both walks share.
//
// The declaration walk recurses over declarations only and stops at
// MAX_DECL_DEPTH nested containers (namespaces, linkage blocks, preprocessor
// blocks, type bodies, templates), so hostile nesting cannot exhaust a
// worker's stack; function bodies are walked with explicit stacks.
#include <tree_sitter/api.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/core/ids.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_c_cpp {

using vesk_core::Cell;
using vesk_core::NodeId;
using vesk_core::RepoId;
using vesk_grammars::children_by_field;
using vesk_grammars::field;
using vesk_grammars::named_children;
using vesk_grammars::text;

// Containers nested deeper than this are not entered.
inline constexpr std::uint32_t MAX_DECL_DEPTH = 200;
// Test suites nested deeper than this do not name the tests inside.
inline constexpr std::size_t MAX_TEST_SUITES = 16;

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::start_row;
// The first named child, or a null node.
inline TSNode first_named(TSNode n) { return ts_node_named_child_count(n) > 0 ? ts_node_named_child(n, 0) : TSNode{}; }
std::string_view trim_ws(std::string_view t);
// The source with every line that names a macro alone blanked, and every
// export macro the tree shows misread (repair.cc), for
// vesk_grammars::parse_source_repaired; none when there is no such place.
std::optional<std::string> blank_misread_macros(std::string_view source, TSNode root);
using vesk_grammars::blank_spans;

// The summary counters, in the order of the "[qname]" summary line.
struct Stats {
  std::uint64_t scoped_namespace = 0, scoped_directory = 0, file_local_types = 0;
  std::uint64_t out_of_line_bound = 0, out_of_line_provisional = 0;
  std::uint64_t nested = 0, templates = 0, unions = 0, anon_ns = 0, extern_c = 0, prototypes = 0, usings = 0;
  bool any() const;
};

struct Acc {
  std::vector<vesk_core::Node> nodes;
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::CallSite> calls;
  std::string dir_prefix;
  std::string module_qname;
  std::vector<std::string> template_params;
  vesk_code_domain::CodeNav nav;
  std::unordered_map<NodeId, std::size_t> node_index;
  std::unordered_map<std::string, std::pair<NodeId, std::string>> type_index;
  Stats stats;
  // What the grammar misread, as the walk found it: the byte range of each
  // export macro between `class`/`struct` and a type's name (`class EXPORT
  // Name {` read as a function `Name`); the statements read as a macro call
  // before a body whose missing `;` is no error; and the first row of a
  // declaration read no better than that (a misread export macro, a
  // function body with no name), which puts the file in the parse errors.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> export_macros;
  // The bytes of the declarations holding those macros: read, but not as
  // what they are.
  std::uint64_t misread_bytes = 0;
  std::vector<TSNode> macro_heads;
  std::optional<std::uint32_t> unread_row;
  // The test suites open at this point of the walk, outermost first
  // (`BOOST_AUTO_TEST_SUITE(s)` up to its `BOOST_AUTO_TEST_SUITE_END()`, a
  // body under `TEST_SUITE("s")`), whose names prefix the tests inside; the
  // opens past MAX_TEST_SUITES are counted, not kept.
  std::vector<std::string> suites;
  std::uint32_t suites_over = 0;
  void unread(TSNode node) {
    if (!unread_row || start_row(node) < *unread_row) unread_row = start_row(node);
  }
  NodeId module_id;
  bool is_header = false;
  RepoId repo;
  std::string_view source;
  std::string_view path;

  // Adds the node, or appends its cells to the earlier node of the same id;
  // true only when it is new.
  bool push_node(vesk_core::Node node);
  // Records a fact on the MODULE node; true only when it was not there yet.
  bool fact(vesk_code_domain::NavFact f);
  void define(NodeId from, NodeId to);
  void contain(NodeId from, NodeId to);
};

struct VisitScope {
  std::string qname;
  std::string ns;
  NodeId parent;
  bool in_anon_ns = false;
  bool in_extern_c = false;
};

struct TypeOwner {
  std::string qname;
  std::string ns_path;
  NodeId id;
};

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname);
std::vector<Cell> cells_of(TSNode node, const Acc& acc);

// ---- names (declarations)
std::string join(std::string_view prefix, std::string_view name);
std::string strip_template_args(std::string_view t);
std::string type_name(TSNode name_node, std::string_view source);
// No type (nullopt), known-untyped (""), or a type name.
std::optional<std::string> simple_type(TSNode type, std::string_view source, const Acc& acc);
std::optional<std::string> declared_name(TSNode declarator, std::string_view source);
bool is_preproc_block(std::string_view k);
std::optional<TSNode> live_branch(TSNode node, std::string_view source);
// A class, struct or union specifier.
bool is_type_specifier(std::string_view k);

// `class EXPORT Name {` (and `struct`, `union`), where EXPORT is a macro (a
// library's export or visibility macro), read as a function `Name` returning
// `class EXPORT`: the function definition's type names a class without a
// body, and a name follows it, then the class's base list, body or `final`.
// With several bases (`class EXPORT Name : public A, public B {`) the grammar
// reads a declaration of a variable `Name` that ends in errors instead, at
// the file's level or inside a class; with several such classes in a row its
// recovery may leave only a loose `class EXPORT` in an error region, given
// here as the type specifier itself. The macro's byte range, for a read with
// it blanked.
std::optional<std::pair<std::uint32_t, std::uint32_t>> export_macro(TSNode node, std::string_view source);

// ---- the declaration walk
void visit_children(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth);
void visit_one(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth);
void record_using(TSNode node, std::string_view within, Acc& acc);

// ---- callables
std::string extract_func_name(TSNode declarator, std::string_view source);
// A body whose head is a macro call the grammar reads as an expression
// statement missing its `;` (C's `TEST(suite, name) { … }`): a FUNCTION named
// as its test when the head names one (see visit_macro_body), else by the
// call's first argument when that is a name, else by the macro.
void visit_macro_body(TSNode head, TSNode body, const VisitScope& scope, Acc& acc);
// A statement where declarations stand that opens or closes a test suite
// (`BOOST_AUTO_TEST_SUITE(s)`, `BOOST_FIXTURE_TEST_SUITE(s, F)`,
// `TEST_SUITE_BEGIN("s");`, `…TEST_SUITE_END()`): true when it is one, read
// whole.
bool visit_suite_mark(TSNode statement, Acc& acc);
// The name of the suite a macro head opens over the body after it
// (doctest's `TEST_SUITE("s") { TEST_CASE("t") { … } }`); none otherwise.
std::optional<std::string> suite_body_name(TSNode head, std::string_view source);
bool is_static(TSNode node, std::string_view source);
void visit_function(TSNode node, const VisitScope& scope, Acc& acc);
void visit_member_function(TSNode node, const VisitScope& scope, const TypeOwner& owner, Acc& acc);
void visit_prototypes(TSNode decl, const VisitScope& scope, Acc& acc);
void visit_callable(TSNode fn, NodeId fn_id, std::string_view ns, Acc& acc);
vesk_code_domain::CallQualifier call_qualifier_of(TSNode callee, std::string_view source);

// ---- grammar choice
using vesk_grammars::error_weight;

}  // namespace vesk_parser_c_cpp
