// HTTP clients: imperative calls in method bodies and declarative client
// interfaces.
#include "java_test_util.h"
#include "vesk/code_domain/endpoint.h"

namespace java_test {
namespace {

// One client endpoint as read back from the parse: "VERB path [host] conf".
std::vector<std::string> endpoints(const Result& r) {
  // The result follows the order of the parsed nodes, and the tests compare whole lists, so they
  // check order as well as content.
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    // at() throws for a node whose kind was never recorded, so such a node fails the test instead
    // of being passed over.
    if (r.fp.nav.kinds.at(n.id) != nk::ENDPOINT) continue;
    for (const auto& c : n.cells) {
      if (c.kind != ck::ENDPOINT_HIT) continue;
      const std::string& j = c.payload.data;
      // A small search stands in for a JSON parser: it finds "key": and reads up to the next quote
      // for a string, or up to a comma or brace for anything else. An absent key gives an empty
      // string. This is enough as long as the values hold no escaped quotes.
      auto get = [&](const std::string& key) -> std::string {
        const std::string k = "\"" + key + "\":";
        auto at = j.find(k);
        if (at == std::string::npos) return "";
        at += k.size();
        if (j[at] == '"') return j.substr(at + 1, j.find('"', at + 1) - at - 1);
        return j.substr(at, j.find_first_of(",}", at) - at);
      };
      std::string e = get("method") + " " + get("path");
      // The host is shown just when there is one, so "GET /api/users/{id} strong" also states that
      // no host was found.
      if (!get("host").empty()) e += " @" + get("host");
      e += " " + get("confidence");
      out.push_back(e);
    }
  }
  return out;
}

// Many cases come in pairs that differ in one thing. HttpGet, ClassicRequestBuilder and the JDK's
// HttpRequest give an endpoint with their import and none without it, though a class name written
// in full does without the import. A path known in part drops to medium, and an address that is a
// bare variable gives nothing. A JDK request with no method stated is a GET, but one whose method
// is a variable or an unknown word gives nothing.
TEST(JavaHttpClients, ImperativeTable) {
  struct Case {
    // The imports go before the class and the body becomes the content of its method m.
    std::string imports, body;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"", "restTemplate.getForObject(\"http://users/api/users/{id}\", User.class, id);",
       {"GET /api/users/{id} @users strong"}},
      {"", "restTemplate.getForObject(\"/api/users/{id}\", User.class, id);", {"GET /api/users/{id} strong"}},
      {"", "restTemplate.exchange(\"/orders\", HttpMethod.POST, entity, Order.class);", {"POST /orders strong"}},
      {"", "restTemplate.exchange(url, HttpMethod.POST, entity, Order.class);", {}},
      {"", "webClient.post().uri(\"/orders/{id}\", id).retrieve();", {"POST /orders/{id} strong"}},
      {"", "webClient.method(HttpMethod.PATCH).uri(\"/x\").retrieve();", {"PATCH /x strong"}},
      {"", "map.put(\"key\", value);", {}},
      {"", "cache.put(\"/k\", v);", {}},
      {"", "new RestTemplate().put(\"/k\", v);", {"PUT /k strong"}},
      // A base the code reads at run time stays one substitution.
      {"", "rt.getForObject(baseUrl + \"/users\", U.class);", {"GET ${\xE2\x80\xA6}/users medium"}},
      {"", "rt.getForObject(\"/users/\" + id, U.class);", {"GET /users/${\xE2\x80\xA6} medium"}},
      {"", "rt.getForObject(\"http://\" + host + \"/api\", U.class);", {"GET /api medium"}},
      {"import java.net.http.HttpClient;",
       "HttpRequest.newBuilder().uri(URI.create(\"/items\")).POST(body).build();",
       {"POST /items strong"}},
      {"", "HttpRequest.newBuilder().uri(URI.create(\"/items\")).POST(body).build();", {}},
      {"import java.net.http.*;", "HttpRequest.newBuilder(URI.create(\"/a\")).build();", {"GET /a strong"}},
      {"import java.net.http.*;", "HttpRequest.newBuilder(URI.create(\"/a\")).method(m, body).build();", {}},
      {"import java.net.http.*;", "HttpRequest.newBuilder(URI.create(\"/a\")).method(\"FETCH\", b).build();", {}},
      {"import okhttp3.*;", "new Request.Builder().url(\"/a\").delete().build();", {"DELETE /a strong"}},
      {"import okhttp3.*;", "new Request.Builder().delete().build();", {}},
      {"import org.apache.http.client.methods.HttpGet;", "new HttpGet(\"/a\");", {"GET /a strong"}},
      {"", "new HttpGet(\"/a\");", {}},
      {"", "new org.apache.http.client.methods.HttpGet(\"/a\");", {"GET /a strong"}},
      {"import org.apache.hc.core5.http.io.support.ClassicRequestBuilder;", "ClassicRequestBuilder.get(\"/a\").build();",
       {"GET /a strong"}},
      {"", "ClassicRequestBuilder.get(\"/a\").build();", {}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.imports + "\nclass C { void m() { " + c.body + " } }", "p::C", "C.java");
    // An empty expected list is a real check: it fails if a call such as map.put("key", value) is
    // taken for a request.
    EXPECT_EQ(endpoints(r), c.endpoints) << c.imports << " | " << c.body;
    // Whatever client was used, the call edge must start at the method that holds the call, not at
    // the class.
    for (const auto& e : r.fp.edges)
      if (e.category == ec::CALLS) EXPECT_EQ(e.from, id_of(nk::METHOD, "p::C::m"));
  }
}

