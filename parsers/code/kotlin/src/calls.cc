// Calls and local types of function bodies; supertypes, field types and
// member names of type headers. Every body walk keeps its pending nodes on an
// explicit stack.
#include "calls.h"

#include "paths.h"

#include <optional>
#include <unordered_map>

#include "android.h"
#include "routes.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_kotlin::calls {

namespace ec = vesk_core::edge_category;
namespace cq = vesk_code_domain::call_qualifier;
namespace jvm = vesk_code_domain::jvm;

namespace {

using NameSet = std::set<std::string, std::less<>>;

// Takes the last identifier among the direct children: "a.b.Repo" gives "Repo". Names inside type
// arguments lie one level deeper and are not seen, so "Repo<User>" gives "Repo" as well. Without
// an identifier the result is empty.
std::string simple_type_name(TSNode type, std::string_view source) {
  std::optional<TSNode> last;
  for (TSNode c : named_children(type))
    if (is(c, "identifier")) last = c;
  return last ? std::string(vesk_code_domain::unicode_ws::trim(text_of(*last, source))) : std::string{};
}

bool rejected_type(std::string_view n) { return jvm::is_non_injectable_type(n) || jvm::is_kotlin_value_type(n); }

// Reduces a declared type to a name worth resolving. "Repo?" is unwrapped to "Repo", while a type
// with arguments such as "List<User>", a rejected type or a missing one gives nullopt.
std::optional<std::string> field_type_name(TSNode decl, std::string_view source) {
  auto t = named_child_of_kind(decl, {"user_type", "nullable_type"});
  if (t && is(*t, "nullable_type")) t = named_child_of_kind(*t, {"user_type"});
  if (!t || named_child_of_kind(*t, {"type_arguments"})) return std::nullopt;
  std::string n = simple_type_name(*t, source);
  if (n.empty() || rejected_type(n)) return std::nullopt;
  return n;
}

// The list also holds modifiers and default values as siblings of the parameters, so it is
// filtered by kind.
std::vector<TSNode> params_of(TSNode fn) {
  std::vector<TSNode> out;
  if (auto list = named_child_of_kind(fn, {"function_value_parameters"}))
    for (TSNode p : named_children(*list))
      if (is(p, "parameter")) out.push_back(p);
  return out;
}

// In a primary constructor a parameter becomes a property only through val or var: of "class A(val
// r: Repo, n: Int)" this returns r alone.
std::vector<TSNode> ctor_property_params(TSNode type) {
  std::vector<TSNode> out;
  const auto ctor = named_child_of_kind(type, {"primary_constructor"});
  if (!ctor) return out;
  const auto params = named_child_of_kind(*ctor, {"class_parameters"});
  if (!params) return out;
  for (TSNode p : named_children(*params))
    if (is(p, "class_parameter") && (has_anon_child(p, "val") || has_anon_child(p, "var"))) out.push_back(p);
  return out;
}

// A name whose type is missing or rejected is still recorded, with the empty text, so the
// function's local is known even where its type is not.
void record_declared(TSNode decl, NodeId fn_id, std::string_view source, KotlinParseState& st) {
  const auto ident = named_child_of_kind(decl, {"identifier"});
  if (!ident) return;
  st.nav.record_local_type(fn_id, text_of(*ident, source), field_type_name(decl, source).value_or(""));
}

// Decides whether "this" means the enclosing type. With a label the label must equal the owner's
// name. Without one, "this" inside an extension function is the extended receiver and not the
// enclosing class.
bool is_own_this(TSNode this_expr, const CallOwner& owner, std::string_view source) {
  if (auto label = named_child_of_kind(this_expr, {"identifier"}))
    return owner.owner_name && *owner.owner_name == text_of(*label, source);
  return !owner.is_extension;
}

// The receiver type stands before the function's name and the return type after it, so the search
// ends at the name's first byte. "fun Repo.load()" is an extension, "fun load(): Repo" is not.
bool is_extension(TSNode fn) {
  const TSNode name = field(fn, "name");
  if (!present(name)) return false;
  for (TSNode c : named_children(fn)) {
    if (ts_node_start_byte(c) >= ts_node_start_byte(name)) break;
    const std::string_view k = kind_of(c);
    if (k == "user_type" || k == "nullable_type" || k == "function_type" || k == "parenthesized_type") return true;
  }
  return false;
}

// Splits off the last step: "a.b.c" gives the node of "a.b" and the name "c". If the last child is
// no identifier, the call cannot be named and the result is nullopt.
std::optional<std::pair<TSNode, std::string>> nav_parts(TSNode nav, std::string_view source) {
  const std::vector<TSNode> kids = named_children(nav);
  if (kids.size() < 2 || !is(kids.back(), "identifier")) return std::nullopt;
  return std::pair{kids.front(), std::string(text_of(kids.back(), source))};
}

// Pre-order over a body, skipping local classes and objects.
template <class Visit>
void walk_body(TSNode body, Visit&& visit) {
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind_of(n);
    if (k == "class_declaration" || k == "object_declaration") continue;
    std::vector<TSNode> more;
    // A visitor that returns true has chosen the nodes to go on with by filling more. On false
    // whatever it put there is replaced by all the named children.
    if (!visit(n, more)) more = named_children(n);
    // The stack hands out the last node first, so children go on in reverse and the walk keeps
    // source order. The walks in collect depend on that order.
    for (auto c = more.rbegin(); c != more.rend(); ++c) stack.push_back(*c);
  }
}

