// Call sites of one body, named the way the callee is written, HTTP client
// calls on client receivers, and local-type facts for calls on the file's own
// types.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/core/json.h"

namespace vesk_parser_dart {

namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;

namespace {

// The verbs are in lower case because endpoint() lowers the method name before it looks here.
constexpr std::array<std::string_view, 7> CLIENT_VERBS = {"get", "put", "post", "head", "patch", "delete", "options"};

bool assignable_selector(TSNode n) {
  return is(n, "unconditional_assignable_selector") || is(n, "conditional_assignable_selector");
}

// The member access of an assignable selector: its operator node and the
// member's identifier (the last identifier after the operator).
struct Access {
  TSNode receiver;
  TSNode op;
  TSNode name;
};
// The receiver is the first named child, and the scan starts at child 1 so that a receiver which
// is itself an identifier can't be taken for the member. The result is empty unless receiver,
// operator and name are all there.
std::optional<Access> access_of(TSNode sel) {
  Access a{ts_node_named_child(sel, 0), TSNode{}, TSNode{}};
  const std::uint32_t count = ts_node_child_count(sel);
  for (std::uint32_t i = 1; i < count; ++i) {
    const TSNode c = ts_node_child(sel, i);
    const std::string_view k = ts_node_type(c);
    if (k == "assignable_operator" || k == "." || k == "?.") a.op = c;
    else if (k == "identifier" && present(a.op)) a.name = c;
  }
  if (!present(a.receiver) || !present(a.op) || !present(a.name)) return std::nullopt;
  return a;
}

// TypeArgs is apart from Other because it must not break a chain: in f<int>() the arguments still
// belong to f, while an Other selector makes the walk forget the member it was holding.
enum class Part { Member, Args, TypeArgs, Other };
struct SelectorPart {
  Part part = Part::Other;
  std::string_view name;
};

// Just "." and "?." count as member access. An index, a cascade or a selector without a named
// child comes out as Other.
SelectorPart selector_part(TSNode sel, std::string_view source) {
  const TSNode first = ts_node_named_child(sel, 0);
  if (!present(first)) return {};
  if (is(first, "argument_part")) return {Part::Args, {}};
  if (is(first, "type_arguments")) return {Part::TypeArgs, {}};
  if (assignable_selector(first)) {
    const TSNode lead = ts_node_child(first, 0);
    const std::string_view op = is(lead, "assignable_operator") ? text_of(lead, source) : kind_of(lead);
    const TSNode id = child_of_kind(first, "identifier");
    if ((op == "." || op == "?.") && present(id)) return {Part::Member, text_of(id, source)};
  }
  return {};
}

// A call waiting for finish(), which settles its qualifier once the chain has been read.
struct Entry {
  vesk_code_domain::CallQualifier q;
  std::uint32_t line;
};

// A receiver written out longer than this is kept as the empty text: every
// call of a long chain names the chain before it as its receiver, so whole
// texts would cost time and memory quadratic in the chain's length.
constexpr std::size_t MAX_RECEIVER_BYTES = 4096;

std::string bounded(std::string_view receiver) {
  return receiver.size() > MAX_RECEIVER_BYTES ? std::string() : std::string(receiver);
}

// The state for walking one body. The syntax tree has two forms for a call, a method_invocation
// node and a base followed by selector siblings; each form has its own chain method and endpoint
// method, and both chain methods end in finish().
struct Walk {
  const DartCtx& cx;
  NodeId from;
  const CallScope& scope;
  DartParseState& st;
  // Ids of the invocations already reached from an outer call, so that collect_calls_in doesn't
  // emit the inner links of a chain a second time.
  std::unordered_set<const void*> chained;
  vesk_grammars::FirstOfKind literals{"string_literal"};

  // Turns the written qualifiers into final ones and hands them to st.calls, then empties the list
  // so the caller can reuse it for its next chain.
  void finish(std::vector<Entry>& entries) {
    for (Entry& e : entries) {
      if (const auto* b = std::get_if<cq::Bare>(&e.q)) {
        // Locals are tested before members because a local hides a member of the same name. With a
        // parameter save and a method save, save() calls the parameter's value and is dropped;
        // without the parameter it becomes a SelfMethod.
        if (scope.locals.contains(b->name)) {
          ++st.local_skip;
          continue;
        }
        if (scope.members.contains(b->name)) {
          e.q = cq::SelfMethod{b->name};
          ++st.self_calls;
        } else {
          ++st.bare;
        }
      } else if (const auto* a = std::get_if<cq::Attribute>(&e.q)) {
        // A call such as Foo.make() on a type of this file records Foo as a local whose type is
        // Foo. A local or member called Foo hides the type, so nothing is recorded then.
        if (st.file_type_names.contains(a->base) && !scope.locals.contains(a->base) &&
            !scope.members.contains(a->base)) {
          st.nav.record_local_type(from, a->base, a->base);
          ++st.recorded;
        }
      }
      // The move comes last because the pointers taken above look into e.q.
      st.calls.push_back({from, std::move(e.q), e.line});
    }
    entries.clear();
  }

