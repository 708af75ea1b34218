// The call walk of a method body: call sites, member references (Type.member
// and bare constants of the enclosing enum), and the offers to the HTTP client
// detection.
#include <fmt/format.h>

#include <unordered_set>

#include "state.h"
#include "vesk/code_domain/arguments.h"

namespace vesk_parser_java {

namespace cq = vesk_code_domain::call_qualifier;

namespace {

// Receivers longer than this are kept as a marker: a receiver that long is
// never resolvable, and copying it for every link of a long call chain would
// make the walk quadratic.
constexpr std::uint32_t RECEIVER_CAP = 4096;

std::string_view capped_text(TSNode n, std::string_view source) {
  if (!present(n)) return {};
  if (ts_node_end_byte(n) - ts_node_start_byte(n) > RECEIVER_CAP) return "\u2026";
  return text(n, source);
}

// Whether a bare identifier that names a constant of the enclosing enum is a
// use of it, judged by its parent (carried by the walk: asking the tree for a
// parent costs the node's depth).
bool counts_as_reference(TSNode id, TSNode parent) {
  const std::string_view pk = kind(parent);
  if (pk == "field_access") return ts_node_eq(field(parent, "object"), id);
  if (pk == "method_invocation") return ts_node_eq(field(parent, "object"), id);
  if (pk == "method_reference") return ts_node_named_child_count(parent) > 0 && ts_node_eq(ts_node_named_child(parent, 0), id);
  if (pk == "element_value_pair") return !ts_node_eq(field(parent, "key"), id);
  if (pk == "lambda_expression") return !ts_node_eq(field(parent, "parameters"), id);
  if (pk == "type_pattern" || pk == "record_pattern" || pk == "record_pattern_component" ||
      pk == "break_statement" || pk == "continue_statement" || pk == "labeled_statement" ||
      pk == "scoped_identifier" || pk == "inferred_parameters")
    return false;
  return !ts_node_eq(field(parent, "name"), id);
}

bool starts_upper(std::string_view t) { return !t.empty() && t.front() >= 'A' && t.front() <= 'Z'; }

// What the call walk does at a node, by its kind: the walk asks about every
// node of every method body, so the kinds are read once per grammar symbol.
enum JavaCallCode : std::uint8_t {
  JC_OTHER,
  JC_NESTED,  // a nested class or method: left out
  JC_LAMBDA,  // a lambda: its calls are the method's, its names its own
  JC_CLASS_BODY,
  JC_INVOCATION,
  JC_CREATION,
  JC_FIELD_ACCESS,
  JC_IDENTIFIER,
  JC_LOCAL,  // a local variable declaration
  JC_FOR,    // an enhanced for, which declares its variable
};

std::uint8_t java_call_code(std::string_view k) {
  if (k == "class_declaration" || k == "method_declaration") return JC_NESTED;
  if (k == "lambda_expression") return JC_LAMBDA;
  if (k == "class_body") return JC_CLASS_BODY;
  if (k == "method_invocation") return JC_INVOCATION;
  if (k == "object_creation_expression") return JC_CREATION;
  if (k == "field_access") return JC_FIELD_ACCESS;
  if (k == "identifier") return JC_IDENTIFIER;
  if (k == "local_variable_declaration") return JC_LOCAL;
  if (k == "enhanced_for_statement") return JC_FOR;
  return JC_OTHER;
}

// The class a type names by its own name (`Foo`, `Foo<T>`), or none: a name
// in full (`a.b.Foo`) or no class at all (`int[]`) is none.
std::optional<std::string_view> simple_class_name(TSNode type, std::string_view source) {
  if (is(type, "generic_type")) type = ts_node_named_child_count(type) > 0 ? ts_node_named_child(type, 0) : TSNode{};
  if (!is(type, "type_identifier")) return std::nullopt;
  const std::string_view t = text(type, source);
  if (t.empty() || t == "var") return std::nullopt;
  return t;
}

// The class `new` makes, when the creation is no anonymous class.
// An inner class made through an instance (`outer.new Inner()`) is none.
std::optional<std::string_view> created_class(TSNode creation, std::string_view source) {
  if (ts_node_child_count(creation) == 0 || std::string_view(ts_node_type(ts_node_child(creation, 0))) != "new")
    return std::nullopt;
  for (TSNode c : named_children(creation))
    if (is(c, "class_body")) return std::nullopt;
  return simple_class_name(field(creation, "type"), source);
}

// A local's type as the code writes it: its declared class, or for `var`
// the class its value is made by (`var f = new Foo()`); a value a call
// returns types nothing.
std::optional<std::string> local_class(TSNode type, TSNode declarator, std::string_view source) {
  if (is(type, "type_identifier") && text(type, source) == "var") {
    const TSNode value = field(declarator, "value");
    if (!is(value, "object_creation_expression")) return std::nullopt;
    if (auto made = created_class(value, source)) return std::string(*made);
    return std::nullopt;
  }
  if (!is(type, "type_identifier")) return std::nullopt;
  return injectable_type_name(type, source);
}


// The lambdas of one method body and the names each declares (its
// parameters, and the locals of its body outside the lambdas in it). Java
// lets no lambda declare again a name of the method or lambda around it, so
// a lambda's name can only hide a field of the class, or share its spelling
// with another lambda's: such a name is keyed "name#n" (n the lambda's
// number) inside its lambda, so each binds by its own declaration; any other
// keeps its spelling. No Java identifier holds '#'.
class LambdaScopes {
 public:
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // The innermost lambda around the listed node at `at` (NONE outside
  // every lambda), once `begin` has met each listed node in turn.
  std::uint32_t around(std::size_t at) const { return within_.empty() ? NONE : within_[at]; }
  bool empty() const { return lambdas_.empty(); }