// `parent` is the property declaring `var`, or a null node when `var` is
// declared elsewhere (a loop, a lambda parameter, a destructuring).
std::string local_type_text(TSNode var, TSNode parent, const NameSet& locals, const CallOwner& owner,
                            std::string_view source) {
  // A written type settles the matter, even a rejected one: the result is then empty and the
  // initializer is not looked at.
  for (TSNode c : named_children(var))
    if (kind_of(c).ends_with("_type")) return field_type_name(var, source).value_or("");
  if (!is(parent, "property_declaration")) return "";
  const auto init = initializer(parent);
  if (!init) return "";
  // The identifier is dereferenced without a test, so callers must have made sure that the
  // variable has one, as collect does.
  const std::string_view var_name = text_of(*named_child_of_kind(var, {"identifier"}), source);
  if (is(*init, "identifier")) {
    const std::string_view x = text_of(*init, source);
    // "val repo = repo" reads the property, because the new local does not exist yet in its own
    // initializer. The locals set already contains that name, which is why equality is tested
    // beside it. The "self." prefix marks a type to be taken from the property of that name.
    if (owner.member_props->contains(x) && (x == var_name || !locals.contains(x))) return "self." + std::string(x);
    return "";
  }
  if (is(*init, "navigation_expression")) {
    const std::vector<TSNode> kids = named_children(*init);
    // Accepts exactly "this.name". No look at the locals is needed, since a local cannot be
    // reached through "this".
    if (kids.size() == 2 && is(kids[0], "this_expression") && is_own_this(kids[0], owner, source) &&
        is(kids[1], "identifier") && owner.member_props->contains(text_of(kids[1], source)))
      return "self." + std::string(text_of(kids[1], source));
    return "";
  }
  if (is(*init, "call_expression") && !named_child_of_kind(*init, {"type_arguments"}) &&
      ts_node_named_child_count(*init) > 0) {
    const TSNode callee = ts_node_named_child(*init, 0);
    if (!is(callee, "identifier")) return "";
    const std::string_view c = text_of(callee, source);
    // Reads "val r = Repo(x)" as a constructor call, going by the capital letter. A local of that
    // name would be called instead, so it rules the guess out.
    if (starts_upper(c) && !locals.contains(c) && !rejected_type(c)) return std::string(c);
  }
  return "";
}

// The arguments of a call, one piece each: "_:" positional, "name:" named,
// "*:" spread, "{:" a trailing lambda (also one the grammar hangs on a call
// of the call, `Make(1) { }`: `trailing`).
std::string call_labels(TSNode call, std::optional<TSNode> trailing, std::string_view source) {
  // The call f(1, n = 2, *xs) { } gives "_:n:*:{:".
  std::string out;
  for (TSNode c : named_children(call)) {
    if (is(c, "value_arguments")) {
      for (TSNode arg : named_children(c)) {
        if (!is(arg, "value_argument")) continue;
        // The "=" is tested first because a plain variable passed by position, as in f(x), is an
        // identifier child too and would be mistaken for an argument name.
        const auto name = has_anon_child(arg, "=") ? named_child_of_kind(arg, {"identifier"}) : std::nullopt;
        if (name)
          out += text_of(*name, source);
        else
          out += named_child_of_kind(arg, {"spread_expression"}) ? '*' : '_';
        out += ':';
      }
    } else if (is(c, "annotated_lambda")) {
      out += "{:";
    }
  }
  if (trailing) out += "{:";
  return out;
}

// A lambda whose receiver is a value the code names: `with(x) { }`,
// `x.apply { }`, `x.run { }`, and the builders whose receiver is the
// library's (`buildString { }`). A bare call inside may be a member of that
// receiver, which no enclosing class declares.
struct ReceiverScope {
  std::uint32_t start = 0, end = 0;  // the lambda's bytes
  std::string receiver;              // as written; empty for a library's builder
  bool simple = false;               // a plain name
};

