// Call collection: calls, property reads, this-member reads and prefix-name
// uses of one caller's subtree, walked with an explicit stack.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "internal.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace cq = vesk_code_domain::call_qualifier;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {

// What the call walk does with a node, by its grammar symbol.
enum : std::uint8_t {
  TS_CALLS_OTHER = 0,
  TS_CALLS_OWN_CALLER,  // a declaration whose calls belong to another caller
  TS_CALLS_CALL,
  TS_CALLS_MEMBER,
  TS_CALLS_PAIR_PATTERN,
  TS_CALLS_SHORTHAND_PATTERN,
  // A method of an object literal: its calls are the enclosing caller's, but
  // `this` there is the object, not the enclosing class.
  TS_CALLS_OBJECT_METHOD,
  // A JSX element's opening tag: `<Card />` is compiled to a call of Card.
  TS_CALLS_JSX,
  // `new Foo(1)`: a call of Foo's constructor.
  TS_CALLS_NEW,
  // A declared local or a parameter, whose type the code may write.
  TS_CALLS_DECLARATOR,
  TS_CALLS_PARAMETER,
  // `function inner() {...}` declared in a body: no node of its own, so its
  // calls are the enclosing function's (as a nested arrow's are), `this`
  // there not the class's. At the top of a module it is its own caller.
  TS_CALLS_NESTED_FUNCTION,
  // A function literal (`(g) => g(1)`, `function (g) {...}`) whose
  // parameters are its own locals, and `for (const g of fns)`, whose
  // variable is the loop's.
  TS_CALLS_FUNCTION_LITERAL,
  TS_CALLS_FOR_IN,
};

// Whether `k` is the kind named by `lit`: a compare of a known length.
template <std::size_t N>
bool kind_is(std::string_view k, const char (&lit)[N]) {
  return k.size() == N - 1 && std::memcmp(k.data(), lit, N - 1) == 0;
}

// Asked once for each of the grammar's few hundred symbols when a process
// first collects calls: the length picks the one or two names worth comparing.
std::uint8_t ts_calls_code_of(std::string_view k) {
  switch (k.size()) {
    // A class written as an expression (`const C = class { ... }`).
    case 5: return kind_is(k, "class") ? TS_CALLS_OWN_CALLER : TS_CALLS_OTHER;
    case 12: return kind_is(k, "pair_pattern") ? TS_CALLS_PAIR_PATTERN : TS_CALLS_OTHER;
    case 15: return kind_is(k, "call_expression") ? TS_CALLS_CALL : TS_CALLS_OTHER;
    case 16:
      if (kind_is(k, "for_in_statement")) return TS_CALLS_FOR_IN;
      return kind_is(k, "class_expression") ? TS_CALLS_OWN_CALLER : TS_CALLS_OTHER;
    case 17:
      if (kind_is(k, "class_declaration")) return TS_CALLS_OWN_CALLER;
      // A class's own methods are visited by the class visitor, never walked
      // here (classes are skipped): a method met here belongs to an object.
      if (kind_is(k, "method_definition")) return TS_CALLS_OBJECT_METHOD;
      return kind_is(k, "member_expression") ? TS_CALLS_MEMBER : TS_CALLS_OTHER;
    case 8: return kind_is(k, "function") ? TS_CALLS_FUNCTION_LITERAL : TS_CALLS_OTHER;
    case 14:
      if (kind_is(k, "arrow_function")) return TS_CALLS_FUNCTION_LITERAL;
      return kind_is(k, "new_expression") ? TS_CALLS_NEW : TS_CALLS_OTHER;
    case 18:
      if (kind_is(k, "generator_function")) return TS_CALLS_FUNCTION_LITERAL;
      return kind_is(k, "required_parameter") || kind_is(k, "optional_parameter") ? TS_CALLS_PARAMETER
                                                                                   : TS_CALLS_OTHER;
    case 19:
      if (kind_is(k, "jsx_opening_element")) return TS_CALLS_JSX;
      if (kind_is(k, "function_expression")) return TS_CALLS_FUNCTION_LITERAL;
      return kind_is(k, "variable_declarator") ? TS_CALLS_DECLARATOR : TS_CALLS_OTHER;
    case 20: return kind_is(k, "function_declaration") ? TS_CALLS_NESTED_FUNCTION : TS_CALLS_OTHER;
    case 24: return kind_is(k, "jsx_self_closing_element") ? TS_CALLS_JSX : TS_CALLS_OTHER;
    case 26: return kind_is(k, "abstract_class_declaration") ? TS_CALLS_OWN_CALLER : TS_CALLS_OTHER;
    case 37:
      return kind_is(k, "shorthand_property_identifier_pattern") ? TS_CALLS_SHORTHAND_PATTERN : TS_CALLS_OTHER;
    default: return TS_CALLS_OTHER;
  }
}

