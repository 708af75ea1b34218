// Type names of annotations, type references and field types.
#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Wrapping levels (Optional, Union, "|", a "type" node) a type name is read
// through; an annotation nested deeper names no field type.
constexpr int MAX_TYPE_DEPTH = 64;

bool is_none_member(TSNode m) {
  if (is(m, "none")) return true;
  return is(m, "type") && ts_node_named_child_count(m) > 0 && is(ts_node_named_child(m, 0), "none");
}

std::optional<FieldType> type_name_at(TSNode node, std::string_view source, int depth);

std::optional<FieldType> single_of(const std::vector<TSNode>& members, std::string_view source, int depth) {
  std::optional<TSNode> only;
  for (TSNode m : members) {
    if (is_none_member(m)) continue;
    if (only) return std::nullopt;
    only = m;
  }
  if (!only) return std::nullopt;
  return type_name_at(*only, source, depth + 1);
}

std::optional<FieldType> optional_member(std::string_view name, const std::vector<TSNode>& members,
                                         std::string_view source, int depth) {
  if (name == "Union") return single_of(members, source, depth);
  if (name == "Optional" && members.size() == 1) return type_name_at(members[0], source, depth + 1);
  return std::nullopt;
}

std::optional<FieldType> named(std::string_view name, bool qualified) {
  if (!is_field_type_name(name)) return std::nullopt;
  return FieldType{std::string(name), qualified};
}

// A dotted class name as the code writes it (`models.User`): the file's
// scope finds the module by its first name, the class by its last.
std::optional<FieldType> written_chain(std::string_view chain) {
  if (!is_dotted_word(chain) || !is_field_type_name(last_dotted(chain))) return std::nullopt;
  return FieldType{std::string(chain), chain.find('.') != std::string_view::npos};
}

std::optional<FieldType> type_name_at(TSNode node, std::string_view source, int depth) {
  if (depth > MAX_TYPE_DEPTH) return std::nullopt;
  const std::string_view k = kind(node);
  if (k == "type") {
    if (ts_node_named_child_count(node) == 0) return std::nullopt;
    return type_name_at(ts_node_named_child(node, 0), source, depth + 1);
  }
  if (k == "string") return py_type_name_text(strip_string_quotes(text(node, source)));
  if (k == "identifier") return named(text(node, source), false);
  if (k == "attribute") return written_chain(text(node, source));
  if (k == "subscript") {
    TSNode value = field(node, "value");
    std::string_view name;
    if (is(value, "identifier")) name = text(value, source);
    else if (is(value, "attribute")) name = text(field(value, "attribute"), source);
    else return std::nullopt;
    return optional_member(name, children_by_field(node, "subscript"), source, depth);
  }
  if (k == "generic_type") {
    if (ts_node_named_child_count(node) < 2) return std::nullopt;
    return optional_member(text(ts_node_named_child(node, 0), source), named_children(ts_node_named_child(node, 1)),
                           source, depth);
  }
  if (k == "union_type") return single_of(named_children(node), source, depth);
  if (k == "binary_operator" && text(field(node, "operator"), source) == "|") {
    TSNode l = field(node, "left"), r = field(node, "right");
    if (!present(l) || !present(r)) return std::nullopt;
    return single_of({l, r}, source, depth);
  }
  return std::nullopt;
}