// A receiver longer than this leaves the text empty, but the scope itself is still returned, so
// bare calls in the lambda are still kept from binding to the enclosing class.
constexpr std::uint32_t MAX_RECEIVER_TEXT = 4096;

// Returns the lambda's byte range and what the code calls its receiver, or nullopt when the call
// opens no such scope. For "with(repo) { save() }" the range covers the braces, the receiver is
// "repo" and simple is true.
std::optional<ReceiverScope> receiver_scope(TSNode call, std::string_view source) {
  const auto lambda = named_child_of_kind(call, {"annotated_lambda"});
  if (!lambda || ts_node_named_child_count(call) == 0) return std::nullopt;
  ReceiverScope out{ts_node_start_byte(*lambda), ts_node_end_byte(*lambda), {}, false};
  const auto take = [&](TSNode receiver) {
    if (ts_node_end_byte(receiver) - ts_node_start_byte(receiver) <= MAX_RECEIVER_TEXT)
      out.receiver = text_of(receiver, source);
    out.simple = is(receiver, "identifier");
  };
  TSNode callee = ts_node_named_child(call, 0);
  TSNode args_of = call;
  // `with(x) { }` may hang the lambda on a call of the call.
  if (is(callee, "call_expression") && ts_node_named_child_count(callee) > 0) {
    // In that shape the lambda belongs to the outer call and the arguments to the inner one, so
    // both nodes are kept apart from here on.
    args_of = callee;
    callee = ts_node_named_child(callee, 0);
  }
  if (is(callee, "identifier")) {
    const std::string_view name = text_of(callee, source);
    // These builders return before take() runs, which leaves the receiver empty and not simple.
    if (name == "buildString" || name == "buildList" || name == "buildSet" || name == "buildMap") return out;
    if (name != "with") return std::nullopt;
    const auto args = named_child_of_kind(args_of, {"value_arguments"});
    if (!args) return std::nullopt;
    const auto first = named_child_of_kind(*args, {"value_argument"});
    if (!first || ts_node_named_child_count(*first) == 0) return std::nullopt;
    // The value is the argument's last named child, as a name may come before it.
    take(ts_node_named_child(*first, ts_node_named_child_count(*first) - 1));
    return out;
  }
  // apply and run are accepted only where the lambda hangs directly on the call, not on a call of
  // the call.
  if (!is(callee, "navigation_expression") || args_of.id != call.id) return std::nullopt;
  auto parts = nav_parts(callee, source);
  if (!parts || (parts->second != "apply" && parts->second != "run")) return std::nullopt;
  // `this.apply { }` is the class's own scope.
  if (is(parts->first, "this_expression")) return std::nullopt;
  take(parts->first);
  return out;
}

// Order decides here. A bare name is tried as a local first, then as a member, and is Bare
// otherwise. Calls of locals give nullopt and are not recorded.
std::optional<vesk_code_domain::CallQualifier> qualifier_of(TSNode call, const NameSet& locals, const CallOwner& owner,
                                                            std::string_view source) {
  if (ts_node_named_child_count(call) == 0) return std::nullopt;
  const TSNode callee = ts_node_named_child(call, 0);
  if (is(callee, "identifier")) {
    std::string name(text_of(callee, source));
    if (locals.contains(name)) return std::nullopt;
    if (owner.member_fns->contains(name)) return cq::SelfMethod{std::move(name)};
    return cq::Bare{std::move(name)};
  }
  // This also drops the outer half of "Make(1) { }", whose callee is itself a call. The inner call
  // stands for both and receives the lambda through its labels.
  if (!is(callee, "navigation_expression")) return std::nullopt;
  auto parts = nav_parts(callee, source);
  if (!parts) return std::nullopt;
  auto& [receiver, name] = *parts;
  if (is(receiver, "super_expression")) return cq::SuperMethod{std::move(name)};
  // In an extension function "this.f()" fails this test and ends up as a ComplexReceiver with the
  // text "this", so it is not bound to the enclosing class.
  if (is(receiver, "this_expression") && is_own_this(receiver, owner, source)) return cq::SelfMethod{std::move(name)};
  if (is(receiver, "identifier")) return cq::Attribute{std::string(text_of(receiver, source)), std::move(name)};
  // A receiver written out longer than this is kept as the empty text: a long
  // method chain would otherwise copy each inner call's whole text once per
  // call, quadratic in the chain's length.
  constexpr std::uint32_t MAX_RECEIVER_BYTES = 4096;
  std::string receiver_text;
  if (ts_node_end_byte(receiver) - ts_node_start_byte(receiver) <= MAX_RECEIVER_BYTES)
    receiver_text = text_of(receiver, source);
  return cq::ComplexReceiver{std::move(receiver_text), std::move(name)};
}

