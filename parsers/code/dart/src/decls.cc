// Declarations: imports, top-level functions, accessors and variables,
// classes with their heritage, enums with their constants, mixins,
// extensions and extension types with their members.
#include <fmt/format.h>

#include <array>
#include <map>

#include "state.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_dart {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;

namespace {

// The member set for code outside a type. With it, a bare call at top level can't turn into a
// SelfMethod.
const NameSet NO_NAMES;

bool one_of(std::string_view k, std::initializer_list<std::string_view> kinds) {
  for (std::string_view x : kinds)
    if (x == k) return true;
  return false;
}

// Adds the node, the edge from its parent and the nav entry together, so the three lists stay in
// step. It doesn't consult st.emitted; the caller keeps that set up to date.
void push_node(DartParseState& st, const DartCtx& cx, NodeId id, std::vector<Cell> cells, NodeId parent,
               std::string_view name, std::string_view qname, vesk_core::NodeKindId kind,
               vesk_core::EdgeCategoryId edge = ec::DEFINES) {
  st.nodes.push_back({id, cx.repo, Confidence::Strong, std::move(cells)});
  st.edges.push_back({parent, id, edge, Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
}

std::string qualify(std::string_view parent, std::string_view name) { return fmt::format("{}::{}", parent, name); }

// ---- member names

// The items of a type body that stand for class members, and the node that
// holds a member's signature (the item itself, or its method signature).
bool member_item(TSNode n) { return is(n, "declaration") || is(n, "method_declaration"); }
TSNode member_decl(TSNode item) { return is(item, "method_declaration") ? field(item, "signature") : item; }

// Collects the declared names from a list such as a = 1, b = 2, passing over items that have no
// name node.
void declarator_names(TSNode list, std::string_view source, NameSet& out) {
  for (TSNode d : named_children(list))
    if (const TSNode n = declarator_name(d); present(n)) out.insert(std::string(text_of(n, source)));
}

// The names a body can use without a receiver: fields, accessors and methods. Constructors and
// operators are left out, so a bare call that matches a constructor's name is not turned into a
// self call.
NameSet class_member_names(TSNode body, std::string_view source) {
  NameSet out;
  for (TSNode item : named_children(body)) {
    if (!member_item(item)) continue;
    for (TSNode c : named_children(member_decl(item))) {
      const std::string_view k = kind_of(c);
      if (k == "identifier_list") {
        for (TSNode id : named_children(c))
          if (is(id, "identifier")) out.insert(std::string(text_of(id, source)));
      } else if (k == "getter_signature" || k == "setter_signature" || k == "function_signature") {
        if (const TSNode n = field(c, "name"); present(n)) out.insert(std::string(text_of(n, source)));
      } else if (k == "initialized_identifier_list" || k == "static_final_declaration_list") {
        declarator_names(c, source, out);
      }
    }
  }
  return out;
}

// Adds the names that are not declared as ordinary members: the constants of an enum and the
// representation field of an extension type.
NameSet container_member_names(TSNode decl, TSNode body, std::string_view source) {
  NameSet out = class_member_names(body, source);
  for (TSNode c : named_children(body))
    if (is(c, "enum_constant"))
      if (const TSNode n = field(c, "name"); present(n)) out.insert(std::string(text_of(n, source)));
  if (const TSNode rep = field(decl, "representation"); present(rep))
    if (const TSNode n = field(rep, "name"); present(n)) out.insert(std::string(text_of(n, source)));
  return out;
}

// ---- local names

void param_names(TSNode list, std::string_view source, NameSet& out) {
  // Optional parameters sit in a nested list, so that list goes on the stack too. The parameters
  // of a function-typed parameter are not entered, as they bind nothing in the body.
  std::vector<TSNode> stack{list};
  while (!stack.empty()) {
    const TSNode l = stack.back();
    stack.pop_back();
    for (TSNode c : named_children(l)) {
      if (is(c, "optional_formal_parameters")) {
        stack.push_back(c);
      } else if (is(c, "formal_parameter")) {
        TSNode n = field(c, "name");
        if (!present(n)) n = child_of_kind(c, "identifier");
        if (present(n)) out.insert(std::string(text_of(n, source)));
      }
    }
  }
}

// Each identifier reached inside a binding pattern is taken as a new local. Type names, type
// arguments and field labels are cut off first because they refer to something that already
// exists.
void pattern_names(TSNode pattern, std::string_view source, NameSet& out) {
  std::vector<TSNode> stack{pattern};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "identifier")) {
      const std::string_view t = text_of(n, source);
      // "_" is the wildcard and binds no name.
      if (t != "_") out.insert(std::string(t));
      continue;
    }
    for (TSNode c : named_children(n))
      if (!is(c, "type_identifier") && !is(c, "type_arguments") && !is(c, "label")) stack.push_back(c);
  }
}

void add_field_text(TSNode n, std::string_view name, std::string_view source, NameSet& out) {
  if (const TSNode f = field(n, name); present(f)) out.insert(std::string(text_of(f, source)));
}

}  // namespace

