/*
 * These tests check how endpoint payloads are read, judged and marked as calls to external hosts.
 * Fields turns the text of a JSON object into ordered key and value pairs, and is_external judges
 * those pairs against a set of configured sites. That set comes from configured_sites, which draws
 * on both the parsed endpoints and the constant table, so it has to be gathered before
 * mark_external_endpoints can write its flag into the payloads. The last test runs that whole
 * sequence on one parse.
 */
#include "passes/external_hosts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes::external_hosts_test {
namespace {

namespace nk = vesk_core::node_kind;
using vesk_code_domain::FileParse;
using vesk_code_extractors::constants::ConstTable;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::NodeId;

// A refused text fails the calling test without stopping it: the caller goes on with an empty
// Fields, and the message shows the text.
Fields fields(std::string_view json) {
  auto f = Fields::read(json);
  EXPECT_TRUE(f.has_value()) << json;
  return f.value_or(Fields{});
}

TEST(ExternalHosts, FieldsKeepOrderDuplicatesAndRewriteInPlace) {
  // Both "b" pairs survive, which gives four pairs in source order. Only the nested object
  // changes, its keys coming back sorted because the value is written anew by the JSON writer.
  Fields f = fields(R"( {"b":1, "a":{"z":1,"y":[true,null]}, "b":"two", "s":"x\"y"} )");
  ASSERT_EQ(f.pairs.size(), 4u);
  EXPECT_EQ(f.pairs[1].json, R"({"y":[true,null],"z":1})");
  EXPECT_EQ(f.str("b"), std::nullopt);  // the first "b" is a number
  EXPECT_EQ(f.str("s"), "x\"y");
  // Setting an existing key replaces the value of its first pair where it stands, so the later "b"
  // keeps "two". Setting an absent key appends a pair at the end.
  f.set_str("b", "new");
  f.set_bool("external", true);
  EXPECT_EQ(f.write(), R"({"b":"new","a":{"y":[true,null],"z":1},"b":"two","s":"x\"y","external":true})");
  for (std::string_view bad : {"[]", "{", R"({"a":1,})", R"({"a" 1})", R"({"a":1} x)", "", R"({"a":tru})"})
    EXPECT_FALSE(Fields::read(bad).has_value()) << bad;
  EXPECT_EQ(Fields::read("{}")->write(), "{}");
}

TEST(ExternalHosts, FieldsReadKeysAndValuesAsTheJsonReaderDoes) {
  // One-field objects whose key and value are taken as they are written
  // (plain printable ASCII strings, the three literals) or read and written
  // back (escapes, other bytes, numbers, containers): each pair is the
  // general reader's, and a text it refuses is refused.
  const std::string_view keys[] = {R"("host")", R"("a\u0062")", R"("x\"y")", "\"h\xc3\xa9\"", R"("")", "\"\x7f\""};
  // The last four values must be refused: a raw tab inside a string, a byte that is not valid
  // UTF-8, and two cut-off literals. Others change when written back, such as 1e2, which becomes
  // 100.0.
  const std::string_view values[] = {R"("api.stripe.com")", R"("")", R"("a b~!")", R"("x\/y")", R"("\u00e9")",
                                     "\"\xc3\xa9\"", "\"\x7f\"", "true", "false", "null", "1", "1.0", "1e2", "-0",
                                     R"({"z":1,"y":2})", R"([true,null])", "\"a\tb\"", "\"\xff\"", "tru", "nul"};
  for (std::string_view key : keys)
    for (std::string_view value : values) {
      const std::string text = "{" + std::string(key) + ":" + std::string(value) + "}";
      std::optional<Fields::Pair> want;
      try {
        // Key and value are parsed separately; if either throws, want stays empty and Fields::read
        // is expected to refuse the text too.
        want = Fields::Pair{nlohmann::json::parse(key).get<std::string>(), nlohmann::json::parse(value).dump()};
      } catch (const nlohmann::json::exception&) {
      }
      const auto got = Fields::read(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << text;
      // Agreement on refusal ends the case here. Going on would parse the refused value again
      // below, outside the try block.
      if (!got) continue;
      ASSERT_EQ(got->pairs.size(), 1u) << text;
      EXPECT_EQ(got->pairs[0], *want) << text;
      // A string value reads back as the reader gives it.
      const auto str = got->str(got->pairs[0].key);
      const nlohmann::json v = nlohmann::json::parse(value);
      EXPECT_EQ(str, v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt) << text;
    }
}

TEST(ExternalHosts, HostAndSiteRules) {
  EXPECT_EQ(host_only("user:pw@API.Example.COM:8443"), "api.example.com");
  // Only a numeric port is cut off, so a colon followed by letters stays in the host.
  EXPECT_EQ(host_only("host:abc"), "host:abc");
  EXPECT_EQ(host_only("[::1]:8080"), "[::1]");
  EXPECT_EQ(host_only("svc.local..."), "svc.local");
  EXPECT_EQ(host_only("..."), "");
  // Two labels normally make the site, but a two-part suffix such as co.uk needs a third:
  // a.b.co.uk gives b.co.uk, while api.stripe.io gives stripe.io.
  EXPECT_EQ(site_of("a.b.co.uk"), "b.co.uk");
  EXPECT_EQ(site_of("x.shop.com.au"), "shop.com.au");
  EXPECT_EQ(site_of("api.stripe.io"), "stripe.io");
  EXPECT_EQ(site_of("localhost"), "localhost");
  EXPECT_EQ(site_of("a.b"), "a.b");
}

