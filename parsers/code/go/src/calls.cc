// Call collection over Go bodies and the detectors it feeds: HTTP clients,
// GORM data access and dependency-injection wiring.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_go {

namespace cq = vesk_code_domain::call_qualifier;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;

namespace {

// The operand's source text, cut to a bounded prefix that ends on a whole
// character (empty when that prefix is not UTF-8).
std::string raw_receiver(TSNode operand, std::string_view source) {
  const std::uint32_t s = ts_node_start_byte(operand), e = ts_node_end_byte(operand);
  if (s > e || e > source.size()) return {};
  std::string_view bytes = source.substr(s, e - s);
  if (bytes.size() > MAX_RAW_RECEIVER) {
    // `bytes[cut]` is the first byte left out. While it is a continuation byte the cut falls
    // inside a character, so it moves back to that character's lead byte: a three-byte character
    // starting one byte before the limit is dropped whole.
    std::size_t cut = MAX_RAW_RECEIVER;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes = bytes.substr(0, cut);
  }
  return vesk_core::json::is_valid_utf8(bytes) ? std::string(bytes) : std::string();
}

// Sorts a call by the shape of what is called: `f()` is Bare, `r.f()` on the method's receiver is
// SelfMethod, `x.f()` on another name is Attribute, and `a.b().f()` is ComplexReceiver. Other
// shapes, such as a literal called on the spot, give none and record no call.
std::optional<CallQualifier> call_qualifier_of(const CallParts& parts, const CallWalk& w) {
  const std::string_view source = w.file.source;
  const TSNode fn = parts.function;
  if (is(fn, "identifier")) return cq::Bare{std::string(text(fn, source))};
  if (!is(fn, "selector_expression")) return std::nullopt;
  TSNode operand = parts.operand, f = parts.field;
  if (!present(operand) || !present(f)) return std::nullopt;
  std::string name(text(f, source));
  if (is(operand, "identifier")) {
    // The lookup goes through the scopes, so a local that shadows the receiver is not taken for
    // it, and a renamed local gives its key, such as `x#1`, the same key its type is recorded
    // under.
    const BlockScopes::Use base = w.scopes.use(text(operand, source));
    if (base.receiver) return cq::SelfMethod{std::move(name)};
    return cq::Attribute{std::string(base.key), std::move(name)};
  }
  // When the chain cannot be written as text, the bounded source text of the operand stands in,
  // which may be empty.
  auto chain = chain_text(operand, source, w.receiver, &w.scopes);
  return cq::ComplexReceiver{chain ? std::move(*chain) : raw_receiver(operand, source), std::move(name)};
}

// A declaration's names are visible once it ends (`r := r.With(m)` reads
// the outer r on its right), a type switch's alias once its value does.
void record_locals(TSNode n, std::string_view k, CallWalk& w) {
  GoFile& f = w.file;
  const std::uint32_t end = ts_node_end_byte(n);
  if (k == "var_spec") {
    std::vector<TSNode> names;
    for (TSNode name : children_by_field(n, "name"))
      if (is(name, "identifier")) names.push_back(name);
    TSNode type = field(n, "type");
    if (present(type)) {
      auto r = go_type_ref(type, f.source);
      // In a generic function `var v T` names a type parameter, not a real type, so it is recorded
      // as having no known type.
      if (r && std::find(f.type_params.begin(), f.type_params.end(), *r) != f.type_params.end()) r.reset();
      for (TSNode name : names) {
        const std::string_view t = text(name, f.source);
        // `declare` returns the key, so the types of two variables that share a name in different
        // blocks do not overwrite each other.
        if (t != "_") f.nav.record_local_type(w.from, w.scopes.declare(t, end), r.value_or(std::string()));
      }
    } else {
      // With no stated type, the types have to come from the values, paired with the names.
      pair_values(names, named_children(field(n, "value")), w.from, w.receiver, f, w.scopes, end);
    }
  } else if (k == "short_var_declaration") {
    pair_values(named_children(field(n, "left")), named_children(field(n, "right")), w.from, w.receiver, f, w.scopes,
                end);
  } else if ((k == "range_clause" || k == "receive_statement") && declares(n)) {
    // Range and receive variables state no type. They are still declared, with an empty one, so
    // that they shadow outer names.
    for (TSNode l : named_children(field(n, "left"))) {
      const std::string_view t = text(l, f.source);
      if (is(l, "identifier") && t != "_") f.nav.record_local_type(w.from, w.scopes.declare(t, end), "");
    }
  } else if (k == "type_switch_statement") {
    const TSNode value = field(n, "value");
    // In `switch v := x.(type)` the alias starts after `x`, so a `v` inside the value still means
    // the outer one. Without a value it starts with the statement.
    const std::uint32_t from = present(value) ? ts_node_end_byte(value) : ts_node_start_byte(n);
    for (TSNode a : named_children(field(n, "alias"))) {
      const std::string_view t = text(a, f.source);
      if (is(a, "identifier") && t != "_") f.nav.record_local_type(w.from, w.scopes.declare(t, from), "");
    }
  }
}

// Only `s` is folded to lower case, so the suffix must be passed in lower case already. A string
// shorter than the suffix does not match.
bool ascii_iequals_suffix(std::string_view s, std::string_view lower_suffix) {
  if (s.size() < lower_suffix.size()) return false;
  const std::string_view tail = s.substr(s.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// Bytes outside a to z, including those of multi-byte characters, are left as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The URL argument read as a path template in the names of `function`.
std::optional<vesk_code_domain::path_template::PathTemplate> url_arg(TSNode arg, TSNode function, GoFile& f) {
  if (!present(arg)) return std::nullopt;
  return path_of(arg, f, function);
}

void emit_go_endpoint(std::string_view verb, const vesk_code_domain::path_template::PathTemplate& url, TSNode call,
                      NodeId from, GoFile& f) {
  // A URL literal may carry credentials or a token; neither reaches a name or a cell.
  vesk_code_domain::path_template::PathTemplate safe = url;
  // Redaction comes before the URL is read, because the endpoint's path is taken from this text.
  safe.text = vesk_code_domain::snapshots::redact_untrusted(url.text).text;
  // Text that cannot be read as a client URL ends here, before a node or edge is pushed.
  auto read = vesk_code_domain::endpoint::client_template_url(safe);
  if (!read) return;
  const TSPoint at = ts_node_start_point(call);
  vesk_code_domain::endpoint::ClientEndpoint ce{std::string(verb),
                                                std::move(read->path),
                                                std::string(f.path),
                                                static_cast<std::uint64_t>(at.row) + 1,
                                                static_cast<std::uint64_t>(at.column) + 1,
                                                read->confidence};
  vesk_code_domain::endpoint::push_client_endpoint_with(f.repo, ce, read->extra, from, f.nodes, f.edges, f.nav,
                                                        f.client_endpoints);
  // Cites the last edge in the list, so it has to follow the push directly; an edge added in
  // between would receive the citation instead.
  vesk_code_domain::endpoint::cite_call_site(f.edges.back(), "go", ce.line);
}

// In `NewRequest("GET", url, nil)` the literal is argument 0 and the URL argument 1; in
// `NewRequestWithContext(ctx, "POST", url, body)` they are 1 and 2. Comments are filtered out
// first so that they do not shift these positions.
void detect_new_request(TSNode arguments, TSNode call, NodeId from, TSNode function, GoFile& f) {
  std::vector<TSNode> args;
  for (TSNode a : named_children(arguments))
    if (!is(a, "comment")) args.push_back(a);
  // The method is the first literal (after a context, for NewRequestWithContext), the URL the argument after it.
  std::size_t at = 0;
  while (at < args.size() && !string_literal_text(args[at], f.source)) ++at;
  // Covers two cases at once: no literal among the arguments, and a literal with nothing after it.
  if (at + 1 >= args.size()) return;
  // Upper-casing lets `"get"` match as well. The result points into the static verb table, not
  // into the temporary upper-case string, so it remains valid after this statement.
  const auto verb = client_http_verb(ascii_upper(*string_literal_text(args[at], f.source)));
  if (!verb) return;
  if (auto url = url_arg(args[at + 1], function, f)) emit_go_endpoint(*verb, *url, call, from, f);
}

// Peels slices and pointers until a name is left, so `[]*User` gives `User`. A package qualifier
// is dropped, so `models.User` gives `User` too. Other types, such as maps, give none.
std::optional<std::string> gorm_model_type_name(TSNode type, std::string_view source) {
  for (;;) {
    if (is(type, "slice_type")) {
      type = field(type, "element");
      continue;
    }
    if (is(type, "pointer_type")) {
      type = first_named(type);
      continue;
    }
    break;
  }
  std::string_view t;
  if (is(type, "qualified_type"))
    t = text(field(type, "name"), source);
  else if (is(type, "type_identifier"))
    t = text(type, source);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Accepts only arguments that spell out their type: `new(User)`, `&User{}`, `User{}` and slices of
// them such as `&[]User{}`. A plain variable, as in `Find(&users)`, gives none, because its type
// is not written at the call.
std::optional<std::string> gorm_model_arg(TSNode arg, std::string_view source) {
  if (is(arg, "call_expression")) {
    TSNode fn = field(arg, "function");
    if (!is(fn, "identifier") || text(fn, source) != "new") return std::nullopt;
    TSNode x = first_named(field(arg, "arguments"));
    // The argument of `new` can be parsed as an expression instead of a type, so plain and
    // package-qualified names are handled here before the type shapes.
    if (is(x, "identifier")) return std::string(text(x, source));
    if (is(x, "selector_expression")) return std::string(text(field(x, "field"), source));
    if (!present(x)) return std::nullopt;
    return gorm_model_type_name(x, source);
  }
  if (is(arg, "unary_expression")) {
    TSNode operand = field(arg, "operand");
    if (text(field(arg, "operator"), source) != "&" || !is(operand, "composite_literal")) return std::nullopt;
    TSNode type = field(operand, "type");
    if (!present(type)) return std::nullopt;
    return gorm_model_type_name(type, source);
  }
  if (is(arg, "composite_literal")) {
    TSNode type = field(arg, "type");
    if (!present(type)) return std::nullopt;
    return gorm_model_type_name(type, source);
  }
  return std::nullopt;
}

// Turns a provider argument into a reference to a constructor: `NewHandler` is Bare,
// `api.NewHandler` is Attribute. Literals, options and deeper selectors give none, and the caller
// skips them.
std::optional<CallQualifier> provider_qualifier(TSNode arg, const GoFile& f) {
  const std::string_view source = f.source;
  if (is(arg, "identifier")) return cq::Bare{std::string(text(arg, source))};
  if (is(arg, "selector_expression")) {
    TSNode operand = field(arg, "operand"), fl = field(arg, "field");
    if (!is(operand, "identifier") || !present(fl)) return std::nullopt;
    return cq::Attribute{std::string(text(operand, source)), std::string(text(fl, source))};
  }
  if (is(arg, "call_expression")) {
    // fx.Annotate(NewHandler, ...) names NewHandler; one level only.
    TSNode fn = field(arg, "function");
    if (!is(fn, "selector_expression")) return std::nullopt;
    TSNode operand = field(fn, "operand"), fl = field(fn, "field");
    if (!present(operand) || !present(fl) || text(fl, source) != "Annotate") return std::nullopt;
    auto at = f.di_containers.find(std::string(text(operand, source)));
    // The name before `Annotate` must be one that this file maps to Fx, so a method of the same
    // name on something else does not count.
    if (at == f.di_containers.end() || at->second != DiContainer::Fx) return std::nullopt;
    TSNode first = first_named(field(arg, "arguments"));
    // Stopping at a nested call keeps this to a single unwrapping, without recursion.
    if (!present(first) || is(first, "call_expression")) return std::nullopt;
    if (is(first, "identifier")) return cq::Bare{std::string(text(first, source))};
    if (is(first, "selector_expression")) {
      TSNode o = field(first, "operand"), n = field(first, "field");
      if (!is(o, "identifier") || !present(n)) return std::nullopt;
      return cq::Attribute{std::string(text(o, source)), std::string(text(n, source))};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Builds the key for spotting repeated references. The leading tag keeps kinds apart, so a bare
// `New` and a method `New` differ, and the control character, which no Go identifier can hold,
// keeps base `a` with name `bc` distinct from base `ab` with name `c`.
std::string qualifier_key(const CallQualifier& q) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cq::Bare>) return "bare\x1f" + v.name;
        if constexpr (std::is_same_v<T, cq::SelfMethod>) return "self\x1f" + v.name;
        if constexpr (std::is_same_v<T, cq::SuperMethod>) return "super\x1f" + v.name;
        if constexpr (std::is_same_v<T, cq::Attribute>) return "attr\x1f" + v.base + "\x1f" + v.name;
        if constexpr (std::is_same_v<T, cq::ComplexReceiver>) return "complex\x1f" + v.receiver + "\x1f" + v.name;
      },
      q);
}

// Predeclared functions and types. A conversion such as `string(b)` looks like a call in the
// syntax tree, and without this list such names would use up the few places `func_literal_callees`
// has.
constexpr std::array<std::string_view, 39> LITERAL_SKIPPED = {
    "append",    "cap",        "clear", "close",   "complex", "copy",    "delete", "imag",    "len",   "make",
    "max",       "min",        "new",   "panic",   "print",   "println", "real",   "recover", "bool",  "byte",
    "complex64", "complex128", "error", "float32", "float64", "int",     "int8",   "int16",   "int32", "int64",
    "rune",      "string",     "uint",  "uint8",   "uint16",  "uint32",  "uint64", "uintptr", "any"};

}  // namespace

namespace {

// A call's arguments as CallSite labels, "_:" each: a spread `xs...`, or a
// lone call `f(g())` (whose results may be several), as "*:", any number.
std::optional<std::string> argument_labels(TSNode arguments) {
  // Examples: `f()` gives an empty string, `f(a, b)` gives `_:_:`, `f(a, xs...)` gives `_:*:` and
  // `f(g())` gives `*:`. An argument node of another kind gives none, which is distinct from the
  // empty string.
  if (!is(arguments, "argument_list")) return std::nullopt;
  std::string out;
  std::size_t count = 0;
  // Overwritten by each argument, so it means something only when the final count is 1.
  bool lone_call = false;
  for (TSNode a : named_children(arguments)) {
    if (is(a, "comment")) continue;
    ++count;
    lone_call = is(a, "call_expression");
    out += is(a, "variadic_argument") ? "*:" : "_:";
  }
  if (count == 1 && lone_call) return "*:";
  return out;
}

}  // namespace

void collect_calls_in(TSNode node, CallWalk& w) { collect_calls_over(body_nodes(node, false), w); }

void collect_calls_at(TSNode node, CallWalk& w) { collect_calls_over(body_nodes(node, true), w); }

// Walks the nodes in the order given, which must be source order because the scopes compare byte
// offsets. Function literals are queued with a snapshot of the names visible there, and
// `collect_closure_calls` takes them up later.
void collect_calls_over(const std::vector<BodyNode>& body, CallWalk& w) {
  for (const BodyNode& b : body) {
    const TSNode n = b.node;
    const std::string_view k = b.kind;
    // The scopes move to this node before its own declarations are added. The other way round, a
    // local could be put into a block that has already ended.
    w.scopes.reach(n, k);
    record_locals(n, k, w);
    if (k == "call_expression") {
      if (present(b.call.function)) {
        if (auto q = call_qualifier_of(b.call, w)) {
          // A local or parameter of the name (`g := func…`, `func F(g func())`)
          // holds the function called: the lookup stops there.
          const auto* bare = std::get_if<cq::Bare>(&*q);
          const bool local = bare && w.scopes.declared(bare->name);
          w.file.calls.push_back({w.from, std::move(*q), row(n), argument_labels(b.call.arguments), local});
        }
        // The detectors run even when the call has no qualifier, since they examine the syntax
        // themselves.
        detect_http_client(n, b.call, w.from, w.function, w.file);
        // The check on the import matters because GORM calls are recognised by method name alone,
        // and names like `Find` or `Save` are common elsewhere.
        if (w.file.gorm.imports_gorm) detect_gorm(n, w.from, w.file);
        detect_injection(n, w.from, w.file);
      }
    } else if (k == "func_literal") {
      // The two lists are read by the same index later, so each push to one needs a push to the
      // other.
      w.pending.push_back(n);
      w.pending_scopes.push_back(w.scopes.save());
    }
  }
}

// Works through the queued literals breadth first, including those found inside other literals.
// Run it after the enclosing body has been walked, since that walk fills the queue. The calls
// found are recorded under `w.from`, the enclosing declaration, not under the literal.
ClosureCounts collect_closure_calls(CallWalk& w) {
  ClosureCounts counts;
  const std::size_t calls_before = w.file.calls.size();
  std::vector<TSNode> queue = std::move(w.pending);
  std::vector<BlockScopes::Saved> seen = std::move(w.pending_scopes);
  // `collect_calls_over` adds nested literals to these same lists, so they must start empty; a
  // moved-from vector is not guaranteed to be.
  w.pending.clear();
  w.pending_scopes.clear();
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const TSNode literal = queue[i];
    if (w.file.literal_handlers.contains(ts_node_start_byte(literal))) {
      // A literal registered as a route handler, known by its start byte, is counted and passed
      // over. Its body is not walked here, so literals nested in it are not queued either.
      ++w.file.counters.route_literals_skipped;
      continue;
    }
    // The literal sees the names visible where it stands; its parameters
    // are its own.
    w.scopes.enter(seen[i]);
    TSNode params = field(literal, "parameters");
    // Runs after `enter`, so the parameters land in the literal's own frame and shadow captured
    // names.
    if (present(params)) record_params(params, w.from, w.file, &w.scopes);
    ++counts.bodies;
    TSNode body = field(literal, "body");
    if (!present(body)) continue;
    const std::vector<BodyNode> nodes = body_nodes(body, false);
    collect_calls_over(nodes, w);
    // The optional hook receives the node list already built for this body, which saves it a
    // second walk.
    if (w.on_literal) w.on_literal(literal, nodes);
    // Nested literals and their scopes are appended together so that `queue[i]` still belongs to
    // `seen[i]`, and the loop reaches them because it rereads the size each time.
    queue.insert(queue.end(), w.pending.begin(), w.pending.end());
    std::move(w.pending_scopes.begin(), w.pending_scopes.end(), std::back_inserter(seen));
    w.pending.clear();
    w.pending_scopes.clear();
  }
  counts.calls = w.file.calls.size() - calls_before;
  return counts;
}

// The method's receiver is tried first, then the types recorded for the scope. A local recorded
// with an empty type gives none, the same as an unknown name.
std::optional<std::string> stated_type(const GoFile& f, NodeId scope, std::string_view name) {
  if (f.receiver && f.receiver->first == name) return f.receiver->second;
  if (auto s = f.nav.local_types.find(scope); s != f.nav.local_types.end())
    if (auto t = s->second.find(std::string(name)); t != s->second.end() && !t->second.empty()) {
      // A name an inner block declares again is no one variable of the
      // whole function: which one is meant depends on where it is used.
      if (s->second.contains(std::string(name) + "#1")) return std::nullopt;
      return t->second;
    }
  return std::nullopt;
}

// A type such as `sql.DB` is outside when `sql` is among the file's external packages. A type
// without a dot has no package prefix and counts as inside.
bool outside_type(const GoFile& f, std::string_view type) {
  const std::size_t dot = type.find('.');
  return dot != std::string_view::npos && f.external_packages.contains(std::string(type.substr(0, dot)));
}

// Lists up to 8 distinct functions that a literal calls, in source order, without entering
// literals nested in it. Calls on its parameters are left out, and a call on a variable is named
// by the variable's type where that is stated.
std::vector<LiteralCallee> func_literal_callees(TSNode literal, const GoFile& f, NodeId scope) {
  const std::string_view source = f.source;
  std::set<std::string, std::less<>> params;
  for (TSNode p : named_children(field(literal, "parameters")))
    for (TSNode name : children_by_field(p, "name")) params.emplace(text(name, source));
  // The literal's own variables, by the type their declaration states ("" for none).
  std::map<std::string, std::string, std::less<>> declared;
  const std::optional<std::string> receiver_var = f.receiver ? std::optional(f.receiver->first) : std::nullopt;
  // With equal counts, names and values pair up one to one. With a single value for several names,
  // as in `u, err := load()`, only the first name takes its type and the rest get an empty one.
  // Blocks are not told apart here: a later declaration of the same name replaces the earlier.
  auto declare = [&](const std::vector<TSNode>& names, const std::vector<TSNode>& values, TSNode type) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!is(names[i], "identifier")) continue;
      std::string t;
      if (present(type)) t = go_type_ref(type, source).value_or(std::string());
      else if (values.size() == names.size()) t = go_value_type(values[i], source, receiver_var, f);
      else if (i == 0 && values.size() == 1) t = go_value_type(values[0], source, receiver_var, f);
      declared.insert_or_assign(std::string(text(names[i], source)), std::move(t));
    }
  };
  std::vector<LiteralCallee> out;
  TSNode body = field(literal, "body");
  if (!present(body)) return out;
  std::vector<TSNode> stack{body};
  while (!stack.empty() && out.size() < 8) {
    const TSNode n = stack.back();
    stack.pop_back();
    // The walk starts from the body, so this stops only at literals nested inside, not at the one
    // being read.
    if (is(n, "func_literal")) continue;
    if (is(n, "short_var_declaration")) {
      declare(named_children(field(n, "left")), named_children(field(n, "right")), TSNode{});
    } else if (is(n, "var_spec")) {
      declare(children_by_field(n, "name"), named_children(field(n, "value")), field(n, "type"));
    } else if (is(n, "call_expression")) {
      TSNode fn = field(n, "function");
      std::optional<CallQualifier> q;
      if (is(fn, "identifier")) {
        const std::string_view t = text(fn, source);
        // Builtins, conversions and calls of the literal's own parameters name no function worth
        // linking.
        if (std::find(LITERAL_SKIPPED.begin(), LITERAL_SKIPPED.end(), t) == LITERAL_SKIPPED.end() &&
            !params.contains(t))
          q = cq::Bare{std::string(t)};
      } else if (is(fn, "selector_expression")) {
        TSNode operand = field(fn, "operand"), fl = field(fn, "field");
        if (is(operand, "identifier") && present(fl)) {
          const std::string_view base = text(operand, source);
          std::optional<std::string> type;
          // Set when the base is a variable of the literal or has an outside type. Its own
          // spelling must then not be used as a qualifier, since it would read like a package
          // name.
          bool known = false;
          // With `s` declared as `Service`, `s.Run()` becomes base `Service`, name `Run`. If `s`
          // has no known type the call is dropped. An undeclared base such as `billing` in
          // `billing.Charge()` keeps its spelling, unless it is an external package.
          if (auto d = declared.find(base); d != declared.end()) {
            known = true;
            if (!d->second.empty()) type = d->second;
          } else if (!params.contains(base)) {
            type = stated_type(f, scope, base);
          }
          if (type && outside_type(f, *type)) {
            known = true;
            type.reset();
          }
          if (type)
            q = cq::Attribute{std::move(*type), std::string(text(fl, source))};
          else if (!known && !params.contains(base) && !f.external_packages.contains(std::string(base)))
            q = cq::Attribute{std::string(base), std::string(text(fl, source))};
        }
      }
      // A repeated callee keeps the row of its first call. The scan is short because the list
      // stops at 8.
      if (q && std::none_of(out.begin(), out.end(), [&](const LiteralCallee& c) { return c.qualifier == *q; }))
        out.push_back({std::move(*q), row(n)});
    }
    // Pushing children in reverse makes the leftmost pop first, so a declaration is recorded
    // before the calls that follow it in the source.
    append_named_children_reversed(n, stack);
  }
  return out;
}

