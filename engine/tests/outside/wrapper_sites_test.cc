// Reading wrapper call sites out of file text.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vesk/engine/outside/wrapper_sites.h"

namespace wrapper_sites_test {
namespace {

namespace ws = vesk_engine::external::wrappers;

// "VERB@offset" (or "-@offset") per hit.
std::vector<std::string> hit_marks(std::string_view text, std::string_view name, bool receiver) {
  std::vector<std::string> out;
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
  const std::vector<Case> cases = {
      {"x.apiGet('/a')", false, {"-@2"}},
      {"xapiGet('/a') $apiGet('/a') _apiGet('/a')", false, {}},
      {"apiGet ('/a')", false, {}},
      {"apiGet<User>('/a') apiGet[T]('/b') apiGet<Map<K, List<V>>>('/c')", false, {"-@0", "-@19", "-@35"}},
      {"apiGet<T = U>('/a') apiGet<T\n>('/b') apiGet<\xc3\xa9>('/c') apiGet<T]('/d')", false, {}},
      {"apiGet<" + std::string(300, 'T') + ">('/a')", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_marks(c.text, "apiGet", c.receiver), c.want) << c.text;
  EXPECT_EQ(hit_marks("http.get('/a'); http.Delete('/b'); http.getAll('/c'); http.GET('/d'); xhttp.get('/e')", "http",
                      true),
            (std::vector<std::string>{"GET@0", "DELETE@16", "GET@54"}));
}

TEST(WrapperSites, HitsPerVerbSlotAreBounded) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "apiGet('/a')\n";
  EXPECT_EQ(ws::call_hits(many, "apiGet", false).size(), 32u);
  std::string verbs;
  for (int i = 0; i < 40; ++i) verbs += "http.get('/a')\nhttp.post('/b')\n";
  EXPECT_EQ(ws::call_hits(verbs, "http", true).size(), 64u);

  // 100,000 calls on one line and an argument list that never closes.
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "apiGet('/x') ";
  huge += "apiGet('/open" + std::string(1'000'000, '(');
  const auto start = std::chrono::steady_clock::now();
  const auto hits = ws::call_hits(huge, "apiGet", false);
  const auto live = ws::live_call_args(huge, hits);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(live.size(), 32u);
  const auto open = ws::arg_region(huge, huge.rfind("apiGet('/open") + 7);
  EXPECT_FALSE(open.closed);
  EXPECT_EQ(open.region.size(), 2048u);
}

TEST(WrapperSites, ArgumentsAndLiterals) {
  const std::string call = "f('a,b', g(1, 2), [3, 4], \"q\\\"x\")";
  const auto r = ws::arg_region(call, 2);
  ASSERT_TRUE(r.closed);
  EXPECT_EQ(r.close_at, call.size() - 1);
  EXPECT_EQ(ws::split_args(r.region),
            (std::vector<std::string_view>{"'a,b'", " g(1, 2)", " [3, 4]", " \"q\\\"x\""}));
  EXPECT_EQ(ws::split_args(""), (std::vector<std::string_view>{""}));

  struct Lit {
    const char* arg;
    std::optional<std::pair<std::string_view, char>> want;
  };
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
  const std::vector<Com> coms = {
      {"  // ", true}, {"# ", true}, {" * ", true}, {"-- ", true}, {"x = 1; // ", true},
      {"x = 1 # ", true}, {"/* open ", true}, {"x = /* done */ y + ", false}, {"s = \"# not\" + ", false},
      {"s = \"// no\"; ", false}, {"x#y ", false}, {"#[derive] ", true}, {"s = '", false},
  };
  for (const auto& c : coms) EXPECT_EQ(ws::is_commented(c.prefix), c.want) << c.prefix;
}

TEST(WrapperSites, LiveCallArgs) {
  const std::string text =
      "function apiGet(path) {\n  return fetch(path)\n}\n"
      "// apiGet('/old')\n"
      "apiGet('/users', 1)\n";
  const auto live = ws::live_call_args(text, ws::call_hits(text, "apiGet", false));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].first, text.rfind("apiGet"));
  EXPECT_EQ(live[0].second, (std::vector<std::string_view>{"'/users'", " 1"}));
}

}  // namespace
}  // namespace wrapper_sites_test
