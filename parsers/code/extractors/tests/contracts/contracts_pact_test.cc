/*
 * Checks how consumer and provider interaction files become contract nodes. The first test follows
 * a small file through merging, labels and response fields; the second bounds time and node count
 * and checks lines for paths whose spelling in the source differs from the parsed one; the third
 * tests pact_body alone, which decides what part of a body holds the real content.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/cpu_clock.h"
#include "vesk/code_extractors/contracts/contract_fields.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cpa = vesk_code_extractors::contracts;
const vesk_core::RepoId CPA_REPO{17};
const vesk_core::NodeId CPA_MODULE = vesk_core::NodeId::from_parts("code", CPA_REPO, vesk_core::node_kind::MODULE, "m");

TEST(PactFiles, InteractionsBecomeOneNodePerMethodAndPath) {
  const char* pact = R"({
  "consumer": {"name": "web"},
  "provider": {"name": "users-api"},
  "interactions": [
    {"description": "a missing user",
     "request": {"method": "get", "path": "/users/1?x=1"},
     "response": {"status": 404, "body": {"content": {"error": "nope", "codes": [{"n": 1}, {"m": true}]},
                                          "contentType": "application/json", "encoded": false}}},
    {"request": {"method": "GET", "path": "/users/1?x=2"}},
    {"request": {"method": "FETCH", "path": "/x"}},
    {"request": {"method": "POST", "path": "users"}}
  ],
  "metadata": {"pactSpecification": {"version": "2.0.0"}}
})";
  auto rec = cpa::extract_json_contract(pact, "pacts/web-users.json", CPA_MODULE, CPA_REPO);
  ASSERT_EQ(rec.kind, cpa::ContractKind::Pact);
  // Four interactions leave one node. The first two both fold to GET /users/1 once the method is
  // upper-cased and the query cut, and the first supplies the description and raw path. FETCH is
  // no known method, and users lacks the leading slash.
  ASSERT_EQ(rec.nodes.size(), 1u);
  const auto& n = rec.nodes[0];
  EXPECT_EQ(n.id, vesk_core::NodeId::from_parts("code", CPA_REPO, vesk_core::node_kind::DOC_SECTION,
                                                "contract::pacts::web-users::GET:/users/1"));
  EXPECT_EQ(n.cells[0].payload.data, "GET /users/1 \u2014 a missing user");
  // Counted from 0, this is the line where the request path is written, not the line where the
  // interaction starts.
  EXPECT_EQ(n.cells[1].payload.data, R"({"file":"pacts/web-users.json","start_line":5,"end_line":5})");
  EXPECT_EQ(n.cells[2].payload.data,
            R"({"provenance":"contract","source":"pact","method":"GET","path":"/users/1","raw_path":"/users/1?x=1","description":"a missing user","consumer":"web","provider":"users-api"})");
  ASSERT_EQ(n.cells.size(), 4u);
  // The two elements of codes have different keys and are merged, so both n and m are listed. The
  // wrapper around content is removed first, so contentType and encoded are no fields.
  EXPECT_EQ(n.cells[3].payload.data,
            R"({"format":"pact","response:404":[{"name":"error","type":"string"},{"name":"codes[]","type":"object"},{"name":"codes[].n","type":"integer"},{"name":"codes[].m","type":"boolean"}]})");
}

TEST(PactFiles, ManyInteractionsWithPathsTheLocatorCannotFind) {
  std::string pact = R"({"consumer":{"name":"c"},"provider":{"name":"p"},"interactions":[)";
  for (int i = 0; i < 20000; ++i)
    pact += std::string(i ? "," : "") + "\n{\"request\":{\"method\":\"GET\",\"path\":\"" + (i % 2 ? "\\/" : "/") + "u" +
            std::to_string(i) + "\"}}";
  pact += "]}";
  const auto start = vesk_testing::thread_cpu_clock::now();
  auto rec = cpa::extract_json_contract(pact, "p.json", CPA_MODULE, CPA_REPO);
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(rec.nodes.size(), 2000u);
  EXPECT_EQ(rec.nodes[0].cells[1].payload.data, R"({"file":"p.json","start_line":1,"end_line":1})");
  EXPECT_EQ(rec.nodes[1].cells[1].payload.data, R"({"file":"p.json","start_line":0,"end_line":0})");
}

TEST(PactFiles, BodyEnvelopes) {
  // A wrapper is recognised by its keys: content with an unknown key beside it is an ordinary
  // body. A null encoded still allows the content to be used, while base64 means there is nothing
  // readable as fields.
  struct Case {
    const char* body;
    const char* picked;  // "body", "content" or "none"
  } cases[] = {
      {R"({"content":{"a":1}})", "content"},
      {R"({"content":{"a":1},"encoded":null})", "content"},
      {R"({"content":{"a":1},"encoded":"base64"})", "none"},
      {R"({"content":{"a":1},"extra":1})", "body"},
      {R"({"a":1})", "body"},
      {R"([1])", "body"},
  };
  for (const auto& c : cases) {
    auto tree = cpa::read_json(c.body);
    ASSERT_TRUE(tree);
    const cpa::YNode* got = cpa::pact_body(*tree);
    // pact_body returns a pointer into the tree it was given, so comparing addresses tells the
    // whole body from the inner content. The tree has to outlive the pointer.
    std::string which = got == nullptr ? "none" : got == &*tree ? "body" : "content";
    EXPECT_EQ(which, c.picked) << c.body;
  }
}

}  // namespace
