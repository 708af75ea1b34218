/*
 * Pins the naming rules for HTTP routes and endpoints: how paths are canonicalised and joined, how
 * names carry an owner or a mount and are read back, how URLs are split, and which source span a
 * node's cells give. Endpoint ids are derived from these names, so changing an expected endpoint
 * name also changes the id built from it. The tests share no state, and many run over a table of
 * inputs and expected results.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace ep = vesk_code_domain::endpoint;
namespace mount = vesk_code_domain::mount;
using vesk_core::Cell;
using vesk_core::CellPayload;
namespace ct = vesk_core::cell_type;

TEST(EndpointNaming, RouteAndEndpointNamesCanonicalisePaths) {
  // A bare path gains a leading slash, while one that starts with a ${BASE} placeholder, the
  // <unresolved> marker and the empty path stay as they are. A trailing slash is kept, so /users
  // and /users/ are different names.
  EXPECT_EQ(ep::route_qname("GET", "users"), "GET /users");
  EXPECT_EQ(ep::route_qname("GET", "/users/"), "GET /users/");
  EXPECT_EQ(ep::route_qname("GET", "${BASE}/users"), "GET ${BASE}/users");
  EXPECT_EQ(ep::route_qname("GET", "<unresolved>"), "GET <unresolved>");
  EXPECT_EQ(ep::route_qname("GET", ""), "GET ");
  EXPECT_EQ(ep::route_qname("get", "x"), "get /x");  // verb case is the caller's
  // Leading white space goes and a run of leading slashes becomes one, but a double slash further
  // inside the path is kept.
  EXPECT_EQ(ep::endpoint_qname("POST", "  //shop/orders"), "endpoint:POST:/shop/orders");
  EXPECT_EQ(ep::endpoint_qname("POST", "shop//orders"), "endpoint:POST:/shop//orders");
  // Unicode white space (U+3000, U+00A0) is trimmed too.
  EXPECT_EQ(ep::endpoint_qname("GET", "\xE3\x80\x80users\xC2\xA0"), "endpoint:GET:/users");
}

TEST(EndpointNaming, EndpointIdMatchesFromParts) {
  vesk_core::RepoId repo{42};
  // The bare path is canonicalised before the id is formed, so a caller need not add the slash
  // first.
  EXPECT_EQ(ep::endpoint_id(repo, "GET", "users"),
            vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::ENDPOINT, "endpoint:GET:/users"));
}

TEST(EndpointNaming, AbsPathAndJoins) {
  // Blank input becomes the root path here, whereas route_qname leaves an empty path empty.
  for (auto in : {"", "///", "  "}) EXPECT_EQ(ep::abs_path(in), "/") << in;
  EXPECT_EQ(ep::abs_path(" a/b/ "), "/a/b/");
  EXPECT_FALSE(ep::is_canonical_http_path("x/y"));
  EXPECT_TRUE(ep::is_canonical_http_path("<unresolved>"));
  // The marker counts as canonical only when it is the whole path; with text after it, it is a
  // path that lacks its slash.
  EXPECT_FALSE(ep::is_canonical_http_path("<unresolved>x"));
  EXPECT_EQ(ep::canonical_http_path(" x"), "/x");

  struct Case {
    const char* prefix;
    const char* path;
    const char* want;
  };
  // An empty prefix returns the path untouched, with no slash added. Otherwise exactly one slash
  // joins the two: /api// and users give /api/users, and an empty path still leaves /api/.
  for (const Case& c : {Case{"", "x", "x"}, Case{"/api/", "/", "/api/"}, Case{"/api//", "users", "/api/users"},
                        Case{"/api", "/users", "/api/users"}, Case{"/api", "", "/api/"}, Case{"/", "users", "/users"}}) {
    EXPECT_EQ(ep::join_path(c.prefix, c.path), c.want) << c.prefix << " + " << c.path;
  }
  std::vector<std::string> scopes{"api", "/admin/"};
  EXPECT_EQ(ep::join_scope(scopes, "users"), "/api/admin/users");
  EXPECT_EQ(ep::join_scope(std::vector<std::string>{}, ""), "/");
  // An empty scope adds no segment, so no double slash appears between api and v1.
  std::vector<std::string_view> with_empty{"api", "", "v1"};
  EXPECT_EQ(ep::join_scope(with_empty, "/x"), "/api/v1/x");
}

TEST(EndpointNaming, OwnerSuffix) {
  using OS = ep::OwnerSplit;
  EXPECT_EQ(ep::split_owner("endpoint:GET:/a @svc"), (OS{"endpoint:GET:/a", "svc"}));
  // The last " @" decides, so an earlier one stays in the name. An owner that is empty or holds a
  // space does not count, and the whole text is then returned as the name.
  EXPECT_EQ(ep::split_owner("a @b @c"), (OS{"a @b", "c"}));
  EXPECT_EQ(ep::split_owner("a @"), (OS{"a @", std::nullopt}));
  EXPECT_EQ(ep::split_owner("a @b c"), (OS{"a @b c", std::nullopt}));
  EXPECT_EQ(ep::split_owner("plain"), (OS{"plain", std::nullopt}));
  EXPECT_EQ(ep::with_owner("a", ""), "a");
  EXPECT_EQ(ep::with_owner("endpoint:GET:/health", "billing"), "endpoint:GET:/health @billing");
}

TEST(EndpointNaming, MountRouteNamesRoundTrip) {
  vesk_code_domain::Mount param = mount::Param{"api::register", 0, "/admin"};
  const std::string name = ep::mount_route_qname("GET", param, "users");
  EXPECT_EQ(name, "GET <mount:param:api::register#0>/admin/users");
  auto parsed = ep::parse_mount_route_qname(name);
  ASSERT_TRUE(parsed);
  // The mount's own prefix is written into the path after the marker, so parsing cannot separate
  // it again: the prefix comes back empty and the path is /admin/users.
  EXPECT_EQ(*parsed, (ep::MountRoute{"GET", mount::Param{"api::register", 0, ""}, "/admin/users"}));

  vesk_code_domain::Mount field = mount::Field{"Server", "router", ""};
  const std::string fname = ep::mount_route_qname("POST", field, "");
  EXPECT_EQ(fname, "POST <mount:field:Server.router>");
  EXPECT_EQ(*ep::parse_mount_route_qname(fname), (ep::MountRoute{"POST", mount::Field{"Server", "router", ""}, ""}));

  // A Prefix mount is already a known path, so it gives a plain route name without a marker, a
  // form the parser below rejects.
  vesk_code_domain::Mount prefix = mount::Prefix{"/v1"};
  EXPECT_EQ(ep::mount_route_qname("GET", prefix, "users"), "GET /v1/users");

  // The index must be all digits and fit 32 bits: 4294967296 is one too many, and 4294967295 is
  // accepted below. An unknown mount kind, an empty verb or name, a field without a dot and an
  // unclosed marker are refused too.
  for (auto bad : {"GET <mount:param:f#>/x", "GET <mount:param:f#1a>/x", "GET <mount:param:f#4294967296>/x",
                   "GET <mount:other:x>/y", " <mount:field:a.b>/x", "GET /users", "GET <mount:param:#1>/x",
                   "GET <mount:field:a.>/x", "GET <mount:field:ab>/x", "GET <mount:param:f#1/x"}) {
    EXPECT_FALSE(ep::parse_mount_route_qname(bad)) << bad;
  }
  EXPECT_EQ(ep::parse_mount_route_qname("GET <mount:param:f#4294967295>/x")->mount,
            vesk_code_domain::Mount(mount::Param{"f", 4294967295u, ""}));
}

TEST(EndpointNaming, UrlSplitTable) {
  using A = ep::Authority;
  EXPECT_EQ(ep::split_authority("http://orders:8080/api/x"), (A{"orders:8080", "/api/x"}));
  EXPECT_EQ(ep::split_authority("http://orders"), (A{"orders", "/"}));
  // A slash before :// means the text has no scheme, so all of it is kept as the path.
  EXPECT_EQ(ep::split_authority("a/b://c"), (A{std::nullopt, "a/b://c"}));
  EXPECT_EQ(ep::split_authority("/plain"), (A{std::nullopt, "/plain"}));
  // The cut falls at whichever of ? and # comes first.
  EXPECT_EQ(ep::cut_query("/a?b#c"), "/a");
  EXPECT_EQ(ep::cut_query("/a#c?b"), "/a");

  using U = ep::UrlParts;
  struct Case {
    const char* in;
    U want;
  };
  // User info up to the @ is dropped and a port is kept. If no host is left, the authority is
  // absent but the path still counts. Without a scheme, only text starting with a slash gives a
  // path.
  for (const Case& c : {Case{"https://user@orders/p?q=1#f", U{"orders", "/p"}},
                        Case{"relative/path", U{std::nullopt, std::nullopt}},
                        Case{"http://user@/p", U{std::nullopt, "/p"}},
                        Case{"http://a:b@host:1", U{"host:1", "/"}},
                        Case{"/x?y", U{std::nullopt, "/x"}},
                        Case{"?q", U{std::nullopt, std::nullopt}}}) {
    EXPECT_EQ(ep::url_split(c.in), c.want) << c.in;
  }
  EXPECT_EQ(ep::url_to_path("  https://h/p  "), std::optional<std::string_view>("/p"));
}

TEST(EndpointNaming, IdentBefore) {
  // The position is an exclusive end: 6 is the dot in client.get. Spaces just before it are
  // skipped, and a position past the end is clamped to the length.
  EXPECT_EQ(ep::ident_before("client.get", 6), "client");
  EXPECT_EQ(ep::ident_before("x = api  ", 9), "api");
  EXPECT_EQ(ep::ident_before("abc", 0), "");
  EXPECT_EQ(ep::ident_before("abc", 99), "abc");
  EXPECT_EQ(ep::ident_before("(x)", 1), "");
  // A position inside a multi-byte character gives nothing.
  EXPECT_EQ(ep::ident_before("ab\xC3\xA9", 3), "");
}

TEST(EndpointNaming, EscReadsBackAsJson) {
  const std::string input = "a\"b\\c\nd\te\x01 \xC3\xA9";
  const std::string quoted = "\"" + ep::esc(input) + "\"";
  // Reading the text back with a JSON parser checks its meaning, so the test does not depend on
  // which valid escape is used for a control character.
  EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), input);
  EXPECT_EQ(ep::esc("plain/text"), "plain/text");
}

TEST(EndpointNaming, HttpNodeSpanPrefersEndpointHit) {
  std::vector<Cell> cells{
      Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"method":"GET","file":"r.ts","line":5,"col":0})")},
      Cell{ct::ENDPOINT_HIT, CellPayload::json(R"({"file":"","line":3})")},
      Cell{ct::ENDPOINT_HIT, CellPayload::bytes(R"({"file":"bytes.ts","line":3})")},
      Cell{ct::ENDPOINT_HIT, CellPayload::text(R"({"file":"b.ts","line":1})")},
  };
  EXPECT_EQ(ep::http_node_span(cells), (ep::HttpSpan{"b.ts", 0}));
  cells.pop_back();
  EXPECT_EQ(ep::http_node_span(cells), (ep::HttpSpan{"r.ts", 4}));
  std::vector<Cell> zero{Cell{ct::ENDPOINT_HIT, CellPayload::json(R"({"file":"b.ts","line":0})")}};
  EXPECT_EQ(ep::http_node_span(zero), (ep::HttpSpan{"b.ts", std::nullopt}));
  std::vector<Cell> frac{Cell{ct::ENDPOINT_HIT, CellPayload::json(R"({"file":"b.ts","line":2.5})")}};
  EXPECT_EQ(ep::http_node_span(frac), (ep::HttpSpan{"b.ts", std::nullopt}));
  EXPECT_FALSE(ep::http_node_span(std::vector<Cell>{}));
  // Texts that are no object are passed over; an object behind a byte order
  // mark or JSON whitespace is still read.
  const struct {
    const char* text;
    std::optional<ep::HttpSpan> span;
  } texts[] = {
      {"GET", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"[{\"file\":\"a.rb\"}]", std::nullopt},
      {"\"{\\\"file\\\":\\\"a.rb\\\"}\"", std::nullopt},
      {"\xEF\xBB\xBF {\"file\":\"a.rb\",\"line\":2}", ep::HttpSpan{"a.rb", 1}},
      {" \t\r\n{\"file\":\"a.rb\"}", ep::HttpSpan{"a.rb", std::nullopt}},
  };
  for (const auto& t : texts) {
    const std::vector<Cell> one{Cell{ct::ROUTE_METHOD, CellPayload::json(t.text)}};
    EXPECT_EQ(ep::http_node_span(one), t.span) << t.text;
  }
}

// Each row: a controller route pattern, and the path it gives the action
// Login of AccountController ("" for none).
TEST(EndpointNaming, ControllerRoutePatterns) {
  // The real action replaces a default, so {action=Index} gives Login. Optional parameters and
  // ones with a default vanish, while a required {id} stays in the path. Patterns lacking an
  // action, with an unclosed brace or with a required area give no path.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {ep::DEFAULT_CONTROLLER_PATTERN, "/Account/Login"},
      {"{controller}/{action}", "/Account/Login"},
      {"~/api/{controller}/{action}/{id}", "/api/Account/Login/{id}"},
      {"{controller:alpha}/{action=Index}/{id:int?}", "/Account/Login"},
      {"shop/{culture=en}/{controller}/{action}", "/shop/Account/Login"},
      {"go-{controller}/{action}", "/go-Account/Login"},
      {"{area:exists}/{controller=Home}/{action=Index}/{id?}", ""},
      {"blog/{*article}", ""},
      {"{controller}", ""},
      {"{controller}/{action", ""},
  };
  for (const auto& [pattern, want] : rows)
    EXPECT_EQ(ep::controller_route_path(pattern, "Account", "Login").value_or(""), want) << pattern;
}
