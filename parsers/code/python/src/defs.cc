// Classes, their attributes, functions and methods.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "state.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;

std::pair<std::vector<TSNode>, std::optional<TSNode>> split_decorated(TSNode decorated) {
  std::pair<std::vector<TSNode>, std::optional<TSNode>> out;
  for (TSNode c : named_children(decorated)) {
    if (is(c, "decorator")) out.first.push_back(c);
    else if (is(c, "function_definition") || is(c, "class_definition")) out.second = c;
  }
  return out;
}

void emit_class_attribute(NodeId cls, std::string_view cls_qname, std::string_view name, PyParseState& st) {
  if (is_dunder(name)) return;
  if (!st.class_attributes[cls].emplace(name).second) return;
  const std::string qname = fmt::format("{}::{}", cls_qname, name);
  const NodeId id = code_id(st, nk::ATTRIBUTE, qname);
  std::string pos = "{\"file\":";
  vesk_core::json::quote_into(pos, st.path);
  pos.push_back('}');
  std::vector<Cell> cells;
  cells.push_back(Cell{ck::POSITION, vesk_core::CellPayload::json(std::move(pos))});
  st.nodes.push_back({id, st.repo, Confidence::Weak, std::move(cells)});
  st.edges.push_back({cls, id, ec::HAS_ATTRIBUTE, Confidence::Strong, {}});
  st.nav.record(id, name, qname, nk::ATTRIBUTE, cls);
}

bool is_overload_stub(const std::vector<TSNode>& decorators, const PyParseState& st) {
  if (st.overload_names.empty() && st.typing_modules.empty()) return false;
  for (TSNode d : decorators) {
    if (ts_node_named_child_count(d) == 0) continue;
    const TSNode e = ts_node_named_child(d, 0);
    if (is(e, "identifier")) {
      if (st.overload_names.contains(std::string(text(e, st.source)))) return true;
    } else if (is(e, "attribute")) {
      const TSNode object = field(e, "object");
      if (is(object, "identifier") && text(field(e, "attribute"), st.source) == "overload" &&
          st.typing_modules.contains(std::string(text(object, st.source))))
        return true;
    }
  }
  return false;
}

std::unordered_set<std::string_view> implemented_functions(std::span<const TSNode> statements,
                                                           const PyParseState& st) {
  std::unordered_set<std::string_view> out;
  for (const TSNode s : statements) {
    std::optional<TSNode> def;
    if (is(s, "function_definition")) {
      def = s;
    } else if (is(s, "decorated_definition")) {
      auto [decorators, inner] = split_decorated(s);
      if (inner && !is_overload_stub(decorators, st)) def = inner;
    }
    if (!def || !is(*def, "function_definition")) continue;
    if (TSNode name = field(*def, "name"); present(name)) out.insert(text(name, st.source));
  }
  return out;
}

void overload_stub_refs(TSNode def, NodeId id, PyParseState& st) {
  collect_type_refs(def, id, st);
  collect_return_type_ref(def, id, st);
}

