/*
 * Checks the text rules that bring client paths and route paths to a common form: folding
 * placeholders to "{}", dropping API prefixes and splitting an endpoint qname. Most cases are
 * tables of input and expected output. The prefix list comes from the environment, so a test that
 * reads it first sets or clears the variable through ScopedPrefixes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "vesk/graph/cross/http_path.h"

using namespace vesk_graph::resolvers::http;

namespace {
// Sets VESK_API_PREFIXES for one scope and restores the previous value.
class ScopedPrefixes {
 public:
  explicit ScopedPrefixes(const char* value) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive the change.
    if (const char* old = std::getenv("VESK_API_PREFIXES")) old_ = old;
    if (value) ::setenv("VESK_API_PREFIXES", value, 1);
    else ::unsetenv("VESK_API_PREFIXES");
  }
  ~ScopedPrefixes() {
    if (old_) ::setenv("VESK_API_PREFIXES", old_->c_str(), 1);
    else ::unsetenv("VESK_API_PREFIXES");
  }

 private:
  // Empty means the variable was not set, so the destructor removes it again rather than leaving
  // it blank.
  std::optional<std::string> old_;
};
using V = std::vector<std::string>;
}  // namespace

TEST(HttpPath, NormaliseTable) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A placeholder inside a segment folds the whole segment, so "pre${id}post" becomes "{}". A
  // splat needs an identifier after the star: "*_a1" folds, but "*", "*1a" and "*a-b" stay. Empty
  // brackets and "<unresolved>" stay too, and letter case is kept.
  for (const Case& c : {Case{"", "/"}, Case{"   ", "/"}, Case{"///", "/"}, Case{"/api//users/:id/", "/api/users/{}"},
                        Case{"users/{userId}/orders", "/users/{}/orders"}, Case{"/files/*path", "/files/{}"},
                        Case{"/a/<id>/b", "/a/{}/b"}, Case{"/posts/[slug]", "/posts/{}"},
                        Case{"/x/pre${id}post", "/x/{}"}, Case{"/x/*", "/x/*"}, Case{"/x/*1a", "/x/*1a"},
                        Case{"/x/<unresolved>", "/x/<unresolved>"}, Case{"/x/<>", "/x/<>"}, Case{"/x/[]", "/x/[]"},
                        Case{"/Users/ME", "/Users/ME"}, Case{"/x/{}", "/x/{}"}, Case{"/x/*_a1", "/x/{}"},
                        Case{"/x/*a-b", "/x/*a-b"}}) {
    EXPECT_EQ(normalise_http_path(c.in), c.want) << c.in;
  }
  EXPECT_EQ(fold_kind("<id>"), PlaceholderFold::Angle);
  EXPECT_EQ(fold_kind("*rest"), PlaceholderFold::Splat);
  EXPECT_EQ(fold_kind("[id]"), PlaceholderFold::Bracket);
  EXPECT_FALSE(fold_kind(""));
  EXPECT_FALSE(fold_kind(":id"));
  EXPECT_EQ(fold_name(PlaceholderFold::Splat), "splat");
}

TEST(HttpPath, StripApiPrefixesTable) {
  ScopedPrefixes unset(nullptr);
  const V defaults = api_prefixes();
  EXPECT_EQ(defaults, (V{"protected", "api", "public", "internal", "v1", "v2", "v3"}));
  struct Case {
    const char* path;
    V want;
  };
  // Each entry is the path after one more leading prefix is dropped, at most two in a row:
  // "/api/v1/v2/users" stops at "/v2/users". A prefix that is the whole path is not dropped, so
  // "/api" gives nothing.
  for (const Case& c : {Case{"/api/v1/users", V{"/v1/users", "/users"}}, Case{"/v1/api/users", V{"/api/users", "/users"}},
                        Case{"/api/v1/v2/users", V{"/v1/v2/users", "/v2/users"}}, Case{"/api/users", V{"/users"}},
                        Case{"/api/v1", V{"/v1"}}, Case{"/api", V{}}, Case{"/users/api/x", V{}}, Case{"/API/users", V{}},
                        Case{"api/x", V{"/x"}}}) {
    EXPECT_EQ(strip_api_prefixes(c.path, defaults), c.want) << c.path;
  }
  EXPECT_EQ(strip_api_prefixes("/api/x", V{}), V{});
}

TEST(HttpPath, ApiPrefixesFromEnvironment) {
  {
    // Blanks and slashes around an entry are trimmed, and empty entries are skipped.
    ScopedPrefixes s(" API/ ,/v9/,,");
    EXPECT_EQ(api_prefixes(), (V{"api", "v9"}));
  }
  {
    ScopedPrefixes s("   ");
    // A blank value counts as not set and gives the seven defaults.
    EXPECT_EQ(api_prefixes().size(), 7u);
  }
  {
    ScopedPrefixes s(",/,//");
    // A value with separators but no names gives an empty list, not the defaults, and so turns
    // stripping off.
    EXPECT_EQ(api_prefixes(), V{});
  }
  {
    ScopedPrefixes s("a,a,B");
    EXPECT_EQ(api_prefixes(), (V{"a", "a", "b"}));
  }
  {
    ScopedPrefixes s("\xFF\xFE");
    // FF FE is not valid UTF-8, so the value is passed over and the defaults apply.
    EXPECT_EQ(api_prefixes().size(), 7u);
  }
}

TEST(HttpPath, ParseEndpointQname) {
  EXPECT_EQ(parse_endpoint_qname("endpoint:get:/users/{id} @billing"), (ParsedEndpoint{"GET", "/users/{id}"}));
  // Only the first two colons split the qname, so a URL keeps its own.
  EXPECT_EQ(parse_endpoint_qname("endpoint:GET:http://h:8080/x"), (ParsedEndpoint{"GET", "http://h:8080/x"}));
  EXPECT_FALSE(parse_endpoint_qname("endpoint:GET"));
  EXPECT_FALSE(parse_endpoint_qname("endpoint:"));
  EXPECT_FALSE(parse_endpoint_qname("route:GET:/x"));
  EXPECT_EQ(parse_endpoint_qname("endpoint::/x"), (ParsedEndpoint{"", "/x"}));
  // Upper-casing follows Unicode, where the sharp s becomes "SS". The literal is split because "e"
  // would be read as part of the hex escape.
  EXPECT_EQ(parse_endpoint_qname("endpoint:stra\xC3\x9F" "e:/x")->method, "STRASSE");
}