// The parts of `t` split at `sep`, trimmed, "None" dropped; the one left.
std::optional<std::string_view> single_part(std::string_view t, char sep) {
  std::optional<std::string_view> only;
  for (std::size_t at = 0;;) {
    const std::size_t cut = t.find(sep, at);
    const std::string_view part = ws::trim(t.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
    if (part != "None") {
      if (only) return std::nullopt;
      only = part;
    }
    if (cut == std::string_view::npos) break;
    at = cut + 1;
  }
  return only;
}

std::optional<FieldType> type_name_text_at(std::string_view t, int depth) {
  // Optional[...] levels are peeled in the loop; Union and "|" go one level deeper.
  for (;;) {
    if (depth > MAX_TYPE_DEPTH) return std::nullopt;
    t = ws::trim(t);
    const std::size_t open = t.find('[');
    if (open != std::string_view::npos && open + 1 < t.size() && t.back() == ']') {
      const std::string_view head = last_dotted(ws::trim(t.substr(0, open)));
      const std::string_view inner = t.substr(open + 1, t.size() - open - 2);
      if (head == "Optional") {
        t = inner;
        ++depth;
        continue;
      }
      if (head == "Union") {
        auto part = single_part(inner, ',');
        if (!part) return std::nullopt;
        t = *part;
        ++depth;
        continue;
      }
      return std::nullopt;
    }
    if (t.find('|') != std::string_view::npos) {
      auto part = single_part(t, '|');
      if (!part) return std::nullopt;
      t = *part;
      ++depth;
      continue;
    }
    return written_chain(t);
  }
}

std::uint32_t row_of(TSNode n) { return start_row(n); }

}  // namespace

std::optional<FieldType> py_type_name(TSNode node, std::string_view source) { return type_name_at(node, source, 0); }

std::optional<FieldType> py_type_name_text(std::string_view t) { return type_name_text_at(t, 0); }

std::optional<std::string_view> symbol_tail_name(TSNode n, std::string_view source) {
  if (is(n, "identifier")) return text(n, source);
  if (is(n, "attribute")) {
    TSNode a = field(n, "attribute");
    if (present(a)) return text(a, source);
  }
  return std::nullopt;
}

std::optional<std::string_view> first_type_name(TSNode n, std::string_view source) {
  std::vector<TSNode> stack{n};
  while (!stack.empty()) {
    TSNode cur = stack.back();
    stack.pop_back();
    if (is(cur, "call")) continue;
    if (is(cur, "identifier") || is(cur, "attribute")) {
      auto name = symbol_tail_name(cur, source);
      if (!name || *name == "Annotated" || is_type_noise(*name)) continue;
      return name;
    }
    append_named_children_reversed(cur, stack);
  }
  return std::nullopt;
}

void emit_type_idents(TSNode annotation, NodeId from, vesk_core::EdgeCategoryId category, PyParseState& st) {
  std::unordered_set<std::string_view> seen;
  std::vector<TSNode> stack{annotation};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    TSNode name_node{};
    if (is(n, "attribute")) {
      name_node = field(n, "attribute");
      if (!present(name_node)) continue;
    } else if (is(n, "identifier")) {
      name_node = n;
    } else {
      append_named_children(n, stack);
      continue;
    }
    const std::string_view name = text(name_node, st.source);
    if (is_type_noise(name) || !seen.insert(name).second) continue;
    push_ref(st, from, name, category, row_of(name_node));
  }
}

void collect_type_refs(TSNode def, NodeId from, PyParseState& st) {
  for (TSNode p : named_children(field(def, "parameters"))) {
    if (!is(p, "typed_parameter") && !is(p, "typed_default_parameter")) continue;
    TSNode type = field(p, "type");
    if (present(type)) emit_type_idents(type, from, ec::USES, st);
  }
  TSNode ret = field(def, "return_type");
  if (present(ret)) emit_type_idents(ret, from, ec::USES, st);
}

void collect_return_type_ref(TSNode def, NodeId from, PyParseState& st) {
  TSNode ret = field(def, "return_type");
  if (present(ret)) emit_type_idents(ret, from, ec::RETURNS_TYPE, st);
}

namespace {

// The callee of a call as written (`Svc`, `models.Svc`), when it is a class-like name.
std::optional<FieldType> written_callee(TSNode rhs, std::string_view source) {
  if (!is(rhs, "call")) return std::nullopt;
  const TSNode f = field(rhs, "function");
  if (!is(f, "identifier") && !is(f, "attribute")) return std::nullopt;
  return written_chain(text(f, source));
}

std::optional<std::string_view> rhs_callee_name(TSNode rhs, std::string_view source) {
  if (!is(rhs, "call")) return std::nullopt;
  TSNode f = field(rhs, "function");
  if (is(f, "identifier")) return text(f, source);
  if (is(f, "attribute")) {
    TSNode a = field(f, "attribute");
    if (present(a)) return text(a, source);
  }
  return std::nullopt;
}

}  // namespace