namespace {

// The function definitions a body holds as its own statements, decorated
// ones with their decorators, in source order.
std::vector<std::pair<TSNode, std::vector<TSNode>>> nested_definitions(TSNode body) {
  std::vector<std::pair<TSNode, std::vector<TSNode>>> out;
  for (TSNode c : named_children(body)) {
    if (is(c, "function_definition")) {
      out.emplace_back(c, std::vector<TSNode>{});
    } else if (is(c, "decorated_definition")) {
      auto [decs, inner] = split_decorated(c);
      if (inner && is(*inner, "function_definition")) out.emplace_back(*inner, std::move(decs));
    }
  }
  return out;
}

// Calls of a test function by plain name, once per name: a function the
// test defines in its body (each a node of its own when `nested_nodes`) is
// the one the name calls.
void test_refs(TSNode body, NodeId from, std::string_view qname, bool nested_nodes, PyParseState& st) {
  using vesk_grammars::WalkStep;
  std::unordered_set<std::string_view> seen, nested;
  if (nested_nodes)
    for (const auto& [def, decorators] : nested_definitions(body))
      if (present(field(def, "name"))) nested.insert(text(field(def, "name"), st.source));
  std::vector<TSNode> calls;
  vesk_grammars::append_walked(body, calls, [](TSNode n) {
    if (is(n, "class_definition") || is(n, "function_definition")) return WalkStep::Skip;
    return is(n, "call") ? WalkStep::EnterKeep : WalkStep::Enter;
  });
  for (const TSNode n : calls) {
    TSNode f = field(n, "function");
    if (is(f, "identifier")) {
      const std::string_view name = text(f, st.source);
      if (!seen.insert(name).second) continue;
      if (nested.contains(name))
        st.edges.push_back({from, code_id(st, nk::FUNCTION, fmt::format("{}::{}", qname, name)), ec::TESTS,
                            Confidence::Strong, {}});
      else
        push_ref(st, from, name, ec::TESTS, start_row(n));
    }
  }
}

// The names the class body defines as methods, decorated ones included.
using MethodNames = std::unordered_set<std::string_view>;
MethodNames method_names(TSNode body, std::string_view source) {
  MethodNames out;
  for (TSNode s : named_children(body)) {
    std::optional<TSNode> def;
    if (is(s, "function_definition")) def = s;
    else if (is(s, "decorated_definition")) def = split_decorated(s).second;
    if (!def || !is(*def, "function_definition")) continue;
    if (TSNode name = field(*def, "name"); present(name)) out.insert(text(name, source));
  }
  return out;
}

// Whether the attribute node is what its parent assigns to (the left of an
// assignment, or one target of a tuple or list of them).
bool assigned(TSNode n) {
  TSNode parent = ts_node_parent(n);
  if (is(parent, "pattern_list") || is(parent, "tuple_pattern") || is(parent, "list_pattern")) {
    n = parent;
    parent = ts_node_parent(parent);
  }
  return (is(parent, "assignment") || is(parent, "augmented_assignment")) && ts_node_eq(field(parent, "left"), n);
}

// Every self.name among a method body's attributes becomes an attribute of
// the class, unless it is a method: called (self.m(), of the class or of a
// base) or a method of the class read without being assigned over (a bound
// method passed on, a property). A method so reached is the METHOD node, and
// an ATTRIBUTE of the same name beside it would be a second node, reported
// apart (untested while a test covers the method).
void self_attributes(const std::vector<TSNode>& attributes, NodeId cls, std::string_view cls_qname,
                     const MethodNames& methods, PyParseState& st) {
  for (const TSNode n : attributes) {
    TSNode obj = field(n, "object"), attr = field(n, "attribute");
    if (!is(obj, "identifier") || text(obj, st.source) != "self" || !present(attr)) continue;
    const TSNode parent = ts_node_parent(n);
    if (is(parent, "call") && ts_node_eq(field(parent, "function"), n)) continue;
    const std::string_view name = text(attr, st.source);
    if (methods.contains(name) && !assigned(n)) continue;
    emit_class_attribute(cls, cls_qname, name, st);
  }
}

}  // namespace