std::optional<std::string_view> upper_verb(std::string_view name) {
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return vesk_code_domain::endpoint::jaxrs_verb(up);
}

// Arguments are tried in order and the first that refers to an HTTP method wins, so the method may
// follow the URL.
std::optional<std::string_view> http_method_arg_verb(TSNode args, std::string_view source) {
  for (TSNode a : named_children(args))
    if (is(a, "value_argument"))
      if (auto v = vesk_code_domain::endpoint::http_method_ref_verb(text_of(a, source))) return v;
  return std::nullopt;
}

// Judges by the name alone: "this.restTemplate" is cut to "restTemplate" and lowered before the
// search. The caller asks this for put and delete, which maps and other collections offer too.
bool is_rest_template_receiver(TSNode receiver, std::string_view source) {
  std::string_view t = text_of(receiver, source);
  if (const std::size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  std::string low(t);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return low.find("rest") != std::string::npos || low.find("template") != std::string::npos;
}

// The verb named earlier in a get().uri(...) style chain; bounded by the
// chain's length, walked in a loop.
std::optional<std::string_view> chain_verb(TSNode node, std::string_view source) {
  // Starts at the receiver of uri() and steps inward call by call. For "client.post().uri(u)" the
  // first node is the call of post, which gives the verb at once. A plain variable such as client
  // ends the chain without one.
  while (true) {
    if (!is(node, "call_expression") || ts_node_named_child_count(node) == 0) return std::nullopt;
    const TSNode first = ts_node_named_child(node, 0);
    std::string name;
    std::optional<TSNode> inner;
    if (is(first, "identifier")) {
      name = std::string(text_of(first, source));
    } else if (is(first, "navigation_expression")) {
      auto parts = nav_parts(first, source);
      if (!parts) return std::nullopt;
      inner = parts->first;
      name = std::move(parts->second);
    } else {
      return std::nullopt;
    }
    if (auto v = upper_verb(name)) return v;
    // The generic form "method(HttpMethod.PUT)" has its verb in the arguments. If none is found
    // there, the walk goes on to the receiver.
    if (name == "method")
      if (auto args = named_child_of_kind(node, {"value_arguments"}))
        if (auto v = http_method_arg_verb(*args, source)) return v;
    if (!inner) return std::nullopt;
    node = *inner;
  }
}

// std::nullopt: no method assignment; an inner nullopt: one that names no verb.
std::optional<std::optional<std::string_view>> ktor_block_method(TSNode annotated, std::string_view source) {
  const auto lambda = named_child_of_kind(annotated, {"lambda_literal"});
  if (!lambda) return std::nullopt;
  std::optional<std::optional<std::string_view>> out;
  for (TSNode c : named_children(*lambda)) {
    if (!is(c, "assignment")) continue;
    const std::string_view left = text_of(field(c, "left"), source);
    if (left != "method" && left != "this.method") continue;
    const TSNode right = field(c, "right");
    // The outer optional is filled even when the right side names no known verb, so client_call
    // can tell that from a block without an assignment. With several assignments the last one
    // counts.
    out = present(right) ? vesk_code_domain::endpoint::http_method_ref_verb(text_of(right, source)) : std::nullopt;
  }
  return out;
}

// Reads the URL from the first argument, which must be unnamed. On false nothing was emitted,
// which lets client_call go on to its next reading of the same call.
bool emit_url_endpoint(TSNode call, std::string_view verb, std::optional<TSNode> args, NodeId caller,
                       const KotlinFileContext& ctx, KotlinParseState& st) {
  if (!args) return false;
  const auto arg = named_child_of_kind(*args, {"value_argument"});
  if (!arg || has_anon_child(*arg, "=") || ts_node_named_child_count(*arg) == 0) return false;
  // The URL as its parts build it: literals and templates, `+`, a local or
  // property holding one, "%s/x".format(base).
  auto url = paths::path_of(ts_node_named_child(*arg, 0), ctx.source, st);
  if (!url) return false;
  // Redaction comes before the URL is taken apart, so path and extra parts alike are read from
  // redacted text.
  url->text = redact(url->text);
  auto read = vesk_code_domain::endpoint::client_template_url(*url);
  if (!read) return false;
  android::emit_client_endpoint(call, verb, read->path, std::move(read->extra), read->confidence, caller, ctx, st);
  return true;
}

// `outer_lambda` is the trailing lambda of the call applied to `call`'s
// result (`client.request("/r") { ... }` parses as a call of a call), if any.
void client_call(TSNode call, std::optional<TSNode> outer_lambda, NodeId caller, const KotlinFileContext& ctx,
                 KotlinParseState& st) {
  namespace ep = vesk_code_domain::endpoint;
  const std::string_view source = ctx.source;
  if (ts_node_named_child_count(call) == 0) return;
  const TSNode callee = ts_node_named_child(call, 0);
  if (!is(callee, "navigation_expression")) return;
  auto parts = nav_parts(callee, source);
  if (!parts) return;
  const TSNode receiver = parts->first;
  std::string name = parts->second;
  const auto args = named_child_of_kind(call, {"value_arguments"});
  std::optional<std::string_view> verb;
  // The call is tried as a Spring client first. Which test applies depends on the name: uri takes
  // its verb from the chain before it, exchange and execute from an argument, and put and delete
  // also need a fitting receiver.
  if (name == "uri") verb = chain_verb(receiver, source);
  else if (name == "put" || name == "delete") {
    if (is_rest_template_receiver(receiver, source)) verb = ep::rest_template_verb(name);
  } else if (name == "exchange" || name == "execute") {
    if (args) verb = http_method_arg_verb(*args, source);
  } else {
    verb = ep::rest_template_verb(name);
  }
  // Without a readable URL the function does not stop here but goes on to the Ktor reading, so a
  // verb alone neither counts nor claims the call.
  if (verb && emit_url_endpoint(call, *verb, args, caller, ctx, st)) {
    ++st.counts[counter::SPRING_CLIENTS];
    return;
  }
  if (name.starts_with("prepare")) {
    // The length is checked before name[7] is read. "prepareGet" becomes "get" below, while
    // "prepare" alone or "prepared" has no capital at that place and ends the search.
    if (name.size() == 7 || !(name[7] >= 'A' && name[7] <= 'Z')) return;
    name = std::string(1, static_cast<char>(name[7] - 'A' + 'a')) + name.substr(8);
  }
  std::optional<std::string_view> ktor_verb;
  if (name == "request") {
    if (!android::imports_ktor_client(st)) return;
    auto lambda = named_child_of_kind(call, {"annotated_lambda"});
    if (!lambda) lambda = outer_lambda;
    // A request without a method assignment is a GET. The block can replace that.
    ktor_verb = "GET";
    if (lambda)
      if (auto assigned = ktor_block_method(*lambda, source)) {
        // The block sets a method that cannot be read, so no endpoint is recorded instead of a
        // wrong GET.
        if (!*assigned) return;
        ktor_verb = *assigned;
      }
  } else {
    // upper_verb ignores case, so without this test a method named "Get" would pass as the
    // lower-case Ktor function.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return;
    ktor_verb = upper_verb(name);
    // Short names such as get are everywhere, so they count only in a file with a Ktor client
    // import.
    if (!ktor_verb || !android::imports_ktor_client(st)) return;
  }
  if (emit_url_endpoint(call, *ktor_verb, args, caller, ctx, st)) ++st.counts[counter::KTOR_CLIENT_ENDPOINTS];
}

}  // namespace