std::optional<FieldType> constructor_type(TSNode rhs, std::string_view source) {
  // Django's `QS.as_manager()` makes a manager with QS's methods.
  if (TSNode f = field(rhs, "function"); is(rhs, "call") && is(f, "attribute") &&
                                         text(field(f, "attribute"), source) == "as_manager") {
    const TSNode qs = field(f, "object");
    if (!is(qs, "identifier") && !is(qs, "attribute")) return std::nullopt;
    return written_chain(text(qs, source));
  }
  return written_callee(rhs, source);
}

void emit_rhs_constructor_refs(TSNode rhs, NodeId from, PyParseState& st) {
  auto name = rhs_callee_name(rhs, st.source);
  if (!name || is_type_noise(*name)) return;
  push_ref(st, from, *name, ec::USES, row_of(rhs));
}

void record_field_type(PyParseState& st, NodeId cls, std::string_view field_name, const FieldType& type,
                       FieldTypeSource source) {
  if (field_name.empty() || is_dunder(field_name)) return;
  OwnedName key{cls, std::string(field_name)};
  auto [at, fresh] = st.field_type_sources.try_emplace(key, source);
  if (!fresh) {
    if (at->second >= source) return;
    at->second = source;
  }
  // A dotted name whose last segment is a class of this file most likely
  // names another module's class of the same name: no type rather than a wrong one.
  if (type.qualified && st.module_classes.contains(std::string(last_dotted(type.name)))) {
    if (auto owner = st.nav.field_types.find(cls); owner != st.nav.field_types.end())
      owner->second.erase(std::string(field_name));
    return;
  }
  st.nav.record_field_type(cls, field_name, type.name);
}

namespace {

// The methods whose fields are the instance's in every other method: the
// constructor, and a test class's set-up (unittest's, pytest's, asyncio's),
// which runs before each of its tests.
bool sets_up_fields(std::string_view method_name) {
  return method_name == "__init__" || method_name == "setUp" || method_name == "setUpClass" ||
         method_name == "setup_method" || method_name == "asyncSetUp";
}

}  // namespace

void collect_self_attr_rhs_types(std::span<const TSNode> assignments, std::string_view method_name, TSNode def,
                                 NodeId cls, std::string_view cls_qname, std::string_view receiver, PyParseState& st) {
  const bool init = sets_up_fields(method_name);
  std::unordered_map<std::string_view, FieldType> params;
  if (init) {
    for (TSNode p : named_children(field(def, "parameters"))) {
      TSNode name{};
      if (is(p, "typed_default_parameter")) {
        name = field(p, "name");
      } else if (is(p, "typed_parameter")) {
        for (TSNode c : named_children(p))
          if (is(c, "identifier")) {
            name = c;
            break;
          }
      }
      if (!present(name)) continue;
      TSNode type = field(p, "type");
      if (!present(type)) continue;
      if (auto t = py_type_name(type, st.source)) params.insert_or_assign(text(name, st.source), std::move(*t));
    }
  }
  struct Candidate {
    std::uint32_t start;
    std::string_view name;
    FieldType type;
    FieldTypeSource source;
  };
  std::vector<Candidate> candidates;
  for (const TSNode n : assignments) {
    TSNode left = field(n, "left");
    if (!is(left, "attribute") || !is(field(left, "object"), "identifier")) continue;
    const std::string_view object = text(field(left, "object"), st.source);
    // `cls.x = Svc()` in a classmethod set-up types the field; the class
    // attribute it makes is no instance attribute of the class's own.
    const bool on_class = !receiver.empty() && object == receiver;
    if (object != "self" && !(on_class && method_name == "setUpClass")) continue;
    TSNode attr = field(left, "attribute");
    if (!present(attr)) continue;
    const std::string_view name = text(attr, st.source);
    TSNode right = field(n, "right");
    if (present(right) && !is_dunder(name) && !on_class) {
      const NodeId attr_id = code_id(st, nk::ATTRIBUTE, fmt::format("{}::{}", cls_qname, name));
      emit_rhs_constructor_refs(right, attr_id, st);
    }
    if (!init) continue;
    std::optional<FieldType> type;
    FieldTypeSource source = FieldTypeSource::Constructor;
    if (TSNode t = field(n, "type"); present(t)) {
      type = py_type_name(t, st.source);
      source = FieldTypeSource::Annotation;
    } else if (!present(right)) {
      continue;
    } else if (is(right, "identifier")) {
      auto p = params.find(text(right, st.source));
      if (p != params.end()) type = p->second;
      source = FieldTypeSource::Parameter;
    } else {
      type = constructor_type(right, st.source);
    }
    if (type) candidates.push_back({ts_node_start_byte(n), name, std::move(*type), source});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
  for (const Candidate& c : candidates) record_field_type(st, cls, c.name, c.type, c.source);
}

}  // namespace vesk_parser_python