vesk_grammars::SymbolCodes& ts_calls_codes() {
  static thread_local vesk_grammars::SymbolCodes codes(&ts_calls_code_of);
  return codes;
}

std::uint8_t ts_calls_code(TSNode n) { return ts_calls_codes()(n); }

// The call walk's step for a node of a code: a nested declaration is skipped
// with its subtree (it has its own caller), the nodes the steps act on are
// kept.
vesk_grammars::WalkStep ts_calls_step(std::uint8_t code, bool in_body) {
  switch (code) {
    case TS_CALLS_OTHER: return vesk_grammars::WalkStep::Enter;
    case TS_CALLS_OWN_CALLER: return vesk_grammars::WalkStep::Skip;
    case TS_CALLS_NESTED_FUNCTION:
      return in_body ? vesk_grammars::WalkStep::EnterKeep : vesk_grammars::WalkStep::Skip;
    default: return vesk_grammars::WalkStep::EnterKeep;
  }
}

// The steps by symbol of the node's grammar (typescript, tsx or javascript),
// for a walk of a function's body or of a module's code.
std::span<const std::uint8_t> ts_calls_steps(TSNode n, bool in_body) {
  struct Steps {
    const TSLanguage* language = nullptr;
    bool in_body = false;
    std::vector<std::uint8_t> steps;
  };
  static thread_local std::vector<Steps> by_language;
  const TSLanguage* language = ts_node_language(n);
  for (const Steps& s : by_language)
    if (s.language == language && s.in_body == in_body) return s.steps;
  const std::span<const std::uint8_t> codes = ts_calls_codes().table(language);
  Steps& made = by_language.emplace_back(Steps{language, in_body, std::vector<std::uint8_t>(codes.size())});
  std::transform(codes.begin(), codes.end(), made.steps.begin(),
                 [in_body](std::uint8_t c) { return static_cast<std::uint8_t>(ts_calls_step(c, in_body)); });
  return made.steps;
}

bool same(TSNode a, TSNode b) { return present(a) && present(b) && ts_node_eq(a, b); }

// `may_require`: the file mentions require, so a receiver may be one.
// `object_this`: `this` is an object literal (in one of its methods), so a
// call on it names no method of a class.
std::optional<CallQualifier> qualifier_of(TSNode callee, std::string_view source, bool may_require,
                                          bool object_this) {
  if (is(callee, "identifier")) return cq::Bare{std::string(text(callee, source))};
  // `require('./food')(app)`: a call of what the module exports, bound as
  // the import its require makes under the require's own text.
  if (may_require && is(callee, "call_expression") && require_spec(callee, source))
    if (const std::string_view required = vesk_grammars::receiver_text(callee, source); !required.empty())
      return cq::Bare{std::string(required)};
  if (!is(callee, "member_expression")) return std::nullopt;
  TSNode object = field(callee, "object");
  TSNode property = field(callee, "property");
  if (!present(object) || !present(property)) return std::nullopt;
  // `f!.bar()`: the non-null assertion leaves the receiver as it is.
  for (int depth = 0; depth < 8 && is(object, "non_null_expression"); ++depth) {
    TSNode inner = ts_node_named_child(object, 0);
    if (ts_node_is_null(inner)) break;
    object = inner;
  }
  std::string name(text(property, source));
  const std::string_view ok = kind(object);
  if (ok == "this") {
    if (object_this) return cq::ComplexReceiver{"this", std::move(name)};
    return cq::SelfMethod{std::move(name)};
  }
  if (ok == "super") return cq::SuperMethod{std::move(name)};
  if (ok == "identifier") return cq::Attribute{std::string(text(object, source)), std::move(name)};
  const std::string_view receiver = vesk_grammars::receiver_text(object, source);
  // `require('./a').f()`: the required module binds under the call's text.
  if (may_require && !receiver.empty() && require_spec(object, source))
    return cq::Attribute{std::string(receiver), std::move(name)};
  return cq::ComplexReceiver{std::string(receiver), std::move(name)};
}