// The stated type may be RestTemplate, RestOperations or TestRestTemplate, and may be written with
// its package. The last case shows the contrast: getForObject on the undeclared "other" still
// gives GET /h, because that name needs no stated receiver.
TEST(JavaHttpClients, PutAndDeleteOnAStatedRestTemplate) {
  // put and delete are a Map's, a cache's or a repository's names as well:
  // they send a request only on a receiver the code states to be a
  // RestTemplate (a field, a parameter, a local, this.field, a new one).
  struct Case {
    // Holds the whole class body, fields included, since the receiver's type can come from a field
    // as well as from a parameter or a local.
    std::string members;
    // Endpoints come in walk order, later statements first: rest.put followed by rest.delete reads
    // back as DELETE, then PUT.
    std::vector<std::string> endpoints;
  } cases[] = {
      {"private final RestTemplate rest; void m() { rest.put(\"/users/{id}\", u); rest.delete(\"/users/{id}\"); }",
       {"DELETE /users/{id} strong", "PUT /users/{id} strong"}},
      {"private RestOperations ops; void m() { this.ops.delete(\"/a\"); }", {"DELETE /a strong"}},
      {"void m(org.springframework.web.client.RestTemplate t) { t.put(\"/a\", b); }", {"PUT /a strong"}},
      {"void m() { TestRestTemplate t = new TestRestTemplate(); t.delete(\"/a\"); }", {"DELETE /a strong"}},
      {"void m() { Map<String, String> map = new LinkedHashMap<>(); map.put(\"/login\", \"anon\"); }", {}},
      {"private Map<String, String> chain; void m() { chain.put(\"/login\", \"anon\"); }", {}},
      {"private Cache cache; void m() { this.cache.delete(\"/k\"); }", {}},
      {"void m() { repo().delete(\"/k\"); }", {}},
      {"void m() { undeclared.put(\"/k\", v); }", {}},
      {"void m(RestTemplate rest) { rest.getForObject(\"/g\", G.class); other.getForObject(\"/h\", H.class); }",
       {"GET /h strong", "GET /g strong"}},
  };
  for (const auto& c : cases) {
    auto r = parse("class C { " + c.members + " }", "p::C", "C.java");
    EXPECT_EQ(endpoints(r), c.endpoints) << c.members;
  }
}