// Gathers the names that hide members and types inside one body, first from the signature and then
// from the body. The result is one flat set: a name declared in an inner block counts for the
// whole body, so a bare call to it is dropped outside that block as well.
NameSet local_names(TSNode signature, TSNode body, std::string_view source) {
  NameSet out;
  if (present(signature)) {
    std::vector<TSNode> items;
    // visit_function passes a signature that holds the parameters itself, while visit_members
    // passes the item or wrapper around it. In the second case the signatures are among the
    // children.
    if (is(signature, "setter_signature") || is(signature, "function_signature")) items.push_back(signature);
    else items = named_children(signature);
    for (TSNode item : items) {
      if (!one_of(kind_of(item), {"setter_signature", "function_signature", "operator_signature",
                                  "constructor_signature", "factory_constructor_signature",
                                  "constant_constructor_signature", "getter_signature"}))
        continue;
      // The parameter list is looked up by field name first and by node kind if the field is not
      // set.
      std::vector<TSNode> lists = vesk_grammars::children_by_field(item, "parameters");
      if (lists.empty())
        if (const TSNode l = child_of_kind(item, "formal_parameter_list"); present(l)) lists.push_back(l);
      for (TSNode l : lists) param_names(l, source, out);
    }
  }
  // Without a body the parameters alone are the answer.
  if (!present(body)) return out;
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind_of(n);
    if (k == "initialized_variable_definition" || k == "initialized_identifier") {
      if (const TSNode nm = declarator_name(n); present(nm)) out.insert(std::string(text_of(nm, source)));
    } else if (k == "variable_pattern" || k == "for_loop_parts" || k == "function_signature") {
      // A function_signature met inside a body belongs to a local function, so its name is a local
      // as well.
      add_field_text(n, "name", source, out);
    } else if (k == "catch_clause") {
      add_field_text(n, "exception", source, out);
      add_field_text(n, "stack_trace", source, out);
    } else if (k == "catch_parameters") {
      for (TSNode id : named_children(n))
        if (is(id, "identifier")) out.insert(std::string(text_of(id, source)));
    } else if (k == "formal_parameter_list") {
      // Parameter lists inside the body belong to closures and local functions. param_names has
      // read the list, so the walk doesn't go into it again.
      param_names(n, source, out);
      continue;
    } else if (one_of(k, {"map_pattern", "list_pattern", "record_pattern", "object_pattern"})) {
      // A pattern binds through pattern_names just in a declaration or a for loop. Elsewhere the
      // identifiers may be existing variables or constants, so the walk goes on and picks up
      // explicit variable_pattern nodes alone.
      const std::string_view parent = kind_of(ts_node_parent(n));
      if (parent == "for_statement" || parent == "for_loop_parts" || parent == "pattern_variable_declaration") {
        pattern_names(n, source, out);
        continue;
      }
    }
    append_named_children(n, stack);
  }
  return out;
}

// ---- field types

namespace {

// Core types that say nothing about which class of the code a field refers to. A field with one of
// these gets no field type.
constexpr std::array<std::string_view, 17> BUILTIN_TYPES = {
    "int",    "num",    "Map",     "Set",    "bool",     "List",     "Null",  "Never",    "double",
    "String", "Object", "Future",  "Stream", "dynamic",  "Iterable", "Function", "FutureOr"};

bool builtin(std::string_view t) { return std::find(BUILTIN_TYPES.begin(), BUILTIN_TYPES.end(), t) != BUILTIN_TYPES.end(); }

// The written head wins if it reads as a class name, as in User.fromJson(). If it doesn't, it may
// be an import prefix, as in models.User(), and the member is tried instead.
std::optional<std::string> constructed_by(std::string_view t, std::optional<std::string_view> member) {
  if (is_dart_class_name(t)) return std::string(t);
  if (member && is_dart_class_name(*member)) return std::string(*member);
  return std::nullopt;
}

}  // namespace

// Works out a type from how a value is built when no type is written. It recognises new and const
// expressions, a plain constructor call, and one member call on an identifier; anything else gives
// no type.
std::optional<std::string> dart_initialiser_type(TSNode declarator, std::string_view source) {
  TSNode init = declarator_value(declarator);
  if (!present(init)) return std::nullopt;
  if (is(init, "new_expression") || is(init, "const_object_expression")) {
    // The last class-like name before the arguments is kept, so an import prefix in front of the
    // class or a named constructor after it doesn't displace the class.
    std::optional<std::string> last;
    for (TSNode c : named_children(init)) {
      if (is(c, "arguments")) break;
      if ((is(c, "type_identifier") || is(c, "identifier")) && is_dart_class_name(text_of(c, source)))
        last = std::string(text_of(c, source));
    }
    return last;
  }
  // A cascade evaluates to its target, so Dio()..x = 1 has the type of Dio().
  if (is(init, "cascade_expression")) init = field(init, "target");
  if (!is(init, "method_invocation")) return std::nullopt;
  const TSNode fn = field(init, "function");
  if (is(fn, "identifier")) return constructed_by(text_of(fn, source), std::nullopt);
  if (!is(fn, "unconditional_assignable_selector") && !is(fn, "conditional_assignable_selector")) return std::nullopt;
  const TSNode receiver = ts_node_named_child(fn, 0);
  TSNode member{};
  for (TSNode c : named_children(fn))
    if (is(c, "identifier") && !ts_node_eq(c, receiver)) member = c;
  // The receiver has to be a plain identifier. A longer path such as a.b.C() is not guessed at.
  if (!is(receiver, "identifier") || !present(member)) return std::nullopt;
  return constructed_by(text_of(receiver, source), text_of(member, source));
}