// A call's arguments as CallSite labels: "_:" each, "*:" a spread `...xs`;
// none for a tagged template, whose arguments are its substitutions.
std::optional<std::string> argument_labels(TSNode call) {
  const TSNode args = field(call, "arguments");
  if (!is(args, "arguments")) return std::nullopt;
  std::string out;
  for (TSNode a : named_children(args)) {
    if (is(a, "comment")) continue;
    out += is(a, "spread_element") ? "*:" : "_:";
  }
  return out;
}

// A call's record: a bare name a local or parameter around the callee
// declares is that local's value (the lookup stops there).
void push_call(TSNode callee, CallQualifier&& q, NodeId from, std::optional<NodeId> cls, std::uint32_t line,
               std::optional<std::string> labels, Acc& acc) {
  const auto* bare = std::get_if<cq::Bare>(&q);
  const bool local = bare && !acc.locals.empty() && acc.locals.declares(bare->name, ts_node_start_byte(callee));
  acc.calls.push_back({cls, std::move(q), from, line, std::move(labels), local});
}

void call_step(TSNode call, TSNode callee, std::string_view source, NodeId from, std::optional<NodeId> cls,
               bool object_this, Acc& acc) {
  if (!present(callee)) return;
  if (auto q = qualifier_of(callee, source, acc.may_require, object_this))
    push_call(callee, std::move(*q), from, cls, start_row(call), argument_labels(call), acc);
}

// `<Card />`, `<Ui.Card>`: the component the element renders, called as the
// compiled element calls it. A lower-case or hyphenated name (`<div>`,
// `<my-element>`) and a namespaced one (`<svg:rect>`) are the host's own
// elements, and a fragment names nothing.
void jsx_step(TSNode element, std::string_view source, NodeId from, std::optional<NodeId> cls, bool object_this,
              Acc& acc) {
  TSNode name = field(element, "name");
  if (is(name, "identifier")) {
    const std::string_view n = text(name, source);
    if (n.empty() || (n.front() >= 'a' && n.front() <= 'z') || n.find('-') != std::string_view::npos) return;
  } else if (!is(name, "member_expression")) {
    return;
  }
  if (auto q = qualifier_of(name, source, false, object_this))
    push_call(name, std::move(*q), from, cls, start_row(element), std::nullopt, acc);
}

// `new Foo(1)`, `new ns.Foo()`: a call of the class's constructor, bound as
// a call of the class is and then to the constructor the class declares.
void new_step(TSNode expr, std::string_view source, NodeId from, std::optional<NodeId> cls, bool object_this,
              Acc& acc) {
  TSNode ctor = field(expr, "constructor");
  if (!is(ctor, "identifier") && !is(ctor, "member_expression")) return;
  if (auto q = qualifier_of(ctor, source, false, object_this))
    push_call(ctor, std::move(*q), from, cls, start_row(expr), std::nullopt, acc);
}

constexpr std::array<std::string_view, 29> ENTITY_MANAGER_METHODS = {
    "find",     "findBy",        "findOne",   "findOneBy", "findOneOrFail", "findOneByOrFail",
    "findAndCount", "findAndCountBy", "count", "countBy",  "exists",        "existsBy",
    "sum",      "average",       "minimum",   "maximum",   "save",          "insert",
    "update",   "upsert",        "delete",    "softDelete", "restore",      "remove",
    "increment", "decrement",    "preload",   "clear",     "createQueryBuilder"};

bool is_repository_getter(std::string_view name) { return name == "getTreeRepository" || name == "getRepository"; }

void typeorm_step(TSNode call, TSNode callee, std::string_view source, NodeId from, Acc& acc) {
  if (!acc.typeorm.orm_import) return;
  TSNode arguments = field(call, "arguments");
  if (!present(callee) || !present(arguments)) return;
  bool reaches_model = false;
  if (is(callee, "member_expression")) {
    TSNode object = field(callee, "object");
    TSNode property = field(callee, "property");
    if (present(object) && present(property)) {
      const std::string_view p = text(property, source);
      reaches_model = is_repository_getter(p) ||
                      (std::find(ENTITY_MANAGER_METHODS.begin(), ENTITY_MANAGER_METHODS.end(), p) !=
                           ENTITY_MANAGER_METHODS.end() &&
                       is_entity_manager(object, source));
    }
  } else if (is(callee, "identifier")) {
    reaches_model = is_repository_getter(text(callee, source));
  }
  if (!reaches_model) return;
  if (auto model = typeorm_model_arg(arguments, source)) emit_typeorm_access(*model, from, acc);
}

// A member expression's object and property, each looked up once for the
// several steps that read a member expression.
struct MemberParts {
  TSNode object, property;
};

