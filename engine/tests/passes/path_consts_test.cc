/*
 * Checks how holes in path templates are filled from constants, which come either from
 * declarations under a scoped key or from a table where they are pinned by name. The first test
 * covers the lookup and the template text alone; the other two send whole parses through route and
 * endpoint folding, where a new path means a new qualified name and a new node id. A hole without
 * one certain value stays a placeholder, and a template in which nothing can be filled leaves its
 * node as it was.
 */
#include "passes/path_consts.h"

#include <gtest/gtest.h>

#include "passes/endpoint_fold.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes::path_consts_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace nf = vesk_code_domain::nav_fact;
using vesk_code_domain::FileParse;
using vesk_code_extractors::constants::ConstTable;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Edge;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

const RepoId REPO{12};
// The three escaped bytes are a single UTF-8 ellipsis, so the placeholder shows that something was
// there but not its name. The original names have to travel separately, in facts or cells.
const std::string HOLE = "${\xE2\x80\xA6}";

// A module declaring `facts`, with one route `qname` handled by a function.
FileParse route_file(const std::string& qname, std::vector<vesk_code_domain::NavFact> route_facts,
                     std::vector<vesk_code_domain::NavFact> module_facts = {}) {
  FileParse p;
  const NodeId module = NodeId::from_parts("code", REPO, nk::MODULE, "front::main");
  const NodeId handler = NodeId::from_parts("code", REPO, nk::FUNCTION, "front::main::cart");
  const NodeId route = NodeId::from_parts("code", REPO, nk::ROUTE, qname);
  // The order is module, handler, route; the route comes last.
  p.nodes = {Node{module, REPO, vesk_core::Confidence::Strong, {}}, Node{handler, REPO, vesk_core::Confidence::Strong, {}},
             Node{route, REPO, vesk_core::Confidence::Strong, {}}};
  p.nav.record(module, "main", "front::main", nk::MODULE);
  p.nav.record(handler, "cart", "front::main::cart", nk::FUNCTION, module);
  p.nav.record(route, qname, qname, nk::ROUTE);
  // Substitutions belong to the route and declared values to the module, so the two lists are
  // recorded under different ids.
  for (auto& f : route_facts) p.nav.record_fact(route, std::move(f));
  for (auto& f : module_facts) p.nav.record_fact(module, std::move(f));
  // The edge starts at the route, so a fold that renames the route must rewrite the edge's source
  // as well.
  p.edges.push_back(Edge{route, handler, ec::HANDLED_BY, vesk_core::Confidence::Strong, {}});
  return p;
}

ConstTable pinned(std::string_view name, std::string_view value) {
  ConstTable t;
  // Pinning is stronger than insert(): a value that was only inserted is not used for templates
  // whose holes carry keys.
  t.pin(name, value);
  return t;
}

}  // namespace

TEST(PathConsts, DeclarationsFoldByKeyAndPinsByName) {
  DeclaredConsts declared;
  declared.add("go:front.apiPrefix", "/api");
  declared.add("jvm:a.Paths.ITEMS", "/items");
  declared.add("jvm:a.Paths.ITEMS", "/other");  // two values: folds nothing
  EXPECT_EQ(declared.value("go:front.apiPrefix"), "/api");
  EXPECT_FALSE(declared.value("jvm:a.Paths.ITEMS"));
  // A Python module under a source folder answers to the module path an import writes.
  declared.add("py:src.app.config.API", "/v1");
  declared.add("py:src.app.settings.API", "/v2");
  // Leading segments may be dropped: "src.app.config.API" answers to "app.config.API" and to
  // "config.API", as long as a single module fits.
  EXPECT_EQ(declared.value("py:app.config.API"), "/v1");
  EXPECT_EQ(declared.value("py:config.API"), "/v1");
  // The bare name would fit both modules, with "/v1" and "/v2", and gets no value.
  EXPECT_FALSE(declared.value("py:API"));
  declared.add("py:tests.config.API", "/test");  // two modules end alike: neither answers
  EXPECT_FALSE(declared.value("py:config.API"));
  EXPECT_EQ(declared.value("py:app.config.API"), "/v1");

  ConstTable consts = pinned("BASE", "https://shop.example.com/v1");
  consts.insert("base", "/from/another/file");  // bound, not pinned: never folded into a keyed template
  std::vector<std::string> used;
  // The keys run parallel to the holes, in order. An empty key means that no scope is known and
  // only a pinned name can fill the hole.
  const std::vector<std::string> keys = {"go:front.apiPrefix", "", "", ""};
  // The first hole is filled through its key with "/api". The second has no key, but its last
  // segment BASE is pinned. "base" is merely bound and "id" is unknown, so both become
  // placeholders.
  EXPECT_EQ(fold_written("${apiPrefix}/x/${cfg.BASE}/${base}/${id}", keys, declared, consts, used),
            "/api/x/https://shop.example.com/v1/" + HOLE + "/" + HOLE);
  // Only the pinned name is reported as used; the value found through a key is not.
  EXPECT_EQ(used, (std::vector<std::string>{"BASE"}));
  // When no hole can be filled there is no result at all, rather than a template made of
  // placeholders.
  EXPECT_FALSE(fold_written("${base}/x", std::vector<std::string>{""}, declared, consts, used));
  // Braces are matched in pairs, so the second hole is "b{c}" and does not end at the first
  // closing brace. An unclosed hole makes the whole template unreadable.
  EXPECT_EQ(written_holes("${a}/x/${b{c}}"), (std::vector<std::string>{"a", "b{c}"}));
  EXPECT_FALSE(written_holes("${a/x"));
}

