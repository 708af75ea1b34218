/*
 * Checks how nodes are tied to the project directory that holds their file. An index of project
 * directories picks the deepest one above a path, and a run over a repository's parses appends
 * that directory to qualified names and so changes the ids derived from them. The parses are built
 * by hand and handed over as pointers, and since the run edits them in place, the tests read the
 * results back from the same objects. Expected ids are computed from the expected names, so a name
 * and an id that drift apart make a test fail.
 */
#include "passes/owner_qualify.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes::owner_qualify_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ct = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::project_roots::ProjectRoot;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::NodeKindId;
using vesk_core::RepoId;

const RepoId REPO{3};

// The id follows from repository, kind and qualified name alone, so two files that add the same
// route hold the same id, and a renamed node needs a new one.
NodeId id_of(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", REPO, kind, qname); }

// The path goes into the JSON text unescaped, so it must not contain quotes or backslashes.
Cell file_cell(vesk_core::CellTypeId type, const std::string& file) {
  return Cell{type, CellPayload::json("{\"file\":\"" + file + "\"}")};
}

struct ParseBuilder {
  FileParse p;
  explicit ParseBuilder(const std::string& file) {
    // The module is pushed first, so nodes[0] is the module and added nodes start at nodes[1]; the
    // tests index by this order.
    const NodeId m = id_of(nk::MODULE, file);
    p.nodes.push_back(Node{m, REPO, vesk_core::Confidence::Strong, {file_cell(ct::POSITION, file)}});
    p.nav.record(m, file, file, nk::MODULE);
  }
  // A node placed only through its module.
  NodeId add(NodeKindId kind, const std::string& qname, std::vector<Cell> cells = {}) {
    const NodeId id = id_of(kind, qname);
    p.nodes.push_back(Node{id, REPO, vesk_core::Confidence::Strong, std::move(cells)});
    p.nav.record(id, qname, qname, kind);
    return id;
  }
};

std::vector<ProjectRoot> roots(std::initializer_list<std::pair<const char*, const char*>> dirs) {
  std::vector<ProjectRoot> out;
  for (const auto& [dir, eco] : dirs) out.push_back(ProjectRoot::make(dir, eco, "package.json", std::nullopt));
  return out;
}

TEST(OwnerQualify, OwnerIndexMatchesWholeDirectories) {
  // The list mixes in cases that must not become owners of their own: the repository root "", a
  // second "apps/web", and a Swift project nested inside an npm one.
  const OwnerIndex idx = OwnerIndex::from_roots(
      roots({{"", "npm"}, {"apps/web", "npm"}, {"apps/web-admin", "npm"}, {"apps/web/admin", "npm"},
             {"apps/mobile", "npm"}, {"apps/mobile/ios", "swift"}, {"apps/web", "npm"}}));
  // The directories come out sorted by plain byte order, which puts "apps/web-admin" before
  // "apps/web/admin" because '-' is smaller than '/'.
  EXPECT_EQ(idx.dirs, (std::vector<std::string>{"apps/mobile", "apps/web", "apps/web-admin", "apps/web/admin"}));
  EXPECT_EQ(idx.owner_of("apps/web-admin/x.ts"), "apps/web-admin");
  // "apps/webx" begins with the characters of "apps/web" but is another directory, so a bare
  // prefix comparison would give a wrong owner here.
  EXPECT_EQ(idx.owner_of("apps/webx/y.ts"), std::nullopt);
  EXPECT_EQ(idx.owner_of("apps/web/admin/z.ts"), "apps/web/admin");
  EXPECT_EQ(idx.owner_of("apps/web/a.ts"), "apps/web");
  EXPECT_EQ(idx.owner_of("apps/mobile/ios/App.swift"), "apps/mobile");  // the shell belongs to its app
  EXPECT_EQ(idx.owner_of("apps/web"), "apps/web");
  // A repository whose only project is its root has nothing to tell apart, so the index is empty.
  EXPECT_TRUE(OwnerIndex::from_roots(roots({{"", "npm"}})).empty());
  // The percent sign is encoded along with the space, so a directory that literally contains "%20"
  // cannot yield the same suffix as one with a space.
  EXPECT_EQ(owner_suffix("my app/50%"), "my%20app/50%25");
}

TEST(OwnerQualify, QualifiesRoutesEndpointsPagesAndChannels) {
  ParseBuilder billing("services/billing/app.ts");
  const NodeId health = billing.add(nk::ROUTE, "GET /health");
  const NodeId page = billing.add(nk::ROUTE, "page:/settings");
  const NodeId ep = billing.add(nk::ENDPOINT, "endpoint:GET:/api/users",
                                {file_cell(ct::ENDPOINT_HIT, "services/billing/client.ts")});
  const NodeId queue = billing.add(nk::QUEUE_PRODUCER, "queue:orders");
  const NodeId declared = billing.add(nk::RPC_PROCEDURE, "Orders.Get");  // lacks "rpc:"
  billing.add(nk::EVENT_EMITTER, "event_emit:paid");
  billing.add(nk::FUNCTION, "services::billing::app::f");

  ParseBuilder outside("tools/x.ts");
  outside.add(nk::ROUTE, "GET /health");
  // A reference from another file to the qualified queue producer.
  outside.p.edges.push_back(Edge{outside.p.nodes[0].id, queue, ec::USES, vesk_core::Confidence::Strong, {}});

  FileParse unplaced;  // no module file at all
  unplaced.nodes.push_back(Node{id_of(nk::ROUTE, "POST /x"), REPO, vesk_core::Confidence::Strong, {}});
  unplaced.nav.record(unplaced.nodes[0].id, "POST /x", "POST /x", nk::ROUTE);

  std::vector<FileParse*> parses = {&billing.p, &outside.p, &unplaced};
  const OwnerIndex idx = OwnerIndex::from_roots(roots({{"services/billing", "npm"}}));
  // At this point billing holds the module at 0, the health route at 1, the page at 2, the
  // endpoint at 3, the queue at 4, the declared procedure at 5, the emitter at 6 and the function
  // at 7.
  const OwnerStats s = qualify_repo(parses, idx, REPO);

  const NodeId new_health = id_of(nk::ROUTE, "GET /health @services/billing");
  EXPECT_EQ(billing.p.nodes[1].id, new_health);
  // The navigation record has to move together with the node; at() throws if the new id was never
  // recorded.
  EXPECT_EQ(billing.p.nav.qnames.at(new_health), "GET /health @services/billing");
  EXPECT_EQ(billing.p.nav.qnames.at(id_of(nk::ENDPOINT, "endpoint:GET:/api/users @services/billing")),
            "endpoint:GET:/api/users @services/billing");
  EXPECT_EQ(billing.p.nodes[4].id, id_of(nk::QUEUE_PRODUCER, "queue:orders @services/billing"));
  // A procedure name without the prefix keeps its id and is counted as declared instead of
  // qualified.
  EXPECT_EQ(billing.p.nodes[5].id, declared);
  EXPECT_EQ(outside.p.nodes[1].id, health);  // outside every project
  // The reference from the other file follows the moved producer.
  EXPECT_EQ(outside.p.edges[0].to, id_of(nk::QUEUE_PRODUCER, "queue:orders @services/billing"));
  (void)page;
  (void)ep;

  EXPECT_EQ(s.routes, 1u);
  EXPECT_EQ(s.pages, 1u);
  EXPECT_EQ(s.endpoints, 1u);
  EXPECT_EQ(s.http_owners, 1u);
  EXPECT_EQ(s.http_unplaced, 1u);
  // Five HTTP nodes go in, but the count is of distinct old ids: "GET /health" (twice), the page,
  // the endpoint and "POST /x" make four.
  EXPECT_EQ(s.http_seen, 4u);  // the outside route shares the billing route's old id
  EXPECT_EQ(s.queue, 1u);
  EXPECT_EQ(s.channel_foreign, 0u);
  EXPECT_EQ(s.event, 1u);
  EXPECT_EQ(s.declared, 1u);
  const auto lines = s.lines("mono");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[http-owner] qualified routes=1 endpoints=1 pages=1 over 1 owners (unplaced=1 foreign=0) repo=mono");
  EXPECT_EQ(lines[1], "[channel-owner] qualified queue=1 ws=0 graphql=0 grpc=0 over 1 owners (unplaced=0 foreign=0) repo=mono");
  EXPECT_EQ(lines[2],
            "[channel-owner] qualified rpc=0 event=1 over 1 owners (declared=1 unplaced=0 foreign=0) repo=mono");

  // A second run plans nothing.
  const FileParse after = billing.p;
  // The copy above has to be taken before this call because the run edits billing in place. A name
  // that already ends in its owner must not gain a second suffix.
  const OwnerStats again = qualify_repo(parses, idx, REPO);
  EXPECT_EQ(billing.p, after);
  EXPECT_EQ(again.routes, 0u);
}

TEST(OwnerQualify, ReferencesStayWhenTheOldIdIsStillHeld) {
  // Two files with the same route: one inside the project (moves), one outside (stays).
  ParseBuilder in("apps/web/a.ts");
  const NodeId route = in.add(nk::ROUTE, "GET /x");
  ParseBuilder out("lib/b.ts");
  out.add(nk::ROUTE, "GET /x");
  ParseBuilder caller("scripts/c.ts");
  // A third file refers to the id that both routes share, and nothing in the edge says which of
  // the two was meant.
  caller.p.edges.push_back(Edge{caller.p.nodes[0].id, route, ec::CALLS, vesk_core::Confidence::Strong, {}});
  std::vector<FileParse*> parses = {&in.p, &out.p, &caller.p};
  const OwnerStats s = qualify_repo(parses, OwnerIndex::from_roots(roots({{"apps/web", "npm"}})), REPO);
  EXPECT_EQ(caller.p.edges[0].to, route);  // ambiguous: the old id still names a node
  // An outside route alone does not raise this count: the previous test has one too and reports
  // foreign=0. What is new here is the edge from a third file to the shared id.
  EXPECT_EQ(s.http_foreign, 1u);

  // Nothing at all without owners.
  ParseBuilder lone("a.ts");
  lone.add(nk::ROUTE, "GET /y");
  std::vector<FileParse*> one = {&lone.p};
  // With an empty index the run returns untouched statistics, and such statistics print no lines.
  EXPECT_EQ(qualify_repo(one, OwnerIndex{}, REPO), OwnerStats{});
  EXPECT_TRUE(OwnerStats{}.lines("r").empty());
}

TEST(OwnerQualify, ModuleFileFallsBackToRouteCells) {
  FileParse p;
  const NodeId m = id_of(nk::MODULE, "m");
  // The module has no POSITION cell, so the path can only come from the "file" field of its route
  // cell.
  p.nodes.push_back(Node{m, REPO, vesk_core::Confidence::Strong,
                         {Cell{ct::ROUTE_METHOD, CellPayload::json(R"({"method":"GET","file":"svc/a.py"})")}}});
  p.nav.record(m, "m", "m", nk::MODULE);
  EXPECT_EQ(module_file(p), "svc/a.py");
  EXPECT_EQ(module_file(FileParse{}), std::nullopt);
}

}  // namespace
}  // namespace vesk_engine::passes::owner_qualify_test