// Records a type for the fields in a body's declarations. A written type is used as it stands;
// without one the initialiser is asked through dart_initialiser_type.
void collect_dart_field_types(TSNode body, std::string_view source, NodeId owner, DartParseState& st) {
  for (TSNode decl : named_children(body)) {
    if (!is(decl, "declaration")) continue;
    // None means that no type was written, so the initialiser may supply one. Unusable means that
    // a type was written but names no class worth recording, and then the initialiser must not
    // override it.
    enum { None, Usable, Unusable } state = None;
    std::string_view candidate;
    const std::uint32_t count = ts_node_child_count(decl);
    std::vector<TSNode> lists;
    bool in_lists = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const TSNode c = ts_node_child(decl, i);
      const std::string_view k = ts_node_type(c);
      if (k == "initialized_identifier_list" || k == "static_final_declaration_list") {
        in_lists = true;
        lists.push_back(c);
        // Tokens after the first list can't be the type of the field, so in_lists stops the type
        // search from here on.
        continue;
      }
      if (in_lists || state == Unusable) continue;
      if (k == "type_identifier") {
        // A later type name replaces an earlier one, so a prefixed type such as models.User ends
        // up as User. Type arguments are nested nodes and aren't seen here.
        candidate = text_of(c, source);
        state = Usable;
      } else if (k == "void_type" || k == "function_type" || k == "record_type") {
        state = Unusable;
      }
    }
    // List<User> has List as its candidate and so becomes Unusable: no type is recorded for the
    // field, not even User.
    if (state == Usable && builtin(candidate)) state = Unusable;
    if (state == Unusable) continue;
    for (TSNode list : lists)
      for (TSNode d : named_children(list)) {
        const TSNode first = ts_node_named_child(d, 0);
        if (!is(first, "identifier")) continue;
        const std::string_view name = text_of(first, source);
        // A list shares one written type, so User a, b gives User to both names. Without a written
        // type each declarator is judged by its own initialiser.
        if (state == Usable) {
          st.nav.record_field_type(owner, name, candidate);
        } else if (auto t = dart_initialiser_type(d, source); t && !builtin(*t)) {
          st.nav.record_field_type(owner, name, *t);
        }
      }
  }
}

