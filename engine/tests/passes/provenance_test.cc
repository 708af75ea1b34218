#include "passes/provenance.h"

#include <gtest/gtest.h>

#include "pass_graph.h"
#include "passes/evidence_sites.h"

namespace provenance_test {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_core::NodeId;
using vesk_test::PassRepo;

std::string origin_of(const vesk_core::Node& n) {
  std::string out;
  for (const auto& t : vesk_test::cell_texts(n, ct::ORIGIN)) out += t;
  return out;
}

std::string tag_json(const std::string& tag) { return tag.empty() ? "" : R"({"provenance":")" + tag + "\"}"; }

vesk_core::Cell outside_hit() {
  return {ct::ENDPOINT_HIT,
          vesk_core::CellPayload::json(R"({"method":"GET","path":"/v1/charges","file":"src/pay.ts","line":1,"col":1,)"
                                       R"("confidence":"strong","host":"api.stripe.com","external":true})")};
}

const vesk_core::Cell EXTERNAL_CELL{ct::ORIGIN, vesk_core::CellPayload::json(R"({"provenance":"external"})")};

std::string provenance_run(vesk_graph::types::MergedGraph& g, std::span<const vesk_engine::outside::RepoInputs> in = {}) {
  testing::internal::CaptureStderr();
  vesk_engine::passes::tag_synthetic_provenance(g, in);
  return testing::internal::GetCapturedStderr();
}

