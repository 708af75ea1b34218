// The declaration walk: namespaces, linkage blocks, live preprocessor branches,
// includes, usings, and the CLASS, STRUCT and ENUM nodes with their scoped
// names and field types. Functions are handed to callables.cc.
#include "state.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_c_cpp {

namespace nk = vesk_core::node_kind;
namespace nf = vesk_code_domain::nav_fact;
using vesk_core::Confidence;

namespace {

void visit_type(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc, std::uint32_t depth);
void visit_enum(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc);
void visit_members(TSNode body, const VisitScope& scope, const TypeOwner& owner, Acc& acc, std::uint32_t depth);
void visit_template(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc, std::uint32_t depth);

// A header's type is named by its namespace, or by its directory when it has none, so the file
// that declares it does not show in the name. In a source file the name goes under the scope's own
// qualified name, which keeps local types of different files apart.
std::string type_qname(const Acc& acc, const VisitScope& scope, std::string_view name) {
  if (acc.is_header) return scope.ns.empty() ? join(acc.dir_prefix, name) : join(scope.ns, name);
  return join(scope.qname, name);
}

// A misread export macro is read as before until a read without the macro
// shows better; until then the file counts as not read whole.
void note_export_macro(TSNode node, Acc& acc) {
  if (auto macro = export_macro(node, acc.source)) {
    acc.export_macros.push_back(*macro);
    // The whole node counts as misread, not just the macro's own bytes.
    acc.misread_bytes += ts_node_end_byte(node) - ts_node_start_byte(node);
    acc.unread(node);
  }
}

// Counters of a new type or enum; `is_union` only for union specifiers.
void count_new_type(const VisitScope& scope, const TypeOwner* owner, bool is_union, Acc& acc) {
  Stats& s = acc.stats;
  // A nested type is counted as nested alone, whatever namespace or linkage block surrounds it.
  // Callers count only when push_node took the node, so a repeated declaration adds nothing.
  if (owner) {
    ++s.nested;
  } else {
    if (!acc.is_header) ++s.file_local_types;
    else if (!scope.ns.empty()) ++s.scoped_namespace;
    else ++s.scoped_directory;
    s.anon_ns += scope.in_anon_ns;
    s.extern_c += scope.in_extern_c;
  }
  s.unions += is_union;
}

void visit_type(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc, std::uint32_t depth) {
  // Types, members and templates recurse into one another, and this limit bounds the stack on
  // deeply nested input. What lies deeper is dropped.
  if (depth >= MAX_DECL_DEPTH) return;
  const TSNode body = field(node, "body");
  const TSNode name_node = field(node, "name");
  // Only a definition with a name makes a node: a forward declaration such as `struct A;` has no
  // body, and an unnamed struct has nothing to be identified by.
  if (!present(body) || !present(name_node)) return;
  const std::string name = type_name(name_node, acc.source);
  if (name.empty()) return;
  // Unions share the STRUCT kind; only the counter in count_new_type tells them apart.
  const vesk_core::NodeKindId k = is(node, "class_specifier") ? nk::CLASS : nk::STRUCT;
  const std::string qname = owner ? join(owner->qname, name) : type_qname(acc, scope, name);
  const NodeId parent = owner ? owner->id : scope.parent;
  // The key is the path as C++ code spells it, without module or directory, because visit_function
  // looks up the owner of an out-of-line member that way. For C inside B in namespace a the key is
  // a::B::C, even where the qualified name begins with the module.
  const std::string key = owner ? join(owner->ns_path, name) : join(scope.ns, name);
  const NodeId id = code_id(acc.repo, k, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, cells_of(node, acc)})) {
    acc.define(parent, id);
    acc.nav.record(id, name, qname, k, parent);
    count_new_type(scope, owner, is(node, "union_specifier"), acc);
  }
  // Done even when the node was already there. The first entry for a key wins, so a later type of
  // the same path does not redirect out-of-line members.
  acc.type_index.try_emplace(key, id, qname);
  // Members are visited for a repeated type too, so a second definition, say from another
  // preprocessor branch, adds its members to the same id.
  visit_members(body, scope, TypeOwner{qname, key, id}, acc, depth + 1);
}

