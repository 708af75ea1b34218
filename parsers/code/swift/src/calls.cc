// Call sites of one body, named the way the callee is written, and the client
// endpoints of URL initialiser calls with the verb of the body's request.
#include <array>
#include <unordered_map>
#include <utility>

#include "state.h"
#include "vesk/code_domain/scope_locals.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_swift {

namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;

namespace {

// Operator expressions and the field holding their right operand.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> INFIX_RIGHT = {{
    {"additive_expression", "rhs"},
    {"multiplicative_expression", "rhs"},
    {"comparison_expression", "rhs"},
    {"equality_expression", "rhs"},
    {"conjunction_expression", "rhs"},
    {"disjunction_expression", "rhs"},
    {"bitwise_operation", "rhs"},
    {"infix_expression", "rhs"},
    {"nil_coalescing_expression", "if_nil"},
    {"range_expression", "end"},
}};

TSNode right_operand(TSNode n) {
  if (!present(n)) return TSNode{};
  const std::string_view k = ts_node_type(n);
  for (const auto& [kind, name] : INFIX_RIGHT)
    if (kind == k) return field(n, name);
  return TSNode{};
}

bool nested_declaration(TSNode n) { return is(n, "class_declaration") || is(n, "function_declaration"); }

struct Receiver {
  std::string text;
  TSNode node;
  bool infix = false;
};

// A receiver written out longer than this is kept as the empty text: every
// call of a long method chain names the chain before it as its receiver, so
// whole texts would cost time and memory quadratic in the chain's length.
constexpr std::uint32_t MAX_RECEIVER_BYTES = 4096;

std::string receiver_text(std::string_view source, std::uint32_t from, std::uint32_t to) {
  if (from > to || to > source.size() || to - from > MAX_RECEIVER_BYTES) return {};
  const std::string_view t = source.substr(from, to - from);
  return vesk_core::json::is_valid_utf8(t) ? std::string(t) : std::string();
}

// Per body: the right operand met first on the way down a receiver chain,
// remembered for every node of the chain so each chain is walked once.
struct ChainMemo {
  std::unordered_map<const void*, TSNode> infix_below;

  TSNode infix_down(TSNode c) {
    std::vector<const void*> path;
    TSNode found{};
    while (true) {
      if (const auto hit = infix_below.find(c.id); hit != infix_below.end()) {
        found = hit->second;
        break;
      }
      path.push_back(c.id);
      if (const TSNode r = infix_rhs(c); present(r)) {
        found = r;
        break;
      }
      if (is(c, "call_expression") && ts_node_named_child_count(c) > 0) c = ts_node_named_child(c, 0);
      else if (is(c, "navigation_expression") && present(field(c, "target"))) c = field(c, "target");
      else break;
    }
    for (const void* id : path) infix_below.emplace(id, found);
    return found;
  }
};

// The receiver of a navigation callee whose target is `target`; an operator
// expression inside the receiver chain contributes only its right side.
Receiver receiver_of(TSNode target, std::string_view source, ChainMemo& memo) {
  if (const TSNode r = infix_rhs(target); present(r))
    return {receiver_text(source, ts_node_start_byte(r), ts_node_end_byte(r)), r, true};
  if (const TSNode r = memo.infix_down(target); present(r))
    return {receiver_text(source, ts_node_start_byte(r), ts_node_end_byte(target)), target, true};
  return {receiver_text(source, ts_node_start_byte(target), ts_node_end_byte(target)), target, false};
}

void handle_call(TSNode call, std::string_view source, NodeId caller, ChainMemo& memo, SwiftParseState& st) {
  TSNode callee = ts_node_named_child(call, 0);
  bool infix = false;
  if (const TSNode r = infix_rhs(callee); present(r)) {
    callee = r;
    infix = true;
  }
  vesk_code_domain::CallQualifier q;
  if (is(callee, "simple_identifier")) {
    q = cq::Bare{std::string(text_of(callee, source))};
  } else if (is(callee, "navigation_expression")) {
    const std::string name(text_of(field(field(callee, "suffix"), "suffix"), source));
    const TSNode target = ts_node_named_child(callee, 0);
    if (!present(target) || name.empty()) {
      q = cq::ComplexReceiver{receiver_text(source, ts_node_start_byte(callee), ts_node_end_byte(callee)), ""};
    } else {
      Receiver r = receiver_of(target, source, memo);
      infix = infix || r.infix;
      if (is(r.node, "simple_identifier")) {
        if (r.text == "Self") {
          q = cq::SelfMethod{name};
          ++st.self_calls;
        } else {
          q = cq::Attribute{std::move(r.text), name};
        }
      } else if (is(r.node, "self_expression")) {
        q = cq::SelfMethod{name};
        ++st.self_calls;
      } else if (is(r.node, "super_expression")) {
        q = cq::SuperMethod{name};
        ++st.super_calls;
      } else {
        q = cq::ComplexReceiver{std::move(r.text), name};
      }
    }
  } else {
    q = cq::ComplexReceiver{receiver_text(source, ts_node_start_byte(callee), ts_node_end_byte(callee)), ""};
  }
  if (infix) ++st.infix_calls;
  st.calls.push_back({caller, std::move(q), row32(call), call_labels(call, source)});
}