// ---- HTTP clients

std::optional<std::string_view> client_http_verb(std::string_view name) {
  // Only these two spellings match, so `get` does not. Both give the upper-case verb, as a view of
  // static text that callers may keep.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> VERBS = {{{"Get", "GET"},
                                                                                           {"GET", "GET"},
                                                                                           {"Post", "POST"},
                                                                                           {"POST", "POST"},
                                                                                           {"Put", "PUT"},
                                                                                           {"PUT", "PUT"},
                                                                                           {"Patch", "PATCH"},
                                                                                           {"PATCH", "PATCH"},
                                                                                           {"Delete", "DELETE"},
                                                                                           {"DELETE", "DELETE"},
                                                                                           {"Head", "HEAD"},
                                                                                           {"HEAD", "HEAD"},
                                                                                           {"Options", "OPTIONS"},
                                                                                           {"OPTIONS", "OPTIONS"}}};
  for (const auto& [n, v] : VERBS)
    if (n == name) return v;
  return std::nullopt;
}

// Judges by the variable's name, since its type is not looked at: `c`, `C`, `client`, `httpClient`
// and `APIClient` all pass.
bool is_go_client_receiver(std::string_view name) {
  return (name.size() == 1 && (name[0] == 'c' || name[0] == 'C')) || ascii_iequals_suffix(name, "client");
}

