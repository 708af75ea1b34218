// Declared wrappers through a whole build: sites read from the text become
// client endpoints and data-entity access, each naming its stanza.
#include "fixtures/temp_dir.h"
#include "build_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vesk/core/vocabulary.h"

namespace wrapper_build_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;

// The second stanza has a kind that is not accepted, and it sits between two good ones on purpose.
// The build reports stanzas=2, yet the rules are named wrapper#1 and wrapper#3, so a rule number
// is the stanza's position in the file, counting rejected ones.
constexpr const char* WRAPPER_OVERLAY =
    "version = 1\n\n"
    "[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n\n"
    "[[wrapper]]\ncall = \"broken\"\nkind = \"ftp\"\n\n"
    "[[wrapper]]\ncall = \"find\"\nkind = \"data_entity\"\nflavor = \"graph\"\nname_arg = 0\norigin = \"human\"\n";

std::string cell_of(const vesk_core::Node& n, vesk_core::CellTypeId kind) {
  for (const auto& c : n.cells)
    if (c.kind == kind) return c.payload.data;
  return "<none>";
}

// Follows one overlay from the source text to the summary line, then to the edges and the origin
// cells of the nodes. The summary on the captured error output is checked first because its counts
// explain what the graph should hold.
TEST(WrapperBuild, DeclaredStanzasMintEndpointsAndEntities) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / ".vesk" / "overlay.toml", WRAPPER_OVERLAY);
  vesk_test::write_file(d.path / "src" / "api.ts",
                        "export function apiGet(path: string) {\n  return fetch(path)\n}\n");
  // These calls are the seven sites of the summary. Two apiGet('/users') and two find('Person')
  // are minted, the commented call and the one built from base are skipped, and 'a/b' is the
  // invalid name: 4 + 1 + 1 + 1 = 7. The import and the definition of apiGet are not counted.
  vesk_test::write_file(d.path / "src" / "users.ts",
                        "import { apiGet } from './api'\n\n"
                        "export function loadUsers() {\n"
                        "  apiGet('/users')\n"
                        "  apiGet('/users')\n"
                        "  // apiGet('/old')\n"
                        "  apiGet(base + '/x')\n"
                        "}\n\n"
                        "export function people() {\n"
                        "  find('Person')\n"
                        "  find('a/b')\n"
                        "}\n\n"
                        "export function others() {\n"
                        "  find('Person')\n"
                        "}\n");
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find("[overlay] wrappers repo="), std::string::npos) << err;
  EXPECT_NE(err.find(" stanzas=2 sites=7 minted=4 duplicate=0 skipped_nonliteral=1 skipped_comment=1 "
                     "skipped_invalid=1 (http=2 queue_producer=0 queue_consumer=0 data_entity=2 receiver=0)"),
            std::string::npos)
      << err;
  // Declared wrappers alone must not make the inference pass print its own line.
  EXPECT_EQ(err.find("[wrappers] inferred"), std::string::npos);

  const auto& g = r->graph.repos.at(0);
  // Turns a node id into its qualified name; an id without one becomes "?" so that the lists below
  // show it and the test does not stop on a failed lookup.
  auto qname = [&](vesk_core::NodeId id) {
    auto q = g.nav.qnames.find(id);
    return q == g.nav.qnames.end() ? std::string("?") : q->second;
  };
  std::vector<std::string> calls, accesses;
  for (const auto& e : g.edges) {
    // (the parser finds fetch(path) inside the wrapper itself; only the callers matter here)
    if (e.category == ec::CALLS && qname(e.to).starts_with("endpoint:") && qname(e.from).starts_with("src::users::")) {
      calls.push_back(qname(e.from) + " -> " + qname(e.to));
      for (const auto& c : e.cells)
        if (c.kind == ck::EVIDENCE) {
          // The evidence names the stanza and the calling file, so an edge can be traced back to
          // the overlay entry that caused it.
          EXPECT_NE(c.payload.data.find("\"emitter\":\"overlay:wrapper\",\"rule\":\"wrapper#1\",\"file\":\"src/users.ts\""),
                    std::string::npos)
              << c.payload.data;
          EXPECT_NE(c.payload.data.find("\"basis\":\"site\""), std::string::npos) << c.payload.data;
        }
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Weak);
    }
    if (e.category == ec::ACCESSES_DATA) {
      accesses.push_back(qname(e.from) + " -> " + qname(e.to));
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
    }
  }
  // Two identical calls on separate lines keep two edges to one endpoint name, which agrees with
  // minted=4 and duplicate=0 above.
  EXPECT_EQ(calls, (std::vector<std::string>{"src::users::loadUsers -> endpoint:GET:/users",
                                             "src::users::loadUsers -> endpoint:GET:/users"}));
  // 'Person' is reached from two functions, giving two edges, while the node count below must stay
  // at one.
  EXPECT_EQ(accesses, (std::vector<std::string>{"src::users::people -> data_entity:graph:Person",
                                                "src::users::others -> data_entity:graph:Person"}));
  std::size_t person_nodes = 0;
  for (const auto& n : g.nodes) {
    const std::string q = qname(n.id);
    // The first stanza sets no origin and its provenance reads overlay:llm; the third sets origin
    // to "human" and reads overlay:human.
    if (q == "endpoint:GET:/users")
      EXPECT_EQ(cell_of(n, ck::ORIGIN), "{\"provenance\":\"overlay:llm\",\"rule\":\"wrapper#1\"}");
    if (q == "data_entity:graph:Person") {
      ++person_nodes;
      EXPECT_EQ(cell_of(n, ck::ORIGIN), "{\"provenance\":\"overlay:human\",\"rule\":\"wrapper#3\"}");
    }
  }
  EXPECT_EQ(person_nodes, 1u);
}

