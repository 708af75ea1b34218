// Reading wrapper call sites out of file text.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "outside/wrapper_sites.h"

namespace wrapper_sites_test {
namespace {

namespace ws = vesk_engine::outside::wrappers;

// "VERB@offset" (or "-@offset") per hit.
std::vector<std::string> hit_marks(std::string_view text, std::string_view name, bool receiver) {
  std::vector<std::string> out;
  // The verb is printed just as call_hits returns it, so the upper case seen in the expected marks
  // comes from there.
  for (const auto& h : ws::call_hits(text, name, receiver))
    out.push_back(h.verb.value_or("-") + "@" + std::to_string(h.name_at));
  return out;
}

TEST(WrapperSites, HitTable) {
  struct Case {
    std::string text;
    bool receiver;
    std::vector<std::string> want;
  };
  // A dot may precede the name, but a letter, "$" or "_" makes it part of a longer identifier. The
  // parenthesis must follow directly or after one balanced type argument list, nested ones
  // included. A list is refused if it holds "=", a line break or a non-ASCII character, closes
  // with the wrong bracket or runs to 300 characters. Offsets are those of the name: the second
  // call in the generic case starts at 19, after 18 characters and a space.
  const std::vector<Case> cases = {
      {"x.apiGet('/a')", false, {"-@2"}},
      {"xapiGet('/a') $apiGet('/a') _apiGet('/a')", false, {}},
      {"apiGet ('/a')", false, {}},
      {"apiGet<User>('/a') apiGet[T]('/b') apiGet<Map<K, List<V>>>('/c')", false, {"-@0", "-@19", "-@35"}},
      {"apiGet<T = U>('/a') apiGet<T\n>('/b') apiGet<\xc3\xa9>('/c') apiGet<T]('/d')", false, {}},
      {"apiGet<" + std::string(300, 'T') + ">('/a')", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_marks(c.text, "apiGet", c.receiver), c.want) << c.text;
  // For a receiver the member must be a whole HTTP verb in any letter case, reported in upper
  // case, so getAll is no hit. The offset is that of the receiver, not of the verb.
  EXPECT_EQ(hit_marks("http.get('/a'); http.Delete('/b'); http.getAll('/c'); http.GET('/d'); xhttp.get('/e')", "http",
                      true),
            (std::vector<std::string>{"GET@0", "DELETE@16", "GET@54"}));
}

// The limit is 32 hits for a plain name. With a receiver it applies to each verb separately, so 40
// GET and 40 POST calls give 32 + 32 = 64.
TEST(WrapperSites, HitsPerVerbSlotAreBounded) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "apiGet('/a')\n";
  EXPECT_EQ(ws::call_hits(many, "apiGet", false).size(), 32u);
  std::string verbs;
  for (int i = 0; i < 40; ++i) verbs += "http.get('/a')\nhttp.post('/b')\n";
  EXPECT_EQ(ws::call_hits(verbs, "http", true).size(), 64u);

  // 100,000 calls on one line and an argument list that never closes.
  std::string huge;
  // Putting the calls on one line makes any work that rescans the line for each call grow with its
  // square, which the time limit below would expose.
  for (int i = 0; i < 100000; ++i) huge += "apiGet('/x') ";
  // Neither the quote nor the parentheses ever close, so a search for the end of the arguments
  // would read a million characters if it had no bound.
  huge += "apiGet('/open" + std::string(1'000'000, '(');
  const auto start = vesk_testing::thread_cpu_clock::now();
  const auto hits = ws::call_hits(huge, "apiGet", false);
  const auto live = ws::live_call_args(huge, hits);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  // Equal to the hit limit: the hits kept are ordinary closed calls, and none is lost as a comment
  // or a definition.
  EXPECT_EQ(live.size(), 32u);
  // Adding 7 skips "apiGet(", since arg_region starts just after the opening parenthesis. For an
  // open list it gives back the first 2048 bytes and leaves closed false.
  const auto open = ws::arg_region(huge, huge.rfind("apiGet('/open") + 7);
  EXPECT_FALSE(open.closed);
  EXPECT_EQ(open.region.size(), 2048u);
}

TEST(WrapperSites, ArgumentsAndLiterals) {
  const std::string call = "f('a,b', g(1, 2), [3, 4], \"q\\\"x\")";
  // Offset 2 is the first character after "f(". The closing parenthesis found is the last
  // character of the call, because the one ending g(1, 2) belongs to a nested pair.
  const auto r = ws::arg_region(call, 2);
  ASSERT_TRUE(r.closed);
  EXPECT_EQ(r.close_at, call.size() - 1);
  // Only commas outside quotes, parentheses and brackets split, and an escaped quote does not end
  // its string. The blanks around each argument are kept. The parts are views, so the text they
  // were cut from must outlive them.
  EXPECT_EQ(ws::split_args(r.region),
            (std::vector<std::string_view>{"'a,b'", " g(1, 2)", " [3, 4]", " \"q\\\"x\""}));
  // An empty list gives one empty argument, not zero arguments.
  EXPECT_EQ(ws::split_args(""), (std::vector<std::string_view>{""}));

  struct Lit {
    const char* arg;
    std::optional<std::pair<std::string_view, char>> want;
  };
  // The second value of the pair is the quote character, or a colon for a symbol such as :get.
  // Outer blanks, a keyword label (path= or path:) and a string prefix like f are dropped, but
  // escapes stay as written. A single "=" or ":" is a label, while "==", "=>" and "::" are not.
  // Text before or after the literal, as in a concatenation, means that the argument is not a
  // literal.
  const std::vector<Lit> lits = {
      {" '/users' ", std::pair{std::string_view("/users"), '\''}},
      {"path=\"/x\"", std::pair{std::string_view("/x"), '"'}},
      {"path: `/x/${id}`", std::pair{std::string_view("/x/${id}"), '`'}},
      {"f\"/x\"", std::pair{std::string_view("/x"), '"'}},
      {":get", std::pair{std::string_view("get"), ':'}},
      {"method: :post", std::pair{std::string_view("post"), ':'}},
      {"'a\\'b'", std::pair{std::string_view("a\\'b"), '\''}},
      {"name == '/x'", std::nullopt},
      {"a => '/x'", std::nullopt},
      {"Foo::Bar", std::nullopt},
      {"path=", std::nullopt},
      {"base + '/x'", std::nullopt},
      {"'/x' + base", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& l : lits) EXPECT_EQ(ws::literal(l.arg), l.want) << l.arg;
}

TEST(WrapperSites, DefinitionsAndComments) {
  struct Def {
    const char* prefix;
    const char* region;
    const char* after;
    bool want;
  };
  // The texts before, inside and after the parentheses decide together. A keyword such as
  // function, def or func marks a definition; without one, an opening brace or a typed return
  // followed by a brace does. A quoted string inside the parentheses rules that out, since '/x'
  // cannot be a parameter.
  const std::vector<Def> defs = {
      {"export function ", "path", " {", true},
      {"  def ", "self, path", ":\n", true},
      {"func ", "p string", " string {", true},
      {"  ", "path: string", ": Promise<T> {", true},
      {"  ", "path", " {\n", true},
      {"  ", "'/x'", " {\n", false},
      {"  ", "'/x'", ".then(f)", false},
      {"  ", "a::b", ": x", false},
      {"func (c *Client) ", "path string", " (*Resp, error) {", false},
  };
  for (const auto& d : defs) EXPECT_EQ(ws::is_definition(d.prefix, d.region, d.after), d.want) << d.prefix << d.region;

  struct Com {
    const char* prefix;
    bool want;
  };
  // The prefix is the part of the line before the call. A marker counts only outside strings, and
  // a "#" inside a word, as in x#y, does not count. A block comment that has already closed leaves
  // the code after it live, while an open one does not.
  const std::vector<Com> coms = {
      {"  // ", true}, {"# ", true}, {" * ", true}, {"-- ", true}, {"x = 1; // ", true},
      {"x = 1 # ", true}, {"/* open ", true}, {"x = /* done */ y + ", false}, {"s = \"# not\" + ", false},
      {"s = \"// no\"; ", false}, {"x#y ", false}, {"#[derive] ", true}, {"s = '", false},
  };
  for (const auto& c : coms) EXPECT_EQ(ws::is_commented(c.prefix), c.want) << c.prefix;
}

TEST(WrapperSites, LiveCallArgs) {
  // The name is followed by a parenthesis three times: in the definition, in a comment and in a
  // real call. Only the last may remain.
  const std::string text =
      "function apiGet(path) {\n  return fetch(path)\n}\n"
      "// apiGet('/old')\n"
      "apiGet('/users', 1)\n";
  const auto live = ws::live_call_args(text, ws::call_hits(text, "apiGet", false));
  ASSERT_EQ(live.size(), 1u);
  // Each result pairs the offset of the name with its arguments; rfind gives the last occurrence,
  // the real call.
  EXPECT_EQ(live[0].first, text.rfind("apiGet"));
  EXPECT_EQ(live[0].second, (std::vector<std::string_view>{"'/users'", " 1"}));
}

// An empty read means that the hit is a definition, which is different from a call that could not
// be read. Those come back as one of the variant's alternatives.
std::string describe_read(const std::optional<ws::Read>& r) {
  if (!r) return "definition";
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The branches are chosen at compile time because members such as topic or path exist only
        // on some alternatives. The last else takes whatever is left and reads its name, so a new
        // alternative needs its own branch before it.
        if constexpr (std::is_same_v<V, ws::read::Commented>) return "commented";
        else if constexpr (std::is_same_v<V, ws::read::NonLiteral>) return "nonliteral";
        else if constexpr (std::is_same_v<V, ws::read::Invalid>) return "invalid";
        else if constexpr (std::is_same_v<V, ws::read::Http>)
          return v.method + " " + v.path + " raw=" + v.raw.value_or("-") + " template=" + v.templ.value_or("-");
        else if constexpr (std::is_same_v<V, ws::read::Topic>) return "topic " + v.topic;
        else return "entity " + v.name;
      },
      *r);
}

// The read of the first hit of `decl` in `text`.
std::string first_read(const std::string& text, const vesk_code_domain::vesk_config::WrapperDecl& decl) {
  const auto hits = ws::call_hits(text, decl.call, decl.receiver);
  // front() on an empty vector is undefined, so a text without a hit gets its own answer.
  if (hits.empty()) return "no hit";
  return describe_read(ws::read_hit(text, hits.front(), decl));
}

TEST(WrapperSites, ReadsByKind) {
  vesk_code_domain::vesk_config::WrapperDecl api_get;
  api_get.call = "apiGet";
  api_get.kind = "http";
  api_get.method = "get";
  api_get.path_arg = 0;
  // Starts as a copy of api_get, so the fixed method has to be cleared before the method can come
  // from argument 0. The path moves to argument 1.
  vesk_code_domain::vesk_config::WrapperDecl by_arg = api_get;
  by_arg.call = "send";
  by_arg.method.reset();
  by_arg.method_arg = 0;
  by_arg.path_arg = 1;
  // Neither a method nor a path argument is set: the verb comes from the member name, and the path
  // is still read from the first argument.
  vesk_code_domain::vesk_config::WrapperDecl recv;
  recv.call = "http";
  recv.receiver = true;
  recv.kind = "http";
  vesk_code_domain::vesk_config::WrapperDecl topic;
  topic.call = "publish";
  topic.kind = "queue_producer";
  topic.topic_arg = 0;
  vesk_code_domain::vesk_config::WrapperDecl entity;
  entity.call = "find";
  entity.kind = "data_entity";
  entity.name_arg = 0;

  // The longest entity name accepted; the last case adds one character, and 129 is invalid.
  const std::string name128(128, 'n');
  struct Case {
    std::string text;
    // Points at the declarations above, which must stay alive and in place while the cases run.
    const vesk_code_domain::vesk_config::WrapperDecl* decl;
    std::string want;
  };
  // "Invalid" is a literal with an unusable value: a blank path, a method that is no verb, an
  // unclosed "${" or an entity name with a slash or blank. "Nonliteral" is a value that cannot be
  // read from the text, such as a variable or an absent path. Each "${...}" in a path becomes one
  // placeholder, with nested braces counted, and the template field keeps the original text. A
  // symbol is accepted as a topic but not as a path, and a topic with a placeholder is nonliteral.
  const std::vector<Case> cases = {
      {"apiGet('/users')", &api_get, "GET /users raw=- template=-"},
      {"apiGet(`${BASE}/users`)", &api_get, "GET ${\u2026}/users raw=- template=${BASE}/users"},
      {"apiGet(`/u/${a.b({c})}`)", &api_get, "GET /u/${\u2026} raw=- template=/u/${a.b({c})}"},
      {"apiGet(`/u/${open`)", &api_get, "invalid"},
      {"apiGet(base + '/users')", &api_get, "nonliteral"},
      {"apiGet('  ')", &api_get, "invalid"},
      {"apiGet(:users)", &api_get, "nonliteral"},
      {"apiGet(path='/x')", &api_get, "GET /x raw=- template=-"},
      {"  // apiGet('/x')", &api_get, "commented"},
      {"function apiGet(path) {", &api_get, "definition"},
      {"send('post', '/orders')", &by_arg, "POST /orders raw=- template=-"},
      {"send('fetch', '/orders')", &by_arg, "invalid"},
      {"send(m, '/orders')", &by_arg, "nonliteral"},
      {"send('GET')", &by_arg, "nonliteral"},
      {"http.Delete('/items/1')", &recv, "DELETE /items/1 raw=- template=-"},
      {"publish('orders')", &topic, "topic orders"},
      {"publish(:orders)", &topic, "topic orders"},
      {"publish('orders-{id}')", &topic, "nonliteral"},
      {"find('Person')", &entity, "entity Person"},
      {"find('a/b')", &entity, "invalid"},
      {"find('a b')", &entity, "invalid"},
      {"find('" + name128 + "')", &entity, "entity " + name128},
      {"find('" + name128 + "n')", &entity, "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_read(c.text, *c.decl), c.want) << c.text;
}

TEST(WrapperSites, ParameterDefaults) {
  struct Case {
    std::string text;
    std::vector<std::optional<std::string>> want;
  };
  // Each definition found adds one element, so two definitions give two values, and text without
  // any gives an empty list. An empty optional marks a definition whose parameter is missing, has
  // no default, or has one that is no literal HTTP verb: 'fetch' and M.GET both end that way.
  const std::vector<Case> cases = {
      {"async function apiCall(path, method = 'get') {}", {"GET"}},
      {"export async function apiCall(path: string, method: string = \"delete\") {}", {"DELETE"}},
      {"export const apiCall = async (path, method = 'put') => fetch(path);", {"PUT"}},
      {"const apiCall = function (path, method = 'patch') {};", {"PATCH"}},
      {"def apiCall(path, method: str = \"POST\"):", {"POST"}},
      {"class A { apiCall(path, method = 'head') { return 1; } }", {"HEAD"}},
      {"function apiCall(path, method) {}", {std::nullopt}},
      {"function apiCall(path, method = 'fetch') {}", {std::nullopt}},
      {"function apiCall(path, method = M.GET) {}", {std::nullopt}},
      {"function apiCall(path) {}", {std::nullopt}},
      // Calls, comparisons and other names are no definitions.
      {"apiCall('/x', 'post');\nif (apiCall == null) {}\nmyApiCall = (a, b = 'get') => 1;", {}},
      {"function apiCall(p, m = 'get') {}\nfunction apiCall(p, m = 'post') {}", {"GET", "POST"}},
  };
  // The last argument is the zero-based place of the parameter, so 1 picks the method after the
  // path.
  for (const auto& c : cases) EXPECT_EQ(ws::parameter_defaults(c.text, "apiCall", 1), c.want) << c.text;
}

// The default fills in only for an argument that is absent. One that is written but unreadable,
// like the variable m, must stay nonliteral, or the call would be reported with a method it may
// not use.
TEST(WrapperSites, ALeftOutMethodTakesTheDefault) {
  vesk_code_domain::vesk_config::WrapperDecl by_arg;
  by_arg.call = "apiCall";
  by_arg.kind = "http";
  by_arg.method_arg = 1;
  by_arg.path_arg = 0;
  const std::optional<std::string> get = "GET";
  const auto read = [&](const std::string& text, const std::optional<std::string>& d) {
    // Taking front() without a check is fine only because each text passed in begins with a call
    // of apiCall.
    return describe_read(ws::read_hit(text, ws::call_hits(text, "apiCall", false).front(), by_arg, d));
  };
  EXPECT_EQ(read("apiCall('/items')", get), "GET /items raw=- template=-");
  EXPECT_EQ(read("apiCall('/items', 'delete')", get), "DELETE /items raw=- template=-");
  EXPECT_EQ(read("apiCall('/items', m)", get), "nonliteral");
  // With neither an argument nor a default there is nothing to tell the method, and no verb such
  // as GET is assumed.
  EXPECT_EQ(read("apiCall('/items')", std::nullopt), "nonliteral");
}

}  // namespace
}  // namespace wrapper_sites_test