// Decodes a whole code point, so a capital outside ASCII counts as well. The empty text is not
// upper case.
bool starts_upper(std::string_view t) {
  if (t.empty()) return false;
  return vesk_code_domain::unicode_case::is_uppercase(vesk_code_domain::unicode_case::decode(t, 0).cp);
}

// Walks the body three times: to gather the names, to record their types, and to record the calls.
// The later walks ask about names from the whole body, so the first must be complete before they
// start. The owner is a copy because its extension flag is set here for this function.
void collect(TSNode fn, NodeId fn_id, CallOwner owner, const KotlinFileContext& ctx, KotlinParseState& st) {
  const auto body = named_child_of_kind(fn, {"function_body"});
  if (!body) return;
  const std::string_view source = ctx.source;
  owner.is_extension = is_extension(fn);
  NameSet locals;
  const std::vector<TSNode> params = params_of(fn);
  for (TSNode p : params)
    if (auto id = named_child_of_kind(p, {"identifier"})) locals.emplace(text_of(*id, source));
  // The set is flat: a name declared in any block counts for the whole function, also before its
  // declaration.
  walk_body(*body, [&](TSNode n, std::vector<TSNode>&) {
    if (is(n, "variable_declaration")) {
      if (auto id = named_child_of_kind(n, {"identifier"})) locals.emplace(text_of(*id, source));
    } else if (is(n, "function_declaration")) {
      if (TSNode name = field(n, "name"); present(name)) locals.emplace(text_of(name, source));
    }
    return false;
  });
  for (TSNode p : params) record_declared(p, fn_id, source, st);
  // Parents are found from above during the walks (pre-order): asking the
  // tree for a node's parent costs the node's depth each time.
  std::unordered_map<const void*, TSNode> declaring_property;
  walk_body(*body, [&](TSNode n, std::vector<TSNode>&) {
    if (is(n, "property_declaration")) {
      for (TSNode c : named_children(n))
        if (is(c, "variable_declaration")) declaring_property.emplace(c.id, n);
    } else if (is(n, "catch_block")) {
      record_declared(n, fn_id, source, st);
    } else if (is(n, "function_value_parameters")) {
      // These are the parameters of functions nested in the body. They are recorded under the
      // enclosing function's id, like its other locals.
      for (TSNode p : named_children(n))
        if (is(p, "parameter")) record_declared(p, fn_id, source, st);
    } else if (is(n, "variable_declaration")) {
      if (auto id = named_child_of_kind(n, {"identifier"})) {
        const auto prop = declaring_property.find(n.id);
        const TSNode parent = prop == declaring_property.end() ? TSNode{} : prop->second;
        st.nav.record_local_type(fn_id, text_of(*id, source), local_type_text(n, parent, locals, owner, source));
      }
    }
    return false;
  });
  std::unordered_map<const void*, TSNode> trailing_lambda;  // inner call -> lambda of the call applied to it
  // The receiver lambdas around the node walked, innermost last: the walk
  // meets nodes in source order, so a lambda ended before a node is done.
  std::vector<ReceiverScope> receiver_scopes;
  walk_body(*body, [&](TSNode n, std::vector<TSNode>& more) {
    if (!is(n, "call_expression")) return false;
    // Scopes whose lambda ended at or before this byte are popped first. A scope is pushed at its
    // call, ahead of its lambda, so the start is compared as well: in "load().apply { save() }"
    // the call of load begins before the lambda and is not inside it.
    const std::uint32_t at = ts_node_start_byte(n);
    while (!receiver_scopes.empty() && receiver_scopes.back().end <= at) receiver_scopes.pop_back();
    const ReceiverScope* inner = receiver_scopes.empty() || receiver_scopes.back().start > at
                                     ? nullptr
                                     : &receiver_scopes.back();
    // The outer call is met before the inner one, so the lambda is in the map by the time the
    // inner call looks itself up.
    if (ts_node_named_child_count(n) > 0 && is(ts_node_named_child(n, 0), "call_expression"))
      if (auto lambda = named_child_of_kind(n, {"annotated_lambda"}))
        trailing_lambda.emplace(ts_node_named_child(n, 0).id, *lambda);
    const routes::KtorCall ktor = routes::ktor_call(n, source);
    // A Ktor routing construct is not recorded as a call. The walk goes on in its lambda, and for
    // a scoped block in its arguments too, which come first because more keeps source order.
    if (ktor.shape != routes::KtorCall::Shape::None) {
      if (ktor.shape == routes::KtorCall::Shape::ScopedBlock) more.push_back(ktor.args);
      more.push_back(ktor.lambda);
      return true;
    }
    // Calls without a qualifier record nothing here, but their children are still walked.
    if (auto q = qualifier_of(n, locals, owner, source)) {
      // Inside a lambda with a receiver, a bare call of a member's name is
      // the receiver's to own first: it binds as a call on the receiver
      // (its type's method, when the repository declares the type), never
      // as the enclosing class's.
      if (const auto* self = std::get_if<cq::SelfMethod>(&*q);
          self && inner && is(ts_node_named_child(n, 0), "identifier")) {
        // With "repo.apply { save() }" in a class that has its own save, the call becomes save on
        // "repo". The new value copies the name before it replaces the one that self points into.
        if (inner->simple) q = cq::Attribute{inner->receiver, self->name};
        else q = cq::ComplexReceiver{inner->receiver, self->name};
      }
      // Every call keeps its arguments: it binds only a declaration they fit.
      const auto outer = trailing_lambda.find(n.id);
      std::string labels =
          call_labels(n, outer == trailing_lambda.end() ? std::nullopt : std::optional<TSNode>(outer->second), source);
      st.calls.push_back({fn_id, std::move(*q), row32(n), std::move(labels)});
    }
    // Pushed after the call's own qualifier is settled, so "with" itself is judged by the scope
    // around it. The push may move the vector's elements, so inner must not be used after this
    // line.
    if (auto scope = receiver_scope(n, source)) receiver_scopes.push_back(std::move(*scope));
    const auto outer = trailing_lambda.find(n.id);
    client_call(n, outer == trailing_lambda.end() ? std::nullopt : std::optional<TSNode>(outer->second), fn_id, ctx,
                st);
    return false;
  });
}