namespace vesk_parser_python {

namespace {

// The class an annotation writes, as written: a plain or dotted name, also
// read through Optional, Union with None, `| None` and quotes.
std::optional<std::string> annotation_class(TSNode type, std::string_view source) {
  auto name = py_type_name(type, source);
  if (!name) return std::nullopt;
  return std::move(name->name);
}

// The class a call constructs, as its callee writes it (`QP(1)`,
// `models.QP(1)`), when the callee's last name is a class-like name.
std::optional<std::string_view> constructed_class(TSNode right, std::string_view source) {
  if (!is(right, "call")) return std::nullopt;
  TSNode f = field(right, "function");
  if (!is(f, "identifier") && !is(f, "attribute")) return std::nullopt;
  const std::string_view chain = text(f, source);
  if (!is_dotted_word(chain) || !is_field_type_name(last_dotted(chain))) return std::nullopt;
  return chain;
}

// Every name a target binds (a name, or the names of a tuple or list of them).
template <typename F>
void bound_names(TSNode target, std::string_view source, F&& each) {
  std::vector<TSNode> stack{target};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "identifier")) each(text(n, source));
    else if (is(n, "pattern_list") || is(n, "tuple_pattern") || is(n, "list_pattern") || is(n, "list_splat_pattern") ||
             is(n, "parenthesized_expression") || is(n, "as_pattern_target"))
      append_named_children(n, stack);
  }
}

// `with C(...) as x:` (`async with` too): x is what entering C's instance
// gives, written as the call Python makes, `C().__enter__()` (or
// `C().__aenter__()`), so the repository build reads C's method for its
// type. None for any other `as` and for a target that is not one name.
std::optional<std::pair<std::string_view, std::string>> entered_local(TSNode as, std::string_view source) {
  const TSNode item = ts_node_parent(as);
  if (!is(item, "with_item") || ts_node_named_child_count(as) == 0) return std::nullopt;
  const auto cls = constructed_class(ts_node_named_child(as, 0), source);
  if (!cls) return std::nullopt;
  TSNode name = field(as, "alias");
  if (is(name, "as_pattern_target")) {
    if (ts_node_named_child_count(name) != 1) return std::nullopt;
    name = ts_node_named_child(name, 0);
  }
  if (!is(name, "identifier")) return std::nullopt;
  const TSNode statement = ts_node_parent(ts_node_parent(item));
  const bool async = is(statement, "with_statement") && ts_node_child_count(statement) > 0 &&
                     kind(ts_node_child(statement, 0)) == "async";
  return std::pair{text(name, source), fmt::format("{}().{}()", *cls, async ? "__aenter__" : "__enter__")};
}

}  // namespace