  // Records an HTTP client call if the receiver is known as a client, the method is one of
  // CLIENT_VERBS and the literal normalises to a path. Each test that fails returns before
  // anything is recorded.
  void endpoint(TSNode at, TSNode receiver, std::string_view method_name, TSNode literal) {
    const std::string receiver_text(text_of(receiver, cx.source));
    const bool by_name = ep::is_http_client_receiver(receiver_text);
    if (!by_name && !st.dio_receivers.contains(receiver_text)) return;
    std::string method(method_name);
    for (char& ch : method)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (std::find(CLIENT_VERBS.begin(), CLIENT_VERBS.end(), method) == CLIENT_VERBS.end()) return;
    const std::string raw = dart_string_path(literal, cx.source);
    const ep::NormalisedPath norm = ep::normalise_client_path(raw);
    // A path has to start with a slash or with one placeholder followed by a slash, as for a base
    // URL put in front. Other strings are not taken as endpoints.
    if (norm.path.empty() || !(norm.path.starts_with('/') || norm.path.starts_with("${\u2026}/"))) return;
    // Plain arithmetic is enough here, since the match above proves that each character is a
    // letter from a to z.
    for (char& ch : method) ch = static_cast<char>(ch - 'a' + 'A');
    const TSPoint p = ts_node_start_point(at);
    // Tree-sitter counts rows and columns from zero, hence the + 1 on both.
    ep::ClientEndpoint ce{method, norm.path, std::string(cx.path), std::uint64_t{p.row} + 1, std::uint64_t{p.column} + 1,
                          vesk_core::Confidence::Strong};
    ep::ClientEndpointExtra extra;
    if (norm.changed) extra.raw = raw;
    if (const auto host = ep::client_url_split(raw).host) extra.host = std::string(*host);
    ep::push_client_endpoint_with(cx.repo, ce, extra, from, st.nodes, st.edges, st.nav, st.endpoint_ids);
    // This cites the last edge in the list, so nothing may add an edge between the push and this
    // line.
    ep::cite_call_site(st.edges.back(), "dart", ce.line);
    // Counts the endpoints found through dio_receivers alone; a receiver recognised by its name is
    // not counted.
    if (!by_name) ++st.endpoints;
  }

  // receiver.verb<T>('/path'): the invocation's own receiver and member.
  void invocation_endpoint(TSNode inv) {
    const TSNode fn = field(inv, "function");
    if (!assignable_selector(fn)) return;
    const auto a = access_of(fn);
    if (!a || !is(a->receiver, "identifier")) return;
    const TSNode args = child_of_kind(field(inv, "arguments"), "arguments");
    const TSNode literal = literals.in(args);
    if (!present(literal)) return;
    endpoint(inv, a->receiver, text_of(a->name, cx.source), literal);
  }

  // An invocation chain from its outermost call, emitted innermost first.
  void invocation_chain(TSNode top) {
    // Walks inward from the outermost call and collects the links, then emits them backwards. For
    // a.b().c() links holds c() and then b(); b becomes Attribute{a, b} and c becomes
    // ComplexReceiver{"a.b()", c}.
    std::vector<TSNode> links;
    TSNode x = top, base{};
    while (present(x)) {
      if (is(x, "method_invocation")) {
        chained.insert(x.id);
        links.push_back(x);
        const TSNode fn = field(x, "function");
        if (is(fn, "identifier")) {
          base = fn;
          break;
        }
        if (!assignable_selector(fn)) break;
        x = ts_node_named_child(fn, 0);
      } else if (assignable_selector(x)) {
        x = ts_node_named_child(x, 0);
      } else {
        if (is(x, "identifier") || is(x, "this")) base = x;
        break;
      }
    }
    // A chain that starts at something else, such as a literal, has no name to hang its calls on
    // and emits none.
    if (!present(base)) return;
    std::vector<Entry> entries;
    for (std::size_t i = links.size(); i-- > 0;) {
      const TSNode fn = field(links[i], "function");
      if (is(fn, "identifier")) {
        entries.push_back({cq::Bare{std::string(text_of(fn, cx.source))}, row32(fn)});
        continue;
      }
      const auto a = access_of(fn);
      if (!a) continue;
      std::string name(text_of(a->name, cx.source));
      // The receiver is the source text from the start of the selector up to its operator. The
      // range is checked before substr, which throws when the start lies past the end.
      const std::uint32_t from_byte = ts_node_start_byte(fn), to_byte = ts_node_start_byte(a->op);
      std::string_view receiver =
          from_byte <= to_byte && to_byte <= cx.source.size() ? cx.source.substr(from_byte, to_byte - from_byte)
                                                               : std::string_view{};
      if (receiver.size() > MAX_RECEIVER_BYTES || !vesk_core::json::is_valid_utf8(receiver)) receiver = {};
      // A receiver blanked by the line above no longer equals the base's text, so it falls through
      // to ComplexReceiver with empty text.
      const bool direct = ts_node_eq(a->receiver, base) && receiver == text_of(base, cx.source);
      // The line is that of the operator, so in a chain spread over several lines each call gets
      // the line its own dot is on.
      if (direct && is(base, "this")) entries.push_back({cq::SelfMethod{std::move(name)}, row32(a->op)});
      else if (direct) entries.push_back({cq::Attribute{std::string(receiver), std::move(name)}, row32(a->op)});
      else entries.push_back({cq::ComplexReceiver{bounded(receiver), std::move(name)}, row32(a->op)});
    }
    finish(entries);
  }