// With a valid stanza but no matching call, the summary line must still be printed with its zeros,
// so a wrapper that matches nothing stays visible in the output.
TEST(WrapperBuild, OverlayLinePrintsZerosWhenNothingIsFound) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / ".vesk" / "overlay.toml",
                        "version = 1\n\n[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n");
  vesk_test::write_file(d.path / "src" / "a.ts", "export const x = 1\n");
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find(" stanzas=1 sites=0 minted=0 duplicate=0 skipped_nonliteral=0 skipped_comment=0 "
                     "skipped_invalid=0 (http=0 queue_producer=0 queue_consumer=0 data_entity=0 receiver=0)"),
            std::string::npos)
      << err;
}

// Covers a site the parser has already found and a path that must be folded before it is a
// literal.
TEST(WrapperBuild, ParserDuplicatesAndFoldedTemplates) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / ".vesk" / "overlay.toml",
                        "version = 1\n\n[[wrapper]]\ncall = \"apiGet\"\nkind = \"http\"\nmethod = \"GET\"\npath_arg = 0\n");
  // The plain fetch already yields GET /users, so the apiGet beside it counts as the duplicate.
  // The template is resolved through the constant BASE to /api/orders and is the one minted site,
  // not a skipped nonliteral.
  vesk_test::write_file(d.path / "src" / "calls.ts",
                        "const BASE = '/api'\n\n"
                        "export function both() {\n"
                        "  fetch('/users'); apiGet('/users')\n"
                        "}\n\n"
                        "export function templated() {\n"
                        "  apiGet(`${BASE}/orders`)\n"
                        "}\n");
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find(" stanzas=1 sites=2 minted=1 duplicate=1 "), std::string::npos) << err;
  const auto& g = r->graph.repos.at(0);
  std::vector<std::string> endpoints;
  for (const auto& n : g.nodes) {
    auto k = g.nav.kinds.find(n.id);
    if (k != g.nav.kinds.end() && k->second == nk::ENDPOINT) endpoints.push_back(g.nav.qnames.at(n.id));
  }
  // Sorted so that the check does not depend on the order of nodes in the graph.
  std::sort(endpoints.begin(), endpoints.end());
  EXPECT_EQ(endpoints, (std::vector<std::string>{"endpoint:GET:/api/orders", "endpoint:GET:/users"}));
}