void property_reference(TSNode member, const MemberParts& parts, TSNode parent, std::string_view source,
                        NodeId from, Acc& acc) {
  if (is(parent, "call_expression") && same(field(parent, "function"), member)) return;
  const TSNode object = parts.object;
  const TSNode property = parts.property;
  if (!is(object, "identifier") || !is(property, "property_identifier")) return;
  PropertyKey key{from, std::string(text(object, source)), std::string(text(property, source))};
  if (acc.property_ref_seen.contains(key)) return;
  acc.property_refs.push_back({from, key.base, key.name, start_row(member)});
  acc.property_ref_seen.insert(std::move(key));
}

bool is_assignment_target(TSNode member, TSNode parent) {
  return (is(parent, "assignment_expression") || is(parent, "augmented_assignment_expression")) &&
         same(field(parent, "left"), member);
}

void this_member_reference(TSNode member, const MemberParts& parts, TSNode parent, std::string_view source,
                           NodeId from, std::optional<NodeId> cls, Acc& acc) {
  if (!cls) return;
  const TSNode object = parts.object;
  const TSNode property = parts.property;
  if (!is(object, "this") || !(is(property, "property_identifier") || is(property, "private_property_identifier")))
    return;
  if (present(parent)) {
    if (is(parent, "call_expression") && same(field(parent, "function"), member)) return;  // a method call
    if (is_assignment_target(member, parent)) return;                                        // a write
    if (is(parent, "member_expression") && same(field(parent, "object"), member)) {
      const std::string_view p = text(field(parent, "property"), source);
      if (p != "bind" && p != "call" && p != "apply") return;
    }
  }
  const std::uint32_t line = start_row(member);
  OwnedName key{from, std::string(text(property, source))};
  if (auto at = acc.this_ref_pos.find(key); at != acc.this_ref_pos.end()) {
    std::uint32_t& listed = acc.this_refs[at->second].line;
    listed = std::min(listed, line);
    return;
  }
  acc.this_refs.push_back({*cls, from, key.name, line});
  acc.this_ref_pos.emplace(std::move(key), acc.this_refs.size() - 1);
}

// A member the expression reads or assigns on a receiver whose type the
// code may write (`this.x`, `b.x`, `new C().x`, `this.f.x`). Which receivers
// are typed is known once the walk has read the body's locals.
void accessor_use(TSNode member, const MemberParts& parts, TSNode parent, std::string_view source, NodeId from,
                  std::optional<NodeId> cls, bool object_this, Acc& acc) {
  const TSNode object = parts.object, property = parts.property;
  if (!is(property, "property_identifier") && !is(property, "private_property_identifier")) return;
  if (is(parent, "call_expression") && same(field(parent, "function"), member)) return;
  AccessorUse use{cls, from};
  const std::string_view ok = kind(object);
  if (ok == "this") {
    if (!cls || object_this) return;
    use.on = AccessorUse::On::This;
  } else if (ok == "identifier") {
    use.receiver = text(object, source);
  } else if (ok == "new_expression" ||
             (ok == "parenthesized_expression" && is(ts_node_named_child(object, 0), "new_expression")) ||
             (ok == "member_expression" && is(field(object, "object"), "this") && cls && !object_this)) {
    use.on = AccessorUse::On::Expression;
    use.receiver = vesk_grammars::receiver_text(object, source);
    if (use.receiver.empty()) return;
  } else {
    return;
  }
  use.name = text(property, source);
  use.written = is_assignment_target(member, parent) ||
                (is(parent, "update_expression") && same(field(parent, "argument"), member));
  use.read = !use.written || !is(parent, "assignment_expression");
  use.line = start_row(member);
  acc.accessor_uses.push_back(use);
}

void prefix_name_use(std::string_view candidate, TSNode carrier, NodeId from, Acc& acc) {
  std::string_view bare = candidate;
  if (bare.starts_with('#')) bare.remove_prefix(1);
  if (!is_prefix_name_key(prefix_name_key(bare))) return;
  acc.prefix_uses.push_back({from, std::string(candidate), ts_node_start_byte(carrier)});
}

void member_prefix_use(TSNode member, const MemberParts& parts, TSNode parent, std::string_view source,
                       NodeId from, Acc& acc) {
  const TSNode property = parts.property;
  if (!(is(property, "property_identifier") || is(property, "private_property_identifier"))) return;
  if (is_assignment_target(member, parent)) return;
  prefix_name_use(text(property, source), member, from, acc);
}