namespace {

// ---- members

struct MemberOwner {
  std::string_view qname;
  const NameSet& members;
  NodeId id;
};

// Used for the counters in visit_members; all four kinds are stored as METHOD nodes.
enum class MemberKind { Plain, Accessor, Operator, Constructor };

// Makes the spelling of an operator uniform, so "[ ] =" and "[]=" give the same qualified name and
// id.
std::string strip_spaces(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out += c;
  return out;
}

// Returns the name a member is stored under, or nothing if the signature has no usable name. A
// getter and a setter of one property get the same name and therefore share one id.
std::optional<std::pair<std::string, MemberKind>> member_name(TSNode sig, std::string_view source) {
  const std::string_view k = kind_of(sig);
  if (k == "getter_signature" || k == "setter_signature" || k == "function_signature") {
    std::optional<std::string> name;
    if (const TSNode n = field(sig, "name"); present(n)) name = std::string(text_of(n, source));
    else name = find_identifier(sig, source);
    if (!name) return std::nullopt;
    return std::pair{*name, k == "function_signature" ? MemberKind::Plain : MemberKind::Accessor};
  }
  if (k == "operator_signature") {
    // The operator is the token after the "operator" keyword.
    TSNode op = field(sig, "operator");
    // If the field is not set, the token after the keyword is taken. The loop stops one child
    // early so that i + 1 is still a child.
    if (!present(op)) {
      const std::uint32_t count = ts_node_child_count(sig);
      for (std::uint32_t i = 0; i + 1 < count; ++i)
        if (std::string_view(ts_node_type(ts_node_child(sig, i))) == "operator") {
          op = ts_node_child(sig, i + 1);
          break;
        }
    }
    const std::string text = strip_spaces(text_of(op, source));
    if (text.empty()) return std::nullopt;
    // The keyword is joined to the symbol, so == is stored as "operator==".
    return std::pair{"operator" + text, MemberKind::Operator};
  }
  if (one_of(k, {"constructor_signature", "factory_constructor_signature", "constant_constructor_signature",
                 "redirecting_factory_constructor_signature"})) {
    std::vector<TSNode> names = vesk_grammars::children_by_field(sig, "name");
    // The fallback stops at the parameter list so that parameter names can't be taken for a part
    // of the constructor's name.
    if (names.empty())
      for (TSNode c : named_children(sig)) {
        if (is(c, "identifier")) names.push_back(c);
        else if (is(c, "formal_parameter_list")) break;
      }
    if (names.empty() || !is(names.front(), "identifier")) return std::nullopt;
    // A named constructor is stored under its last part: User.fromJson gives fromJson. An unnamed
    // one has a single name and is stored as User.
    const TSNode pick = !ts_node_eq(names.back(), names.front()) && is(names.back(), "identifier") ? names.back()
                                                                                                   : names.front();
    const std::string_view text = text_of(pick, source);
    if (text.empty()) return std::nullopt;
    return std::pair{std::string(text), MemberKind::Constructor};
  }
  return std::nullopt;
}

// The kinds here have to match those member_name handles. A kind added to this list alone would be
// picked and then dropped for want of a name.
bool signature_kind(std::string_view k) {
  return one_of(k, {
    "getter_signature",         "setter_signature",          "function_signature",
    "operator_signature",       "constructor_signature",     "factory_constructor_signature",
    "constant_constructor_signature", "redirecting_factory_constructor_signature"});
}

// Emits a METHOD node per named member and collects the calls made in it. The return value counts
// the named members, including those whose id had already been emitted.
std::uint64_t visit_members(TSNode body, const DartCtx& cx, const MemberOwner& owner, DartParseState& st) {
  std::uint64_t named = 0;
  for (TSNode item : named_children(body)) {
    if (!member_item(item)) continue;
    const TSNode decl = member_decl(item);
    const bool declaration = is(item, "declaration");
    // The first signature decides. A field declaration has none, gets no METHOD node and is left
    // to collect_dart_field_types.
    TSNode sig{};
    for (TSNode c : named_children(decl))
      if (signature_kind(kind_of(c))) {
        sig = c;
        break;
      }
    const auto name = present(sig) ? member_name(sig, cx.source) : std::nullopt;
    if (!name) continue;
    ++named;
    const auto& [member, mk] = *name;
    const std::string qname = qualify(owner.qname, member);
    const NodeId id = code_id(cx.repo, nk::METHOD, qname);
    // The second half of a getter and setter pair finds its id taken and adds no node, but the
    // code below still runs, so the calls of both bodies belong to the shared node.
    if (st.emitted.insert(id).second)
      push_node(st, cx, id, vesk_doc::entity_cells(item, cx.source, cx.path), owner.id, member, qname, nk::METHOD);
    if (mk == MemberKind::Constructor) ++st.ctors;
    if (mk == MemberKind::Operator) ++st.operators;
    // A declaration has no body, so a member found here that isn't a constructor counts as
    // abstract.
    if (declaration && mk != MemberKind::Constructor) ++st.abstract;
    // Initialisers and redirections stand outside the body but run as part of the constructor, so
    // their calls are attributed to it, with its parameters as locals.
    for (TSNode c : named_children(decl))
      if (is(c, "redirection") || is(c, "initializers"))
        collect_calls_in(c, cx, id, CallScope{owner.members, local_names(decl, c, cx.source)}, st);
    if (const TSNode fbody = field(item, "body"); !declaration && present(fbody)) {
      if (mk == MemberKind::Accessor) ++st.accessors;
      collect_calls_in(fbody, cx, id, CallScope{owner.members, local_names(decl, fbody, cx.source)}, st);
    }
  }
  return named;
}

// ---- containers and heritage

std::optional<std::string> decl_name(TSNode decl, std::string_view source) {
  // An extension type wraps its name in a node of its own, so the identifier has to be looked up
  // inside that node instead of taking the whole text.
  const TSNode n = field(decl, "name");
  if (present(n) && !is(n, "extension_type_name")) return std::string(text_of(n, source));
  if (present(n)) return find_identifier(n, source);
  return find_identifier(decl, source);
}

TSNode decl_body(TSNode decl) {
  if (const TSNode b = field(decl, "body"); present(b)) return b;
  return child_of_kind(decl, "class_body");
}

// Mixins, extensions and extension types are all stored as CLASS nodes. If the id has been emitted
// before, no second node is made, but the members are still added under it.
void emit_container(TSNode decl, TSNode body, std::string_view name, const DartCtx& cx, DartParseState& st) {
  const std::string qname = qualify(cx.module_qname, name);
  const NodeId id = code_id(cx.repo, nk::CLASS, qname);
  if (st.emitted.insert(id).second)
    push_node(st, cx, id, vesk_doc::entity_cells(decl, cx.source, cx.path), cx.module, name, qname, nk::CLASS);
  const NameSet members = container_member_names(decl, body, cx.source);
  visit_members(body, cx, MemberOwner{qname, members, id}, st);
  collect_dart_field_types(body, cx.source, id, st);
}

void visit_container(TSNode decl, const DartCtx& cx, DartParseState& st) {
  const auto name = decl_name(decl, cx.source);
  const TSNode body = decl_body(decl);
  // Without a name there is no id, and without a body there are no members, so either case skips
  // the declaration and its counter.
  if (!name || !present(body)) return;
  if (is(decl, "mixin_declaration")) ++st.mixins;
  else if (is(decl, "extension_declaration")) ++st.extensions;
  else ++st.extension_types;
  emit_container(decl, body, *name, cx, st);
}

// Lists the types named directly in a clause, with their prefixes but without type arguments. It
// keeps byte ranges and cuts the text at the end: for a.B, C the range of a is stretched to the
// end of B, giving "a.B" and "C".
std::vector<std::string> heritage_type_heads(TSNode clause, std::string_view source) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heads;
  bool join = false;
  const std::uint32_t count = ts_node_child_count(clause);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(clause, i);
    const std::string_view k = ts_node_type(c);
    if (k == ".") {
      join = true;
      continue;
    }
    if (k == "type_identifier") {
      if (join && !heads.empty()) heads.back().second = ts_node_end_byte(c);
      else heads.emplace_back(ts_node_start_byte(c), ts_node_end_byte(c));
    }
    // A dot joins just the type name that follows it directly; a token in between cancels the
    // join.
    join = false;
  }
  std::vector<std::string> out;
  for (const auto& [a, b] : heads) {
    if (a > b || b > source.size()) continue;
    const std::string_view t = source.substr(a, b - a);
    if (vesk_core::json::is_valid_utf8(t)) out.emplace_back(t);
  }
  return out;
}