void property_reads(const BodyNodes& walked, NodeId from, PyParseState& st) {
  // The attributes called or assigned to, by their span: a node's parent is
  // found only by a walk down from the root, too dear to ask of every read.
  auto span_of = [](TSNode n) {
    return (std::uint64_t{ts_node_start_byte(n)} << 32) | std::uint64_t{ts_node_end_byte(n)};
  };
  // What the body does with an attribute: calls it, assigns it (its
  // setter runs), updates it in place (`x.a += 1`: its getter, then its
  // setter) or reads it.
  enum class Use : std::uint8_t { Read, Called, Assigned, Updated };
  std::optional<std::unordered_map<std::uint64_t, Use>> uses;  // made at the first read that may count
  auto use_of = [&](TSNode n) {
    if (!uses) {
      uses.emplace();
      for (TSNode c : walked.callees) uses->emplace(span_of(c), Use::Called);
      auto targets = [&](TSNode left, Use use) {
        if (!present(left)) return;
        if (is(left, "pattern_list") || is(left, "tuple_pattern") || is(left, "list_pattern"))
          for (TSNode t : named_children(left)) uses->emplace(span_of(t), use);
        else
          uses->emplace(span_of(left), use);
      };
      for (TSNode a : walked.assignments) targets(field(a, "left"), Use::Assigned);
      for (TSNode b : walked.binders)
        if (is(b, "augmented_assignment")) targets(field(b, "left"), Use::Updated);
    }
    const auto u = uses->find(span_of(n));
    return u == uses->end() ? Use::Read : u->second;
  };
  const vesk_code_domain::TextMap* locals = nullptr;
  if (auto l = st.nav.local_types.find(from); l != st.nav.local_types.end()) locals = &l->second;
  auto typed_local = [&](std::string_view name) {
    if (locals == nullptr) return false;
    auto t = locals->find(std::string(name));
    return t != locals->end() && !t->second.empty();
  };
  std::set<std::pair<std::string_view, std::string>> seen;
  for (const TSNode n : walked.attributes) {
    const TSNode obj = field(n, "object"), attr = field(n, "attribute");
    if (!present(attr)) continue;
    // A receiver of more than a few names is no typed one: its text is not read.
    if (ts_node_end_byte(obj) - ts_node_start_byte(obj) > 512) continue;
    const std::string_view name = text(attr, st.source), receiver = text(obj, st.source);
    if (is_dunder(name)) continue;
    CallQualifier q;
    if (is(obj, "identifier")) {
      if (receiver == "self") q = cq::SelfMethod{std::string(name)};
      else if (typed_local(receiver)) q = cq::Attribute{std::string(receiver), std::string(name)};
      else continue;
    } else if (is(obj, "attribute")) {
      // `self.x.name`: through the field's type.
      const TSNode inner = field(obj, "object");
      if (!is(inner, "identifier") || text(inner, st.source) != "self") continue;
      q = cq::ComplexReceiver{std::string(receiver), std::string(name)};
    } else if (is(obj, "call")) {
      // `Req().name`: a constructor's instance.
      if (!constructor_type(obj, st.source)) continue;
      q = cq::ComplexReceiver{std::string(receiver), std::string(name)};
    } else {
      continue;
    }
    const Use use = use_of(n);
    if (use == Use::Called) continue;
    // A read names the getter, an assignment the setter (NAME.setter): the
    // class calls keep the one that is a property's.
    if (use != Use::Assigned && seen.emplace(receiver, std::string(name)).second)
      st.refs.push_back({from, st.module, q, ec::CALLS, start_row(n)});
    if (use != Use::Read) {
      std::string setter = fmt::format("{}.setter", name);
      if (!seen.emplace(receiver, setter).second) continue;
      std::visit([&](auto& v) { v.name = std::move(setter); }, q);
      st.refs.push_back({from, st.module, std::move(q), ec::CALLS, start_row(n)});
    }
  }
}