// A router method call handing a function literal as its last argument,
// after a path literal: `router.get('/order/:id', async (req, res) => {...})`,
// `app.post('/x', function (req, res) {...})`, or after middleware
// (`router.delete('/x', restrict, async (req, res) => ...)`). The literal is
// a function of its own, named by the route; whether the call declares a
// route at all the route scan of the file decides.
struct InlineHandler {
  TSNode literal;
  std::string name;          // the route's name, "GET /order/:id"
  std::uint32_t path_at = 0;  // start byte of the path literal
};

// How many inline handlers inside one another are functions of their own;
// one deeper is its enclosing handler's.
constexpr int MAX_HANDLER_DEPTH = 4;

std::optional<std::string_view> router_method(std::string_view m) {
  static constexpr std::pair<std::string_view, std::string_view> METHODS[] = {
      {"get", "GET"},   {"post", "POST"},       {"put", "PUT"},   {"delete", "DELETE"},
      {"patch", "PATCH"}, {"options", "OPTIONS"}, {"head", "HEAD"}, {"all", "ANY"}};
  for (const auto& [name, verb] : METHODS)
    if (m == name) return verb;
  return std::nullopt;
}

std::optional<InlineHandler> inline_handler(TSNode call, TSNode callee, std::string_view source) {
  if (!is(callee, "member_expression")) return std::nullopt;
  const auto verb = router_method(text(field(callee, "property"), source));
  if (!verb) return std::nullopt;
  TSNode first{}, last{};
  std::size_t count = 0;
  for (TSNode a : named_children(field(call, "arguments"))) {
    if (is(a, "comment")) continue;
    if (count++ == 0) first = a;
    last = a;
  }
  if (count < 2 || !is_function_literal(last)) return std::nullopt;
  const auto path = literal_string(first, source);
  if (!path || path->empty() || path->size() > 256 || path->front() != '/' || path->find("${") != std::string::npos)
    return std::nullopt;
  return InlineHandler{last, vesk_code_domain::endpoint::route_qname(*verb,
                                                                    vesk_code_domain::endpoint::canonical_http_path(*path)),
                       ts_node_start_byte(first)};
}

// The handler a router method call hands inline: a FUNCTION named by its
// route below the caller, its calls its own; the route scan links it to the
// route the call declares, else folds it back into the caller.
void make_inline_handler(const InlineHandler& h, std::string_view source, NodeId from, std::optional<NodeId> cls,
                         Acc& acc) {
  const auto parent = acc.nav.qnames.find(from);
  if (parent == acc.nav.qnames.end() || !acc.repo) return;
  std::string name = h.name;
  std::string qname = fmt::format("{}::{}", parent->second, name);
  // One route declared twice under one caller: the later ones by their line.
  if (!acc.handler_qnames.insert(qname).second) {
    name = fmt::format("{} @{}", h.name, start_row(h.literal) + 1);
    qname = fmt::format("{}::{}", parent->second, name);
    if (!acc.handler_qnames.insert(qname).second) return;
  }
  const NodeId id = NodeId::from_parts("code", *acc.repo, nk::FUNCTION, qname);
  push_node(acc, id, *acc.repo, build_cells_from(h.literal, std::nullopt, source, acc.file));
  push_edge(acc, from, id, ec::DEFINES);
  acc.nav.record(id, name, qname, nk::FUNCTION, from);
  acc.nav.record_fact(id, vesk_code_domain::nav_fact::RouteHandler{h.path_at});
  record_callable(id, h.literal, source, acc);
  ++acc.handler_depth;
  if (TSNode body = field(h.literal, "body"); present(body)) collect_calls_in(body, source, id, cls, acc);
  --acc.handler_depth;
}