// Looks only at calls on a plain name, so `s.client.Get(url)` is passed over. The request
// constructors of `http` go to `detect_new_request`, because there the verb is an argument and not
// the method name.
void detect_http_client(TSNode call, const CallParts& parts, NodeId from, TSNode function, GoFile& f) {
  TSNode fn = parts.function;
  TSNode arguments = parts.arguments;
  if (!is(fn, "selector_expression") || !present(arguments)) return;
  TSNode operand = parts.operand, fl = parts.field;
  if (!is(operand, "identifier") || !present(fl)) return;
  const std::string_view base = text(operand, f.source), name = text(fl, f.source);
  if (base == "http" && (name == "NewRequest" || name == "NewRequestWithContext")) {
    detect_new_request(arguments, call, from, function, f);
    return;
  }
  const auto verb = client_http_verb(name);
  if (!verb) return;
  // Many types have a `Get` or `Delete`, such as caches and routers, so the verb alone is not
  // enough: the base must be `http` or be named like a client.
  if (base != "http" && !is_go_client_receiver(base)) return;
  if (auto url = url_arg(first_named(arguments), function, f)) emit_go_endpoint(*verb, *url, call, from, f);
}

// ---- GORM

std::optional<std::string> gorm_table_name(std::string_view t) {
  // Takes the table from the text given to `Table`: `users AS u` gives `users`, and `public.users`
  // gives `users`. A subquery such as `(SELECT ...)` fails the character check because of its
  // parenthesis.
  const auto pieces = vesk_code_domain::unicode_ws::split_ws(t);
  if (pieces.empty()) return std::nullopt;
  std::string_view run = pieces.front();
  // Length in characters, 1 to 128.
  std::size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which gives one per character. The
  // limit covers the whole first word, including a schema prefix that is cut off below.
  for (unsigned char c : run)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars < 1 || chars > 128) return std::nullopt;
  if (const std::size_t dot = run.rfind('.'); dot != std::string_view::npos) run = run.substr(dot + 1);
  // A word that ends in a dot, such as `app.`, has nothing left after the cut.
  if (run.empty()) return std::nullopt;
  for (char c : run)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  static constexpr std::array<std::string_view, 9> SQL_WORDS = {"OR",    "IF",    "AND",    "NULL",  "TRUE",
                                                                "WHERE", "FALSE", "SELECT", "EXISTS"};
  // Compared in upper case, so `select` is refused just like `SELECT`.
  const std::string upper = ascii_upper(run);
  if (std::find(SQL_WORDS.begin(), SQL_WORDS.end(), upper) != SQL_WORDS.end()) return std::nullopt;
  return std::string(run);
}

