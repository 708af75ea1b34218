/*
 * Checks how annotation names and call names become HTTP verbs, and how a class prefix and method
 * annotations combine into routes. The pairs carry an optional path, and much of the table turns
 * on the difference between an unset path and an empty one.
 */
#include <gtest/gtest.h>

#include "vesk/code_domain/verbs.h"

namespace ep = vesk_code_domain::endpoint;
using AP = ep::AnnotationPair;
using RP = ep::RoutePair;
using V = std::vector<RP>;

// The tables match whole names and letter case: "deleteAll" is no "delete", and "Get" is no JAX-RS
// verb. The HttpMethod reference is looser, being found inside a longer expression with its verb
// in any of the cases tried.
TEST(Verbs, Tables) {
  EXPECT_EQ(ep::mapping_verb("GetMapping"), "GET");
  EXPECT_EQ(ep::mapping_verb("Get"), "GET");
  EXPECT_EQ(ep::mapping_verb("Head"), "HEAD");
  EXPECT_FALSE(ep::mapping_verb("RequestMapping"));
  EXPECT_FALSE(ep::mapping_verb("HeadMapping"));
  EXPECT_FALSE(ep::mapping_verb("OptionsMapping"));
  EXPECT_FALSE(ep::jaxrs_verb("Get"));
  EXPECT_EQ(ep::jaxrs_verb("OPTIONS"), "OPTIONS");
  EXPECT_EQ(ep::rest_template_verb("getForEntity"), "GET");
  EXPECT_EQ(ep::rest_template_verb("postForLocation"), "POST");
  EXPECT_FALSE(ep::rest_template_verb("exchange"));
  EXPECT_FALSE(ep::rest_template_verb("deleteAll"));
  EXPECT_FALSE(ep::rest_template_verb("putAll"));
  EXPECT_EQ(ep::rest_template_verb("put"), "PUT");
  EXPECT_EQ(ep::http_method_ref_verb("restTemplate.exchange(url, HttpMethod.Delete, e)"), "DELETE");
  EXPECT_EQ(ep::http_method_ref_verb("HttpMethod.get"), "GET");
  EXPECT_FALSE(ep::http_method_ref_verb("HttpMethod GET"));
  EXPECT_FALSE(ep::http_method_ref_verb("HttpMethod.ANY"));
  EXPECT_FALSE(ep::http_method_ref_verb("HttpMethod."));
}

TEST(Verbs, PrefixAndRoutes) {
  // An annotation without a path does not end the search, so the later Path supplies the prefix.
  EXPECT_EQ(ep::jvm_route_prefix(std::vector<AP>{{"RequestMapping", std::nullopt}, {"Path", "/api"}}), "/api");
  EXPECT_EQ(ep::jvm_route_prefix(std::vector<AP>{{"RequestMapping", ""}}), "");
  EXPECT_EQ(ep::jvm_route_prefix(std::vector<AP>{{"Controller", "api"}}), "api");

  struct Case {
    std::vector<AP> annotations;
    const char* prefix;
    V want;
  };
  // An empty path on GetMapping gives "/", while an unset path with no prefix gives no route. A
  // bare POST needs a prefix or a Path beside it, and a Path alone yields ANY.
  const std::vector<Case> cases{
      {{{"GetMapping", "users/{id}"}}, "/api", V{{"GET", "/api/users/{id}"}}},
      {{{"GetMapping", std::nullopt}}, "", V{}},
      {{{"GetMapping", ""}}, "", V{{"GET", "/"}}},
      {{{"GET", std::nullopt}, {"Path", "x"}}, "/r", V{{"GET", "/r/x"}}},
      {{{"POST", std::nullopt}}, "/r", V{{"POST", "/r"}}},
      {{{"Path", "x"}}, "", V{{"ANY", "/x"}}},
      {{{"PostMapping", "a"}, {"RequestMapping", "b"}}, "/p", V{{"POST", "/p/a"}, {"ANY", "/p/b"}}},
      {{}, "/p", V{}},
      {{{"POST", std::nullopt}}, "", V{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ep::jvm_annotation_routes(c.annotations, c.prefix), c.want)
        << (c.annotations.empty() ? "" : c.annotations[0].name);
  }
  // An empty path returns the prefix unchanged, trailing slash included.
  EXPECT_EQ(ep::compose_route_path("/api/", ""), "/api/");
  EXPECT_EQ(ep::compose_route_path("", "x"), "/x");
}