// The class `useRef<Editor>(...)` (or `React.useRef<Editor | null>(...)`) is
// given to hold in `.current`, when the import names React's useRef.
std::optional<std::string> use_ref_type(TSNode value, std::string_view source, const Acc& acc) {
  if (!is(value, "call_expression") || (acc.use_ref_names.empty() && acc.react_names.empty())) return std::nullopt;
  TSNode fn = field(value, "function");
  if (is(fn, "identifier")) {
    if (!acc.use_ref_names.contains(std::string(text(fn, source)))) return std::nullopt;
  } else if (is(fn, "member_expression")) {
    TSNode object = field(fn, "object");
    if (!is(object, "identifier") || text(field(fn, "property"), source) != "useRef" ||
        !acc.react_names.contains(std::string(text(object, source))))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  const auto args = named_children(field(value, "type_arguments"));
  if (args.size() != 1) return std::nullopt;
  return class_type_name(args.front(), source);
}

// The names a parameter or a declared pattern binds (a name, a default, a
// rest, the names an object or array pattern takes apart), each declared in
// the scope spanning [start, end). Patterns nest: an explicit stack.
void declare_pattern(TSNode pattern, std::string_view source, std::uint32_t start, std::uint32_t end, Acc& acc) {
  std::vector<TSNode> stack{pattern};
  for (std::size_t steps = 0; !stack.empty() && steps < 4096; ++steps) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (!present(n)) continue;
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "shorthand_property_identifier_pattern") {
      acc.locals.declare(text(n, source), start, end);
    } else if (k == "required_parameter" || k == "optional_parameter") {
      stack.push_back(field(n, "pattern"));
    } else if (k == "assignment_pattern" || k == "object_assignment_pattern") {
      stack.push_back(field(n, "left"));
    } else if (k == "pair_pattern") {
      stack.push_back(field(n, "value"));
    } else if (k == "formal_parameters" || k == "object_pattern" || k == "array_pattern" || k == "rest_pattern") {
      vesk_grammars::append_named_children(n, stack);
    }
  }
}

// A function's parameters are its own locals, over the whole function.
void declare_parameters(TSNode fn, std::string_view source, Acc& acc) {
  const std::uint32_t start = ts_node_start_byte(fn), end = ts_node_end_byte(fn);
  if (TSNode params = field(fn, "parameters"); present(params)) declare_pattern(params, source, start, end, acc);
  if (TSNode param = field(fn, "parameter"); present(param)) declare_pattern(param, source, start, end, acc);
}

// The scope a declaration's names belong to: the block (or statement) that
// holds it. None at the top of a module, whose names are the module's.
std::optional<TSNode> declaring_block(TSNode declaration) {
  if (!present(declaration)) return std::nullopt;
  const TSNode block = ts_node_parent(declaration);
  if (!present(block) || is(block, "program") || is(block, "export_statement")) return std::nullopt;
  return block;
}