void emit_data_access(std::string_view name, NodeId from, GoFile& f) {
  const std::string qname = fmt::format("data_entity:sql:{}", name);
  const NodeId id = NodeId::from_parts("code", f.repo, nk::DATA_ENTITY, qname);
  // Each pair of function and entity is emitted once, so repeated queries on a table in one
  // function add a single edge. The same entity reached from another function is a new pair.
  if (!f.data_access_pairs.emplace(from, id).second) return;
  push_node(f, id, {}, vesk_core::Confidence::Medium);
  f.nav.record(id, name, qname, nk::DATA_ENTITY);
  push_edge(f, from, id, ec::ACCESSES_DATA, vesk_core::Confidence::Medium);
}

// Recognises calls by method name without checking the receiver. `Table` needs a string literal,
// the model methods read their first argument only, and `AutoMigrate` reads all of them.
void detect_gorm(TSNode call, NodeId from, GoFile& f) {
  TSNode fn = field(call, "function");
  TSNode arguments = field(call, "arguments");
  if (!is(fn, "selector_expression") || !present(field(fn, "field")) || !present(arguments)) return;
  std::vector<TSNode> args;
  // Dropping comments keeps `args[0]` the first real argument.
  for (TSNode a : named_children(arguments))
    if (!is(a, "comment")) args.push_back(a);
  const std::string_view method = text(field(fn, "field"), f.source);
  static constexpr std::array<std::string_view, 11> MODEL_METHODS = {
      "Model", "First", "Find", "Take", "Last", "Save", "Create", "Delete", "Updates", "FirstOrInit", "FirstOrCreate"};
  if (method == "Table") {
    if (args.empty()) return;
    const auto lit = string_literal_text(args[0], f.source);
    if (!lit) return;
    if (auto table = gorm_table_name(*lit)) {
      f.gorm.tables.insert(*table);
      emit_data_access(*table, from, f);
    }
  } else if (std::find(MODEL_METHODS.begin(), MODEL_METHODS.end(), method) != MODEL_METHODS.end()) {
    if (args.empty()) return;
    if (auto model = gorm_model_arg(args[0], f.source)) {
      f.gorm.models.insert(*model);
      emit_data_access(*model, from, f);
    }
  } else if (method == "AutoMigrate") {
    // `AutoMigrate(&User{}, &Order{})` records both models. An argument of unreadable type is
    // skipped without ending the loop.
    for (TSNode a : args)
      if (auto model = gorm_model_arg(a, f.source)) {
        f.gorm.models.insert(*model);
        emit_data_access(*model, from, f);
      }
  }
}