TEST(ExternalHosts, WhichEndpointsAreExternal) {
  // The set holds sites, not full hosts: api.mycorp.com is matched through its site mycorp.com.
  const std::set<std::string, std::less<>> configured = {"mycorp.com"};
  struct Case {
    std::string payload;
    bool external;
  };
  // Reserved names count only as whole labels at the end of the host. So api.example.com is not
  // external, while notexample.com and example.co.uk are.
  const std::vector<Case> cases = {
      {R"({"template":"https://api.stripe.com/v1","host":"api.stripe.com"})", true},
      {R"({"host":"api.stripe.com"})", true},  // no template: literal
      {R"({"template":"https://api.mycorp.com/x","host":"api.mycorp.com"})", false},  // configured
      {R"({"template":"${BASE}/x","host":"api.stripe.com"})", false},                 // through a placeholder
      {R"({"template":"https://api.stripe.com/v1"})", false},                         // no host
      {R"({"host":"api.stripe.com","external":false})", false},                       // already marked
      {R"({"host":"10.0.0.1"})", false},
      {R"({"host":"billing"})", false},
      {R"({"host":"[2001:db8::1]"})", false},
      {R"({"host":"db.svc.local"})", false},
      {R"({"host":"orders.internal"})", false},
      {R"({"host":"orders.default.svc"})", false},
      {R"({"host":"nas.home.arpa"})", false},
      {R"({"host":"api.example.com"})", false},
      {R"({"host":"www.example.org:443"})", false},
      {R"({"host":"example.net"})", false},
      {R"({"host":"api.shop.example"})", false},
      {R"({"host":"orders.test"})", false},
      {R"({"host":"orders.invalid"})", false},
      {R"({"host":"dev.localhost"})", false},
      {R"({"host":"notexample.com"})", true},
      {R"({"host":"example.co.uk"})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_external(fields(c.payload), configured), c.external) << c.payload;
}

// Payload i becomes nodes[i] with id 100 + i and a single hit cell, so tests can address nodes by
// payload order. The nav record is what gives each node its endpoint kind.
FileParse endpoint_file(std::vector<std::string> payloads) {
  FileParse p;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const NodeId id{100 + i};
    p.nodes.push_back(vesk_core::Node{id, vesk_core::RepoId{1}, vesk_core::Confidence::Strong,
                                      {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(payloads[i])}}});
    p.nav.record(id, "e", "endpoint:GET:/x", nk::ENDPOINT);
  }
  return p;
}

TEST(ExternalHosts, ConfiguredSitesAndMarking) {
  ConstTable consts;
  consts.bind("PAYMENTS_URL", "https://pay.stripe.com/v1");  // configures stripe.com
  consts.bind("apiBase", "https://api.github.com");          // lower case, no dot: nothing
  consts.bind("cfg.host", "https://svc.twilio.com");         // dotted name configures
  FileParse p = endpoint_file({
      R"({"template":"https://api.stripe.com/x","host":"api.stripe.com"})",
      R"({"template":"https://api.github.com/x","host":"api.github.com"})",
      R"({"template":"${HOST}/x","host":"hooks.slack.com","hosts":["hooks.slack.com","x.sendgrid.net"]})",
      R"({"template":"https://hooks.slack.com/x","host":"hooks.slack.com"})",
      R"({"template":"https://api.twilio.com/x","host":"api.twilio.com"})",
  });
  // Pushing a vector's own element is allowed even when the push reallocates.
  p.nodes[4].cells.push_back(p.nodes[4].cells[0]);  // two hit cells: neither source nor marked
  // The list holds pointers, so marking changes p itself, which the checks below read.
  std::vector<FileParse*> parses = {&p};
  const auto sites = configured_sites(parses, consts);
  // The third payload reaches its host through a placeholder, so its host and its hosts list both
  // supply sites. The other two entries come from the constants.
  EXPECT_EQ(sites, (std::set<std::string, std::less<>>{"slack.com", "sendgrid.net", "stripe.com", "twilio.com"}));
  // Only nodes[1] is marked. The site of nodes[0] is configured by a constant, nodes[2] has a
  // placeholder template, and nodes[3], though literal, shares the site that nodes[2] configured.
  EXPECT_EQ(mark_external_endpoints(parses, sites), 1u);
  EXPECT_EQ(p.nodes[1].cells[0].payload.data,
            R"({"template":"https://api.github.com/x","host":"api.github.com","external":true})");
  EXPECT_EQ(p.nodes[0].cells[0].payload.data, R"({"template":"https://api.stripe.com/x","host":"api.stripe.com"})");

  // Pinning makes the same lower-case name count, where binding it did not. The sites are gathered
  // again because the earlier set predates the pin.
  consts.pin("apiBase", "https://api.github.com");
  EXPECT_TRUE(configured_sites(parses, consts).contains("github.com"));
}

}  // namespace
}  // namespace vesk_engine::passes::external_hosts_test