// The locals the listed nodes declare, before any call of the walk is read:
// a call before its local's declaration in the same block (a function
// declaration is hoisted) still names that local.
void declare_locals(TSNode start, const std::vector<std::pair<TSNode, TSNode>>& listed, bool in_body,
                    std::string_view source, Acc& acc) {
  if (in_body)
    if (const TSNode owner = ts_node_parent(start); present(owner)) declare_parameters(owner, source, acc);
  for (const auto& [n, parent] : listed) {
    switch (ts_calls_code(n)) {
      case TS_CALLS_FUNCTION_LITERAL:
      case TS_CALLS_OBJECT_METHOD:
        declare_parameters(n, source, acc);
        break;
      case TS_CALLS_NESTED_FUNCTION:
        declare_parameters(n, source, acc);
        if (auto block = declaring_block(n))
          if (TSNode name = field(n, "name"); is(name, "identifier"))
            acc.locals.declare(text(name, source), ts_node_start_byte(*block), ts_node_end_byte(*block));
        break;
      case TS_CALLS_DECLARATOR: {
        // `const { price } = require('./catalog')` imports its names, as an
        // import inside the function does.
        if (acc.may_require)
          if (TSNode value = field(n, "value"); present(value) && required_under(value, source)) break;
        const TSNode declaration = present(parent) ? parent : ts_node_parent(n);
        if (auto block = declaring_block(declaration))
          declare_pattern(field(n, "name"), source, ts_node_start_byte(*block), ts_node_end_byte(*block), acc);
        break;
      }
      case TS_CALLS_FOR_IN:
        if (TSNode left = field(n, "left"); present(left))
          declare_pattern(left, source, ts_node_start_byte(n), ts_node_end_byte(n), acc);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void record_declared_type(TSNode declarator, TSNode declaration, NodeId scope, std::string_view source, Acc& acc) {
  TSNode name = field(declarator, "name");
  if (!is(name, "identifier")) return;
  std::optional<std::string> type;
  if (TSNode annotation = field(declarator, "type"); present(annotation)) {
    type = annotated_class_type(annotation, source);
  } else if (is(declaration, "lexical_declaration") && text(field(declaration, "kind"), source) == "const") {
    // A constant holds what it was made with; a variable may be given another value.
    TSNode value = field(declarator, "value");
    if (TSNode ctor = field(value, "constructor"); is(value, "new_expression") && is(ctor, "identifier"))
      type = std::string(text(ctor, source));
    else if (auto held = use_ref_type(value, source, acc))
      acc.nav.record_local_type(scope, fmt::format("{}.current", text(name, source)), *held);
  }
  if (type) acc.nav.record_local_type(scope, text(name, source), *type);
}

void note_react_imports(std::span<const vesk_code_domain::ImportStmt> imports, Acc& acc) {
  for (const vesk_code_domain::ImportStmt& s : imports) {
    if (const auto* m = std::get_if<vesk_code_domain::import_target::Module>(&s.target)) {
      if (m->path == "react" && m->alias) acc.react_names.insert(*m->alias);
    } else if (const auto* sym = std::get_if<vesk_code_domain::import_target::Symbol>(&s.target);
               sym && sym->module == "react") {
      if (sym->name == "default") {
        if (sym->alias) acc.react_names.insert(*sym->alias);
      } else if (sym->name == "useRef") {
        acc.use_ref_names.insert(sym->alias ? *sym->alias : sym->name);
      }
    }
  }
}

void record_parameter_type(TSNode parameter, NodeId scope, std::string_view source, Acc& acc) {
  TSNode pattern = field(parameter, "pattern");
  TSNode annotation = field(parameter, "type");
  if (!is(pattern, "identifier") || !present(annotation)) return;
  if (auto type = annotated_class_type(annotation, source))
    acc.nav.record_local_type(scope, text(pattern, source), *type);
}

std::string prefix_name_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '-' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool is_prefix_name_key(std::string_view key) {
  static constexpr std::string_view names[] = {"apipath",   "apiroot",    "basepath",    "apiprefix",
                                               "urlprefix", "pathprefix", "apibasepath", "routeprefix"};
  for (std::string_view n : names)
    if (key == n) return true;
  return false;
}

void collect_calls_in(TSNode node, std::string_view source, NodeId from, std::optional<NodeId> cls, Acc& acc,
                      std::span<const TSNode> hidden) {
  if (!present(node)) return;
  // The nodes the steps act on, with their parents, listed by one cursor walk
  // in the order a walk on an explicit stack (last child first) visits them;
  // a nested declaration hides its whole subtree, as it has its own caller.
  // The step depends on the node's kind alone: read from a table by symbol,
  // with no call per node walked.
  std::vector<std::pair<TSNode, TSNode>> listed;
  const bool in_body = !acc.module || from != *acc.module;
  vesk_grammars::walk_post_order_by(node, ts_calls_step(ts_calls_code(node), in_body),
                                    ts_calls_steps(node, in_body),
                                    [&](TSNode n, TSNode parent) { listed.emplace_back(n, parent); });
  std::reverse(listed.begin(), listed.end());
  // The subtrees another caller owns (disjoint, in document order) are left
  // out: one search among them per node kept.
  const auto leave_out = [&](std::span<const TSNode> owned) {
    std::erase_if(listed, [&](const std::pair<TSNode, TSNode>& p) {
      const std::uint32_t at = ts_node_start_byte(p.first);
      auto after = std::upper_bound(owned.begin(), owned.end(), at,
                                    [](std::uint32_t s, TSNode h) { return s < ts_node_start_byte(h); });
      return after != owned.begin() && ts_node_end_byte(p.first) <= ts_node_end_byte(*std::prev(after));
    });
  };
  if (!hidden.empty()) leave_out(hidden);
  declare_locals(node, listed, in_body, source, acc);
  // Route handlers written inline are functions of their own: the outermost
  // ones, outside object methods (whose `this` is the object).
  if (acc.may_route && acc.handler_depth < MAX_HANDLER_DEPTH) {
    std::vector<InlineHandler> handlers;
    std::pair<std::uint32_t, std::uint32_t> inside{0, 0}, method{0, 0};
    for (const auto& [n, parent] : listed) {
      const std::uint32_t at = ts_node_start_byte(n), end = ts_node_end_byte(n);
      const auto within = [&](const auto& span) { return span.second > 0 && at >= span.first && end <= span.second; };
      if (within(inside) || within(method)) continue;
      const std::uint8_t code = ts_calls_code(n);
      if (code == TS_CALLS_OBJECT_METHOD) method = {at, end};
      if (code != TS_CALLS_CALL) continue;
      if (auto h = inline_handler(n, call_callee(n), source)) {
        inside = {ts_node_start_byte(h->literal), ts_node_end_byte(h->literal)};
        handlers.push_back(std::move(*h));
      }
    }
    if (!handlers.empty()) {
      std::sort(handlers.begin(), handlers.end(),
                [](const InlineHandler& a, const InlineHandler& b) { return a.path_at < b.path_at; });
      std::vector<TSNode> literals;
      for (const InlineHandler& h : handlers) literals.push_back(h.literal);
      leave_out(literals);
      for (const InlineHandler& h : handlers) make_inline_handler(h, source, from, cls, acc);
    }
  }
  if (listed.empty()) return;
  // The starting node's own parent, asked for only when a step needs it.
  std::optional<TSNode> start_parent;
  auto parent_of_listed = [&](TSNode parent) {
    if (present(parent)) return parent;
    if (!start_parent) start_parent = ts_node_parent(node);
    return *start_parent;
  };
  // A call's ancestors: the named nodes from it up to the starting node, then
  // the starting node's own ancestors. Asked for by few calls, so found then
  // by one descent from the starting node.
  std::optional<std::vector<TSNode>> above_start;
  TSNode current{};
  const AncestorsFn call_ancestors = [&] {
    std::vector<TSNode> chain;
    for (TSNode at = node; !ts_node_eq(at, current);) {
      if (ts_node_eq(at, node) || ts_node_is_named(at)) chain.push_back(at);
      const TSNode next = ts_node_child_with_descendant(at, current);
      if (ts_node_is_null(next) || ts_node_eq(next, at)) break;
      at = next;
    }
    std::reverse(chain.begin(), chain.end());
    if (!above_start) above_start = ancestors(node);
    chain.insert(chain.end(), above_start->begin(), above_start->end());
    return chain;
  };
  // The requires first: a name one binds may receive a client call listed before it.
  if (acc.may_require)
    for (const auto& [n, parent] : listed)
      if (ts_calls_code(n) == TS_CALLS_CALL)
        if (TSNode callee = field(n, "function"); is(callee, "identifier") && text(callee, source) == "require")
          require_step(n, parent_of_listed(parent), source, acc);
  // The byte spans of the object methods the walk is inside, innermost
  // last: a node's subtree follows it in the list, so a method's span is
  // left for good at the first node outside it. There `this` is the
  // object, not the class.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> object_methods;
  for (const auto& [n, parent] : listed) {
    if (!object_methods.empty()) {
      const std::uint32_t at = ts_node_start_byte(n), end = ts_node_end_byte(n);
      while (!object_methods.empty() && (at < object_methods.back().first || end > object_methods.back().second))
        object_methods.pop_back();
    }
    const std::optional<NodeId> this_class = object_methods.empty() ? cls : std::nullopt;
    switch (ts_calls_code(n)) {
      case TS_CALLS_CALL: {
        current = n;
        // The callee, looked up once for the call's three steps.
        const TSNode callee = call_callee(n);
        call_step(n, callee, source, from, this_class, !object_methods.empty(), acc);
        try_detect_endpoint(n, callee, source, from, this_class, acc, &call_ancestors);
        typeorm_step(n, callee, source, from, acc);
        break;
      }
      case TS_CALLS_MEMBER: {
        const TSNode up = parent_of_listed(parent);
        const MemberParts parts{field(n, "object"), field(n, "property")};
        property_reference(n, parts, up, source, from, acc);
        this_member_reference(n, parts, up, source, from, this_class, acc);
        member_prefix_use(n, parts, up, source, from, acc);
        accessor_use(n, parts, up, source, from, this_class, !object_methods.empty(), acc);
        break;
      }
      case TS_CALLS_NEW:
        new_step(n, source, from, this_class, !object_methods.empty(), acc);
        break;
      case TS_CALLS_DECLARATOR:
        record_declared_type(n, parent_of_listed(parent), from, source, acc);
        break;
      case TS_CALLS_PARAMETER:
        record_parameter_type(n, from, source, acc);
        break;
      case TS_CALLS_JSX:
        jsx_step(n, source, from, this_class, !object_methods.empty(), acc);
        break;
      case TS_CALLS_OBJECT_METHOD:
      case TS_CALLS_NESTED_FUNCTION:
        object_methods.emplace_back(ts_node_start_byte(n), ts_node_end_byte(n));
        break;
      case TS_CALLS_PAIR_PATTERN: {
        TSNode key = field(n, "key");
        if (is(key, "property_identifier")) prefix_name_use(text(key, source), n, from, acc);
        break;
      }
      case TS_CALLS_SHORTHAND_PATTERN:
        prefix_name_use(text(n, source), n, from, acc);
        break;
      default:
        break;
    }
  }
}

}  // namespace vesk_parser_typescript
