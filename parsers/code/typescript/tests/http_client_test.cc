// HTTP client call recognition and URL argument classification.
#include <gtest/gtest.h>

#include "http_client.h"
#include "internal.h"
#include "ts_test_util.h"

namespace {

using namespace vesk_parser_typescript;
using ts_test::Tree;

// Arbitrary but distinct ids, not derived from the parsed source. They are passed through the call
// walk, and CALLER_FN is expected back as the origin of the candidates.
const NodeId CALLER_FN{7};
const NodeId CALLER_CLS{8};

// Candidates collected from the body of method m (with a class context) or,
// for another holder kind, of the first node of that kind (without one).
std::vector<EndpointCandidate> detect(const std::string& src, const char* holder = "method_definition") {
  // With the default holder, only bodies of methods named m are walked, so sibling members such as
  // url() or base matter just as things m refers to. With another holder kind, only the first such
  // node is walked, though functions nested in its body are included.
  Tree t(src);
  Acc acc;
  acc.file = "web/api.ts";
  // The string_view makes this a comparison of text; comparing the two const char pointers would
  // compare addresses.
  if (std::string_view(holder) == "method_definition") {
    for (TSNode m : t.all("method_definition"))
      if (t.text_of(field(m, "name")) == "m") collect_calls_in(field(m, "body"), t.source, CALLER_FN, CALLER_CLS, acc);
  } else {
    // Passing no class means `this.x` cannot be tied to a field of an enclosing class, which
    // WrapperOnAFieldOfThis relies on.
    collect_calls_in(field(t.first(holder), "body"), t.source, CALLER_FN, std::nullopt, acc);
  }
  return acc.endpoints;
}

// Turning the enum into text lets the case tables hold plain strings and makes a failed comparison
// readable. A new PathOrigin value needs a case here, or it shows up as "?".
std::string origin_name(PathOrigin o) {
  switch (o) {
    case PathOrigin::None: return "none";
    case PathOrigin::Wrapper: return "wrapper";
    case PathOrigin::Method: return "method";
    case PathOrigin::Local: return "local";
    case PathOrigin::Field: return "field";
  }
  return "?";
}

std::string conf(Confidence c) { return std::string(vesk_core::confidence_text(c)); }

// A candidate needs an argument and either a bare fetch or a lower-case HTTP method called on a
// receiver. That receiver is a plain identifier or a single field of this: `this.http.patch` gives
// the field http, while the longer `this.client.api.get` gives nothing. When fetch options do not
// state a method as a string, the method is GET.
TEST(HttpRecognition, FetchMethodsAndReceivers) {
  struct Case {
    const char* call;
    const char* method;  // "" when no candidate
    const char* ident;
    const char* field;
  } cases[] = {
      {"fetch('/api/users')", "GET", "", ""},
      {"fetch('/a', { method: 'post' })", "POST", "", ""},
      {"fetch('/a', { 'method': \"delete\" })", "DELETE", "", ""},
      {"fetch('/a', { method: m })", "GET", "", ""},
      {"fetch('/a', opts)", "GET", "", ""},
      {"fetch()", "", "", ""},
      {"axios.get('/x')", "GET", "axios", ""},
      {"this.http.patch('/x', body)", "PATCH", "", "http"},
      {"this.client.api.get('/x')", "", "", ""},
      {"http.get()", "", "", ""},
      {"api.fetch('/x')", "", "", ""},
      {"got('/x')", "", "", ""},
      {"ky('/x')", "", "", ""},
      {"axios('/x')", "", "", ""},
      {"http.Get('/x')", "", "", ""},
      {"client.options('/x')", "OPTIONS", "client", ""},
      // The grammar binds `await` tighter than type arguments: the callee is still axios.get.
      {"await axios.get<Order>('/x')", "GET", "axios", ""},
      {"await this.http.post<Order>('/x', body)", "POST", "", "http"},
  };
  for (const auto& c : cases) {
    auto got = detect(std::string("function f() { ") + c.call + "; }", "function_declaration");
    // The empty method marks a row that expects no candidate; it must be handled first because
    // got[0] would not exist.
    if (std::string_view(c.method).empty()) {
      EXPECT_TRUE(got.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.call;
    EXPECT_EQ(got[0].method, c.method) << c.call;
    // An absent receiver is read as "", so a plain fetch matches with both columns empty.
    EXPECT_EQ(got[0].ident_receiver.value_or(""), c.ident) << c.call;
    EXPECT_EQ(got[0].field_receiver.value_or(""), c.field) << c.call;
    EXPECT_EQ(got[0].from, CALLER_FN);
    EXPECT_EQ(got[0].file, "web/api.ts");
  }
}

// A request per method the options can state; GET when they state none as a
// string.
TEST(HttpRecognition, FetchSendsTheMethodsItsOptionsState) {
  // A conditional gives one request per branch in source order, in upper case and without repeats:
  // 'post' and 'POST' collapse into one POST. If one branch cannot be read, the whole set falls
  // back to GET, so `c ? 'PUT' : m` does not give PUT. Names are followed only through const; the
  // same options declared with let give GET.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"fetch(u, { method: c ? 'PUT' : 'POST', body })", {"PUT", "POST"}},
      {"fetch(u, { method: (a ? 'put' : b ? 'patch' : \"delete\") })", {"PUT", "PATCH", "DELETE"}},
      {"fetch(u, { method: c ? 'post' : 'POST' })", {"POST"}},
      {"fetch(u, { method: c ? 'PUT' : m })", {"GET"}},
      {"fetch(u, { method: `PUT` })", {"GET"}},
      // A constant the scope binds: the options, or the method.
      {"const opts = { method: 'POST', body }; fetch(u, opts)", {"POST"}},
      {"const m = 'delete'; fetch(u, { method: m })", {"DELETE"}},
      {"const put = 'PUT'; fetch(u, { method: c ? put : 'PATCH' })", {"PUT", "PATCH"}},
      {"let opts = { method: 'POST' }; fetch(u, opts)", {"GET"}},
      {"const opts = make(); fetch(u, opts)", {"GET"}},
  };
  for (const auto& [call, methods] : cases) {
    std::vector<std::string> got;
    // The URL u is not bound to a constant, yet the candidates are still made, so the method can
    // be tested apart from the path.
    for (const auto& e : detect(std::string("function f() { ") + call + "; }", "function_declaration"))
      got.push_back(e.method);
    EXPECT_EQ(got, methods) << call;
  }
}

// Several calls in one body, of every shape: each call's steps (its call
// site, the request check) read that call's own callee, whatever comes
// before and after it.
TEST(HttpRecognition, EachCallOfABodyIsReadWithItsOwnCallee) {
  struct Case {
    const char* body;
    // The walk yields the last call of the source first, so the expected lists run backwards: in
    // the first row the post to /c leads and fetch('/a') ends. The run() call leaves no entry, and
    // neither do mentions of fetch that do not call it.
    std::vector<std::string> requests;  // method receiver path, in the order found
  };
  const Case cases[] = {
      {"fetch('/a'); m.get(k); axios.get('/b'); run(); await this.http.post<T>('/c', x);",
       {"POST http /c", "GET axios /b", "GET m <unresolved>", "GET - /a"}},
      {"run(); await this.http.post<T>('/c', x); fetch('/a', { method: 'put' }); m.get(k);",
       {"GET m <unresolved>", "PUT - /a", "POST http /c"}},
      {"a.b.get('/no'); axios.delete('/d'); go(fetch); fetch;", {"DELETE axios /d"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // A "-" stands for no receiver, as with a bare fetch. At most one of the two receiver fields
    // is expected to be set, so the order of the fallbacks does not matter.
    for (const auto& e : detect(std::string("function f() { ") + c.body + " }", "function_declaration"))
      got.push_back(e.method + " " + e.ident_receiver.value_or(e.field_receiver.value_or("-")) + " " + e.path);
    EXPECT_EQ(got, c.requests) << c.body;
  }
}

TEST(HttpRecognition, LineColumnAndRaw) {
  // Line and column count from one here: the second line holds two spaces, `x;` and two more
  // spaces, which puts fetch at column 7. The path drops scheme, host and query, and raw keeps the
  // text as written.
  auto got = detect("function f() {\n  x;  fetch('https://api.example.com/v1/users?id=1');\n}", "function_declaration");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].line, 2u);
  EXPECT_EQ(got[0].col, 7u);
  EXPECT_EQ(got[0].path, "/v1/users");
  EXPECT_EQ(got[0].raw, "https://api.example.com/v1/users?id=1");
  EXPECT_EQ(got[0].confidence, Confidence::Strong);

  // Calls arrive in reverse, so plain[1] is fetch('/api/users') and plain[0] is fetch('users').
  // Raw stays unset when the path equals the literal, so a reader falls back to path.
  auto plain = detect("function f() { fetch('/api/users'); fetch('users'); }", "function_declaration");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].path, "/api/users");
  EXPECT_FALSE(plain[1].raw);
  EXPECT_EQ(plain[0].path, "/users");  // made absolute: the raw text is kept
  EXPECT_EQ(plain[0].raw, "users");
}