void record_enter_return_type(TSNode def, NodeId method, PyParseState& st) {
  const TSNode ret = field(def, "return_type");
  if (!present(ret)) return;
  TSNode r = ret;
  if (is(r, "type") && ts_node_named_child_count(r) > 0) r = ts_node_named_child(r, 0);
  std::string_view written = text(r, st.source);
  if (is(r, "string")) written = strip_string_quotes(written);
  // `-> Self`, and `def __enter__(self: T) -> T`: the instance itself.
  bool own = written == "Self" || written.ends_with(".Self");
  for (TSNode p : named_children(field(def, "parameters"))) {
    if (is(p, "typed_parameter") && present(field(p, "type")))
      own = own || text(field(p, "type"), st.source) == written;
    break;
  }
  if (own) {
    st.nav.record_return_type(method, "Self");
    return;
  }
  // Anything but one class (`-> Iterator[Row]`, `-> None`) gives no type: the
  // text kept then names no class.
  auto named = annotation_class(ret, st.source);
  st.nav.record_return_type(method, named ? std::string_view(*named) : std::string_view("-"));
}

void record_local_types(TSNode def, NodeId scope, const BodyNodes& walked, PyParseState& st) {
  struct Local {
    std::vector<std::string> annotated;
    std::string_view constructed;
    std::uint32_t bindings = 0;
  };
  std::unordered_map<std::string_view, Local> locals;
  std::deque<std::string> entered_types;  // the texts `with` gives locals, kept while `locals` views them
  const std::string_view source = st.source;
  auto bind = [&](std::string_view name) { ++locals[name].bindings; };
  auto annotate = [&](std::string_view name, TSNode type) {
    auto t = annotation_class(type, source);
    locals[name].annotated.push_back(t ? std::move(*t) : std::string());
  };
  for (TSNode p : named_children(field(def, "parameters"))) {
    if (is(p, "identifier")) {
      bind(text(p, source));
    } else if (is(p, "typed_parameter")) {
      TSNode type = field(p, "type");
      for (TSNode c : named_children(p))
        if (is(c, "identifier") && present(type)) {
          annotate(text(c, source), type);
          break;
        }
    } else if (is(p, "typed_default_parameter")) {
      if (TSNode n = field(p, "name"), type = field(p, "type"); present(n) && present(type))
        annotate(text(n, source), type);
    } else if (is(p, "default_parameter")) {
      if (TSNode n = field(p, "name"); present(n)) bind(text(n, source));
    }
  }
  for (TSNode a : walked.assignments) {
    TSNode left = field(a, "left");
    if (!is(left, "identifier")) {
      if (present(left)) bound_names(left, source, bind);
      continue;
    }
    const std::string_view name = text(left, source);
    if (TSNode type = field(a, "type"); present(type)) {
      annotate(name, type);
      continue;
    }
    Local& l = locals[name];
    ++l.bindings;
    if (auto c = constructed_class(field(a, "right"), source)) l.constructed = *c;
  }
  for (TSNode b : walked.binders) {
    if (is(b, "for_statement") || is(b, "augmented_assignment")) {
      bound_names(field(b, "left"), source, bind);
    } else if (is(b, "named_expression")) {
      bound_names(field(b, "name"), source, bind);
    } else if (is(b, "as_pattern")) {
      if (auto entered = entered_local(b, source)) {
        Local& l = locals[entered->first];
        ++l.bindings;
        l.constructed = entered_types.emplace_back(std::move(entered->second));
      } else {
        bound_names(field(b, "alias"), source, bind);
      }
    } else {
      // `global q` / `nonlocal q`: not the function's own local.
      for (TSNode c : named_children(b))
        if (is(c, "identifier")) locals[text(c, source)].bindings += 2;
    }
  }
  for (const auto& [name, l] : locals) {
    std::string_view type;
    if (!l.annotated.empty()) {
      const bool same = std::all_of(l.annotated.begin(), l.annotated.end(),
                                    [&](const std::string& t) { return t == l.annotated.front(); });
      if (same) type = l.annotated.front();
    } else if (l.bindings == 1) {
      type = l.constructed;
    }
    if (!type.empty()) st.nav.record_local_type(scope, name, type);
  }
}

}  // namespace vesk_parser_python
