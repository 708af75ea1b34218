// Namespaces loaded by ns clauses and require forms (imports and :as
// aliases), and the call sites of function-like forms.
#include <array>

#include "state.h"

namespace vesk_parser_clojure {

namespace cq = vesk_code_domain::call_qualifier;
namespace it = vesk_code_domain::import_target;

namespace {

void record_alias(TSNode vec, std::string_view source, ClojureParseState& st) {
  const std::vector<TSNode> v = values(vec);
  if (v.empty() || !is(v[0], "sym_lit")) return;
  for (std::size_t i = 0; i + 1 < v.size(); ++i)
    if (is(v[i], "kwd_lit") && text_of(v[i], source) == ":as" && is(v[i + 1], "sym_lit"))
      st.aliases[std::string(text_of(v[i + 1], source))] = std::string(text_of(v[0], source));
}

void add_import(std::string_view path, TSNode at, const FileCtx& fc, ClojureParseState& st) {
  st.imports.push_back({std::string(fc.module_qname), it::Module{std::string(path), std::nullopt}, row32(at)});
}

constexpr std::array<std::string_view, 17> NOT_CALLS = {
    "if",   "do",   "fn",   "ns",   "def",   "let",     "defn",    "when",      "loop",
    "cond", "case", "defn-", "require", "deftype", "defmacro", "defrecord", "defprotocol"};

bool not_a_call(std::string_view head) {
  for (std::string_view w : NOT_CALLS)
    if (w == head) return true;
  return false;
}

bool function_literal(TSNode n, std::string_view source) {
  if (!is(n, "list_lit")) return false;
  const auto h = first_symbol(n, source);
  return h && (*h == "fn" || *h == "defn" || *h == "defn-" || *h == "defmacro");
}

}  // namespace

void collect_require(TSNode node, const FileCtx& fc, ClojureParseState& st) {
  for (TSNode c : named_children(node)) {
    if (is(c, "quoting_lit")) {
      for (TSNode q : values(c))
        if (is(q, "vec_lit")) {
          record_alias(q, fc.source, st);
          break;
        }
    } else if (is(c, "vec_lit")) {
      record_alias(c, fc.source, st);
      for (TSNode s : named_children(c))
        if (is(s, "sym_lit")) {
          const std::string_view path = text_of(s, fc.source);
          if (!path.empty()) add_import(path, c, fc, st);
          break;
        }
    } else if (is(c, "sym_lit")) {
      const std::string_view path = text_of(c, fc.source);
      if (path != "require") add_import(path, c, fc, st);
    }
  }
}

void walk_call_sites(TSNode form, NodeId caller, const FileCtx& fc, ClojureParseState& st) {
  std::vector<TSNode> stack{form};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "list_lit"))
      if (auto h = first_symbol(n, fc.source); h && !not_a_call(*h)) {
        if (const std::size_t slash = h->find('/'); slash != std::string_view::npos)
          st.calls.push_back(
              {caller, cq::Attribute{std::string(h->substr(0, slash)), std::string(h->substr(slash + 1))}, row32(n)});
        else if (h->starts_with('.'))
          st.calls.push_back({caller, cq::SelfMethod{std::string(h->substr(1))}, row32(n)});
        else
          st.calls.push_back({caller, cq::Bare{std::string(*h)}, row32(n)});
      }
    for (TSNode c : named_children(n))
      if (!function_literal(c, fc.source)) stack.push_back(c);
  }
}

}  // namespace vesk_parser_clojure
