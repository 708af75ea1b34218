// Every parser that makes client endpoints: two callers of one verb and path
// share one ENDPOINT node, and each CALLS edge to it cites its own caller's
// call line (basis site), never the line where the node was first seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/dispatch.h"

namespace client_call_sites_test {
namespace {

namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ev = vesk_code_domain::evidence;

// Each source is parsed alone, and the lines cited by its endpoint edges are collected in edge
// order. Since both calls lead to one node, the line has to come from the edge's evidence and
// cannot be read from the node.
TEST(ClientCallSites, EachCallsEdgeCitesItsOwnCall) {
  struct Case {
    const char* language;
    const char* path;
    std::string source;  // two callers of one endpoint, the calls on 0-based lines 2 and 5
  };
  const std::vector<Case> cases = {
      {"kotlin", "src/A.kt",
       "package p\nfun a() {\n    restTemplate.getForObject(\"/api/u\", U::class.java)\n}\n"
       "fun b() {\n    restTemplate.getForObject(\"/api/u\", U::class.java)\n}\n"},
      {"scala", "src/A.scala",
       "object A {\n  def a() = {\n    HttpRequest(HttpMethods.GET, uri = \"/api/u\")\n  }\n"
       "  def b() = {\n    HttpRequest(HttpMethods.GET, uri = \"/api/u\")\n  }\n}\n"},
      {"go", "a.go",
       "package p\nfunc a() {\n\thttp.Get(\"/api/u\")\n}\n"
       "func b() {\n\thttp.Get(\"/api/u\")\n}\n"},
      {"csharp", "A.cs",
       "class A {\n  async Task X() {\n    await client.GetAsync(\"/api/u\");\n  }\n"
       "  async Task Y() {\n    await client.GetAsync(\"/api/u\");\n  }\n}\n"},
      {"php", "a.php",
       "<?php class K {\n  function a(\\GuzzleHttp\\Client $api) {\n    $api->get('/api/u');\n  }\n"
       "  function b(\\GuzzleHttp\\Client $api) {\n    $api->get('/api/u');\n  }\n}\n"},
      {"ruby", "a.rb", "def a\n  x = 1\n  HTTParty.get('/api/u')\nend\ndef b\n  HTTParty.get('/api/u')\nend\n"},
      {"rust", "src/a.rs",
       "fn a() {\n    let c = 1;\n    reqwest::blocking::get(\"/api/u\");\n}\n"
       "fn b() {\n    reqwest::blocking::get(\"/api/u\");\n}\n"},
      {"swift", "A.swift",
       "func a() {\n  let x = 1\n  let u = URL(string: \"/api/u\")\n}\n"
       "func b() {\n  let u = URL(string: \"/api/u\")\n}\n"},
      {"dart", "lib/a.dart",
       "void a() {\n  var x = 1;\n  http.get('/api/u');\n}\n"
       "void b() {\n  http.get('/api/u');\n}\n"},
      {"clojure", "src/a.clj",
       "(ns app.a (:require [clj-http.client :as client]))\n(defn a []\n  (client/get \"/api/u\"))\n\n"
       "(defn b []\n  (client/get \"/api/u\"))\n"},
      {"elixir", "lib/a.ex",
       "defmodule A do\n  def a do\n    HTTPoison.get(\"/api/u\")\n  end\n"
       "  def b do\n    HTTPoison.get(\"/api/u\")\n  end\nend\n"},
      {"java", "src/A.java",
       "class A {\n  void a() {\n    rt.getForObject(\"/api/u\", U.class);\n  }\n"
       "  void b() {\n    rt.getForObject(\"/api/u\", U.class);\n  }\n}\n"},
      {"python", "a.py", "def a():\n    x = 1\n    requests.get(\"/api/u\")\n\ndef b():\n    requests.get(\"/api/u\")\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto parsed = vesk_engine::walk::parse_one(c.source, c.path, c.language, vesk_core::RepoId{5});
    // The capture ends before the first ASSERT. A failed ASSERT leaves the test at once, and gtest
    // allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(parsed) << c.language << ": " << parsed.error();
    const vesk_code_domain::FileParse& fp = *parsed;
    std::vector<std::string> cited;
    for (const auto& e : fp.edges) {
      const auto k = fp.nav.kinds.find(e.to);
      // Keeps only CALLS edges whose target is an ENDPOINT. The check against end() has to come
      // before the kind is read, since a target may have no entry in the kinds map.
      if (e.category != ec::CALLS || k == fp.nav.kinds.end() || k->second != nk::ENDPOINT) continue;
      const auto evidence = ev::Evidence::of(e);
      // Stops here if the edge has no evidence, because the lines below dereference it.
      ASSERT_TRUE(evidence) << c.language;
      EXPECT_EQ(evidence->emitter, std::string("parser:") + c.language);
      EXPECT_EQ(evidence->basis, ev::Basis::Site) << c.language;
      // A missing line is recorded as "-", so it shows up in the comparison below instead of being
      // dereferenced.
      cited.push_back(evidence->line ? std::to_string(*evidence->line) : "-");
    }
    // Checks number and order together. Edges that cited the line where the node was first seen
    // would give 2 and 2, and a second call folded into the first edge would give 2 alone.
    EXPECT_EQ(cited, (std::vector<std::string>{"2", "5"})) << c.language;
  }
}

}  // namespace
}  // namespace client_call_sites_test