namespace {

// A classmethod's first parameter, which names its class; empty for any
// other method.
std::string_view class_receiver(TSNode def, const std::vector<TSNode>& decorators, std::string_view source) {
  bool classmethod = false;
  for (TSNode d : decorators)
    if (ts_node_named_child_count(d) > 0) {
      const TSNode e = ts_node_named_child(d, 0);
      if (is(e, "identifier") && text(e, source) == "classmethod") classmethod = true;
    }
  if (!classmethod) return {};
  for (TSNode p : named_children(field(def, "parameters"))) {
    if (is(p, "identifier")) return text(p, source);
    if (is(p, "typed_parameter"))
      for (TSNode c : named_children(p))
        if (is(c, "identifier")) return text(c, source);
    return {};
  }
  return {};
}

// ".setter" or ".deleter" for a property's other accessors (`@x.setter`,
// `@x.deleter`), which declare a method of the property's name again: each is
// a node of its own, so its body and calls are not the getter's. Empty for
// any other method.
std::string_view accessor_suffix(const std::vector<TSNode>& decorators, std::string_view source) {
  for (TSNode d : decorators) {
    if (ts_node_named_child_count(d) == 0) continue;
    const TSNode e = ts_node_named_child(d, 0);
    if (!is(e, "attribute") || !is(field(e, "object"), "identifier")) continue;
    const std::string_view role = text(field(e, "attribute"), source);
    if (role == "setter") return ".setter";
    if (role == "deleter") return ".deleter";
  }
  return {};
}

// Whether the decorator makes the method a property: the builtin
// `property`, or `cached_property` of functools or of Django's
// django.utils.functional by the name the module's import gives it
// (`functools.cached_property` too).
bool is_property_decorator(TSNode d, const PyParseState& st) {
  if (ts_node_named_child_count(d) == 0) return false;
  const TSNode e = ts_node_named_child(d, 0);
  const bool dotted = is(e, "attribute");
  if (!dotted && !is(e, "identifier")) return false;
  const std::string_view written = text(dotted ? field(e, "object") : e, st.source);
  if (!dotted && written == "property") return true;
  if (dotted && (!is(field(e, "object"), "identifier") || text(field(e, "attribute"), st.source) != "cached_property"))
    return false;
  namespace it = vesk_code_domain::import_target;
  for (const auto& imp : st.imports) {
    if (imp.scope) continue;
    if (const auto* sym = std::get_if<it::Symbol>(&imp.target); sym && !dotted) {
      if (sym->level == 0 && sym->name == "cached_property" &&
          (sym->module == "functools" || sym->module == "django.utils.functional") &&
          sym->alias.value_or(sym->name) == written)
        return true;
    } else if (const auto* mod = std::get_if<it::Module>(&imp.target); mod && dotted) {
      if (mod->path == "functools" && mod->alias.value_or(mod->path) == written) return true;
    }
  }
  return false;
}

// `@stat("x")` on a definition of a module or a class: the decorator is
// called when the definition runs, so the definition calls the function it
// names (bound as any call of that name). A nested definition's decorators
// are the enclosing function's calls, read with its body.
void decorator_calls(const std::vector<TSNode>& decorators, NodeId id, PyParseState& st) {
  for (TSNode d : decorators) {
    if (ts_node_named_child_count(d) == 0) continue;
    const TSNode e = ts_node_named_child(d, 0);
    if (!is(e, "call")) continue;
    const TSNode f = field(e, "function");
    if (!is(f, "identifier")) continue;
    st.calls.push_back({std::nullopt, cq::Bare{std::string(text(f, st.source))}, id,
                        vesk_code_domain::clamp_line(start_row(d))});
  }
}

// Whether a decorator leaves the signature as written: the builtins that
// make methods static or class ones, the abstract and override marks, and
// the caches of functools. Any other may take other arguments (a click
// command takes none of its parameters; a call of a property calls what
// its getter returns).
bool keeps_signature(TSNode d, std::string_view source) {
  if (ts_node_named_child_count(d) == 0) return false;
  TSNode e = ts_node_named_child(d, 0);
  if (is(e, "call")) e = field(e, "function");
  std::string_view name = text(e, source);
  if (is(e, "attribute")) {
    const std::string_view object = text(field(e, "object"), source);
    if (object != "abc" && object != "functools" && object != "typing" && object != "typing_extensions")
      return false;
    name = text(field(e, "attribute"), source);
  } else if (!is(e, "identifier")) {
    return false;
  }
  static constexpr std::string_view KEPT[] = {"staticmethod", "classmethod", "abstractmethod", "override",
                                              "cache",        "lru_cache",   "final"};
  for (const std::string_view k : KEPT)
    if (name == k) return true;
  return false;
}

// The parameters a call must fit, or none when a decorator may change
// them. A method's first parameter is its receiver ('s'), but a
// staticmethod's; a method whose first parameter is not named as a
// receiver is (`args_check = staticmethod(args_check)` makes one static
// after its definition) has none. `*args` takes the positional arguments
// left, `**kwargs` the named ones.
std::optional<vesk_code_domain::nav_fact::Parameters> python_parameters(TSNode def,
                                                                       const std::vector<TSNode>& decorators,
                                                                       bool method, std::string_view source) {
  bool receiver = method;
  for (TSNode d : decorators) {
    if (!keeps_signature(d, source)) return std::nullopt;
    if (ts_node_named_child_count(d) > 0 && text(ts_node_named_child(d, 0), source) == "staticmethod")
      receiver = false;
  }
  const TSNode list = field(def, "parameters");
  if (!present(list)) return std::nullopt;
  vesk_code_domain::nav_fact::Parameters out;
  for (TSNode p : named_children(list)) {
    if (is(p, "comment") || is(p, "keyword_separator") || is(p, "positional_separator")) continue;
    TSNode inner = p;
    if (is(p, "typed_parameter") && ts_node_named_child_count(p) > 0) inner = ts_node_named_child(p, 0);
    char kind = 'r';
    std::string_view label = "_";
    if (is(inner, "list_splat_pattern")) {
      kind = 'v';
    } else if (is(inner, "dictionary_splat_pattern")) {
      kind = 'k';
    } else if (is(p, "default_parameter") || is(p, "typed_default_parameter")) {
      kind = 'd';
      label = text(field(p, "name"), source);
    } else if (is(inner, "identifier")) {
      label = text(inner, source);
    } else {
      return std::nullopt;  // a form this reading does not know
    }
    if (receiver && out.kinds.empty()) {
      if (label != "self" && label != "cls" && label != "klass" && label != "mcs" && label != "mcls" &&
          label != "metacls")
        return std::nullopt;
      kind = 's';
    }
    out.labels += label;
    out.labels += ':';
    out.kinds += kind;
  }
  return out;
}

// Route decorators, type references and injection of one definition.
void definition_facts(TSNode def, const std::vector<TSNode>& decorators, NodeId id, PyParseState& st) {
  for (TSNode d : decorators) check_route_decorator(d, id, st);
  collect_type_refs(def, id, st);
  collect_return_type_ref(def, id, st);
  collect_depends_refs(def, decorators, id, st);
}

void visit_method(TSNode def, NodeId cls, std::string_view cls_qname, const std::vector<TSNode>& decorators,
                  const MethodNames& methods, PyParseState& st) {
  TSNode name_node = field(def, "name");
  if (!present(name_node)) return;
  const std::string_view name = text(name_node, st.source);
  const std::string member = fmt::format("{}{}", name, accessor_suffix(decorators, st.source));
  const std::string qname = fmt::format("{}::{}", cls_qname, member);
  const NodeId id = code_id(st, nk::METHOD, qname);
  st.nodes.push_back({id, st.repo, Confidence::Strong, build_cells(def, st)});
  st.edges.push_back({cls, id, ec::DEFINES, Confidence::Strong, {}});
  st.methods_by_class.insert_or_assign(OwnedName{cls, member}, id);
  st.nav.record(id, member, qname, nk::METHOD, cls);
  if (auto params = python_parameters(def, decorators, true, st.source)) st.nav.record_fact(id, std::move(*params));
  definition_facts(def, decorators, id, st);
  decorator_calls(decorators, id, st);
  // A property's getter: reading the member runs it, and what it returns
  // is the member's type (`self.service.run()` under `-> Svc`).
  if (member.size() == name.size() &&
      std::any_of(decorators.begin(), decorators.end(), [&](TSNode d) { return is_property_decorator(d, st); })) {
    st.property_ids.insert(id);
    if (TSNode ret = field(def, "return_type"); present(ret))
      if (auto t = py_type_name(ret, st.source)) record_field_type(st, cls, name, *t, FieldTypeSource::Annotation);
  }
  if (name == "__enter__" || name == "__aenter__") record_enter_return_type(def, id, st);
  TSNode body = field(def, "body");
  if (!present(body)) return;
  // One walk of the body: its calls are recorded on the way, its self
  // attributes and attribute types after it, in the order a walk each gave.
  BodyNodes walked;
  const std::string_view receiver = class_receiver(def, decorators, st.source);
  st.class_receiver = receiver;
  collect_calls_in(body, id, cls, st, &walked);
  st.class_receiver = {};
  read_scoped_imports(walked, id, st);
  record_local_types(def, id, walked, st);
  declare_function_locals(def, id, walked, st);
  property_reads(walked, id, st);
  self_attributes(walked.attributes, cls, cls_qname, methods, st);
  collect_self_attr_rhs_types(walked.assignments, name, def, cls, cls_qname, receiver, st);
  // A function the method defines is a node of its own under it, as one a
  // function defines is.
  for (auto& [nested, decs] : nested_definitions(body)) visit_function(nested, qname, id, decs, st);
}

void class_attribute_statement(TSNode assign, NodeId cls, std::string_view cls_qname, PyParseState& st) {
  const std::string_view name = text(field(assign, "left"), st.source);
  emit_class_attribute(cls, cls_qname, name, st);
  if (is_dunder(name)) return;
  const NodeId attr = code_id(st, nk::ATTRIBUTE, fmt::format("{}::{}", cls_qname, name));
  TSNode type = field(assign, "type"), right = field(assign, "right");
  if (present(type)) {
    emit_type_idents(type, attr, ec::USES, st);
    if (present(right)) emit_rhs_constructor_refs(right, attr, st);
    if (auto t = py_type_name(type, st.source)) record_field_type(st, cls, name, *t, FieldTypeSource::Annotation);
  } else if (present(right)) {
    emit_rhs_constructor_refs(right, attr, st);
    if (auto t = constructor_type(right, st.source)) record_field_type(st, cls, name, *t, FieldTypeSource::Constructor);
  }
}

}  // namespace