// Works like visit_type but makes no type_index entry and visits no enumerators: an enum has no
// member functions to bind later.
void visit_enum(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc) {
  const TSNode body = field(node, "body");
  const TSNode name_node = field(node, "name");
  if (!present(body) || !present(name_node)) return;
  const std::string name = type_name(name_node, acc.source);
  if (name.empty()) return;
  const std::string qname = owner ? join(owner->qname, name) : type_qname(acc, scope, name);
  const NodeId parent = owner ? owner->id : scope.parent;
  const NodeId id = code_id(acc.repo, nk::ENUM, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, cells_of(node, acc)})) {
    acc.define(parent, id);
    acc.nav.record(id, name, qname, nk::ENUM, parent);
    count_new_type(scope, owner, false, acc);
  }
}

void visit_field(TSNode node, const VisitScope& scope, const TypeOwner& owner, Acc& acc, std::uint32_t depth) {
  const TSNode type = field(node, "type");
  if (!present(type)) return;
  // A type defined inside the field, as in `struct In { int x; } a, b;`, becomes a nested node
  // first; then a and b are each recorded with the field's type.
  if (is(type, "enum_specifier")) visit_enum(type, scope, &owner, acc);
  else if (is_type_specifier(kind(type))) visit_type(type, scope, &owner, acc, depth);
  const std::optional<std::string> ty = simple_type(type, acc.source, acc);
  if (!ty) return;
  for (TSNode d : children_by_field(node, "declarator"))
    if (auto name = declared_name(d, acc.source)) acc.nav.record_field_type(owner.id, *name, *ty);
}

void visit_member(TSNode node, const VisitScope& scope, const TypeOwner& owner, Acc& acc, std::uint32_t depth) {
  const std::string_view k = kind(node);
  if (k == "enum_specifier") {
    visit_enum(node, scope, &owner, acc);
  } else if (is_type_specifier(k)) {
    visit_type(node, scope, &owner, acc, depth);
  } else if (k == "field_declaration") {
    // This only notes the macro; the node is still read as it stands on the next line.
    note_export_macro(node, acc);
    visit_field(node, scope, owner, acc, depth);
  } else if (k == "function_definition") {
    note_export_macro(node, acc);
    visit_member_function(node, scope, owner, acc);
  } else if (k == "template_declaration") {
    visit_template(node, scope, &owner, acc, depth);
  } else if (is_preproc_block(k)) {
    // Only the live branch is read, as if its members stood directly in the class body, so they
    // keep the same owner.
    if (auto live = live_branch(node, acc.source)) visit_members(*live, scope, owner, acc, depth + 1);
  } else if (k == "ERROR") {
    // Members the grammar could still recognise inside an error region belong to the type around
    // it.
    visit_members(node, scope, owner, acc, depth + 1);
  }
}

void visit_members(TSNode body, const VisitScope& scope, const TypeOwner& owner, Acc& acc, std::uint32_t depth) {
  if (depth >= MAX_DECL_DEPTH) return;
  for (TSNode child : named_children(body)) visit_member(child, scope, owner, acc, depth);
}

void visit_template(TSNode node, const VisitScope& scope, const TypeOwner* owner, Acc& acc, std::uint32_t depth) {
  if (depth >= MAX_DECL_DEPTH) return;
  // template_params works as a stack: the names added here stay for the nested declarations and
  // are cut off at the end. With T outside and U inside, the inner call marks 1 and resizes to 1,
  // leaving T. An early return after this point would leak names into later declarations.
  const std::size_t mark = acc.template_params.size();
  for (TSNode p : named_children(field(node, "parameters"))) {
    const std::string_view k = kind(p);
    // Value parameters such as `int N` are skipped, as they name no type.
    if (k != "type_parameter_declaration" && k != "optional_type_parameter_declaration" &&
        k != "variadic_type_parameter_declaration" && k != "template_template_parameter_declaration")
      continue;
    // Where the parameter node has no name field, its first type_identifier child serves; an
    // unnamed parameter adds nothing.
    TSNode name = field(p, "name");
    if (!present(name))
      for (TSNode c : named_children(p))
        if (is(c, "type_identifier")) {
          name = c;
          break;
        }
    if (!present(name)) continue;
    acc.template_params.emplace_back(text(name, acc.source));
  }
  ++acc.stats.templates;
  for (TSNode child : named_children(node)) {
    const std::string_view k = kind(child);
    // Inside a type, each child but the parameter list goes to visit_member, which ignores kinds
    // it does not know. Outside, only the listed kinds are passed on to visit_one.
    if (owner) {
      if (k != "template_parameter_list") visit_member(child, scope, *owner, acc, depth + 1);
    } else if (k == "declaration" || is_type_specifier(k) || k == "function_definition" ||
               k == "template_declaration") {
      visit_one(child, scope, acc, depth + 1);
    }
  }
  acc.template_params.resize(mark);
}