  // A base identifier (or this) followed by selector children.
  void selector_chains(TSNode n) {
    // Scans the children for a base and takes the run of selectors after it. A member name is held
    // as pending until arguments follow. In a.b(1).c(2), b sits right after the base and gives
    // Attribute{a, b}; c has the prefix "a.b(1)" and gives ComplexReceiver{"a.b(1)", c}.
    const std::uint32_t count = ts_node_child_count(n);
    std::uint32_t i = 0;
    std::vector<Entry> entries;
    while (i < count) {
      const TSNode base = ts_node_child(n, i);
      if (!is(base, "identifier") && !is(base, "this")) {
        ++i;
        continue;
      }
      const std::string_view base_text = text_of(base, cx.source);
      const bool is_this = is(base, "this");
      std::uint32_t j = i + 1;
      std::string_view pending;  // the last member name, while `has_pending`
      bool has_pending = false;
      std::uint32_t pending_at = 0;
      bool at_base = true;
      // The chain's text so far, each selector's text appended once; a
      // receiver is a prefix of it.
      std::string chain(base_text);
      std::size_t pending_len = 0;
      while (j < count && is(ts_node_child(n, j), "selector")) {
        const TSNode sel = ts_node_child(n, j);
        const SelectorPart sp = selector_part(sel, cx.source);
        const std::size_t before = chain.size();
        // The text stops growing once it has passed the limit. Later members then see a prefix
        // length above the limit, and bounded() turns that receiver into the empty text.
        if (chain.size() <= MAX_RECEIVER_BYTES) chain += text_of(sel, cx.source);
        if (sp.part == Part::Member) {
          pending = sp.name;
          has_pending = true;
          pending_at = j;
          pending_len = before;
          at_base = false;
        } else if (sp.part == Part::Args) {
          if (has_pending) {
            const std::string name(pending);
            const std::uint32_t line = row32(ts_node_child(n, pending_at));
            if (pending_at == i + 1 && is_this) {
              entries.push_back({cq::SelfMethod{name}, line});
            } else if (pending_at == i + 1) {
              entries.push_back({cq::Attribute{std::string(base_text), name}, line});
            } else {
              entries.push_back({cq::ComplexReceiver{bounded(std::string_view(chain).substr(0, pending_len)), name},
                                 line});
            }
          } else if (at_base && !is_this) {
            // Arguments right after the base are a bare call, f(). The flag is cleared below, so
            // the second pair of parentheses in f()() adds nothing.
            entries.push_back({cq::Bare{std::string(base_text)}, row32(base)});
          }
          has_pending = false;
          at_base = false;
        } else if (sp.part == Part::Other) {
          has_pending = false;
          at_base = false;
        }
        ++j;
      }
      finish(entries);
      // j is at least i + 1, so the scan moves on even when the base has no selectors.
      i = j;
    }
  }

  // receiver selector [type args] (args with a literal), in selector form.
  void selector_endpoint(TSNode n) {
    // Matches shapes like dio.get<User>('/u'): an identifier, a member selector, type arguments if
    // there are some, then arguments that contain a string literal.
    const std::vector<TSNode> c = named_children(n);
    if (c.size() < 3 || !is(c[0], "identifier") || !is(c[1], "selector")) return;
    std::size_t k = 2;
    while (k < c.size() && is(c[k], "selector") && selector_part(c[k], cx.source).part == Part::TypeArgs) ++k;
    if (k >= c.size() || !is(c[k], "selector") || selector_part(c[k], cx.source).part != Part::Args) return;
    const TSNode literal = literals.in(c[k]);
    if (!present(literal)) return;
    const auto method = first_identifier_text(c[1], cx.source);
    if (!method) return;
    endpoint(n, c[0], *method, literal);
  }
};

}  // namespace

// Visits the nodes of a body with its own stack, so deep nesting doesn't use up the call stack.
// Siblings come off the stack last to first, so st.calls is not in source order.
void collect_calls_in(TSNode body, const DartCtx& cx, NodeId from, const CallScope& scope, DartParseState& st) {
  if (!present(body)) return;
  Walk w{cx, from, scope, st, {}};
  std::vector<TSNode> stack{body};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "method_invocation")) {
      w.invocation_endpoint(n);
      // A node is popped before its children are pushed, so an outer call has marked its inner
      // links by the time they are reached. Endpoints are still tried on each link, because they
      // are matched per invocation and not per chain.
      if (!w.chained.contains(n.id)) w.invocation_chain(n);
    } else {
      w.selector_endpoint(n);
    }
    w.selector_chains(n);
    // The walk doesn't go down into function expressions, so calls inside a closure are not
    // attributed to the enclosing body.
    for (TSNode c : named_children(n))
      if (!is(c, "function_expression")) stack.push_back(c);
  }
}

}  // namespace vesk_parser_dart