  // Meets the listed node `n`, the `at`th of `count` in the walk's order
  // (each subtree right after its root): opens the lambda it is, and says
  // which lambda it is in.
  std::uint32_t meet(TSNode n, bool lambda, std::size_t at, std::size_t count) {
    const std::uint32_t start = ts_node_start_byte(n);
    while (!open_.empty() && (start < lambdas_[open_.back()].start || start >= lambdas_[open_.back()].end))
      open_.pop_back();
    const std::uint32_t outer = open_.empty() ? NONE : open_.back();
    if (lambda) {
      if (within_.empty()) within_.assign(count, NONE);
      open_.push_back(static_cast<std::uint32_t>(lambdas_.size()));
      lambdas_.push_back(Lambda{start, ts_node_end_byte(n), outer, {}});
    }
    if (!within_.empty()) within_[at] = open_.empty() ? NONE : open_.back();
    return lambda ? open_.back() : outer;
  }

  // A name lambda `k` declares, with the class written for it (or none).
  void declare(std::uint32_t k, std::string_view name, std::optional<std::string> type, std::string_view written) {
    if (!name.empty()) lambdas_[k].names.push_back(Name{name, std::move(type), written, std::string(name)});
  }

  // Keys every lambda's names: the name as written when neither the
  // method's own names, nor a field, nor another lambda's names hold it.
  // Then types each through `record(key, type)` and tells `plain(name,
  // written)` of each one that kept its spelling.
  template <class Method, class Field, class Record, class Plain>
  void key(Method&& method_has, Field&& field_has, Record&& record, Plain&& plain) {
    std::unordered_map<std::string_view, std::uint32_t> lambdas_of;  // name -> the lambdas declaring it
    for (const Lambda& l : lambdas_) {
      std::unordered_set<std::string_view> own;
      for (const Name& n : l.names)
        if (own.insert(n.name).second) ++lambdas_of[n.name];
    }
    for (std::size_t k = 0; k < lambdas_.size(); ++k)
      for (Name& n : lambdas_[k].names)
        if (lambdas_of[n.name] > 1 || method_has(n.name) || field_has(n.name))
          n.key = fmt::format("{}#{}", n.name, k + 1);
    for (const Lambda& l : lambdas_)
      for (const Name& n : l.names) {
        if (n.type) record(n.key, *n.type);
        if (n.key.size() == n.name.size()) plain(n.name, n.written);
      }
  }

  // The key of `name` used inside lambda `k`: the declaration of the
  // innermost lambda around the use declaring it, else the name itself.
  std::string key_of(std::string_view name, std::uint32_t k) const {
    for (; k != NONE; k = lambdas_[k].outer)
      for (const Name& n : lambdas_[k].names)
        if (n.name == name) return n.key;
    return std::string(name);
  }