// Searches every struct field below the node for a `gorm:` key in its raw tag text. An explicit
// stack is used instead of recursion, so deep nesting does not deepen the call stack.
bool has_gorm_tag(TSNode node, std::string_view source) {
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "field_declaration") && text(field(n, "tag"), source).find("gorm:\"") != std::string_view::npos)
      return true;
    append_named_children(n, stack);
  }
  return false;
}

namespace {

// Gives the literal of a body that is just `return "users"`. Comments are ignored, but a second
// statement, a second returned value or a computed value gives none.
std::optional<std::string_view> single_string_return(TSNode body, std::string_view source) {
  TSNode list{};
  for (TSNode c : named_children(body))
    if (is(c, "statement_list")) {
      list = c;
      break;
    }
  if (!present(list)) return std::nullopt;
  TSNode only{};
  std::size_t statements = 0;
  for (TSNode s : named_children(list)) {
    if (is(s, "comment")) continue;
    ++statements;
    only = s;
  }
  // `only` holds the last statement seen, so the count has to be checked before it can be taken
  // for the whole body.
  if (statements != 1 || !is(only, "return_statement")) return std::nullopt;
  TSNode values = first_named(only);
  if (!is(values, "expression_list") || named_count(values) != 1) return std::nullopt;
  return string_literal_text(first_named(values), source);
}

}  // namespace