TEST(PathConsts, RoutesMoveToTheirFoldedPathWithTheirEdges) {
  const std::string qname = "GET " + HOLE + "/items/" + HOLE;
  // The names and keys in the fact are parallel lists: apiPrefix has a scoped key that the module
  // declares, id has an empty one.
  FileParse p = route_file(qname, {nf::PathHoles{{"apiPrefix", "id"}, {"go:front.apiPrefix", ""}}, nf::RouterRoute{"m", "r"}},
                           {nf::ValueLiteral{"go:front.apiPrefix", "/api"}, nf::ValueLiteral{"ApiConfig.x", "/dart"}});
  std::vector<FileParse*> parses{&p};
  const DeclaredConsts declared = DeclaredConsts::collect(parses);
  EXPECT_FALSE(declared.value("ApiConfig.x"));  // Dart's literals are another step's
  const RouteFoldStats s = fold_route_paths(parses, declared, ConstTable{}, REPO);
  EXPECT_EQ(s.routes, 1u);
  // Of the two holes one is filled through its scope and one is left, so the route moves with a
  // placeholder still at its end.
  EXPECT_EQ(s.scoped, 1u);
  EXPECT_EQ(s.left, 1u);
  const std::string folded = "GET /api/items/" + HOLE;
  const NodeId moved = NodeId::from_parts("code", REPO, nk::ROUTE, folded);
  EXPECT_EQ(p.nav.qnames.at(moved), folded);
  EXPECT_EQ(p.nav.names.at(moved), folded);
  // The edge must follow to the new id, or the handler would hang on a route that no longer
  // exists.
  EXPECT_EQ(p.edges.front().from, moved);
  // Its other facts move with it; its substitutions, read, are dropped.
  EXPECT_EQ(p.nav.facts.at(moved), (std::vector<vesk_code_domain::NavFact>{nf::RouterRoute{"m", "r"}}));

  // A route whose substitutions fold to nothing stays; one listed twice with
  // disagreeing folds stays too.
  FileParse open = route_file("GET " + HOLE + "/cart", {nf::PathHoles{{"base"}, {""}}});
  // The first listing folds to "/b/cart" through the pinned BASE, the second to nothing because
  // "base" differs in case. With two answers the route keeps its name.
  FileParse two = route_file("GET " + HOLE + "/cart", {nf::PathHoles{{"BASE"}, {""}}, nf::PathHoles{{"base"}, {""}}});
  std::vector<FileParse*> rest{&open, &two};
  EXPECT_EQ(fold_route_paths(rest, declared, pinned("BASE", "/b"), REPO).routes, 0u);
}

TEST(PathConsts, KeyedRequestsFoldOnlyWhatTheirScopeOrAPinFixes) {
  const auto file = [](const std::string& payload) {
    FileParse p;
    const NodeId ep = vesk_code_domain::endpoint::endpoint_id(REPO, "GET", HOLE + "/users");
    p.nodes.push_back(Node{ep, REPO, vesk_core::Confidence::Medium,
                           {Cell{vesk_core::cell_type::ENDPOINT_HIT, CellPayload::json(payload)}}});
    p.nav.record(ep, "GET " + HOLE + "/users", vesk_code_domain::endpoint::endpoint_qname("GET", HOLE + "/users"),
                 nk::ENDPOINT);
    return p;
  };
  ConstTable consts;
  consts.insert("base", "/elsewhere");
  DeclaredConsts declared;
  declared.add("py:app.config.BASE", "/api");
  PrefixContext ctx;
  // The context keeps a pointer, so the declarations must outlive it.
  ctx.declared = &declared;
  // Ends in a comma on purpose: each case adds its own template and holes to complete the object.
  const std::string head = "{\"method\":\"GET\",\"path\":\"" + HOLE + "/users\",\"file\":\"a.py\",\"line\":1,\"col\":1,"
                           "\"confidence\":\"medium\",";
  FileParse keyed = file(head + R"("template":"${BASE}/users","holes":["py:app.config.BASE"]})");
  FileParse other = file(head + R"("template":"${base}/users","holes":[""]})");
  // The key resolves to "/api", so the path becomes "/api/users". The node's id changes with it,
  // which is why the next check reads the id from the node again.
  EXPECT_EQ(fold_endpoint_paths_with(keyed, consts, REPO, ctx).folded, 1u);
  EXPECT_EQ(keyed.nav.qnames.at(keyed.nodes.front().id), "endpoint:GET:/api/users");
  // The table does hold a value for "base", but it is bound and not pinned, and the hole has an
  // empty key, so "/elsewhere" must not be used.
  EXPECT_EQ(fold_endpoint_paths_with(other, consts, REPO, ctx).folded, 0u);
}

}  // namespace vesk_engine::passes::path_consts_test
