// Outgoing HTTP calls become client endpoints.
#include "php_test_util.h"

namespace php_test {
namespace {

// "METHOD path strong|medium" of each ENDPOINT node, in order.
std::vector<std::string> php_endpoints(const PhpResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    // A node's kind and name are looked up by id in the nav maps; nodes with no kind entry, or
    // another kind, are skipped.
    auto k = r.fp.nav.kinds.find(n.id);
    if (k == r.fp.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
    out.push_back(r.fp.nav.names.at(n.id) +
                  (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium"));
  }
  return out;
}

TEST(PhpClients, CallShapesAndUrls) {
  struct Case {
    std::string body;
    std::vector<std::string> endpoints;
  };
  for (const Case& c : std::vector<Case>{
           {"$api->get('/users');", {"GET /users strong"}},
           {"$svc->get('/users'); $other->get('/users');", {}},
           {"$this->http->post('/orders');", {"POST /orders strong"}},
           {"$this->made->put('/made');", {"PUT /made strong"}},
           {"$this->promoted->patch('/p');", {"PATCH /p strong"}},
           {"Http::withToken($t)->post('/orders');", {"POST /orders strong"}},
           {"Http::get('/x');", {}},
           // A verb method on anything not stated to be an HTTP client sends nothing: a
           // Redis client, a class of the repository's own, an untyped property, a chain
           // from another facade.
           {"$redis->get('/users'); $own->get('/users'); $this->cache->get('/x'); $this->untyped->get('/u');", {}},
           {"Cache::store('x')->get('/k'); $this->repo()->get('/r');", {}},
           {"$local = new Client(); $local->delete('/l'); $search = new \\Elastic\\Client(); $search->get('/s');",
            {"DELETE /l strong"}},
           {"$api->getAsync('/x'); $api->GET('/y'); $api?->delete('/z');", {"DELETE /z strong", "GET /x strong"}},
           {"$api->request('patch', '/x'); $api->request(\"PATCH\", '/y'); $api->request('fetch', '/z');",
            {"PATCH /x strong"}},
           {"$api->get('/users/' . $id);", {"GET /users/${\u2026} medium"}},
           {"$api->get(\"/users/$id\");", {"GET /users/${\u2026} medium"}},
           {"$api->get(\"/users\");", {"GET /users medium"}},
           // A base the code reads at run time stays one substitution; no path, no request.
           {"$api->get($base . '/users'); $api->get(\"$base/users\");", {"GET ${\u2026}/users medium"}},
           {"$api->get('users'); $api->get(URL); $api->get($base);", {}},
           {"$api->get('https://h.example/api/users?x=1'); $api->post('https://h.example');",
            {"POST / strong", "GET /api/users strong"}},
           {"curl_setopt($ch, CURLOPT_URL, '/api/items'); curl_setopt($ch, CURLOPT_POSTFIELDS, $b);",
            {"POST /api/items strong"}},
           {"curl_setopt($ch, CURLOPT_URL, '/a'); curl_setopt($ch, CURLOPT_URL, '/b');"
            " curl_setopt($ch, CURLOPT_CUSTOMREQUEST, 'put');",
            {"PUT /b strong", "PUT /a strong"}},
           {"curl_setopt($ch, CURLOPT_URL, '/a');", {"GET /a strong"}},
       }) {
    // The fixture states a client's type in four ways: a typed parameter, a typed property, a
    // promoted constructor parameter and an assignment in the constructor. Predis\Client ends in
    // the same short name as the Guzzle class, so matching the last segment alone would wrongly
    // turn $redis into a client.
    auto r = parse_php(
        "<?php\nuse GuzzleHttp\\Client;\nuse Illuminate\\Support\\Facades\\Http;\nuse Predis\\Client as Redis;\n"
        "class K {\n  private Client $http;\n  private Cache $cache;\n  private $untyped;\n"
        "  function __construct(private \\GuzzleHttp\\ClientInterface $promoted) { $this->made = new Client(); }\n"
        "  function run(Client $api, UserService $svc, Redis $redis, ApiClient $own) {\n" +
        c.body + "\n} }\n");
    // The whole list is compared, so an empty expectation also proves that no endpoint was made
    // for that body.
    EXPECT_EQ(php_endpoints(r), c.endpoints) << c.body;
  }
}

TEST(PhpClients, RepeatedCallsShareOneEndpoint) {
  // The type is written out in full with no use clause, so recognition here can't depend on an
  // import.
  auto r = parse_php("<?php\nclass K { function run(\\GuzzleHttp\\Client $api) { $api->get('/users'); $api->get('/users'); } }\n",
                     "app::k", "src/K.php");
  EXPECT_EQ(php_endpoints(r), std::vector<std::string>{"GET /users strong"});
  // The id is built from the "endpoint:GET:/users" form, not from the "GET /users" name that
  // php_endpoints reads.
  const NodeId endpoint = php_id(nk::ENDPOINT, "endpoint:GET:/users");
  std::size_t calls = 0;
  for (const auto& e : r.fp.edges)
    calls += e.category == ec::CALLS && e.to == endpoint && e.from == php_id(nk::METHOD, "app::K::run");
  // The node is shared but the edges are not: each of the two get() calls adds its own CALLS edge
  // from run.
  EXPECT_EQ(calls, 2u);
  // The summary counts distinct endpoints, so two calls to one path report 1.
  EXPECT_NE(r.err.find("[php-http-client] 1 endpoints in src/K.php"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace php_test