std::optional<std::string> body_verb(TSNode body, std::string_view source) {
  static constexpr std::array<std::string_view, 7> VERBS = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"};
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "assignment")) {
      std::string_view target = text_of(field(n, "target"), source);
      while (!target.empty() && (target.back() == ' ' || target.back() == '\t' || target.back() == '\n' ||
                                 target.back() == '\r' || target.back() == '\f' || target.back() == '\v'))
        target.remove_suffix(1);
      const TSNode result = field(n, "result");
      if (target.ends_with(".httpMethod") && is(result, "line_string_literal")) {
        std::string verb(trim(swift_string_path(result, source).text));
        for (char& ch : verb)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        for (std::string_view v : VERBS)
          if (v == verb) return verb;
      }
    }
    append_named_children(n, stack);
  }
  return std::nullopt;
}

}  // namespace

TSNode infix_rhs(TSNode n) {
  TSNode r = right_operand(n);
  if (!present(r)) return TSNode{};
  while (true) {
    const TSNode next = right_operand(r);
    if (!present(next)) return r;
    r = next;
  }
}

namespace {

// How a body uses a property it names: reads it, assigns it (`x.a = v`,
// its setter runs) or updates it in place (`x.a += v`: getter, then setter).
enum class PropertyUse : std::uint8_t { Read, Assigned, Updated };

// `self.a`, `field.a` (a stored property's, typed by its declared type),
// `self.field.a`, `param.a`, not called: a reference the build binds to the
// property's getter or, for an assignment, its setter (NAME.setter).
void accessor_use(TSNode nav, PropertyUse use, std::string_view source, NodeId caller,
                  std::unordered_set<std::string>& seen, SwiftParseState& st) {
  const TSNode target = field(nav, "target");
  const std::string name(text_of(field(field(nav, "suffix"), "suffix"), source));
  if (!present(target) || name.empty() || !is(field(field(nav, "suffix"), "suffix"), "simple_identifier")) return;
  vesk_code_domain::CallQualifier q;
  std::string receiver;
  if (is(target, "self_expression")) {
    q = cq::SelfMethod{name};
    receiver = "self";
  } else if (is(target, "simple_identifier")) {
    receiver = text_of(target, source);
    if (receiver.empty() || receiver == "Self") return;
    q = cq::Attribute{receiver, name};
  } else if (is(target, "navigation_expression") && is(field(target, "target"), "self_expression")) {
    receiver = receiver_text(source, ts_node_start_byte(target), ts_node_end_byte(target));
    if (receiver.empty()) return;
    q = cq::ComplexReceiver{receiver, name};
  } else {
    return;
  }
  auto push = [&](std::string named) {
    if (!seen.insert(receiver + '\n' + named).second) return;
    vesk_code_domain::CallQualifier u = q;
    std::visit([&](auto& v) { v.name = std::move(named); }, u);
    st.unresolved.push_back({caller, st.module, std::move(u), vesk_core::edge_category::CALLS, row32(nav)});
  };
  if (use != PropertyUse::Assigned) push(name);
  if (use != PropertyUse::Read) push(name + ".setter");
}

}  // namespace

namespace {

// The name a parameter or a bound pattern declares, if a plain one.
std::string_view declared_name(TSNode n, std::string_view source) {
  const TSNode name = is(n, "pattern") ? field(n, "bound_identifier") : field(n, "name");
  if (is(name, "simple_identifier")) return text_of(name, source);
  if (is(n, "simple_identifier")) return text_of(n, source);
  return {};
}

// The parameters of a function or of a closure (`{ (g: F) in … }`,
// `{ g in … }`), and the names a `let`/`var` or a `for` binds, each
// declared over the scope it is seen in.
void declare_locals(TSNode n, std::string_view source, vesk_code_domain::ScopeLocals& locals) {
  const std::uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
  if (is(n, "function_declaration") || is(n, "init_declaration")) {
    for (TSNode c : named_children(n))
      if (is(c, "parameter")) locals.declare(declared_name(c, source), start, end);
  } else if (is(n, "lambda_literal")) {
    const TSNode type = field(n, "type");
    for (TSNode c : named_children(type))
      if (is(c, "lambda_function_type_parameters"))
        for (TSNode p : named_children(c)) locals.declare(declared_name(p, source), start, end);
  } else if (is(n, "property_declaration")) {
    const TSNode block = ts_node_parent(n);
    if (is(block, "statements"))
      locals.declare(declared_name(field(n, "name"), source), ts_node_start_byte(block), ts_node_end_byte(block));
  } else if (is(n, "for_statement")) {
    locals.declare(declared_name(field(n, "item"), source), start, end);
  }
}

}  // namespace

