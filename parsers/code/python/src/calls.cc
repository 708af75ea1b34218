// The call walk: HTTP client calls, SQLAlchemy and Django data access, and
// the call records left for in-file resolution.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_python {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;

namespace {

// A receiver written out longer than this is kept as the empty text: a long
// method chain would otherwise copy each inner call's whole text once per
// call, quadratic in the chain's length.
constexpr std::uint32_t MAX_RECEIVER_BYTES = 4096;

// A call's callee and, when it is an attribute, its object and attribute:
// read once for every step that looks at one call.
struct PyCallee {
  TSNode function{}, object{}, attribute{};
  bool attribute_call = false;
};

PyCallee py_callee_of(TSNode call) {
  PyCallee c;
  c.function = field(call, "function");
  c.attribute_call = is(c.function, "attribute");
  if (c.attribute_call) {
    c.object = field(c.function, "object");
    c.attribute = field(c.function, "attribute");
  }
  return c;
}

bool is_super_call(TSNode call, std::string_view source) {
  TSNode f = field(call, "function");
  return is(f, "identifier") && text(f, source) == "super";
}

void sqlalchemy_step(TSNode call, const PyCallee& c, NodeId from, PyParseState& st) {
  if (!c.attribute_call || text(c.attribute, st.source) != "query") return;
  TSNode args = field(call, "arguments");
  if (!present(args)) return;
  const auto pos = positional_args(args);
  if (pos.empty() || !is(pos[0], "identifier")) return;
  auto table = st.sqlalchemy_tables.find(std::string(text(pos[0], st.source)));
  if (table == st.sqlalchemy_tables.end()) return;
  if (st.data_access_pairs.emplace(from, table->second).second)
    st.edges.push_back({from, table->second, ec::ACCESSES_DATA, Confidence::Medium, {}});
}

void django_step(const PyCallee& c, NodeId from, PyParseState& st) {
  if (!c.attribute_call) return;
  TSNode o = c.object;
  if (!is(o, "attribute")) return;
  TSNode x = field(o, "object"), a = field(o, "attribute");
  if (!is(x, "identifier") || !present(a) || text(a, st.source) != "objects") return;
  const std::string_view model = text(x, st.source);
  if (model.empty() || model.front() < 'A' || model.front() > 'Z') return;
  ++st.django_queries;
  const std::string qname = fmt::format("data_entity:sql:{}", model);
  const NodeId entity = code_id(st, nk::DATA_ENTITY, qname);
  if (st.data_entities.insert(entity).second) {
    st.nodes.push_back({entity, st.repo, Confidence::Medium, {}});
    st.nav.record(entity, model, qname, nk::DATA_ENTITY);
  }
  if (st.data_access_pairs.emplace(from, entity).second)
    st.edges.push_back({from, entity, ec::ACCESSES_DATA, Confidence::Medium, {}});
}

std::optional<CallQualifier> call_qualifier(const PyCallee& c, std::string_view source,
                                           std::string_view class_receiver) {
  if (is(c.function, "identifier")) return cq::Bare{std::string(text(c.function, source))};
  if (!c.attribute_call) return std::nullopt;
  TSNode o = c.object, a = c.attribute;
  if (!present(o) || !present(a)) return std::nullopt;
  std::string name(text(a, source));
  if (is(o, "identifier")) {
    const std::string_view base = text(o, source);
    if (base == "self" || (!class_receiver.empty() && base == class_receiver)) return cq::SelfMethod{std::move(name)};
    return cq::Attribute{std::string(base), std::move(name)};
  }
  if (is(o, "call") && is_super_call(o, source)) return cq::SuperMethod{std::move(name)};
  // `cls.objects.current()` in a classmethod reads the class's field, as
  // `self.objects` does.
  if (!class_receiver.empty() && is(o, "attribute")) {
    const TSNode base = field(o, "object"), member = field(o, "attribute");
    if (is(base, "identifier") && present(member) && text(base, source) == class_receiver)
      return cq::ComplexReceiver{fmt::format("self.{}", text(member, source)), std::move(name)};
  }
  std::string receiver;
  if (ts_node_end_byte(o) - ts_node_start_byte(o) <= MAX_RECEIVER_BYTES) receiver = text(o, source);
  return cq::ComplexReceiver{std::move(receiver), std::move(name)};
}

bool client_receiver(std::string_view word) {
  while (!word.empty() && word.front() == '_') word.remove_prefix(1);
  const std::string w = ascii_lower(word);
  if (w == "api" || w == "http" || w == "httpx" || w == "requests" || w == "session" || w == "client") return true;
  if (w.size() >= 6 && w.ends_with("client")) return true;
  return w.size() >= 7 && w.ends_with("session");
}

std::optional<std::string_view> client_verb(std::string_view method) {
  static constexpr std::string_view VERBS[][2] = {{"get", "GET"},     {"put", "PUT"},       {"post", "POST"},
                                                  {"head", "HEAD"},   {"patch", "PATCH"},   {"delete", "DELETE"},
                                                  {"options", "OPTIONS"}};
  for (const auto& v : VERBS)
    if (v[0] == method) return v[1];
  return std::nullopt;
}

}  // namespace