TEST(HttpRecognition, LiteralsThatCannotBeUrls) {
  // A literal argument that is empty or holds white space in its path names no
  // resource: settings, header names with spaces, messages. No candidate.
  struct Case {
    const char* call;
    // For templates, only the fixed text counts: `${a} ${b}` has a blank between its parts and is
    // dropped, while `${url}` has no fixed text to judge and is kept. A missing slash is no reason
    // to drop a literal passed directly, so 'users' stays.
    bool kept;
  } cases[] = {
      {"this.app.get('trust proxy fn')", false},
      {"this.app.get('subdomain offset')", false},
      {"this.http.get(\"a\\tb c\")", false},
      {"fetch('')", false},
      {"fetch('   ')", false},
      {"axios.get('hello world')", false},
      {"fetch(`${a} ${b}`)", false},
      {"this.http.post(`/u/${id} x`)", false},
      {"fetch(' /api/users ')", true},       // white space only around it
      {"fetch('/search?q=a b#x y')", true},  // only in the query and fragment
      {"this.http.get('api/users')", true},  // relative, with a slash
      {"this.http.get('users')", true},
      {"this.req.get('Referrer')", true},
      {"this.http.get(`users`)", true},
      {"this.http.get(`${url}`)", true},
      {"this.http.get(SETTING)", true},  // not a literal: unresolved
      {"axios.get('users')", true},
      {"fetch('users')", true},
  };
  for (const auto& c : cases) {
    // The calls sit in a method of a class so that the `this.app` and `this.http` rows run with a
    // class context.
    auto got = detect(std::string("class A { m() { ") + c.call + "; } }");
    if (!c.kept) {
      EXPECT_TRUE(got.empty()) << c.call;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.call;
  }
}

TEST(UrlClassification, ArgumentKinds) {
  struct Case {
    const char* src;  // a class whose method m makes one client call
    // Each substituted expression appears as the same placeholder, `${` with an ellipsis character
    // and `}`, spelled here as its UTF-8 bytes. For `/u/${id}` the text holds the placeholder
    // while tmpl keeps the name id.
    const char* text;
    // In these rows fully known text is strong, text with placeholders is medium, and anything
    // unresolved or taken from the argument of another call is weak.
    const char* confidence;
    // The origin can survive when the text does not: a const holding 'users' has no slash and
    // becomes unresolved, but still reports local. Names that could not be followed, such as a
    // let, a static field or a method with parameters, report none.
    const char* origin;
    const char* tmpl;
    // Just the last name of the wrapping call is kept, so `api.url(...)` gives url. A call with
    // several arguments, like join('/a', '/b'), names no wrapper and yields its last literal,
    // '/b'.
    const char* wrapper;
  } cases[] = {
      {"class A { m() { fetch('/api/users'); } }", "/api/users", "strong", "none", "", ""},
      {"class A { m() { fetch(`/u/${id}/x\\n`); } }", "/u/${\xE2\x80\xA6}/x", "medium", "none", "/u/${id}/x", ""},
      {"class A { m() { fetch(`/plain`); } }", "/plain", "strong", "none", "", ""},
      {"const U = '/users'; class A { m() { fetch(U); } }", "/users", "strong", "local", "", ""},
      {"const U = 'users'; class A { m() { fetch(U); } }", "<unresolved>", "weak", "local", "", ""},
      {"let U = '/users'; class A { m() { fetch(U); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { m() { fetch(apiUrl('/users')); } }", "/users", "weak", "wrapper", "", "apiUrl"},
      {"class A { m() { fetch(api.url(`/u/${id}`)); } }", "/u/${\xE2\x80\xA6}", "weak", "wrapper", "/u/${id}", "url"},
      {"class A { m() { fetch(apiUrl(`${id}`)); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { m() { fetch(join('/a', '/b')); } }", "/b", "weak", "none", "", ""},
      {"class A { m() { fetch(join(x, y)); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { readonly base = '/api/v1'; m() { fetch(this.base); } }", "/api/v1", "strong", "field", "", ""},
      {"class A { base = '/api/v1'; get base() { return '/x'; } m() { fetch(this.base); } }", "<unresolved>",
       "weak", "none", "", ""},
      {"class A { get base() { return '/api'; } m() { fetch(this.base); } }", "/api", "strong", "field", "", ""},
      {"class A { static readonly base = '/s'; m() { fetch(this.base); } }", "<unresolved>", "weak", "none", "",
       ""},
      {"class A { url() { return this.api.path('users'); } m() { fetch(this.url()); } }", "users", "weak", "method",
       "", "path"},
      {"class A { url() { return '/u'; } m() { fetch(this.url()); } }", "/u", "strong", "method", "", ""},
      {"class A { url() { return 'u'; } m() { fetch(this.url()); } }", "<unresolved>", "weak", "method", "", ""},
      {"class A { url(x) { return '/u'; } m() { fetch(this.url()); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { m() { fetch(a.b); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { m() { fetch(url); } }", "<unresolved>", "weak", "none", "", ""},
      // A concatenation reads as the template of its parts.
      {"class A { m() { fetch(API_BASE + '/users'); } }", "${\xE2\x80\xA6}/users", "medium", "none",
       "${API_BASE}/users", ""},
      {"class A { m() { fetch('/users/' + id + \"/x\"); } }", "/users/${\xE2\x80\xA6}/x", "medium", "none",
       "/users/${id}/x", ""},
      {"class A { m() { fetch(this.base + `/u/${id}`); } }", "${\xE2\x80\xA6}/u/${\xE2\x80\xA6}", "medium", "none",
       "${this.base}/u/${id}", ""},
      {"class A { m() { fetch(('/api' + v) + '/x'); } }", "/api${\xE2\x80\xA6}/x", "medium", "none", "/api${v}/x", ""},
      {"class A { m() { fetch('/plain' + '/more'); } }", "/plain/more", "strong", "none", "", ""},
      {"const U = API + '/users'; class A { m() { fetch(U); } }", "${\xE2\x80\xA6}/users", "medium", "local",
       "${API}/users", ""},
      {"class A { m() { fetch(a + b); } }", "<unresolved>", "weak", "none", "", ""},
      {"class A { m() { fetch('/a' - b); } }", "<unresolved>", "weak", "none", "", ""},
  };
  // One candidate is required even for unresolved rows: a URL that cannot be read lowers the
  // confidence but does not remove the request.
  for (const auto& c : cases) {
    auto got = detect(c.src);
    ASSERT_EQ(got.size(), 1u) << c.src;
    const auto& e = got[0];
    // Raw is preferred because path may have been normalised, for example by a leading slash added
    // to "users". Unresolved rows are compared by path, so any raw text beside them does not hide
    // the marker.
    EXPECT_EQ(e.path == "<unresolved>" ? e.path : e.raw.value_or(e.path), c.text) << c.src;
    EXPECT_EQ(conf(e.confidence), c.confidence) << c.src;
    EXPECT_EQ(origin_name(e.origin), c.origin) << c.src;
    EXPECT_EQ(e.tmpl.value_or(""), c.tmpl) << c.src;
    EXPECT_EQ(e.wrapper.value_or(""), c.wrapper) << c.src;
  }
}

TEST(UrlClassification, WrapperOnAFieldOfThis) {
  // Two fields of this take part here: http receives the request, while api holds the wrapper. The
  // wrapper_field must name the inner one.
  auto got = detect("class A { m() { this.http.get(this.api.url('/users')); } }");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wrapper, "url");
  EXPECT_EQ(got[0].wrapper_field, "api");
  // The wrapper's name can be read from the call alone, but its field needs a class to belong to.
  auto outside = detect("function f() { fetch(this.api.url('/users')); }", "function_declaration");
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(outside[0].wrapper, "url");
  EXPECT_FALSE(outside[0].wrapper_field);  // no enclosing class
}