void visit_namespace(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth) {
  const TSNode body = field(node, "body");
  const TSNode name_node = field(node, "name");
  if (!present(name_node)) {
    if (!present(body)) return;
    // An unnamed namespace makes no node and adds nothing to names. Its contents keep the outer
    // scope and parent, and the flag passes down to namespaces nested inside it.
    VisitScope inner = scope;
    inner.in_anon_ns = true;
    visit_children(body, inner, acc, depth + 1);
    return;
  }
  // The name is taken as written, so `namespace a::b { }` gives one package node named a::b rather
  // than one for each part.
  const std::string name(text(name_node, acc.source));
  const std::string qname = scope.qname + "::" + name;
  const NodeId id = code_id(acc.repo, nk::PACKAGE, qname);
  if (acc.push_node({id, acc.repo, Confidence::Strong, cells_of(node, acc)})) {
    acc.contain(scope.parent, id);
    acc.nav.record(id, name, qname, nk::PACKAGE, scope.parent);
  }
  if (!present(body)) return;
  // Built even when the namespace was met before, so a reopened namespace puts its new
  // declarations under the same id.
  const VisitScope inner{qname, join(scope.ns, name), id, scope.in_anon_ns, scope.in_extern_c};
  visit_children(body, inner, acc, depth + 1);
}

void visit_linkage(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth) {
  const TSNode body = field(node, "body");
  if (!present(body)) return;
  std::string_view value = text(field(node, "value"), acc.source);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  const bool is_c = present(field(node, "value")) && value == "C";
  VisitScope inner = scope;
  inner.in_extern_c = is_c || scope.in_extern_c;
  // The braced form holds a list of declarations; `extern "C" int f();` has a single declaration
  // as its body, which is visited directly.
  if (is(body, "declaration_list")) visit_children(body, inner, acc, depth + 1);
  else visit_one(body, inner, acc, depth + 1);
}

void visit_include(TSNode node, Acc& acc) {
  const TSNode path = field(node, "path");
  if (!present(path)) return;
  std::string_view t = text(path, acc.source);
  std::string include;
  if (t.starts_with('"')) {
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    // The quotes are dropped here while an angle include keeps its brackets, so the first
    // character tells the two forms apart later.
    include = std::string(t);
  } else if (is(path, "system_lib_string") && t.size() >= 2 && t.front() == '<' && t.back() == '>') {
    // The brackets stay: an angle include is looked up under the include
    // roots only, never beside the includer.
    const std::string_view inner = trim_ws(t.substr(1, t.size() - 2));
    if (inner.empty()) return;
    include = "<" + std::string(inner) + ">";
  } else {
    // A path that is neither form, such as a macro in `#include CONFIG_H`, cannot be named from
    // the text and gives no import.
    return;
  }
  acc.imports.push_back({acc.module_qname, vesk_code_domain::import_target::Module{std::move(include), std::nullopt},
                         start_row(node)});
}

// A "function" whose body holds a function definition is a misreading (C and
// C++ have no nested functions): a macro that opens a namespace or a linkage
// block, read as a return type. Its body is a list of declarations.
bool misread_container(TSNode node) {
  // Without an error inside, the node is taken as a real function. The scan below looks at direct
  // children of the body only.
  if (!ts_node_has_error(node)) return false;
  for (TSNode c : named_children(field(node, "body")))
    if (is(c, "function_definition")) return true;
  return false;
}