// Reduces a type to its last name, so "models.Base<T>" becomes "Base", and leaves it as an
// unresolved bare reference. Type arguments are cut first, because a dot inside them would
// otherwise be taken for the prefix separator.
void emit_heritage_ref(std::string_view type, vesk_core::EdgeCategoryId category, NodeId from, NodeId module,
                       std::uint32_t line, DartParseState& st) {
  std::string_view t = trim(type.substr(0, type.find('<')));
  if (const auto at = t.find_last_of(".:"); at != std::string_view::npos) t = trim(t.substr(at + 1));
  if (t.empty()) return;
  st.unresolved.push_back({from, module, cq::Bare{std::string(t)}, category, line});
}

// Mixins and interfaces share the IMPLEMENTS category. Each reference carries the line on which
// the clause starts, not the line of the type itself.
void emit_mixin_or_interface_refs(TSNode clause, std::string_view source, NodeId from, NodeId module,
                                  DartParseState& st) {
  if (!present(clause)) return;
  for (const std::string& head : heritage_type_heads(clause, source))
    emit_heritage_ref(head, ec::IMPLEMENTS, from, module, row32(clause), st);
}

// ---- top level

struct LocalType {
  TSNode body;
  std::string qname;
  NodeId id;
  TSNode node;
};

// What the first pass of visit_top learns about the file: its types by name, and the names of its
// top-level functions, accessors and variables.
struct FileTypes {
  std::map<std::string, LocalType, std::less<>> types;
  NameSet top_names;
};

// Emits a FUNCTION node for a top-level function or accessor and collects its calls. A getter and
// setter of one name share an id: the first one supplies the node, and both bodies are walked.
void visit_function(TSNode sig, TSNode body, const DartCtx& cx, DartParseState& st) {
  std::optional<std::string> name = find_identifier(sig, cx.source);
  if (!name) name = find_identifier(child_of_kind(sig, "function_signature"), cx.source);
  if (!name) return;
  const std::string qname = qualify(cx.module_qname, *name);
  const NodeId id = code_id(cx.repo, nk::FUNCTION, qname);
  if (is(sig, "getter_signature") || is(sig, "setter_signature")) ++st.top_accessors;
  if (st.emitted.insert(id).second) {
    // Signature and body are separate nodes, so the code and position cells span from the start of
    // one to the end of the other.
    const TSNode end_node = present(body) ? body : sig;
    const std::uint32_t from = ts_node_start_byte(sig), to = ts_node_end_byte(end_node);
    std::string code;
    // If the range is out of order, runs past the source or isn't valid UTF-8, the code cell falls
    // back to the signature's text.
    if (from <= to && to <= cx.source.size() && vesk_core::json::is_valid_utf8(cx.source.substr(from, to - from)))
      code = std::string(cx.source.substr(from, to - from));
    else
      code = std::string(text_of(sig, cx.source));
    std::vector<Cell> cells{Cell{ck::CODE, CellPayload::text(std::move(code))},
                            Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_span(sig, end_node, cx.path))}};
    if (auto doc = vesk_doc::leading_doc(sig, cx.source)) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
    push_node(st, cx, id, std::move(cells), cx.module, *name, qname, nk::FUNCTION);
  }
  if (!present(body)) {
    ++st.bodyless;
    return;
  }
  ++st.bodies;
  collect_calls_in(body, cx, id, CallScope{NO_NAMES, local_names(sig, body, cx.source)}, st);
}