std::vector<TSNode> positional_args(TSNode arguments) {
  std::vector<TSNode> out;
  for (TSNode a : named_children(arguments))
    if (!is(a, "keyword_argument")) out.push_back(a);
  return out;
}

std::pair<std::string, bool> py_string_path(TSNode n, std::string_view source) {
  std::pair<std::string, bool> out{{}, false};
  if (!is(n, "string")) return out;
  for (TSNode c : named_children(n)) {
    if (is(c, "string_content")) {
      out.first += text(c, source);
    } else if (is(c, "interpolation")) {
      out.first += "${\u2026}";
      out.second = true;
    }
  }
  return out;
}

namespace {

// A call's arguments as CallSite labels: "_:" positional, "name:" keyword,
// "*:" for `*xs` or `**kw` (any number).
std::string argument_labels(TSNode call, std::string_view source) {
  const TSNode args = field(call, "arguments");
  if (is(args, "generator_expression")) return "_:";
  std::string out;
  for (TSNode a : named_children(args)) {
    if (is(a, "comment")) continue;
    if (is(a, "keyword_argument")) {
      out += text(field(a, "name"), source);
    } else if (is(a, "list_splat") || is(a, "dictionary_splat")) {
      out += '*';
    } else {
      out += '_';
    }
    out += ':';
  }
  return out;
}

}  // namespace

namespace {

// Whether the module binds `name` to Django's test client class by an import
// (`from django.test import Client`, or `Client as C`).
bool django_test_client(std::string_view name, const PyParseState& st) {
  for (const auto& imp : st.imports) {
    const auto* sym = std::get_if<vesk_code_domain::import_target::Symbol>(&imp.target);
    if (sym == nullptr || sym->level != 0 || sym->module != "django.test" || sym->name != "Client") continue;
    if (sym->alias.value_or(sym->name) == name) return true;
  }
  return false;
}

// The name a test client made by this call is bound to: `c = app.test_client()`
// (Flask), `c = TestClient(app)` (FastAPI, Starlette) or `c = Client()` with
// Django's test client imported, or `with ... as c:` over such a call.
std::optional<std::string_view> test_client_bound(TSNode call, const PyCallee& c, const PyParseState& st) {
  const std::string_view source = st.source;
  const bool makes = c.attribute_call
                         ? present(c.attribute) && text(c.attribute, source) == "test_client"
                         : is(c.function, "identifier") && (text(c.function, source) == "TestClient" ||
                                                            django_test_client(text(c.function, source), st));
  if (!makes) return std::nullopt;
  const TSNode parent = ts_node_parent(call);
  // `with TestClient(app) as c:` binds c to the client.
  if (is(parent, "as_pattern") && is(ts_node_parent(parent), "with_item")) {
    const TSNode alias = field(parent, "alias");
    if (!present(alias)) return std::nullopt;
    const TSNode name = is(alias, "identifier") ? alias : ts_node_named_child(alias, 0);
    if (!is(name, "identifier") || (!is(alias, "identifier") && ts_node_named_child_count(alias) != 1))
      return std::nullopt;
    return text(name, source);
  }
  if (!is(parent, "assignment")) return std::nullopt;
  const TSNode left = field(parent, "left");
  if (!is(left, "identifier")) return std::nullopt;
  return text(left, source);
}

void client_call_step(TSNode call, const PyCallee& c, NodeId from, TSNode body, PyParseState& st,
                      std::span<const std::string_view> test_clients) {
  if (!c.attribute_call) return;
  TSNode o = c.object, a = c.attribute;
  if (!present(o) || !present(a)) return;
  std::string_view word;
  if (is(o, "identifier")) word = text(o, st.source);
  else if (is(o, "attribute")) word = text(field(o, "attribute"), st.source);
  else return;
  if (!client_receiver(word) &&
      !(is(o, "identifier") && std::find(test_clients.begin(), test_clients.end(), word) != test_clients.end()))
    return;
  TSNode args = field(call, "arguments");
  if (!present(args)) return;
  const std::string method = ascii_lower(text(a, st.source));
  const auto pos = positional_args(args);
  std::string verb;
  TSNode url{};
  if (method == "request") {
    if (pos.empty()) return;
    const std::string first = py_string_path(pos[0], st.source).first;
    const std::string v = ascii_lower(vesk_code_domain::unicode_ws::trim(first));
    auto known = client_verb(v);
    if (!known || pos.size() < 2) return;
    verb = *known;
    url = pos[1];
  } else {
    auto known = client_verb(method);
    if (!known || pos.empty()) return;
    verb = *known;
    url = pos[0];
  }
  // The URL as its parts build it: a literal or f-string, `+`, a name the
  // function or the module gives one value, "{}/x".format(base).
  auto url_path = py_path(url, body, st);
  if (!url_path) return;
  url_path->text = vesk_code_domain::snapshots::redact_untrusted(url_path->text).text;
  auto read = ep::client_template_url(*url_path);
  if (!read) return;
  const TSPoint at = ts_node_start_point(call);
  ep::ClientEndpoint ce{verb, std::move(read->path), std::string(st.path), at.row + 1ull, at.column + 1ull,
                        read->confidence};
  ep::push_client_endpoint_with(st.repo, ce, read->extra, from, st.nodes, st.edges, st.nav, st.client_endpoints);
  ep::cite_call_site(st.edges.back(), "python", ce.line);
}

}  // namespace

