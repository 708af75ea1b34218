// Android components, declarative client interfaces and URL templates.
#include "kotlin_test_util.h"
#include "../src/android.h"

namespace kotlin_test {
namespace {

// Checks what the parser makes of Android and declarative HTTP client code: the component role on
// classes, the endpoints that annotated interface methods call, and the rewriting of Kotlin string
// templates into path holes. The tests are tables of small sources run through kt_parse, except
// the last, which calls android::placeholders directly. This constant is the hole that stands for
// a substituted value in the expected paths.
const std::string KT_ELLIPSIS = "${\u2026}";

// A superclass name alone gives no role: AppCompatActivity counts when imported from androidx and
// not without the import. A supertype written with its full android package, or the HiltViewModel
// annotation, is enough by itself.
TEST(KotlinAndroid, ComponentRole) {
  struct Case {
    std::string source;
    std::string qname;
    bool role;
  } cases[] = {
      {"import androidx.appcompat.app.AppCompatActivity\n\nclass MainActivity : AppCompatActivity()\n", "MainActivity", true},
      {"class MainActivity : AppCompatActivity()\n", "MainActivity", false},
      {"@HiltViewModel\nclass VM : SomeBase()\n", "VM", true},
      {"import android.content.Context\n\nobject Receiver : BroadcastReceiver()\n", "Receiver", false},
      {"import android.content.Context\n\nclass A : android.app.Service()\n", "A", true},
  };
  for (const auto& c : cases) {
    auto r = kt_parse(c.source);
    EXPECT_EQ(kt_cell(r.node(kt_id(nk::CLASS, c.qname)), ck::ROLE),
              c.role ? R"({"roles":["COMPONENT"]})" : "<none>")
        << c.source;
  }
}

TEST(KotlinAndroid, RetrofitTable) {
  struct Case {
    std::string annotation;
    std::string endpoint;  // empty: no endpoint
    // A path without substitutions is Strong; one holding a Kotlin template is Medium, since part
    // of it is unknown. A {id} placeholder does not lower it.
    vesk_core::Confidence confidence = vesk_core::Confidence::Strong;
  } cases[] = {
      {"@GET(\"users/{id}\")", "endpoint:GET:/users/{id}"},
      {"@GET(\"$BASE/users\")", "endpoint:GET:" + KT_ELLIPSIS + "/users", vesk_core::Confidence::Medium},
      {"@HTTP(method = \"delete\", path = \"items/{id}\", hasBody = true)", "endpoint:DELETE:/items/{id}"},
      {"@HTTP(method = \"FETCH\", path = \"x\")", ""},
      {"@GET(\"  \")", ""},
      {"@GET(\"https://api.example.com/beta/users\")", "endpoint:GET:/beta/users"},
  };
  for (const auto& c : cases) {
    auto r = kt_parse("interface Api {\n    " + c.annotation + "\n    suspend fun user(id: String): User\n}\n");
    const auto eps = r.qnames(nk::ENDPOINT);
    if (c.endpoint.empty()) {
      EXPECT_TRUE(eps.empty()) << c.annotation;
      continue;
    }
    // ASSERT leaves the whole test at the first mismatch, since the edge checks below look up the
    // expected endpoint's id.
    ASSERT_EQ(eps, (std::vector<std::string>{c.endpoint})) << c.annotation;
    const NodeId ep = kt_id(nk::ENDPOINT, c.endpoint);
    const NodeId fn = kt_id(nk::METHOD, "Api::user");
    ASSERT_EQ(r.edges(fn, ep, ec::CALLS), 1u) << c.annotation;
    for (const auto& e : r.fp.edges)
      if (e.category == ec::CALLS) EXPECT_EQ(e.confidence, c.confidence) << c.annotation;
    EXPECT_TRUE(r.qnames(nk::ROUTE).empty()) << "a client method declares no route";
  }
}

// Micronaut and Feign client interfaces: their verb annotations are the
// requests the client sends, under the interface's base, never routes.
TEST(KotlinAndroid, ClientInterfaceTable) {
  // This import is what makes @Client Micronaut's. The last case omits it, so its @Post is read as
  // a server route instead of a request.
  const std::string mn = "import io.micronaut.http.client.annotation.Client\n";
  struct Case {
    std::string source;
    std::vector<std::string> endpoints, routes;
  } cases[] = {
      {mn + "@Client(id = \"pricing-service\")\ninterface P {\n    @Post(\"/pricing/calculate\")\n"
            "    fun calc(@Body cmd: String): String\n}\n",
       {"endpoint:POST:/pricing/calculate"}, {}},
      {mn + "@Client(\"pricing\")\ninterface P {\n    @Get(\"/q/{id}\")\n    fun q(id: String): Q\n"
            "    @Delete(uri = \"/q/{id}\")\n    fun d(id: String)\n    @Get\n    fun none(): Q\n}\n",
       {"endpoint:GET:/q/{id}", "endpoint:DELETE:/q/{id}"}, {}},
      {"import io.micronaut.http.client.annotation.*\n@Client(id = \"pricing\", path = \"/api\")\ninterface P {\n"
       "    @Get(\"/items\")\n    fun items(): List<I>\n    @Get\n    fun all(): List<I>\n}\n",
       {"endpoint:GET:/api/items", "endpoint:GET:/api"}, {}},
      {mn + "@Client(\"https://api.example.com/v1\")\ninterface P {\n    @Get(\"/users/$id\")\n    fun u(): U\n}\n",
       {"endpoint:GET:/v1/users/" + KT_ELLIPSIS}, {}},
      {mn + "@Client(\"/pricing\")\ninterface P {\n    @Put(\"/calculate\")\n    fun c()\n}\n",
       {"endpoint:PUT:/pricing/calculate"}, {}},
      {"@FeignClient(name = \"users\", path = \"/api\")\n@RequestMapping(\"/v1\")\ninterface U {\n"
       "    @GetMapping(\"/users/{id}\")\n    fun get(id: String): User\n"
       "    @RequestMapping(value = [\"/users\"], method = [RequestMethod.POST])\n    fun add(u: User)\n"
       "    @RequestMapping(\"/all\")\n    fun all(): List<User>\n}\n",
       {"endpoint:GET:/api/v1/users/{id}", "endpoint:POST:/api/v1/users", "endpoint:GET:/api/v1/all"}, {}},
      // Another library's Client annotation declares no client.
      {"@Client(id = \"pricing\")\ninterface P {\n    @Post(\"/c\")\n    fun c()\n}\n", {}, {"POST /c"}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse(c.source);
    // The vectors compare in order, so the endpoints must come out in the order the methods are
    // declared.
    EXPECT_EQ(r.qnames(nk::ENDPOINT), c.endpoints) << c.source;
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.source;
  }
  auto r = kt_parse(cases[0].source);
  EXPECT_EQ(r.edges(kt_id(nk::METHOD, "P::calc"), kt_id(nk::ENDPOINT, "endpoint:POST:/pricing/calculate"), ec::CALLS), 1u);
}

TEST(KotlinAndroid, Placeholders) {
  // A `$` opens a hole only before a name or a brace; `$1`, a trailing `$` and the escaped `\$`
  // stay literal text, the last without its backslash. Braces are matched by depth: in `${f({ 1
  // })}` the first `}` closes the inner block and the second ends the hole. An unclosed `${`
  // swallows the rest of the string.
  struct Case {
    std::string in, out;
    bool templated;
  } cases[] = {
      {"/users", "/users", false},
      {"/users/$id", "/users/" + KT_ELLIPSIS, true},
      {"${base}/users", KT_ELLIPSIS + "/users", true},
      {"/a/${x.y}/b", "/a/" + KT_ELLIPSIS + "/b", true},
      {"/a/${f({ 1 })}", "/a/" + KT_ELLIPSIS, true},
      {"cost \\$5", "cost $5", false},
      {"/v$", "/v$", false},
      {"/p$1", "/p$1", false},
      {"/open/${never", "/open/" + KT_ELLIPSIS, true},
  };
  for (const auto& c : cases) {
    auto [out, templated] = vesk_parser_kotlin::android::placeholders(c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(templated, c.templated) << c.in;
  }
}

}  // namespace
}  // namespace kotlin_test
