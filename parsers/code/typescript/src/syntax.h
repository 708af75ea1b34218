#pragma once
// Reading the TypeScript syntax tree: node helpers, text and string literals,
// local constants and the enclosing class, and class/decorator queries.
// All of it is pure and never fails; nothing here recurses on tree depth.
#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vesk/grammars/syntax.h"

namespace vesk_parser_typescript {

// ---- node helpers

using vesk_grammars::present;
using vesk_grammars::kind;
using vesk_grammars::is;
using vesk_grammars::start_row;
using vesk_grammars::children_by_field;
using vesk_grammars::field;
using vesk_grammars::append_named_children;
using vesk_grammars::append_named_children_reversed;
using vesk_grammars::named_children;
using vesk_grammars::text;
// The callee of a call_expression. The grammar parses `await a.get<T>(x)` as a
// call whose function is `await a.get` (type arguments bind looser than await
// there); the callee is then the awaited expression.
TSNode call_callee(TSNode call);
// First named child of that kind, or a null node.
TSNode first_named_child_of_kind(TSNode n, std::string_view k);
// First named child whose kind is not "comment", or a null node.
TSNode first_named_non_comment(TSNode n);
// The value under await, casts, non-null assertions and parentheses (a
// bounded climb down).
TSNode bare_value(TSNode value);
// Whether an anonymous child token of `n` has the kind `token`.
bool has_token(TSNode n, std::string_view token);
// Whether `n` has a named child whose kind is not "comment".
bool has_named_non_comment(TSNode n);
// A class member's name written as a plain or #private identifier (not a
// computed or string key).
bool is_plain_member_name(TSNode name);
// Ancestors of `n`, its parent first and the root last, found in one descent
// from the root (ts_node_parent would redo that descent for every step).
std::vector<TSNode> ancestors(TSNode n);
// X of `X.prototype` (a member_expression on an identifier); none else.
std::optional<std::string> prototype_of(TSNode member, std::string_view source);

// ---- text and literals

// Trimmed; one pair of matching surrounding quotes (' " `) removed.
std::string strip_string_quotes(std::string_view t);
// A "string" literal, or a template without substitutions, without its quotes.
std::optional<std::string> literal_string(TSNode n, std::string_view source);
// The plain literal value of the object's first "name" property.
std::optional<std::string> object_string_prop(TSNode object, std::string_view source);

// ---- scopes

// The initialiser of the constant `identifier` refers to, or nothing when any
// binding in between (parameter, var, catch, loop, later or non-const
// declaration) could rebind the name.
std::optional<TSNode> local_const_value(TSNode identifier, std::string_view source);

// Per-file memo of scopes, so that many lookups under one large function or
// block read it once: the names each function (its parameters, its `var`
// declarations, a function expression's own name), catch clause or loop binds
// for the code under it, and what the statements of each block (or program,
// or switch body) bind.
struct ScopeCache {
  // A statement binding a name: where the statement ends, and the initialiser
  // when it makes the name a constant.
  struct Bound {
    std::uint32_t end = 0;
    std::uint32_t statement = 0;  // its place in the list
    bool constant = false;
    TSNode value{};
  };
  std::unordered_map<const void*, std::unordered_set<std::string>> bound_below;  // node id -> names
  // statement list node id -> name -> the statements binding it, in order
  std::unordered_map<const void*, std::unordered_map<std::string, std::vector<Bound>>> bound;
};
// local_const_value given the identifier's ancestors (parent first, root
// last) when the caller already knows them, with an optional cache.
// `bound_here`, when given, is set to whether some declaration of the file
// (a parameter, a variable, a function, a class; imports aside) binds the name.
std::optional<TSNode> local_const_value(TSNode identifier, std::string_view source,
                                        std::span<const TSNode> ancestors, ScopeCache* cache = nullptr,
                                        bool* bound_here = nullptr);

struct ThisClass {
  TSNode body;  // the class_body
  bool is_static = false;
};
// The class whose member holds `node` (through arrow functions, not plain functions).
std::optional<ThisClass> this_class(TSNode node);
// The same, given the node's ancestors (parent first, root last).
std::optional<ThisClass> this_class_above(std::span<const TSNode> ancestors);
// A member named `name` (byte for byte) whose static-ness equals `is_static`.
bool class_member_matches(TSNode member, std::string_view name, bool is_static, std::string_view source);

// ---- class and decorator queries

// Short name of a decorator: @a.b.C(...) gives "C".
std::optional<std::string> decorator_name(TSNode decorator, std::string_view source);
// Earliest decorator of the unbroken run directly before `member`.
std::optional<TSNode> first_decorator(TSNode member);
// The class's own decorators, then those of its parent (decorators written before "export").
std::vector<TSNode> class_decorators(TSNode cls);
// The class named by a type (unions with null/undefined looked through).
std::optional<std::string> class_type_name(TSNode type, std::string_view source);
std::optional<std::string> annotated_class_type(TSNode annotation, std::string_view source);
std::optional<TSNode> find_constructor(TSNode class_body, std::string_view source);
bool is_accessor(TSNode member);
std::optional<std::string> signal_factory_name(TSNode callee, std::string_view source);
// Short type name of a heritage or type node: generic arguments dropped, last
// dotted segment, cut at "<".
std::optional<std::string> heritage_type_name(TSNode node, std::string_view source);

}  // namespace vesk_parser_typescript