void visit_class(TSNode cls, PyParseState& st, const std::vector<TSNode>& decorators) {
  TSNode name_node = field(cls, "name");
  if (!present(name_node)) return;
  const std::string_view name = text(name_node, st.source);
  const std::string qname = fmt::format("{}::{}", st.module_qname, name);
  const NodeId id = code_id(st, nk::CLASS, qname);
  st.nodes.push_back({id, st.repo, Confidence::Strong, build_cells(cls, st)});
  st.edges.push_back({st.module, id, ec::DEFINES, Confidence::Strong, {}});
  st.classes_by_name.insert_or_assign(std::string(name), id);
  st.nav.record(id, name, qname, nk::CLASS, st.module);
  decorator_calls(decorators, id, st);

  // Each base as the header names it: a dotted base (forms.Form) is the
  // member of what its prefix names, never a class of this file that shares
  // its last name, so it is referenced and kept whole.
  std::vector<std::string> bases;
  for (TSNode b : named_children(field(cls, "superclasses"))) {
    if (is(b, "identifier")) {
      const std::string_view base = text(b, st.source);
      push_ref(st, id, base, ec::INHERITS_FROM, start_row(b));
      bases.emplace_back(base);
    } else if (is(b, "attribute")) {
      TSNode object = field(b, "object"), a = field(b, "attribute");
      if (!present(object) || !present(a)) continue;
      st.refs.push_back({id, st.module, cq::Attribute{std::string(text(object, st.source)), std::string(text(a, st.source))},
                         ec::INHERITS_FROM, start_row(b)});
      bases.emplace_back(text(b, st.source));
    }
  }
  if (!bases.empty()) st.class_bases.insert_or_assign(id, std::move(bases));

  const TSNode body = field(cls, "body");
  const MethodNames methods = method_names(body, st.source);
  const std::vector<TSNode> statements = named_children(body);
  std::optional<std::unordered_set<std::string_view>> implemented;  // read at the first stub
  for (TSNode s : statements) {
    if (is(s, "function_definition")) {
      visit_method(s, id, qname, {}, methods, st);
    } else if (is(s, "decorated_definition")) {
      auto [decorators, def] = split_decorated(s);
      if (!def || !is(*def, "function_definition")) continue;
      if (is_overload_stub(decorators, st)) {
        if (!implemented) implemented = implemented_functions(statements, st);
        const std::string_view name = text(field(*def, "name"), st.source);
        if (implemented->contains(name)) {
          overload_stub_refs(*def, code_id(st, nk::METHOD, fmt::format("{}::{}", qname, name)), st);
          continue;
        }
      }
      visit_method(*def, id, qname, decorators, methods, st);
    } else if (is(s, "expression_statement")) {
      for (TSNode a : named_children(s))
        if (is(a, "assignment") && is(field(a, "left"), "identifier")) class_attribute_statement(a, id, qname, st);
    }
  }
}