// No overlay is written here: the wrappers are found from the Go code itself. coll is direct
// because it passes its parameter to db.Collection, and table is forwarding because it passes its
// own to coll. The name is the second argument of table, so the argument position has to be
// followed through the chain.
TEST(WrapperBuild, InferredGoCollectionWrappers) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "go.mod", "module example.com/shop\n\ngo 1.21\n");
  vesk_test::write_file(d.path / "store" / "store.go",
                        "package store\n\n"
                        "import (\n\t\"context\"\n\n\t\"go.mongodb.org/mongo-driver/mongo\"\n)\n\n"
                        "var db *mongo.Database\n\n"
                        "func coll(name string) *mongo.Collection {\n"
                        "\treturn db.Collection(name)\n"
                        "}\n\n"
                        "func table(ctx context.Context, kind string) *mongo.Collection {\n"
                        "\treturn coll(kind)\n"
                        "}\n\n"
                        "type Repo struct{}\n\n"
                        "func (r *Repo) Users(ctx context.Context) {\n"
                        "\tcoll(\"users\").Find(ctx, nil)\n"
                        "\ttable(ctx, \"orders\").Find(ctx, nil)\n"
                        "\t// coll(\"old\")\n"
                        "}\n\n"
                        "func dup(n string) *mongo.Collection {\n"
                        "\treturn db.Collection(n)\n"
                        "}\n");
  // A second function called dup, in another package, makes the name ambiguous. The dup in
  // store.go is then left out and counted in skipped_ambiguous, although its body has the same
  // shape as coll.
  vesk_test::write_file(d.path / "other" / "other.go",
                        "package other\n\nfunc dup(n string) string {\n\treturn n\n}\n");
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(err.find("[overlay] wrappers"), std::string::npos) << err;
  // The four sites are coll("users"), table(ctx, "orders"), the commented coll("old") and
  // coll(kind) inside table, which is the nonliteral one. Two of them are minted.
  EXPECT_NE(err.find(" wrappers=2 (direct=1 forwarding=1) sites=4 minted=2 duplicate=0 skipped_nonliteral=1 "
                     "skipped_comment=1 skipped_invalid=0 shadowed_by_overlay=0 skipped_ambiguous=1 "
                     "skipped_unparsed=0"),
            std::string::npos)
      << err;
  const auto& g = r->graph.repos.at(0);
  auto qname = [&](vesk_core::NodeId id) {
    auto q = g.nav.qnames.find(id);
    return q == g.nav.qnames.end() ? std::string("?") : q->second;
  };
  std::vector<std::string> accesses;
  for (const auto& e : g.edges)
    if (e.category == ec::ACCESSES_DATA) {
      std::string rule = "?";
      for (const auto& c : e.cells)
        if (c.kind == ck::EVIDENCE) rule = c.payload.data;
      accesses.push_back(qname(e.from) + " -> " + qname(e.to) + " " + rule);
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Medium);
    }
  // Must stop the test on a wrong size, since the next checks index the first two entries.
  ASSERT_EQ(accesses.size(), 2u) << err;
  EXPECT_NE(accesses[0].find("Users -> data_entity:nosql:users {\"emitter\":\"pass:inferred_wrapper\",\"rule\":\"inferred:coll\""),
            std::string::npos)
      << accesses[0];
  EXPECT_NE(accesses[1].find("Users -> data_entity:nosql:orders {\"emitter\":\"pass:inferred_wrapper\",\"rule\":\"inferred:table\""),
            std::string::npos)
      << accesses[1];
  for (const auto& n : g.nodes)
    if (qname(n.id) == "data_entity:nosql:users")
      EXPECT_EQ(cell_of(n, ck::ORIGIN),
                "{\"provenance\":\"inferred:wrapper\",\"rule\":\"inferred:coll\",\"def\":\"store/store.go:11\"}");
}