TEST(UrlClassification, Helpers) {
  // Placeholders contribute no slash, so a template made only of them fails this check. The same
  // rule shows in the table above, where `a + b` stays unresolved but `API_BASE + '/users'` is
  // kept.
  EXPECT_TRUE(PathArg::static_text_has_slash("/a"));
  EXPECT_FALSE(PathArg::static_text_has_slash("${\xE2\x80\xA6}${\xE2\x80\xA6}"));
  EXPECT_TRUE(PathArg::static_text_has_slash("${\xE2\x80\xA6}/x"));
  EXPECT_FALSE(PathArg::static_text_has_slash("users"));

  // A value reached through an indirection normally needs a slash to count as a URL. Behind a
  // method, a wrapper call vouches for slashless text, so "users" survives; behind a field it does
  // not. The origin is set even on an unresolved argument, which lets callers see which route was
  // tried.
  PathArg wrapped;
  wrapped.text = "users";
  wrapped.wrapper = "u";
  EXPECT_EQ(indirect(wrapped, PathOrigin::Method).origin, PathOrigin::Method);
  EXPECT_EQ(indirect(wrapped, PathOrigin::Method).text, "users");
  EXPECT_EQ(indirect(wrapped, PathOrigin::Field).text, "<unresolved>");
  EXPECT_EQ(indirect(PathArg::unresolved(), PathOrigin::Local).origin, PathOrigin::Local);

  for (const char* src : {"f(g('/first'), h('/second'))", "f(a, `${'/t'}`, [\"/u\", {k: '/v'}], x)",
                          "f(g(h()), '/a', i(j('/b', k(l))))", "f(x, y)"}) {
    Tree t(src);
    const TSNode call = t.first("call_expression");
    // One lookup object serves every call of a source, first the outer call and then each call
    // again, so an answer for a wide range must not leak into a narrower one. The direct search
    // acts as the reference, and `f(x, y)` covers a call with no literal at all.
    UrlLookups spans;
    const auto expected = find_first_string_literal(call, t.source);
    EXPECT_EQ(last_string_literal(call, t.source, spans), expected) << src;
    // Inner calls through the same index.
    for (TSNode inner : t.all("call_expression"))
      EXPECT_EQ(last_string_literal(inner, t.source, spans), find_first_string_literal(inner, t.source)) << src;
  }
  Tree t("f(g('/first'), h('/second'))");
  // Despite the function's name, the expected result is the literal that comes last in the source,
  // and it includes its quotes.
  EXPECT_EQ(find_first_string_literal(t.first("call_expression"), t.source), "'/second'");
}