namespace {

// Functions nested deeper than this get no node: each node's CODE cell holds
// its whole body, so a deep chain of definitions would copy the file once per
// level.
constexpr std::uint32_t MAX_FUNCTION_NESTING = 32;

}  // namespace

void visit_function(TSNode def, std::string_view parent_qname, std::optional<NodeId> enclosing,
                    const std::vector<TSNode>& decorators, PyParseState& st) {
  // Nested functions are visited from an explicit work list, not by recursion.
  struct Work {
    TSNode def;
    std::string parent_qname;
    std::optional<NodeId> enclosing;
    std::vector<TSNode> decorators;
    std::uint32_t depth = 0;
  };
  std::vector<Work> work{{def, std::string(parent_qname), enclosing, decorators, 0}};
  while (!work.empty()) {
    Work w = std::move(work.back());
    work.pop_back();
    TSNode name_node = field(w.def, "name");
    if (!present(name_node)) continue;
    const std::string_view name = text(name_node, st.source);
    const std::string qname = fmt::format("{}::{}", w.parent_qname, name);
    const NodeId id = code_id(st, nk::FUNCTION, qname);
    const NodeId parent = w.enclosing.value_or(st.module);
    st.nodes.push_back({id, st.repo, Confidence::Strong, build_cells(w.def, st)});
    st.edges.push_back({parent, id, ec::DEFINES, Confidence::Strong, {}});
    if (!w.enclosing) st.functions_by_name.insert_or_assign(std::string(name), id);
    else st.nested_functions.insert_or_assign(OwnedName{*w.enclosing, std::string(name)}, id);
    st.nav.record(id, name, qname, nk::FUNCTION, parent);
    if (auto params = python_parameters(w.def, w.decorators, false, st.source))
      st.nav.record_fact(id, std::move(*params));
    definition_facts(w.def, w.decorators, id, st);
    if (!w.enclosing) decorator_calls(w.decorators, id, st);
    TSNode body = field(w.def, "body");
    if (!present(body)) continue;
    BodyNodes walked;
    collect_calls_in(body, id, std::nullopt, st, &walked);
    read_scoped_imports(walked, id, st);
    record_local_types(w.def, id, walked, st);
    declare_function_locals(w.def, id, walked, st);
    property_reads(walked, id, st);
    if (name.size() >= 5 && name.starts_with("test_")) test_refs(body, id, qname, w.depth < MAX_FUNCTION_NESTING, st);
    if (w.depth >= MAX_FUNCTION_NESTING) continue;
    // Pushed last to first so that they are visited in source order.
    std::vector<Work> nested;
    for (auto& [def, decs] : nested_definitions(body)) nested.push_back({def, qname, id, std::move(decs), w.depth + 1});
    work.insert(work.end(), std::make_move_iterator(nested.rbegin()), std::make_move_iterator(nested.rend()));
  }
}

}  // namespace vesk_parser_python