// Reads a table name from a method with no parameters, the result type `string` and one returned
// literal. The method's own name is not checked here.
void table_name_rule(TSNode method, std::string_view receiver_type, GoFile& f) {
  // Such a method is ordinary Go, so it counts only in a file that imports GORM or has GORM tags.
  if (receiver_type.empty() || !(f.gorm.imports_gorm || f.gorm.has_gorm_tags)) return;
  TSNode params = field(method, "parameters");
  if (named_count(params) != 0) return;
  if (text(field(method, "result"), f.source) != "string") return;
  TSNode body = field(method, "body");
  if (!present(body)) return;
  const auto lit = single_string_return(body, f.source);
  if (!lit) return;
  const std::string_view table = vesk_code_domain::unicode_ws::trim(*lit);
  if (table.empty()) return;
  // The name is built from the receiver type, not the table, so it equals the one
  // `emit_data_access` builds for the model: both give `data_entity:sql:User` for `User`. The
  // table name itself goes into the cell.
  const std::string qname = fmt::format("data_entity:sql:{}", receiver_type);
  const NodeId id = NodeId::from_parts("code", f.repo, nk::DATA_ENTITY, qname);
  push_node(f, id, {vesk_code_domain::data_entity::table_cell(table, "gorm")});
  f.nav.record(id, receiver_type, qname, nk::DATA_ENTITY);
  f.gorm.models.insert(std::string(receiver_type));
  ++f.gorm.table_cells;
}