TEST(JavaHttpClients, OneEndpointPerFileAndTheSummaryLine) {
  // Five call sites but four endpoints, because "/u" is requested twice. The imports fill the
  // first line, so the two "/u" calls stand on the third and fourth lines of the text.
  auto r = parse(
      "import java.net.http.*; import okhttp3.*; import org.apache.http.client.methods.*;\n"
      "class C { void m() {\n"
      "  rt.getForObject(\"/u\", U.class);\n  rt.getForObject(\"/u\", U.class);\n"
      "  HttpRequest.newBuilder(URI.create(\"/a\")).build();\n"
      "  new Request.Builder().url(\"/b\").build();\n"
      "  new HttpPost(\"/c\");\n"
      "} }",
      "p::C", "C.java");
  // The endpoint id comes from repository, verb and path, so both "/u" calls must land on one
  // node.
  EXPECT_EQ(r.nodes(vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "/u")).size(), 1u);
  // Edges are not merged as the nodes are: there is one for each of the five call sites.
  EXPECT_EQ(r.count(ec::CALLS), 5u);
  // The two calls share a node but each edge cites its own line.
  std::vector<std::string> cited;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS && e.to == vesk_code_domain::endpoint::endpoint_id(REPO, "GET", "/u"))
      cited.push_back(e.cells.at(0).payload.data);
  // Lines count from zero, so the calls on the third and fourth lines are cited as 2 and 3. The
  // later call comes first, as in the walk.
  EXPECT_EQ(cited, (std::vector<std::string>{
                       R"({"emitter":"parser:java","rule":"client_endpoint","line":3,"basis":"site"})",
                       R"({"emitter":"parser:java","rule":"client_endpoint","line":2,"basis":"site"})"}));
  // The line counts the three import-bound libraries, one call each. The two getForObject calls
  // are not part of these numbers.
  EXPECT_NE(r.err.find("[java-http] clients jdk=1 okhttp=1 apache=1 path=C.java"), std::string::npos) << r.err;
}

// Shared by the cases where @Client has to be Micronaut's; without this import the annotation
// declares no client.
const std::string MICRONAUT = "import io.micronaut.http.client.annotation.Client;";

TEST(JavaHttpClients, DeclarativeTable) {
  struct Case {
    std::string imports, iface;
    // These follow the order of the methods in the interface, unlike the calls in a method body,
    // which come last first.
    std::vector<std::string> endpoints;
  } cases[] = {
      {"", "@FeignClient(name = \"users\", path = \"/api\") interface U { @GetMapping(\"/users/{id}\") User get(); }",
       {"GET /api/users/{id} strong"}},
      {"", "@FeignClient(name = \"users\", path = \"/api\") interface U { @GetMapping User all(); }", {"GET /api/ strong"}},
      {"", "@FeignClient(name = \"x\", url = \"${users.url}\") interface U { @PostMapping(\"/u\") void p(); }",
       {"POST /u strong"}},
      {"", "@FeignClient(name = \"x\", url = \"http://users:8080/v1\") interface U { @PutMapping(\"/u\") void p(); }",
       {"PUT /v1/u @users:8080 strong"}},
      {"import feign.*;", "interface G { @RequestLine(\"GET /repos/{owner}?x={y}\") void r(); @RequestLine(\"GET\") void n(); }",
       {"GET /repos/{owner} strong"}},
      {"", "@FeignClient(\"x\") interface U { @RequestMapping(value = \"/a\") void a(); "
           "@RequestMapping(value = \"/b\", method = RequestMethod.DELETE) void b(); }",
       {"GET /a strong", "DELETE /b strong"}},
      {"", "@HttpExchange(\"/api\") interface X { @GetExchange(\"/items\") List<I> items(); }", {"GET /api/items strong"}},
      {"", "interface X { @PostExchange(\"/x\") void x(); }", {"POST /x strong"}},
      {"", "@RegisterRestClient(configKey = \"k\") @Path(\"/svc\") interface M { @GET @Path(\"/a\") A a(); @GET B b(); }",
       {"GET /svc/a strong", "GET /svc strong"}},
      {"", "@RegisterRestClient(configKey = \"k\") interface M { @GET B b(); }", {}},
      {"import retrofit2.http.GET;",
       "interface R { @GET(\"users/{id}\") U u(); @HTTP(method = \"DELETE\", path = \"x\", hasBody = true) void d(); "
       "@GET void none(); }",
       {"GET /users/{id} strong", "DELETE /x strong"}},
      {"", "interface R { @GET(\"users/{id}\") U u(); }", {}},
      {"", "@FeignClient(path = \"/api\") interface U { @GetMapping(\"https://other.example/v2/x\") void x(); }",
       {"GET /v2/x @other.example strong"}},
      // Micronaut: @Client names a service, a URL or a base path; the
      // methods' verb annotations are the requests it sends.
      {MICRONAUT, "@Client(id = \"pricing-service\") interface P { @Post(\"/pricing/calculate\") String c(@Body String b); }",
       {"POST /pricing/calculate strong"}},
      {MICRONAUT, "@Client(\"pricing\") interface P { @Get(\"/q/{id}\") Q q(); @Delete(uri = \"/q/{id}\") void d(); "
                  "@Get Q none(); @GetMapping(\"/m\") Q m(); }",
       {"GET /q/{id} strong", "DELETE /q/{id} strong"}},
      {"import io.micronaut.http.client.annotation.*;",
       "@Client(id = \"pricing\", path = \"/api\") interface P { @Get(value = \"/items\") I i(); @Get I all(); }",
       {"GET /api/items strong", "GET /api strong"}},
      {MICRONAUT, "@Client(\"https://api.example.com/v1\") interface P { @Patch(\"/users\") U u(); }",
       {"PATCH /v1/users @api.example.com strong"}},
      {MICRONAUT, "@Client(\"/pricing\") interface P { @Post(\"/calculate\") void c(); @Head(\"/h\") void h(); }",
       {"POST /pricing/calculate strong", "HEAD /pricing/h strong"}},
      {MICRONAUT, "@Client(\"${pricing.url}\") interface P { @Put(\"/p\") void p(); }", {"PUT /p strong"}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.imports + "\n" + c.iface, "p::U", "U.java");
    EXPECT_EQ(endpoints(r), c.endpoints) << c.iface;
    // No case may yield a served route, and that includes those that expect no endpoint, such as
    // the Retrofit interface without its import.
    EXPECT_TRUE(r.qnames(nk::ROUTE).empty()) << c.iface;
  }
}