TEST(UrlClassification, LocalConstantScopes) {
  // The parameter U hides the module constant. Looking past it would report '/a' for a value that
  // only the caller of f knows.
  auto shadowed = detect("const U = '/a'; function f(U) { fetch(U); }", "function_declaration");
  ASSERT_EQ(shadowed.size(), 1u);
  EXPECT_EQ(shadowed[0].path, "<unresolved>");
  // The walk enters the returned arrow function, and the lookup from there must climb out to the
  // constant in f.
  auto nested = detect("function f() { const U = '/a/b'; return () => fetch(U); }", "function_declaration");
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].path, "/a/b");
  EXPECT_EQ(nested[0].origin, PathOrigin::Local);
}

// The call walk hands each client call its ancestors: the blocks between the
// call and the body's start decide which constant a name reads.
TEST(UrlClassification, LocalConstantsInNestedBlocks) {
  struct Case {
    // The nearest declaration wins even when it cannot be read: with `let U = 1` in the inner
    // block the path is unresolved, not the outer '/a'.
    const char* src;  // function f makes one client call
    const char* path;
  } cases[] = {
      {"function f() { const U = '/a'; if (x) { const U = '/b'; fetch(U); } }", "/b"},
      {"function f() { const U = '/a'; if (x) { fetch(U); } }", "/a"},
      {"function f() { const U = '/a'; if (x) { let U = 1; fetch(U); } }", "<unresolved>"},
      {"function f() { const U = '/a'; g(() => { const U = '/c'; return fetch(U); }); }", "/c"},
      {"function f() { for (;;) { while (y) { const U = '/d'; h(i(fetch(U))); } } }", "/d"},
      {"const U = '/top'; function f() { try { { fetch(U); } } finally {} }", "/top"},
  };
  for (const auto& c : cases) {
    auto got = detect(c.src, "function_declaration");
    // The nested call h(i(fetch(U))) must still give a single candidate, since h and i are not
    // client calls.
    ASSERT_EQ(got.size(), 1u) << c.src;
    EXPECT_EQ(got[0].path, c.path) << c.src;
  }
}

}  // namespace

