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
  // A call inside an anonymous function (`(fn [x] (t/run x))`), and the head
  // of a `#(t/run %)` literal, is no call of the form itself: it is kept
  // unread, held by the form. (A list nested in `#(...)` stays the form's.)
  struct At {
    TSNode node;
    bool in_fn;
  };
  std::vector<At> stack{{form, false}};
  while (!stack.empty()) {
    const auto [n, in_fn] = stack.back();
    stack.pop_back();
    const bool anon = is(n, "anon_fn_lit");
    if (is(n, "list_lit") || anon)
      if (auto h = first_symbol(n, fc.source); h && !not_a_call(*h)) {
        vesk_code_domain::CallSite site{caller, cq::Bare{std::string(*h)}, row32(n)};
        if (const std::size_t slash = h->find('/'); slash != std::string_view::npos)
          site.qualifier = cq::Attribute{std::string(h->substr(0, slash)), std::string(h->substr(slash + 1))};
        else if (h->starts_with('.'))
          site.qualifier = cq::SelfMethod{std::string(h->substr(1))};
        (in_fn || anon ? st.unread_calls : st.calls).push_back(std::move(site));
      }
    for (TSNode c : named_children(n)) {
      if (!is(c, "list_lit")) {
        stack.push_back({c, in_fn});
        continue;
      }
      const auto h = first_symbol(c, fc.source);
      if (h && (*h == "defn" || *h == "defn-" || *h == "defmacro")) continue;  // walked as its own node
      stack.push_back({c, in_fn || (h && *h == "fn")});
    }
  }
}

}  // namespace vesk_parser_clojure