// Reads one import or export directive. An export becomes rows in st.exports and an import becomes
// rows in st.imports; a directive without a path gives neither.
void import_step(TSNode directive, const DartCtx& cx, DartParseState& st) {
  const TSNode exported = child_of_kind(directive, "library_export");
  const TSNode spec = present(exported)
                          ? exported
                          : child_of_kind(child_of_kind(directive, "library_import"), "import_specification");
  TSNode uri = field(spec, "uri");
  if (!present(uri)) uri = child_of_kind(spec, "configurable_uri");
  if (is(uri, "configurable_uri")) uri = child_of_kind(uri, "uri");
  if (!present(uri)) return;
  const std::string path(trim_quotes(trim(text_of(uri, cx.source))));
  if (path.empty()) return;
  TSNode alias_node = present(exported) ? TSNode{} : field(spec, "alias");
  if (!present(exported) && !present(alias_node)) alias_node = child_of_kind(spec, "identifier");
  const std::string_view alias_text = text_of(alias_node, cx.source);
  const std::optional<std::string> alias = alias_text.empty() ? std::nullopt : std::optional<std::string>(alias_text);
  // Unset means that no show was written, so nothing is restricted. That is different from an
  // empty list, which means that the combinators left no name over.
  std::optional<std::vector<std::string>> shown;
  std::vector<std::string> hidden;
  for (TSNode comb : named_children(spec)) {
    if (!is(comb, "combinator")) continue;
    std::vector<std::string> names;
    for (TSNode id : named_children(comb))
      if (is(id, "identifier")) names.emplace_back(text_of(id, cx.source));
    const std::string_view keyword = kind_of(ts_node_child(comb, 0));
    auto among = [&names](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    if (keyword == "show") {
      // A second show narrows the first: show a, b followed by show b, c leaves b. A hide after a
      // show takes its names out of the list in the same way.
      if (!shown) shown = names;
      else std::erase_if(*shown, [&](const std::string& n) { return !among(n); });
    } else if (keyword == "hide" && shown) {
      std::erase_if(*shown, among);
    } else if (keyword == "hide") {
      hidden.insert(hidden.end(), names.begin(), names.end());
    }
  }
  const std::uint32_t line = row32(directive);
  if (present(exported)) {
    // `export 'x.dart';` passes on every public name of x, `show a` only a;
    // `hide` is not followed (what it passes on is not recorded).
    if (!hidden.empty()) return;
    if (!shown) st.exports.push_back({std::string(cx.module_qname), "*", "*", path, line});
    else
      for (const std::string& n : *shown) st.exports.push_back({std::string(cx.module_qname), n, n, path, line});
    return;
  }
  // An import with show and no alias is split into one Symbol import per name, so show a, b gives
  // two rows. The other imports stay one Module import with the alias and the hidden names.
  if (!alias && shown && !shown->empty()) {
    for (const std::string& n : *shown) st.imports.push_back({std::string(cx.module_qname), it::Symbol{path, n, std::nullopt, 0}, line});
  } else {
    vesk_code_domain::ImportStmt stmt{std::string(cx.module_qname), it::Module{path, alias}, line};
    stmt.hidden = std::move(hidden);
    st.imports.push_back(std::move(stmt));
  }
}

// Emits the enum, then its constants as ATTRIBUTE nodes below it, then its methods and field
// types. An enum without a body keeps just its own node.
void visit_enum(TSNode e, const DartCtx& cx, DartParseState& st) {
  TSNode name_node = field(e, "name");
  if (!present(name_node)) name_node = child_of_kind(e, "identifier");
  if (!present(name_node)) return;
  const std::string_view name = text_of(name_node, cx.source);
  const std::string qname = qualify(cx.module_qname, name);
  const NodeId id = code_id(cx.repo, nk::ENUM, qname);
  push_node(st, cx, id, vesk_doc::entity_cells(e, cx.source, cx.path), cx.module, name, qname, nk::ENUM);
  st.emitted.insert(id);
  const TSNode body = field(e, "body");
  if (!present(body)) return;
  // Constants and methods share this set, so a bare call in a constant's arguments can resolve to
  // a member of the enum.
  const NameSet members = container_member_names(e, body, cx.source);
  for (TSNode c : named_children(body)) {
    if (!is(c, "enum_constant")) continue;
    const std::string_view cname = text_of(field(c, "name"), cx.source);
    if (cname.empty()) continue;
    const std::string cq_name = qualify(qname, cname);
    const NodeId cid = code_id(cx.repo, nk::ATTRIBUTE, cq_name);
    if (st.emitted.insert(cid).second)
      push_node(st, cx, cid, vesk_doc::entity_cells(c, cx.source, cx.path), id, cname, cq_name, nk::ATTRIBUTE,
                ec::HAS_ATTRIBUTE);
    ++st.enum_constants;
    // Calls in the arguments of a constant, as in red(make()), belong to that constant and not to
    // the enum.
    for (TSNode a : named_children(c))
      if (is(a, "argument_part") || is(a, "arguments")) collect_calls_in(a, cx, cid, CallScope{members, {}}, st);
  }
  st.enum_members += visit_members(body, cx, MemberOwner{qname, members, id}, st);
  collect_dart_field_types(body, cx.source, id, st);
}

bool value_literal_kind(TSNode v) {
  return one_of(kind_of(v), {"true", "false", "null_literal", "string_literal", "hex_integer_literal",
                             "decimal_integer_literal", "decimal_floating_point_literal"});
}

// Emits a STATE_VAR node for a top-level variable and collects the calls of its initialiser under
// it. The doc comes from the caller because the comment stands before the whole list and not
// before this declarator.
void emit_top_level_var(TSNode decl, const std::optional<std::string>& doc, const DartCtx& cx, DartParseState& st) {
  const TSNode name_node = declarator_name(decl);
  if (!present(name_node)) return;
  const TSNode value = declarator_value(decl);
  // A plain literal without a doc comment gets no node: const n = 3 is skipped, while the same
  // line under a doc comment is kept. A variable without a value is kept too.
  if (present(value) && !doc && value_literal_kind(value)) return;
  const std::string_view name = text_of(name_node, cx.source);
  if (name.empty()) return;
  const std::string qname = qualify(cx.module_qname, name);
  const NodeId id = code_id(cx.repo, nk::STATE_VAR, qname);
  if (st.emitted.insert(id).second) {
    auto cells = vesk_doc::entity_cells(decl, cx.source, cx.path);
    // entity_cells may have found a doc comment already; this check keeps the node from getting
    // two.
    const bool has_doc = std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.kind == ck::DOC; });
    if (doc && !has_doc) cells.push_back(Cell{ck::DOC, CellPayload::text(*doc)});
    push_node(st, cx, id, std::move(cells), cx.module, name, qname, nk::STATE_VAR);
  }
  if (!present(value)) return;
  ++st.initialisers;
  collect_calls_in(decl, cx, id, CallScope{NO_NAMES, {}}, st);
}

