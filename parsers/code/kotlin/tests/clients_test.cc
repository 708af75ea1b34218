// HTTP client calls: RestTemplate and WebClient styles, the Ktor client, URL arguments.
#include "kotlin_test_util.h"

namespace kotlin_test {
namespace {

// Checks which HTTP client calls inside function bodies become endpoints, and how their URL
// arguments turn into paths. Sources go through kt_parse, and the last test also drives
// android::placeholders directly with an extreme input. This constant is the hole expected
// wherever a URL holds a runtime value, whether from a template or a concatenation.
const std::string KT_HOLE = "${\u2026}";

// client.put counts only with a Ktor client import, while restTemplate.put needs none. Verb names
// must match whole: prepareGet is a request, but getUser and prepared are not. Ktor's request()
// defaults to GET; a method set in its block replaces that, and one set from a variable gives no
// endpoint, since the verb is unknown.
TEST(KotlinClients, CallTable) {
  struct Case {
    std::string imports, call;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"", "restTemplate.getForObject(\"/api/users/$id\", User::class.java)", {"endpoint:GET:/api/users/" + KT_HOLE}},
      {"", "client.put(\"/x\", b)", {}},
      {"import io.ktor.client.*\n", "client.put(\"/x\", b)", {"endpoint:PUT:/x"}},
      {"", "restTemplate.put(\"/x\", b)", {"endpoint:PUT:/x"}},
      {"", "any.exchange(\"/e\", HttpMethod.POST, entity, T::class.java)", {"endpoint:POST:/e"}},
      {"", "webClient.get().uri(\"/a\").retrieve()", {"endpoint:GET:/a"}},
      {"", "webClient.method(HttpMethod.PATCH).uri(\"/a\")", {"endpoint:PATCH:/a"}},
      {"", "webClient.get().header(\"k\", \"v\").uri(\"/a\")", {"endpoint:GET:/a"}},
      {"import io.ktor.client.request.*\n", "client.prepareGet(\"/p\")", {"endpoint:GET:/p"}},
      {"import io.ktor.client.request.*\n", "client.getUser(\"/p\")", {}},
      {"import io.ktor.client.request.*\n", "client.prepared(\"/p\")", {}},
      {"import io.ktor.client.request.*\n", "client.request(\"/r\") {\n        method = HttpMethod.Post\n    }",
       {"endpoint:POST:/r"}},
      {"import io.ktor.client.request.*\n", "client.request(\"/r\") {\n        method = m\n    }", {}},
      {"import io.ktor.client.request.*\n", "client.request(\"/r\")", {"endpoint:GET:/r"}},
      {"import io.ktor.client.request.*\n", "client.get(url = \"/n\")", {}},
      {"", "restTemplate.getForObject(\"/items/\" + id, T::class.java)", {"endpoint:GET:/items/" + KT_HOLE}},
  };
  for (const auto& c : cases) {
    auto r = kt_parse(c.imports + "\nfun f() {\n    " + c.call + "\n}\n");
    EXPECT_EQ(r.qnames(nk::ENDPOINT), c.endpoints) << c.call;
  }
}

TEST(KotlinClients, ConfidenceAndRepeatedCalls) {
  auto r = kt_parse(
      "fun f() {\n    restTemplate.getForObject(\"/a\", T::class.java)\n    restTemplate.getForObject(\"/a\", T::class.java)\n"
      "    restTemplate.getForObject(\"/b/$id\", T::class.java)\n}\n",
      "m");
  const NodeId fn = kt_id(nk::FUNCTION, "m::f");
  // Repeated calls share one endpoint node but keep an edge each, so call sites are not merged.
  EXPECT_EQ(r.edges(fn, kt_id(nk::ENDPOINT, "endpoint:GET:/a"), ec::CALLS), 2u);
  for (const auto& e : r.fp.edges)
    if (e.category == ec::CALLS && e.to == kt_id(nk::ENDPOINT, "endpoint:GET:/b/" + KT_HOLE))
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
}

TEST(KotlinClients, LongConcatenationAndUnclosedTemplate) {
  std::string chain = "\"/a\"";
  // The 50000 additions parse into an equally deep left-leaning tree, which would exhaust the call
  // stack if the URL were read by recursion on its operands.
  for (int i = 0; i < 50000; ++i) chain += " + x";
  auto r = kt_parse("fun f() {\n    restTemplate.getForObject(" + chain + ", T::class.java)\n}\n");
  EXPECT_EQ(r.qnames(nk::ENDPOINT).size(), 1u);
  std::string open = "/a/${";
  // None of the million braces is closed, so the hole opened by `${` runs to the end and only the
  // text before it survives.
  open.append(1'000'000, '{');
  auto [out, templated] = vesk_parser_kotlin::android::placeholders(open);
  EXPECT_EQ(out, "/a/" + KT_HOLE);
  EXPECT_TRUE(templated);
}

}  // namespace
}  // namespace kotlin_test