// Records one unresolved reference per supertype, by simple name. "class A : B(), C by d, E" gives
// INHERITS_FROM for B and IMPLEMENTS for C and E.
void heritage(TSNode type, NodeId type_id, bool is_interface, const KotlinFileContext& ctx, KotlinParseState& st) {
  const auto specs = named_child_of_kind(type, {"delegation_specifiers"});
  if (!specs) return;
  std::vector<TSNode> list;
  for (TSNode s : named_children(*specs))
    if (is(s, "delegation_specifier")) list.push_back(s);
  auto category = ec::IMPLEMENTS;
  if (is_interface) {
    // An interface can extend nothing but interfaces, so its plain supertypes are inherited and
    // not implemented.
    category = ec::INHERITS_FROM;
  } else {
    std::size_t plain = 0;
    for (TSNode s : list) {
      const auto t = supertype_of(s, ctx.source);
      plain += t && t->form == Supertype::Plain;
    }
    // A class without a primary constructor writes its base class without parentheses, just like
    // an interface. With more than one plain supertype it cannot be told which is the class, so
    // the default stays.
    if (plain == 1 && !named_child_of_kind(type, {"primary_constructor"}))
      if (auto body = named_child_of_kind(type, {"class_body"}))
        for (TSNode m : named_children(*body)) {
          if (!is(m, "secondary_constructor")) continue;
          const auto call = named_child_of_kind(m, {"constructor_delegation_call"});
          if (!call || !has_anon_child(*call, "super")) continue;
          const auto args = named_child_of_kind(*call, {"value_arguments"});
          // Arguments passed to super need a constructor to receive them, and an interface has
          // none, so the single plain supertype must be a class.
          if (args && ts_node_named_child_count(*args) > 0) category = ec::INHERITS_FROM;
        }
  }
  for (TSNode s : list) {
    const auto t = supertype_of(s, ctx.source);
    if (!t) continue;
    const auto cat = t->form == Supertype::Call        ? ec::INHERITS_FROM
                     : t->form == Supertype::Delegated ? ec::IMPLEMENTS
                                                       : category;
    std::string name = simple_type_name(t->type, ctx.source);
    if (name.empty()) continue;
    st.unresolved.push_back({type_id, ctx.module_id, cq::Bare{std::move(name)}, cat, row32(t->type)});
  }
}