 private:
  struct Name {
    std::string_view name;
    std::optional<std::string> type;  // the class written for it
    std::string_view written;         // its type as written, for the client walk
    std::string key;
  };
  struct Lambda {
    std::uint32_t start, end;  // its bytes
    std::uint32_t outer;       // the lambda around it, or NONE
    std::vector<Name> names;
  };
  std::vector<Lambda> lambdas_;
  std::vector<std::uint32_t> open_;    // the lambdas around the node met last, innermost last
  std::vector<std::uint32_t> within_;  // per listed node: the innermost lambda around it
};

// The names a lambda's parameters declare: `x ->`, `(a, b) ->` (no type
// written) and `(Owner o) ->` (its class; `var` none).
void declare_lambda_parameters(TSNode lambda, std::uint32_t k, std::string_view source, LambdaScopes& scopes) {
  const TSNode params = field(lambda, "parameters");
  if (is(params, "identifier")) {
    scopes.declare(k, text(params, source), std::nullopt, {});
    return;
  }
  for (TSNode p : named_children(params)) {
    if (is(p, "identifier")) {
      scopes.declare(k, text(p, source), std::nullopt, {});
    } else if (is(p, "formal_parameter")) {
      const TSNode type = field(p, "type"), name = field(p, "name");
      if (!present(name)) continue;
      std::optional<std::string> t;
      if ((is(type, "type_identifier") && text(type, source) != "var") || is(type, "scoped_type_identifier"))
        t = injectable_type_name(type, source);
      scopes.declare(k, text(name, source), std::move(t), present(type) ? text(type, source) : std::string_view{});
    }
  }
}
}  // namespace

std::optional<TSNode> first_arg(TSNode arguments) {
  if (!present(arguments) || ts_node_named_child_count(arguments) == 0) return std::nullopt;
  return ts_node_named_child(arguments, 0);
}

void push_member_ref(Acc& acc, MemberRef ref) {
  if (!acc.member_ref_seen.emplace(ref.from, ref.qualifier, ref.name).second) return;
  acc.member_refs.push_back(std::move(ref));
}

std::optional<std::string_view> DeclaredTypes::of(std::string_view name) const {
  if (auto at = locals.find(name); at != locals.end()) return at->second;
  if (fields)
    if (auto at = fields->find(std::string(name)); at != fields->end()) return std::string_view(at->second);
  return std::nullopt;
}

void collect_calls_in(TSNode body, const FileCtx& fc, NodeId caller, const EnumRefScope* scope, Acc& acc,
                      TSNode params, std::optional<NodeId> owner) {
  using vesk_grammars::WalkStep;
  // Nested declarations are left out, and so is an anonymous class's body;
  // a lambda's calls are the method's. The nodes read below are listed with
  // their parents.
  static thread_local vesk_grammars::SymbolCodes codes(&java_call_code);
  std::vector<std::pair<TSNode, TSNode>> listed;
  vesk_grammars::append_walked_with_parents(body, listed, [scope](TSNode n, TSNode parent) {
    switch (codes(n)) {
      case JC_NESTED:
        return present(parent) ? WalkStep::Skip : WalkStep::Enter;
      case JC_LAMBDA:
        return present(parent) ? WalkStep::EnterKeep : WalkStep::Enter;
      case JC_CLASS_BODY:
        return present(parent) && is(parent, "object_creation_expression") ? WalkStep::Skip : WalkStep::Enter;
      case JC_INVOCATION:
      case JC_CREATION:
      case JC_FIELD_ACCESS:
      case JC_LOCAL:
      case JC_FOR:
        return WalkStep::EnterKeep;
      case JC_IDENTIFIER:
        return scope != nullptr ? WalkStep::EnterKeep : WalkStep::Enter;
      default:
        return WalkStep::Enter;
    }
  });
  // The names declared in the method, each with the type written for it (a
  // name declared twice keeps its last type): the parameters, the locals of
  // the body outside nested classes and lambdas, then the class's fields.
  // A lambda's names are its own (see LambdaScopes).
  DeclaredTypes declared;
  LambdaScopes lambdas;
  auto declare = [&](TSNode decl) {
    const TSNode type = field(decl, "type");
    if (!present(type)) return;
    const std::string_view t = text(type, fc.source);
    if (is(decl, "formal_parameter")) {
      if (const TSNode name = field(decl, "name"); present(name)) declared.locals[text(name, fc.source)] = t;
      return;
    }
    for (TSNode d : children_by_field(decl, "declarator"))
      if (const TSNode name = field(d, "name"); present(name)) declared.locals[text(name, fc.source)] = t;
  };
  if (present(params))
    for (TSNode p : named_children(params)) {
      if (!is(p, "formal_parameter")) continue;
      declare(p);
      // A parameter's type, where the code names it as a class (`Money m`,
      // `com.x.Money m`), types the calls on it as a field's does.
      const TSNode type = field(p, "type"), name = field(p, "name");
      if (present(name) && (is(type, "type_identifier") || is(type, "scoped_type_identifier")))
        if (auto t = injectable_type_name(type, fc.source)) acc.nav.record_local_type(caller, text(name, fc.source), *t);
    }
  // The locals the code writes a class for type the calls on them as the
  // parameters do (a name typed two ways is typed by neither).
  for (std::size_t at = 0; at < listed.size(); ++at) {
    const TSNode n = listed[at].first;
    const std::uint8_t code = codes(n);
    if (code != JC_LOCAL && code != JC_FOR && code != JC_LAMBDA) {
      if (!lambdas.empty()) lambdas.meet(n, false, at, listed.size());
      continue;
    }
    const std::uint32_t in = lambdas.meet(n, code == JC_LAMBDA, at, listed.size());
    if (code == JC_LAMBDA) {
      declare_lambda_parameters(n, in, fc.source, lambdas);
    } else if (code == JC_LOCAL) {
      const TSNode type = field(n, "type");
      if (in == LambdaScopes::NONE) declare(n);
      for (TSNode d : children_by_field(n, "declarator"))
        if (const TSNode name = field(d, "name"); present(name)) {
          auto t = local_class(type, d, fc.source);
          if (in != LambdaScopes::NONE) lambdas.declare(in, text(name, fc.source), std::move(t), text(type, fc.source));
          else if (t) acc.nav.record_local_type(caller, text(name, fc.source), *t);
        }
    } else {
      const TSNode name = field(n, "name");
      if (is(name, "identifier")) {
        auto t = local_class(field(n, "type"), TSNode{}, fc.source);
        if (in != LambdaScopes::NONE) lambdas.declare(in, text(name, fc.source), std::move(t), {});
        else if (t) acc.nav.record_local_type(caller, text(name, fc.source), *t);
      }
    }
  }
  if (owner)
    if (auto at = acc.nav.field_types.find(*owner); at != acc.nav.field_types.end()) declared.fields = &at->second;
  if (!lambdas.empty())
    lambdas.key([&](std::string_view name) { return declared.locals.contains(name); },
                [&](std::string_view name) { return declared.fields && declared.fields->contains(std::string(name)); },
                [&](std::string_view key, std::string_view type) { acc.nav.record_local_type(caller, key, type); },
                [&](std::string_view name, std::string_view written) {
                  if (!written.empty()) declared.locals[name] = written;
                });

  for (std::size_t at = 0; at < listed.size(); ++at) {
    const auto& [n, parent] = listed[at];
    const std::uint8_t code = codes(n);
    if (code == JC_INVOCATION) {
      client_method_call(n, fc, caller, declared, acc);
      const std::string name(text(field(n, "name"), fc.source));
      TSNode object = field(n, "object");
      CallQualifier q;
      if (!present(object) || is(object, "this")) q = cq::SelfMethod{name};
      else if (is(object, "identifier")) q = cq::Attribute{lambdas.key_of(text(object, fc.source), lambdas.around(at)), name};
      else q = cq::ComplexReceiver{std::string(capped_text(object, fc.source)), name};
      // The argument count: the call binds only a method it fits.
      std::size_t args = 0;
      if (const TSNode list = field(n, "arguments"); present(list))
        for (TSNode a : named_children(list))
          if (!std::string_view(ts_node_type(a)).ends_with("comment")) ++args;
      acc.calls.push_back({caller, std::move(q), row32(n), vesk_code_domain::positional_labels(args)});
    } else if (code == JC_CREATION) {
      client_object_creation(n, fc, caller, acc);
      // `new Foo(1)` calls Foo's constructor (bound with the class's name).
      if (auto made = created_class(n, fc.source)) acc.calls.push_back({caller, cq::Bare{std::string(*made)}, row32(n)});
    } else if (code == JC_FIELD_ACCESS) {
      TSNode object = field(n, "object"), fld = field(n, "field");
      if (is(object, "identifier") && is(fld, "identifier")) {
        const std::string_view o = text(object, fc.source);
        if (starts_upper(o))
          push_member_ref(acc, {std::string(text(fld, fc.source)), std::string(o), std::nullopt, caller, row32(n)});
      }
    } else if (code == JC_IDENTIFIER && scope) {
      const std::string_view t = text(n, fc.source);
      if (!t.empty() && scope->constants.contains(t) && !scope->locals.contains(t) && counts_as_reference(n, parent))
        push_member_ref(acc, {std::string(t), std::nullopt, std::string(scope->enum_qname), caller, row32(n)});
    }
  }
}

}  // namespace vesk_parser_java