namespace {

using namespace vesk_parser_typescript;
using ts_test::Tree;

TEST(LocalConstants, CachedLookupsAgreeWithPlainOnes) {
  // These sources concentrate on shadowing: parameters, catch variables, a function expression's
  // own name, and var, which JavaScript hoists from a block to the whole function. Hence `if (x) {
  // var BASE = 1; }` also affects the get(BASE) after the block.
  const char* sources[] = {
      "const BASE = '/api'; function f() { return get(BASE); }",
      "function f(BASE) { return get(BASE); }",
      "const BASE = '/a'; function f() { if (x) { var BASE = 1; } return get(BASE); }",
      "const BASE = '/a'; function f() { var { q = BASE } = o; return get(BASE); }",
      "const BASE = '/a'; function f() { const g = () => { var BASE; }; return get(BASE); }",
      "const BASE = '/a'; function f() { try {} catch (BASE) { get(BASE); } }",
      "const BASE = '/a'; const g = function BASE() { get(BASE); };",
      "function f() { const BASE = '/a/b'; return () => [get(BASE), () => { var BASE; get(BASE); }]; }",
      "let BASE = '/api'; function f() { get(BASE); var x = { m() { var BASE; } }; }",
      // Declared again, before and after uses, in blocks, switch cases and one statement.
      "const BASE = '/a'; get(BASE); const BASE = '/b'; get(BASE); let BASE; get(BASE); const BASE = '/c';",
      "const BASE = '/a'; function f() { get(BASE); { get(BASE); const BASE = '/in'; get(BASE); } get(BASE); }",
      "const BASE = '/a', BASE = '/b'; get(BASE); let { BASE: x, BASE } = o, BASE = '/c'; get(BASE);",
      "const BASE = '/a'; const BASE = get(BASE); function BASE() {} get(BASE);",
      "switch (k) { case BASE: const BASE = '/s'; get(BASE); case 2: get(BASE); const BASE = '/t'; get(BASE); }",
      "export const BASE = '/e'; export class BASE {} get(BASE); { { const BASE = '/d'; } get(BASE); }",
  };
  for (const char* src : sources) {
    Tree t(src);
    // The cache is fresh for each source but shared by its lookups, so a value stored for one use
    // of BASE is in place when a later use in another scope is resolved.
    ScopeCache cache;
    // Declarations named BASE are looked up along with the uses, because both are identifier
    // nodes.
    for (TSNode id : t.all("identifier", "BASE")) {
      const auto plain = local_const_value(id, t.source);
      const auto cached = local_const_value(id, t.source, ancestors(id), &cache);
      // Finding nothing both times counts as agreement; the test states no absolute result. The
      // byte offset in the message tells apart the many BASE nodes of one source.
      ASSERT_EQ(plain.has_value(), cached.has_value()) << src << " @" << ts_node_start_byte(id);
      // Nodes are compared by identity and not by text, so choosing a different declaration with
      // an equal value would still fail.
      if (plain) EXPECT_TRUE(ts_node_eq(*plain, *cached)) << src;
    }
  }
}

}  // namespace