// A macro call the grammar reads as an expression statement missing its `;`,
// right before a body it reads as a compound statement of its own.
bool macro_head(TSNode statement, TSNode next) {
  // Matches `TEST_CASE("adds") { }`, where the parser adds a missing `;` after the call. In
  // `run(); { }` the `;` is really there, so the block is not taken for a macro's body.
  if (!is(statement, "expression_statement") || !is(next, "compound_statement")) return false;
  const TSNode call = first_named(statement);
  if (!is(call, "call_expression") || !is(field(call, "function"), "identifier")) return false;
  const std::uint32_t count = ts_node_child_count(statement);
  // The `;` is an unnamed token, so it is looked for among all children, not the named ones.
  return count > 0 && ts_node_is_missing(ts_node_child(statement, count - 1));
}

}  // namespace

bool is_type_specifier(std::string_view k) {
  // Enums are left out on purpose: callers test for enum_specifier separately and send it to
  // visit_enum.
  return k == "class_specifier" || k == "union_specifier" || k == "struct_specifier";
}

// Finds a macro standing between the class keyword and the real name, and returns its byte range.
// In `class API Foo {` the grammar takes API as the class name, ending at byte 9; the scan then
// passes Foo and meets `{`, so the result is 6 to 9. Nothing is returned when the text fits an
// ordinary declaration.
std::optional<std::pair<std::uint32_t, std::uint32_t>> export_macro(TSNode node, std::string_view source) {
  TSNode type = node;
  if (!is_type_specifier(kind(node))) {
    // Other nodes need an error inside to be suspected, but a function definition is examined
    // regardless, since an exported class can be read as one.
    if (!is(node, "function_definition") && !ts_node_has_error(node)) return std::nullopt;
    type = field(node, "type");
    if (!is_type_specifier(kind(type))) return std::nullopt;
  }
  // A body directly after the name means the grammar read the type rightly.
  if (present(field(type, "body"))) return std::nullopt;
  const TSNode macro = field(type, "name");
  if (!is(macro, "type_identifier")) return std::nullopt;
  namespace ascii = vesk_core::ascii;
  std::size_t at = ts_node_end_byte(type);
  const auto skip_space = [&] {
    while (at < source.size() && ascii::is_space(source[at])) ++at;
  };
  skip_space();
  if (at >= source.size() || !ascii::is_word_start(source[at])) return std::nullopt;
  while (at < source.size() && ascii::is_word(source[at])) ++at;
  skip_space();
  if (at >= source.size()) return std::nullopt;
  const char next = source[at];
  // Only what can follow a class name in its definition counts: a body, a base list, template
  // arguments or `final`. `struct Point origin() {` stops at `(` and is left alone.
  if (next != '{' && next != ':' && next != '<' && !source.substr(at).starts_with("final")) return std::nullopt;
  return std::pair{ts_node_start_byte(macro), ts_node_end_byte(macro)};
}

// Also called by record_local for usings inside function bodies, with the namespace around the
// function as `within`.
void record_using(TSNode node, std::string_view within, Acc& acc) {
  bool directive = false;
  std::optional<std::string> target;
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_child(node, i);
    const std::string_view k = kind(c);
    // `using enum` brings in enumerators, which neither fact can express.
    if (k == "enum") return;
    if (k == "namespace") directive = true;
    if (k == "identifier" || k == "type_identifier" || k == "qualified_identifier" || k == "namespace_identifier") {
      std::string t;
      // Whitespace inside the name is removed so that `a :: b` and `a::b` give the same fact.
      for (char ch : text(c, acc.source))
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') t += ch;
      target = std::move(t);
    }
  }
  if (!target) return;
  auto drop_leading = [](std::string_view s) {
    while (s.starts_with("::")) s.remove_prefix(2);
    return std::string(s);
  };
  bool fresh = false;
  if (directive) {
    std::string ns = drop_leading(*target);
    if (ns.empty()) return;
    fresh = acc.fact(nf::UsingNamespace{std::string(within), std::move(ns)});
  } else {
    const std::size_t at = target->rfind("::");
    // A name without a qualifier brings in nothing. For `a::b::C` the last separator is at 4,
    // giving a::b and C; for `::printf` it is at 0, giving an empty namespace and printf.
    if (at == std::string::npos || at + 2 >= target->size()) return;
    fresh = acc.fact(nf::UsingName{std::string(within), drop_leading(std::string_view(*target).substr(0, at)),
                                   target->substr(at + 2)});
  }
  // A using repeated in the same namespace yields no new fact and is not counted again.
  if (fresh) ++acc.stats.usings;
}