// Unlike the locals of a function, a property whose type is missing or rejected is not recorded at
// all.
void record_ctor_field_types(TSNode type, NodeId type_id, std::string_view source, KotlinParseState& st) {
  for (TSNode p : ctor_property_params(type)) {
    const auto id = named_child_of_kind(p, {"identifier"});
    const auto t = field_type_name(p, source);
    if (id && t) st.nav.record_field_type(type_id, text_of(*id, source), *t);
  }
}

// Uses the written type alone, so a property typed by its initializer leaves no record.
void record_property_type(TSNode property, NodeId owner, std::string_view source, KotlinParseState& st) {
  const auto var = named_child_of_kind(property, {"variable_declaration"});
  if (!var) return;
  const auto id = named_child_of_kind(*var, {"identifier"});
  const auto t = field_type_name(*var, source);
  if (id && t) st.nav.record_field_type(owner, text_of(*id, source), *t);
}

namespace {

// One piece "name:" per parameter, kinds 'r' required, 'd' with a default,
// 'v' vararg: the parameters of a function or a secondary constructor
// (their defaults follow them as expressions, a vararg's modifier precedes it).
vesk_code_domain::nav_fact::Parameters function_parameters(TSNode list, std::string_view source) {
  // For (a: Int, b: Int = 1, vararg c: String) the labels are "a:b:c:" and the kinds "rdv". Both
  // strings grow together, one piece and one letter per parameter.
  vesk_code_domain::nav_fact::Parameters out;
  bool vararg = false;
  for (TSNode c : named_children(list)) {
    if (is(c, "parameter_modifiers")) {
      vararg = text_of(c, source).find("vararg") != std::string_view::npos;
    } else if (is(c, "parameter")) {
      const auto id = named_child_of_kind(c, {"identifier"});
      out.labels += id ? text_of(*id, source) : std::string_view("_");
      out.labels += ':';
      out.kinds += vararg ? 'v' : 'r';
      // The modifier belongs to the one parameter behind it, so the flag is cleared once used.
      vararg = false;
    } else if (!out.kinds.empty() && out.kinds.back() == 'r') {
      // A further node after a parameter is its default value. A vararg stays "v", because only an
      // "r" is changed.
      out.kinds.back() = 'd';
    }
  }
  return out;
}

// Here modifiers and the "=" lie inside the parameter's own node, so each parameter can be read by
// itself without carrying state from one sibling to the next.
vesk_code_domain::nav_fact::Parameters class_parameters(TSNode list, std::string_view source) {
  vesk_code_domain::nav_fact::Parameters out;
  for (TSNode p : named_children(list)) {
    if (!is(p, "class_parameter")) continue;
    const auto id = named_child_of_kind(p, {"identifier"});
    out.labels += id ? text_of(*id, source) : std::string_view("_");
    out.labels += ':';
    const auto mods = named_child_of_kind(p, {"modifiers"});
    if (mods && text_of(*mods, source).find("vararg") != std::string_view::npos)
      out.kinds += 'v';
    else
      out.kinds += has_anon_child(p, "=") ? 'd' : 'r';
  }
  return out;
}

}  // namespace