void collect_calls_in(TSNode body, std::string_view source, NodeId caller, SwiftParseState& st) {
  ChainMemo memo;
  std::vector<TSNode> stack{body};
  // A bare call of a parameter's or local's name calls the value it holds:
  // the calls are marked once the walk has met every declaration.
  vesk_code_domain::ScopeLocals locals;
  std::vector<std::pair<std::size_t, std::uint32_t>> bare;  // call index, callee byte
  if (const TSNode owner = ts_node_parent(body); present(owner)) declare_locals(owner, source, locals);
  // The property a body assigns, by its node's start byte, until its walk reaches it.
  std::unordered_map<std::uint32_t, PropertyUse> assigned;
  std::unordered_set<std::string> seen;
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call_expression") && ts_node_named_child_count(n) > 0) {
      handle_call(n, source, caller, memo, st);
      if (std::holds_alternative<cq::Bare>(st.calls.back().qualifier))
        bare.emplace_back(st.calls.size() - 1, ts_node_start_byte(n));
    } else {
      declare_locals(n, source, locals);
    }
    if (is(n, "assignment")) {
      const TSNode t = field(n, "target");
      const TSNode inner = ts_node_named_child_count(t) > 0 ? ts_node_named_child(t, 0) : TSNode{};
      if (is(inner, "navigation_expression"))
        assigned[ts_node_start_byte(inner)] =
            text_of(field(n, "operator"), source) == "=" ? PropertyUse::Assigned : PropertyUse::Updated;
    }
    const bool call = is(n, "call_expression");
    bool first = true;
    for (TSNode c : named_children(n)) {
      if (nested_declaration(c)) continue;
      // A callee's property is its method, called: the call names it.
      if (is(c, "navigation_expression") && !(call && first)) {
        PropertyUse use = PropertyUse::Read;
        if (const auto a = assigned.find(ts_node_start_byte(c)); a != assigned.end() && is(n, "directly_assignable_expression")) {
          use = a->second;
          assigned.erase(a);
        }
        accessor_use(c, use, source, caller, seen, st);
      }
      first = false;
      stack.push_back(c);
    }
  }
  if (!locals.empty())
    for (const auto& [index, at] : bare) {
      vesk_code_domain::CallSite& c = st.calls[index];
      c.local = locals.declares(std::get<cq::Bare>(c.qualifier).name, at);
    }
}


SwiftString swift_string_path(TSNode literal, std::string_view source) {
  SwiftString out;
  for (TSNode c : named_children(literal)) {
    if (is(c, "line_str_text")) {
      out.text += text_of(c, source);
    } else if (is(c, "interpolated_expression")) {
      out.text += "${\u2026}";
      out.interpolated = true;
    }
  }
  return out;
}

void collect_client_endpoints_in(TSNode body, const SwiftCtx& cx, NodeId caller, SwiftParseState& st) {
  const std::optional<std::string> verb = body_verb(body, cx.source);
  vesk_grammars::FirstOfKind literals{"line_string_literal"};
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call_expression")) {
      const TSNode callee = ts_node_named_child(n, 0);
      if (is(callee, "simple_identifier") && text_of(callee, cx.source) == "URL") {
        if (const TSNode literal = literals.in(n); present(literal)) {
          const SwiftString url = swift_string_path(literal, cx.source);
          const ep::ClientUrl split = ep::client_url_split(url.text);
          if (split.path) {
            const TSPoint at = ts_node_start_point(n);
            ep::ClientEndpoint ce{verb.value_or("GET"),
                                  std::string(*split.path),
                                  std::string(cx.path),
                                  static_cast<std::uint64_t>(at.row) + 1,
                                  static_cast<std::uint64_t>(at.column) + 1,
                                  verb || url.interpolated ? vesk_core::Confidence::Medium
                                                           : vesk_core::Confidence::Strong};
            ep::ClientEndpointExtra extra;
            if (split.host) extra.host = std::string(*split.host);
            ep::push_client_endpoint_with(cx.repo, ce, extra, caller, st.nodes, st.edges, st.nav, st.endpoint_ids);
            ep::cite_call_site(st.edges.back(), "swift", ce.line);
          }
        }
      }
    }
    for (TSNode c : named_children(n))
      if (!nested_declaration(c)) stack.push_back(c);
  }
}

}  // namespace vesk_parser_swift