// Builds a chain in which each function calls the one before it. lvl1 is direct, lvl2 and lvl3
// forward to it, and lvl4 and lvl5 lie past the limit, hence 3 wrappers out of 5.
TEST(WrapperBuild, InferenceStopsAtDepthThree) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "go.mod", "module example.com/deep\n\ngo 1.21\n");
  std::string src = "package deep\n\nfunc lvl1(a string) int {\n\treturn db.Collection(a)\n}\n";
  // The doubled braces are fmt escapes for the literal braces of the Go function bodies.
  for (int i = 2; i <= 5; ++i)
    src += fmt::format("\nfunc lvl{}(a string) int {{\n\treturn lvl{}(a)\n}}\n", i, i - 1);
  vesk_test::write_file(d.path / "deep.go", src);
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find(" wrappers=3 (direct=1 forwarding=2) "), std::string::npos) << err;
}

// Twenty sites for one topic count as twenty minted but must share a single node and a single edge
// from the caller.
TEST(WrapperBuild, TopicSitesMintOneQueueNode) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / ".vesk" / "overlay.toml",
                        "version = 1\n\n[[wrapper]]\ncall = \"publish\"\nkind = \"queue_producer\"\ntopic_arg = 0\n"
                        "broker = \"Kafka\"\n");
  std::string body = "export function send() {\n";
  for (int i = 0; i < 20; ++i) body += "  publish('orders')\n";
  body += "}\n";
  vesk_test::write_file(d.path / "src" / "jobs.ts", body);
  const std::vector<std::string> paths = {d.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(err.find(" stanzas=1 sites=20 minted=20 duplicate=0 skipped_nonliteral=0 skipped_comment=0 "
                     "skipped_invalid=0 (http=0 queue_producer=20 queue_consumer=0 data_entity=0 receiver=0)"),
            std::string::npos)
      << err;
  const auto& g = r->graph.repos.at(0);
  auto qname = [&](vesk_core::NodeId id) {
    auto q = g.nav.qnames.find(id);
    return q == g.nav.qnames.end() ? std::string("?") : q->second;
  };
  std::vector<std::string> queue_nodes;
  for (const auto& n : g.nodes)
    if (qname(n.id) == "queue_producer:orders") {
      queue_nodes.push_back(cell_of(n, ck::CODE));
      EXPECT_NE(cell_of(n, ck::POSITION).find("\"start_line\":1"), std::string::npos) << cell_of(n, ck::POSITION);
    }
  ASSERT_EQ(queue_nodes.size(), 1u);
  std::string want_sites;
  // The site list is capped at 16 of the 20 calls. Lines here count from zero: the first publish
  // is on the second line of the text and is recorded as 1, so the list runs from 1 to 16.
  for (int i = 1; i <= 16; ++i) want_sites += (i > 1 ? "," : "") + ("{\"file\":\"src/jobs.ts\",\"line\":" + std::to_string(i) + "}");
  // The broker keeps its spelling as framework, while family is the lower-case form.
  EXPECT_EQ(queue_nodes[0], "{\"framework\":\"Kafka\",\"family\":\"kafka\",\"sites\":[" + want_sites + "]}");
  std::vector<std::string> edges;
  for (const auto& e : g.edges)
    if (qname(e.to) == "queue_producer:orders") edges.push_back(qname(e.from) + " " + std::to_string(e.category.value));
  // CONTAINS (2) from the module, then USES (5) from the one calling function.
  EXPECT_EQ(edges, (std::vector<std::string>{"src::jobs 2", "src::jobs::send 5"}));
}

}  // namespace
}  // namespace wrapper_build_test