// Siblings must be visited in source order: a macro head is recognised by the node after it, and a
// suite mark changes the names of the tests that follow.
void visit_children(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth) {
  if (depth >= MAX_DECL_DEPTH) return;
  const std::vector<TSNode> children = named_children(node);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i + 1 < children.size() && macro_head(children[i], children[i + 1])) {
      if (auto suite = suite_body_name(children[i], acc.source)) {
        // The tests of a suite's body are named under it.
        if (acc.suites.size() < MAX_TEST_SUITES) acc.suites.push_back(std::move(*suite));
        else ++acc.suites_over;
        visit_children(children[i + 1], scope, acc, depth + 1);
        // Suites past MAX_TEST_SUITES are only counted, never named. They were opened last, so the
        // count goes down before a named suite is taken off.
        if (acc.suites_over > 0) --acc.suites_over;
        else acc.suites.pop_back();
      } else {
        visit_macro_body(children[i], children[i + 1], scope, acc);
      }
      // Recorded so that the `;` missing after the macro call is not held against the file.
      acc.macro_heads.push_back(children[i]);
      ++i;
      continue;
    }
    // A suite mark changes acc.suites and declares nothing, so it needs no further visit.
    if (visit_suite_mark(children[i], acc)) continue;
    visit_one(children[i], scope, acc, depth);
  }
}

void visit_one(TSNode node, const VisitScope& scope, Acc& acc, std::uint32_t depth) {
  const std::string_view k = kind(node);
  if (k == "declaration") {
    note_export_macro(node, acc);
    // A type defined in the declaration is visited before its prototypes. In `struct A f();` the
    // type has no body, so visit_type returns at once and only f is recorded.
    for (TSNode child : named_children(node))
      if (is_type_specifier(kind(child))) visit_type(child, scope, nullptr, acc, depth);
    visit_prototypes(node, scope, acc);
  } else if (k == "function_definition") {
    // An exported class whose misreading holds its inline methods looks like
    // a misread container too: its macro is noted either way.
    note_export_macro(node, acc);
    // The declarations inside a misread container are visited in the surrounding scope, since the
    // macro's text does not tell which namespace it opens.
    if (misread_container(node)) visit_children(field(node, "body"), scope, acc, depth + 1);
    else visit_function(node, scope, acc);
  } else if (k == "ERROR") {
    // What the grammar could still read inside an error region counts.
    visit_children(node, scope, acc, depth + 1);
  } else if (k == "enum_specifier") {
    visit_enum(node, scope, nullptr, acc);
  } else if (is_type_specifier(k)) {
    visit_type(node, scope, nullptr, acc, depth);
  } else if (k == "preproc_include") {
    visit_include(node, acc);
  } else if (k == "using_declaration") {
    record_using(node, scope.ns, acc);
  } else if (k == "namespace_definition") {
    visit_namespace(node, scope, acc, depth);
  } else if (k == "template_declaration") {
    visit_template(node, scope, nullptr, acc, depth);
  } else if (k == "linkage_specification") {
    visit_linkage(node, scope, acc, depth);
  } else if (is_preproc_block(k)) {
    // Declarations in the live branch are visited in the same scope, as if the conditional lines
    // were absent; the other branches add nothing.
    if (auto live = live_branch(node, acc.source)) visit_children(*live, scope, acc, depth + 1);
  }
}

}  // namespace vesk_parser_c_cpp