namespace {

// What the call walk makes of a node, by its kind.
// Scope: a lambda or a comprehension's `for`, whose names are its own.
enum class BodyKind : std::uint8_t { Other, Definition, Call, Attribute, Assignment, String, Binder, Import, Scope };

// The call walk's kind of every symbol of the grammar, named as `is` names
// them, found once per thread: the walk asks at every node of every body.
BodyKind body_kind(TSNode n) {
  thread_local const TSLanguage* language = nullptr;
  thread_local std::vector<BodyKind> by_symbol;
  const TSLanguage* lang = ts_node_language(n);
  if (lang != language) {
    by_symbol.assign(ts_language_symbol_count(lang), BodyKind::Other);
    for (std::size_t sym = 0; sym < by_symbol.size(); ++sym) {
      const char* name = ts_language_symbol_name(lang, static_cast<TSSymbol>(sym));
      if (name == nullptr) continue;
      const std::string_view k(name);
      if (k == "function_definition" || k == "class_definition") by_symbol[sym] = BodyKind::Definition;
      else if (k == "call") by_symbol[sym] = BodyKind::Call;
      else if (k == "attribute") by_symbol[sym] = BodyKind::Attribute;
      else if (k == "assignment") by_symbol[sym] = BodyKind::Assignment;
      else if (k == "string") by_symbol[sym] = BodyKind::String;
      else if (k == "for_statement" || k == "augmented_assignment" || k == "named_expression" ||
               k == "as_pattern" || k == "global_statement" || k == "nonlocal_statement")
        by_symbol[sym] = BodyKind::Binder;
      else if (k == "import_statement" || k == "import_from_statement") by_symbol[sym] = BodyKind::Import;
      else if (k == "lambda" || k == "for_in_clause") by_symbol[sym] = BodyKind::Scope;
    }
    language = lang;
  }
  const TSSymbol sym = ts_node_symbol(n);
  return sym < by_symbol.size() ? by_symbol[sym] : BodyKind::Other;
}

// Whether a string literal may hold code: only an interpolation does, and
// its text opens with a brace. Its other parts (delimiters, text, escapes)
// hold no call, attribute or assignment, so a string without a brace, and
// without an error region that could hide one, is not entered.
bool string_holds_code(TSNode string, std::string_view source) {
  if (ts_node_has_error(string)) return true;
  const std::uint32_t start = ts_node_start_byte(string), end = ts_node_end_byte(string);
  if (start >= end || end > source.size()) return true;
  return source.substr(start, end - start).find('{') != std::string_view::npos;
}

// The names a parameter list or a target binds (a name, a default, a typed
// or splat parameter, a tuple or list of targets), each given to `each`.
template <typename F>
void each_bound_name(TSNode target, std::string_view source, F&& each) {
  std::vector<TSNode> stack{target};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "identifier")) {
      each(text(n, source));
    } else if (is(n, "default_parameter") || is(n, "typed_default_parameter")) {
      if (TSNode name = field(n, "name"); present(name)) stack.push_back(name);
    } else if (is(n, "typed_parameter")) {
      for (TSNode c : named_children(n))
        if (!is(c, "type")) stack.push_back(c);
    } else if (is(n, "lambda_parameters") || is(n, "parameters") || is(n, "pattern_list") ||
               is(n, "tuple_pattern") || is(n, "list_pattern") || is(n, "list_splat_pattern") ||
               is(n, "dictionary_splat_pattern") || is(n, "parenthesized_expression")) {
      append_named_children(n, stack);
    }
  }
}