// The node whose leading comment documents a top-level variable list.
TSNode doc_anchor(TSNode list) {
  if (is(list, "initialized_identifier_list")) {
    // Modifiers and the type are siblings in front of the list, so the anchor moves back over them
    // to the first one. For late final Foo x = f() it ends at late, which is the node a comment
    // would stand before.
    TSNode anchor = list;
    for (TSNode p = ts_node_prev_sibling(list); present(p); p = ts_node_prev_sibling(p)) {
      if (!one_of(kind_of(p), {".", "?", "var", "late", "final", "const", "static", "external", "Function",
                               "covariant", "void_type", "record_type", "function_type", "type_arguments",
                               "type_identifier", "inferred_type", "final_builtin", "const_builtin", "nullable_type"}))
        break;
      anchor = p;
    }
    return anchor;
  }
  TSNode p = ts_node_prev_sibling(list);
  // For the other kind of list the nearest modifier within eight siblings is the anchor. If there
  // is none, the list itself is used.
  for (int i = 0; i < 8 && present(p); ++i, p = ts_node_prev_sibling(p))
    if (one_of(kind_of(p), {"late", "const", "final", "const_builtin", "final_builtin"})) return p;
  return list;
}

// Handles an extension without a name. If it extends a type of this file, its members are attached
// to that type; otherwise it gets a container named after the extended type.
void visit_extension(TSNode x, const FileTypes& types, const DartCtx& cx, DartParseState& st) {
  const TSNode body = field(x, "body");
  if (!present(body)) return;
  const std::vector<TSNode> on = vesk_grammars::children_by_field(x, "class");
  std::string head;
  // A prefixed type such as models.User comes from an import, so it must not be matched with a
  // User declared in this file.
  const bool dotted = std::any_of(on.begin(), on.end(), [](TSNode n) { return is(n, "."); });
  if (!on.empty() && !dotted && is(on.front(), "type_identifier")) {
    const std::string_view t = text_of(on.front(), cx.source);
    head = std::string(trim(t.substr(0, t.find('<'))));
  }
  if (!head.empty())
    if (const auto local = types.types.find(head); local != types.types.end()) {
      const LocalType& lt = local->second;
      NameSet members;
      if (present(lt.body)) members = container_member_names(lt.node, lt.body, cx.source);
      // Inside an extension a top-level name of the file is found before a member of the extended
      // type, so such names are taken out of the type's set. The extension's own members are
      // nearer still, which is why they are merged after this step and not before it.
      for (const std::string& n : types.top_names) members.erase(n);
      members.merge(class_member_names(body, cx.source));
      ++st.extensions;
      // The members are emitted with the type's name and id, so a method x in an extension on User
      // appears as a method x of User itself.
      visit_members(body, cx, MemberOwner{lt.qname, members, lt.id}, st);
      return;
    }
  // The label for a type not declared here. A function, void or record type gets a fixed word;
  // otherwise the last type name is taken, so models.User gives "extension<User>". Without a label
  // the extension is skipped.
  std::string chosen;
  if (!on.empty()) {
    const std::string_view first = kind_of(on.front());
    if (first == "Function" || first == "function_type") chosen = "Function";
    else if (first == "void_type") chosen = "void";
    else if (first == "record_type") chosen = "Record";
    else
      for (TSNode n : on)
        if (is(n, "type_identifier")) chosen = std::string(trim(text_of(n, cx.source)));
  }
  if (chosen.empty()) return;
  ++st.unnamed_ext_containers;
  emit_container(x, body, fmt::format("extension<{}>", chosen), cx, st);
}