// A function gets one fact. Anything else is taken for a type and gets one fact per constructor
// under the same id, so a call may fit any of them.
void record_parameters(TSNode decl, NodeId id, std::string_view source, KotlinParseState& st) {
  if (is(decl, "function_declaration")) {
    if (auto list = named_child_of_kind(decl, {"function_value_parameters"})) {
      vesk_code_domain::nav_fact::Parameters params = function_parameters(*list, source);
      // An override (or an `actual`) takes the defaults of the declaration
      // it overrides, which it may not restate: each of its parameters may
      // be left out.
      const auto mods = named_child_of_kind(decl, {"modifiers"});
      const std::string_view written = mods ? text_of(*mods, source) : std::string_view{};
      // For "override fun f(a: Int)" the kinds change from "r" to "d", so a call f() is not ruled
      // out for a missing argument.
      if (written.find("override") != std::string_view::npos || written.find("actual") != std::string_view::npos)
        for (char& kind : params.kinds)
          if (kind == 'r') kind = 'd';
      st.nav.record_fact(id, std::move(params));
    }
    return;
  }
  bool any = false;
  if (auto ctor = named_child_of_kind(decl, {"primary_constructor"})) {
    any = true;
    const auto list = named_child_of_kind(*ctor, {"class_parameters"});
    st.nav.record_fact(id, list ? class_parameters(*list, source) : vesk_code_domain::nav_fact::Parameters{});
  }
  if (auto body = named_child_of_kind(decl, {"class_body"}))
    for (TSNode m : named_children(*body)) {
      if (!is(m, "secondary_constructor")) continue;
      any = true;
      const auto list = named_child_of_kind(m, {"function_value_parameters"});
      st.nav.record_fact(id, list ? function_parameters(*list, source) : vesk_code_domain::nav_fact::Parameters{});
    }
  // A type that declares no constructor can still be called without arguments, which the empty
  // parameter list states.
  if (!any) st.nav.record_fact(id, vesk_code_domain::nav_fact::Parameters{});
}

namespace {
// The members of a body, companion objects and ERROR nodes included.
template <class Take>
void over_members(TSNode body, Take&& take) {
  std::vector<TSNode> work{body};
  while (!work.empty()) {
    const TSNode n = work.back();
    work.pop_back();
    for (TSNode c : named_children(n)) {
      // Members swallowed by a syntax error are still found by going into the ERROR node. Nested
      // classes are handed to take and not entered, so their members stay their own. Companion and
      // ERROR contents come after the rest, which does no harm as both callers fill sets.
      if (is(c, "ERROR")) work.push_back(c);
      else if (is(c, "companion_object")) {
        if (auto b = named_child_of_kind(c, {"class_body"})) work.push_back(*b);
      } else take(c);
    }
  }
}
}  // namespace

// Companion functions are included because the class can call them without a qualifier. Overloads
// share one entry, so the set answers whether a name is a member and not which declaration is
// meant.
NameSet member_fn_names(TSNode body, std::string_view source) {
  NameSet out;
  over_members(body, [&](TSNode c) {
    if (is(c, "function_declaration"))
      if (TSNode name = field(c, "name"); present(name)) out.emplace(text_of(name, source));
  });
  return out;
}

// Properties come from two places, the val and var parameters of the primary constructor and the
// body. local_type_text relies on both to recognise an initializer that reads a property.
NameSet member_prop_names(TSNode type, TSNode body, std::string_view source) {
  NameSet out;
  for (TSNode p : ctor_property_params(type))
    if (auto id = named_child_of_kind(p, {"identifier"})) out.emplace(text_of(*id, source));
  over_members(body, [&](TSNode c) {
    if (!is(c, "property_declaration")) return;
    if (auto var = named_child_of_kind(c, {"variable_declaration"}))
      if (auto id = named_child_of_kind(*var, {"identifier"})) out.emplace(text_of(*id, source));
  });
  return out;
}

}  // namespace vesk_parser_kotlin::calls