// A lambda's parameters are its own locals, a comprehension's `for`
// variables the comprehension's.
void declare_expression_locals(TSNode n, PyParseState& st) {
  TSNode names, scope = n;
  if (is(n, "lambda")) {
    names = field(n, "parameters");
  } else {
    names = field(n, "left");
    scope = ts_node_parent(n);
  }
  if (!present(names) || !present(scope)) return;
  const std::uint32_t start = ts_node_start_byte(scope), end = ts_node_end_byte(scope);
  each_bound_name(names, st.source, [&](std::string_view name) { st.expression_locals.declare(name, start, end); });
}

}  // namespace

void declare_function_locals(TSNode def, NodeId scope, const BodyNodes& walked, PyParseState& st) {
  std::unordered_set<std::string> names;
  std::unordered_set<std::string_view> global;
  const std::string_view source = st.source;
  auto bind = [&](std::string_view name) { names.emplace(name); };
  if (TSNode params = field(def, "parameters"); present(params)) each_bound_name(params, source, bind);
  for (TSNode a : walked.assignments)
    if (TSNode left = field(a, "left"); present(left)) each_bound_name(left, source, bind);
  for (TSNode b : walked.binders) {
    if (is(b, "for_statement") || is(b, "augmented_assignment")) {
      each_bound_name(field(b, "left"), source, bind);
    } else if (is(b, "named_expression")) {
      each_bound_name(field(b, "name"), source, bind);
    } else if (is(b, "as_pattern")) {
      TSNode alias = field(b, "alias");
      if (is(alias, "as_pattern_target")) alias = ts_node_named_child(alias, 0);
      if (present(alias)) each_bound_name(alias, source, bind);
    } else if (is(b, "global_statement")) {
      // `global g`: the module's g, read and written from here.
      for (TSNode c : named_children(b))
        if (is(c, "identifier")) global.insert(text(c, source));
    }
  }
  for (std::string_view g : global) names.erase(std::string(g));
  if (!names.empty()) st.function_locals.insert_or_assign(scope, std::move(names));
}

void collect_calls_in(TSNode start, NodeId from, std::optional<NodeId> owner_class, PyParseState& st,
                      BodyNodes* gather) {
  using vesk_grammars::WalkStep;
  // Nested classes and functions are left out; only calls (and, gathering,
  // attributes and assignments) are listed.
  thread_local std::vector<TSNode> listed;
  listed.clear();
  const std::string_view source = st.source;
  vesk_grammars::append_walked(start, listed, [gather, source](TSNode n) {
    switch (body_kind(n)) {
      case BodyKind::Definition: return WalkStep::Skip;
      case BodyKind::Call: return WalkStep::EnterKeep;
      case BodyKind::Attribute:
      case BodyKind::Assignment:
      case BodyKind::Binder: return gather != nullptr ? WalkStep::EnterKeep : WalkStep::Enter;
      case BodyKind::Import: return gather != nullptr ? WalkStep::EnterKeep : WalkStep::Skip;
      case BodyKind::String: return string_holds_code(n, source) ? WalkStep::Enter : WalkStep::Skip;
      case BodyKind::Scope: return WalkStep::EnterKeep;
      case BodyKind::Other: break;
    }
    return WalkStep::Enter;
  });
  // The names this body binds to a test client.
  std::vector<std::string_view> test_clients;
  for (const TSNode n : listed)
    if (body_kind(n) == BodyKind::Call)
      if (auto bound = test_client_bound(n, py_callee_of(n), st)) test_clients.push_back(*bound);
  for (const TSNode n : listed) {
    const BodyKind k = body_kind(n);
    if (k == BodyKind::Attribute) {
      gather->attributes.push_back(n);
      continue;
    }
    if (k == BodyKind::Assignment) {
      gather->assignments.push_back(n);
      continue;
    }
    if (k == BodyKind::Binder) {
      gather->binders.push_back(n);
      continue;
    }
    if (k == BodyKind::Import) {
      gather->imports.push_back(n);
      continue;
    }
    if (k == BodyKind::Scope) {
      declare_expression_locals(n, st);
      continue;
    }
    const PyCallee c = py_callee_of(n);
    if (gather != nullptr && c.attribute_call) gather->callees.push_back(c.function);
    client_call_step(n, c, from, from == st.module ? TSNode{} : start, st, test_clients);

    sqlalchemy_step(n, c, from, st);
    django_step(c, from, st);
    if (auto q = call_qualifier(c, st.source, st.class_receiver)) {
      // A classmethod's `cls.m(...)` may pass an instance method its
      // receiver itself: its arguments are not counted.
      std::optional<std::string> labels;
      if (st.class_receiver.empty() || !std::holds_alternative<cq::SelfMethod>(*q))
        labels = argument_labels(n, st.source);
      st.calls.push_back({owner_class, std::move(*q), from, vesk_code_domain::clamp_line(start_row(n)), std::move(labels),
                          ts_node_start_byte(n)});
    }
  }
}

}  // namespace vesk_parser_python