// Emits the class, leaves its superclass, mixins and interfaces as unresolved references, then
// visits its members. The class node goes in first, so the members' edges point to a parent that
// is already recorded.
void visit_class(TSNode k, const DartCtx& cx, DartParseState& st) {
  const auto name = find_identifier(k, cx.source);
  if (!name) return;
  const std::string qname = qualify(cx.module_qname, *name);
  const NodeId id = code_id(cx.repo, nk::CLASS, qname);
  push_node(st, cx, id, vesk_doc::entity_cells(k, cx.source, cx.path), cx.module, *name, qname, nk::CLASS);
  st.emitted.insert(id);
  if (const TSNode sup = field(k, "superclass"); present(sup)) {
    for (const std::string& head : heritage_type_heads(sup, cx.source))
      emit_heritage_ref(head, ec::INHERITS_FROM, id, cx.module, row32(sup), st);
    // The mixins clause is nested in the superclass node. heritage_type_heads reads direct
    // children, so the call above doesn't see the mixins and they need this separate step.
    for (TSNode m : named_children(sup))
      if (is(m, "mixins")) emit_mixin_or_interface_refs(m, cx.source, id, cx.module, st);
  }
  emit_mixin_or_interface_refs(field(k, "interfaces"), cx.source, id, cx.module, st);
  for (TSNode body : named_children(k)) {
    if (!is(body, "class_body")) continue;
    const NameSet members = container_member_names(k, body, cx.source);
    visit_members(body, cx, MemberOwner{qname, members, id}, st);
    collect_dart_field_types(body, cx.source, id, st);
  }
}

bool top_signature(TSNode n) {
  return is(n, "function_signature") || is(n, "getter_signature") || is(n, "setter_signature");
}

}  // namespace

// Works in passes: it first collects the file's type and top-level names, then emits the
// declarations. The names must be complete before a body is walked, because a call or an extension
// may refer to a type declared further down.
void visit_top(TSNode root, const DartCtx& cx, DartParseState& st) {
  const std::vector<TSNode> top = vesk_grammars::named_children_through_errors(root);
  FileTypes types;
  for (TSNode n : top) {
    std::optional<std::string> name;
    // The kind goes into the id, so it must be the same one that the visit method uses later. With
    // CLASS for an enum, an extension on it would attach its members to an id that has no node.
    vesk_core::NodeKindId kind = nk::CLASS;
    if (is(n, "enum_declaration")) {
      name = decl_name(n, cx.source);
      kind = nk::ENUM;
    } else if (is(n, "extension_type_declaration") || is(n, "mixin_declaration")) {
      name = decl_name(n, cx.source);
    } else if (is(n, "class_definition")) {
      name = find_identifier(n, cx.source);
    } else {
      continue;
    }
    if (!name) continue;
    const std::string qname = qualify(cx.module_qname, *name);
    // try_emplace keeps the first type if a name is declared twice.
    types.types.try_emplace(*name, LocalType{decl_body(n), qname, code_id(cx.repo, kind, qname), n});
  }
  for (TSNode n : top) {
    const TSNode sig = is(n, "function_declaration") ? field(n, "signature") : n;
    if (top_signature(sig)) add_field_text(sig, "name", cx.source, types.top_names);
    else if (is(n, "initialized_identifier_list") || is(n, "static_final_declaration_list"))
      declarator_names(n, cx.source, types.top_names);
  }
  // finish() reads this set while the bodies are walked. It is emptied first so that names left
  // from an earlier use of the same state don't count as types of this file.
  st.file_type_names.clear();
  for (const auto& [name, lt] : types.types) st.file_type_names.insert(name);

  for (TSNode n : top) {
    const std::string_view k = kind_of(n);
    if (k == "import_or_export") {
      import_step(n, cx, st);
    } else if (k == "enum_declaration") {
      visit_enum(n, cx, st);
    } else if (k == "function_declaration") {
      if (const TSNode sig = field(n, "signature"); top_signature(sig)) visit_function(sig, field(n, "body"), cx, st);
    } else if (top_signature(n)) {
      // A signature that stands on its own has no body, so the null node makes visit_function
      // count it as bodyless.
      visit_function(n, TSNode{}, cx, st);
    } else if (k == "class_definition") {
      visit_class(n, cx, st);
    } else if (k == "mixin_declaration" || k == "extension_type_declaration") {
      visit_container(n, cx, st);
    } else if (k == "extension_declaration") {
      // A named extension is a container in its own right, even when it extends a type of this
      // file. One without a name goes to visit_extension, which needs the collected types.
      if (present(field(n, "name"))) visit_container(n, cx, st);
      else visit_extension(n, types, cx, st);
    } else if (k == "initialized_identifier_list" || k == "static_final_declaration_list") {
      // One doc comment serves the whole list, so for int a = 1, b = 2 both variables get it.
      const auto doc = vesk_doc::leading_doc(doc_anchor(n), cx.source);
      const std::string_view item = k == "initialized_identifier_list" ? "initialized_identifier"
                                                                       : "static_final_declaration";
      for (TSNode d : named_children(n))
        if (kind_of(d) == item) emit_top_level_var(d, doc, cx, st);
    }
  }
}

}  // namespace vesk_parser_dart