TEST(Provenance, TagsByRuleOrderAndOnlyOnce) {
  PassRepo r(1);
  struct Case {
    vesk_test::PassNodeSpec spec;
    std::vector<vesk_core::Cell> cells;
    std::string want;  // the ORIGIN texts after the run
  };
  const vesk_core::Cell human{ct::ORIGIN, vesk_core::CellPayload::json(R"({"provenance":"overlay:human"})")};
  const std::vector<Case> cases = {
      {{nk::PACKAGE_DEP, "pkg:npm:left-pad", "", "tests/package.json"}, {}, tag_json("dependency")},
      {{nk::EVENT_HANDLER, "event_handler:created", "", "tests/a.ts"}, {}, tag_json("synthetic")},
      {{nk::CLASS, "app::ExampleInstrumentedTest", "", "src/a.kt"}, {}, tag_json("generated")},
      {{nk::FUNCTION, "androidTest::x"}, {}, tag_json("generated")},
      {{nk::FUNCTION, "tests::api_grpc::f", "", "tests/api_grpc.pb.go"}, {}, tag_json("generated_proto")},
      {{nk::FUNCTION, "svc::f", "", "svc/a.pb.cc"}, {}, tag_json("generated_proto")},
      {{nk::ENDPOINT, "endpoint:GET:/v1/charges @t", "", "web/pay.test.ts"}, {outside_hit()}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::helpers::test_x", "", "src/app.py"}, {}, tag_json("test_fixture")},
      {{nk::FUNCTION, "tests::f", "", "tests/a.py"}, {human}, human.payload.data},
      {{nk::FUNCTION, "app::f", "", "src/app.py"}, {}, ""},
      // Outside host, no HTTP_CALLS edge leaves it: external (an earlier tag kept, not doubled).
      {{nk::ENDPOINT, "endpoint:GET:/v1/charges"}, {outside_hit()}, tag_json("external")},
      {{nk::ENDPOINT, "endpoint:GET:/v1/charges @b"}, {outside_hit(), EXTERNAL_CELL}, tag_json("external")},
      // Outside host, but the HTTP resolver matched it: an earlier external tag goes.
      {{nk::ENDPOINT, "endpoint:GET:/v1/charges @m"}, {outside_hit(), EXTERNAL_CELL}, ""},
  };
  std::vector<NodeId> ids;
  for (const auto& c : cases) {
    ids.push_back(r.add(c.spec));
    for (const auto& cell : c.cells) r.node(ids.back()).cells.push_back(cell);
  }
  const NodeId route = r.add({nk::ROUTE, "GET /v1/charges"});
  r.graph.edges.push_back(vesk_test::edge(ids.back(), route, ec::HTTP_CALLS));
  auto g = vesk_test::pass_merged({std::move(r)});

  const std::string err = provenance_run(g);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(origin_of(g.repos[0].nodes[i]), cases[i].want) << cases[i].spec.qname;
  EXPECT_EQ(err,
            "[provenance] test_fixture=2 (path=1 qname=1) generated_proto=2 generated=2 dependency=1 synthetic=1 "
            "external=1\n");

  const auto before = g;
  EXPECT_EQ(provenance_run(g), "");
  EXPECT_EQ(g, before);
}

// Runs of nodes share their file's rules: a node in another file, or in the
// same file again after one, is judged by its own file.
TEST(Provenance, FileRulesFollowEachNodesOwnFile) {
  PassRepo r(1);
  const std::pair<vesk_test::PassNodeSpec, std::string> cases[] = {
      {{nk::FUNCTION, "app::a", "", "tests/b.py"}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::b", "", "tests/b.py"}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::c", "", "src/b.py"}, ""},
      {{nk::FUNCTION, "app::d", "", "src/b.pb.go"}, tag_json("generated_proto")},
      {{nk::FUNCTION, "app::e"}, ""},
      {{nk::FUNCTION, "app::f", "", "tests/b.py"}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::g", "", "src/b.py"}, ""},
  };
  for (const auto& c : cases) r.add(c.first);
  auto g = vesk_test::pass_merged({std::move(r)});
  const std::string err = provenance_run(g);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(origin_of(g.repos[0].nodes[i]), cases[i].second) << cases[i].first.qname;
  EXPECT_NE(err.find("test_fixture=3 (path=3 qname=0) generated_proto=1"), std::string::npos) << err;
}

// Nodes without a position among one file's nodes: each is judged with no
// file (only its name can make it a test), and the file's nodes after it
// keep their file's rules.
TEST(Provenance, NodesWithoutAFileAmongAFilesNodes) {
  PassRepo r(1);
  const std::pair<vesk_test::PassNodeSpec, std::string> cases[] = {
      {{nk::FUNCTION, "app::a", "", "tests/b.py"}, tag_json("test_fixture")},
      {{nk::ROUTE, "GET /a"}, ""},
      {{nk::FUNCTION, "app::b", "", "tests/b.py"}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::c"}, ""},
      {{nk::FUNCTION, "app::d", "", "src/b.pb.go"}, tag_json("generated_proto")},
      {{nk::ROUTE, "GET /d"}, ""},
      {{nk::FUNCTION, "app::e", "", "src/b.pb.go"}, tag_json("generated_proto")},
      {{nk::FUNCTION, "tests::f"}, tag_json("test_fixture")},
      {{nk::FUNCTION, "app::g", "", "src/b.pb.go"}, tag_json("generated_proto")},
      {{nk::FUNCTION, "app::h", "", "src/b.py"}, ""},
      {{nk::FUNCTION, "app::i"}, ""},
      {{nk::FUNCTION, "app::j", "", "tests/b.py"}, tag_json("test_fixture")},
  };
  for (const auto& c : cases) r.add(c.first);
  auto g = vesk_test::pass_merged({std::move(r)});
  const std::string err = provenance_run(g);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(origin_of(g.repos[0].nodes[i]), cases[i].second) << cases[i].first.qname;
  EXPECT_NE(err.find("test_fixture=4 (path=3 qname=1) generated_proto=3"), std::string::npos) << err;
}

// Names in node order share their heads with the names before them: a test
// word that starts in the bytes a name shares with an earlier name without
// one (or spans their end) still tags it, whatever came before; for short
// names and for long ones (which are read from where they differ).
TEST(Provenance, QnameWordsAcrossTheHeadANameSharesWithTheNamesBefore) {
  const std::pair<std::string, std::string> cases[] = {
      {"app::tes", ""},
      {"app::test::x", tag_json("test_fixture")},      // "tes" shared, the word ends past it
      {"app::te", ""},
      {"app::tests::y", tag_json("test_fixture")},
      {"app::t", ""},
      {"app::TEST_z", tag_json("test_fixture")},
      {"app::spe", ""},
      {"app::spec::w", tag_json("test_fixture")},
      {"app::spec::w::v", tag_json("test_fixture")},  // after a tagged name
      {"app::sp", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::tes", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::test::long", tag_json("test_fixture")},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::tesx", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::xyzzzz", ""},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa::test_x", tag_json("test_fixture")},  // they differ in the last bytes
      {"", ""},
      {"app::x_test", tag_json("test_fixture")},
  };
  // Every name short, then every name long (the same names under one head).
  for (const std::string& head : {std::string(), std::string(57, 'h') + "::mod::"}) {
    PassRepo r(1);
    for (const auto& c : cases) r.add({nk::FUNCTION, head + c.first, "", "src/a.rb"});
    auto g = vesk_test::pass_merged({std::move(r)});
    provenance_run(g);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(origin_of(g.repos[0].nodes[i]), cases[i].second) << head + cases[i].first;
  }
  // The generated rule asks the same word.
  PassRepo r(1);
  r.add({nk::FUNCTION, "androidTesx"});
  r.add({nk::FUNCTION, "androidTest::m"});
  auto g = vesk_test::pass_merged({std::move(r)});
  provenance_run(g);
  EXPECT_EQ(origin_of(g.repos[0].nodes[0]), "");
  EXPECT_EQ(origin_of(g.repos[0].nodes[1]), tag_json("generated"));
}

// Each generated-stub name beside near misses: a node in such a file is
// generated_proto, one elsewhere keeps no tag.
TEST(Provenance, GeneratedProtoFilesByName) {
  PassRepo r(1);
  const std::pair<const char*, bool> files[] = {
      {"api/a.pb.go", true},       {"api/a.pb-grpc.go", true},   {"lib/a.pb.dart", true},
      {"lib/a.pbjson.dart", true}, {"lib/a.pbenum.dart", true},  {"lib/a.pbserver.dart", true},
      {"web/a.pb.ts", true},       {"py/a_pb2.py", true},        {"py/a_pb2_grpc.py", true},
      {"cc/a.pb.cc", true},        {"cc/x.pb.", true},           {"py/a_pb3.py", false},
      {"api/apb.go", false},       {"api/a.PB.go", false},       {"p/b/a.go", false},
      {"lib/a.pbjson.dar", false}, {"py/pb2.py", false},         {"pb", false},
  };
  for (std::size_t i = 0; i < std::size(files); ++i)
    r.add({nk::FUNCTION, "app::f" + std::to_string(i), "", files[i].first});
  auto g = vesk_test::pass_merged({std::move(r)});
  provenance_run(g);
  for (std::size_t i = 0; i < std::size(files); ++i)
    EXPECT_EQ(origin_of(g.repos[0].nodes[i]), files[i].second ? tag_json("generated_proto") : "") << files[i].first;
}

TEST(Provenance, DeclaredTestPatterns) {
  PassRepo r(7);
  r.add({nk::FUNCTION, "qa::smoke::run", "", "qa/smoke.go"});
  r.add({nk::FUNCTION, "qa::keep::run", "", "qa/keep.go"});
  r.add({nk::FUNCTION, "src::run", "", "src/run.go"});
  auto g = vesk_test::pass_merged({std::move(r)});
  const std::vector<vesk_engine::outside::RepoInputs> inputs = {
      vesk_engine::outside::repo_inputs({7}, "/nowhere", "shop",
                                         std::string_view("version = 1\n[walk]\ntests = [\"qa/\", \"!qa/keep.go\"]\n")),
      vesk_engine::outside::repo_inputs({8}, "/nowhere", "other", std::string_view("version = 1\n")),
  };
  EXPECT_EQ(provenance_run(g, inputs),
            "[provenance] test_fixture=1 (path=0 qname=0) generated_proto=0 generated=0 dependency=0 synthetic=0 "
            "external=0\n"
            "[provenance] declared tests repo=shop patterns=2 tagged=1\n");
  EXPECT_EQ(origin_of(g.repos[0].nodes[0]), tag_json("test_fixture"));
  EXPECT_EQ(origin_of(g.repos[0].nodes[1]), "");
  EXPECT_EQ(origin_of(g.repos[0].nodes[2]), "");
  // The declared line is printed on every run, even when nothing is tagged.
  EXPECT_EQ(provenance_run(g, inputs), "[provenance] declared tests repo=shop patterns=2 tagged=0\n");
}

TEST(Provenance, AGrpcClientWithAHandWrittenSiteIsNotGenerated) {
  PassRepo r(1);
  auto site = [](const char* file, int line) {
    return vesk_core::Cell{ct::POSITION, vesk_core::CellPayload::json(std::string(R"({"file":")") + file +
                                                                      R"(","start_line":)" + std::to_string(line) +
                                                                      R"(,"end_line":)" + std::to_string(line) + "}")};
  };
  struct Case {
    std::vector<const char*> files;  // the merged sites, in file order
    std::string origin;
    const char* first;  // the file of the client's first POSITION after the pass
  };
  const Case cases[] = {
      {{"pb/cart_grpc.pb.go", "svc/client.go", "svc/other.go"}, "", "svc/client.go"},
      {{"svc/client.go", "pb/cart_grpc.pb.go"}, "", "svc/client.go"},
      {{"pb/cart_grpc.pb.go", "pb/order_grpc.pb.go"}, tag_json("generated_proto"), "pb/cart_grpc.pb.go"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const NodeId id = r.add({nk::GRPC_CLIENT, "grpc_client:CartService" + std::to_string(i)});
    for (const char* f : cases[i].files) r.node(id).cells.push_back(site(f, 3));
  }
  auto g = vesk_test::pass_merged({std::move(r)});
  provenance_run(g);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& n = g.repos[0].nodes[i];
    EXPECT_EQ(origin_of(n), cases[i].origin) << i;
    EXPECT_EQ(vesk_engine::passes::position_file(n.cells).value_or(""), cases[i].first) << i;
    EXPECT_EQ(vesk_test::cell_texts(n, ct::POSITION).size(), cases[i].files.size()) << i;
  }
}

}  // namespace provenance_test