TEST(JavaHttpClients, DeclarativeRoutesAreSuppressedAndCounted) {
  // Two base paths meet here: "/api" from @FeignClient comes first, then "/v1" from
  // @RequestMapping, then the method's own path, which makes /api/v1/users/{id}.
  auto r = parse("@FeignClient(name = \"users\", path = \"/api\") @RequestMapping(\"/v1\")\n"
                 "interface U { @GetMapping(\"/users/{id}\") User get(); @PostMapping(\"/users\") void add(); }",
                 "p::U", "U.java");
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
  EXPECT_EQ(endpoints(r), (std::vector<std::string>{"GET /api/v1/users/{id} strong", "POST /api/v1/users strong"}));
  // feign=2 stands for the two methods. routes_suppressed=3 is one higher because the
  // @RequestMapping on the interface itself is held back as well.
  EXPECT_NE(r.err.find("[java-http] declarative feign=2 exchange=0 microprofile=0 retrofit=0 micronaut=0 routes_suppressed=3 path=U.java"),
            std::string::npos)
      << r.err;
}

// A Micronaut client interface's verb annotations are no routes; an
// annotation named Client that is not Micronaut's declares no client.
TEST(JavaHttpClients, MicronautClientRoutesAreSuppressed) {
  auto r = parse(MICRONAUT + "\n@Client(id = \"pricing\") interface P { @Post(\"/c\") void c(); @Get(\"/g\") G g(); }",
                 "p::P", "P.java");
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
  // Both counts are 2 here: @Client is no route annotation, so the interface adds nothing to the
  // two methods.
  EXPECT_NE(r.err.find("[java-http] declarative feign=0 exchange=0 microprofile=0 retrofit=0 micronaut=2 "
                       "routes_suppressed=2 path=P.java"),
            std::string::npos)
      << r.err;
  // Nearly the same interface without the import. @Post is then read as a served route, POST /c,
  // and no client endpoint may appear, so the import alone turns the meaning round.
  auto other = parse("@Client(id = \"pricing\") interface P { @Post(\"/c\") void c(); }", "p::P", "P.java");
  EXPECT_EQ(other.qnames(nk::ROUTE), (std::vector<std::string>{"POST /c"}));
  EXPECT_TRUE(endpoints(other).empty());
}

}  // namespace
}  // namespace java_test