// ---- dependency injection

void detect_injection(TSNode call, NodeId from, GoFile& f) {
  // Finds the constructors handed to Wire, Fx or Dig and leaves one unresolved INJECTS reference
  // for each. A file without any of these containers is left at once.
  if (f.di_containers.empty()) return;
  TSNode fn = field(call, "function");
  if (!is(fn, "selector_expression")) return;
  TSNode operand = field(fn, "operand"), fl = field(fn, "field");
  if (!is(operand, "identifier") || !present(fl)) return;
  const std::string_view method = text(fl, f.source);
  const bool fx_like = method == "Invoke" || method == "Provide" || method == "Decorate";
  bool wiring = false;
  if (auto at = f.di_containers.find(std::string(text(operand, f.source))); at != f.di_containers.end()) {
    // Each container has its own wiring calls: `Build` and `NewSet` for Wire, and `Invoke`,
    // `Provide` and `Decorate` for Fx. A base that names the Dig import itself matches neither, so
    // it wires nothing.
    if (at->second == DiContainer::Wire) wiring = method == "Build" || method == "NewSet";
    if (at->second == DiContainer::Fx) wiring = fx_like;
  } else {
    // Dig is wired through a container value, as in `c.Provide(NewRepo)`, and the type of `c` is
    // not looked up. In a file that imports Dig, these method names on any plain name that is not
    // a container import are therefore taken as wiring.
    const bool imports_dig = std::any_of(f.di_containers.begin(), f.di_containers.end(),
                                         [](const auto& e) { return e.second == DiContainer::Dig; });
    wiring = imports_dig && fx_like;
  }
  TSNode arguments = field(call, "arguments");
  if (!wiring || !present(arguments)) return;
  for (TSNode a : named_children(arguments)) {
    auto q = provider_qualifier(a, f);
    if (!q) continue;
    // The same constructor given twice within one function is recorded once, at its first place.
    // The key is built before `q` is moved into the reference below.
    if (!f.di_refs_seen.emplace(from, qualifier_key(*q)).second) continue;
    f.unresolved.push_back({from, f.module, std::move(*q), ec::INJECTS, row(a)});
    vesk_code_domain::di_stats::record(vesk_code_domain::di_stats::DiShape::GoProvider);
  }
}

}  // namespace vesk_parser_go
