// Handler patterns on hand-made graphs: naming rules, routes, signatures,
// admission, judging, the report's orders and counters, and delta mode.
#include <gtest/gtest.h>

#include "change/fixture.h"
#include "change/patterns_walk.h"

namespace vesk_engine::patterns {
namespace {

using namespace change_fixture;
using vesk_activation::algo::delta::GraphDelta;

// Checks how route handlers are given role chains such as handler>service>db, and how handlers
// that differ from the common chain of their group are reported. The tests go from the inside out:
// name and route parsing, the walk from one handler to a data store, admission, judging a group,
// and then the full report with its delta form. Api builds the graphs, and Walked prepares what a
// single signature needs. A handler with no path to a data store is blind: it is counted apart and
// has no part in the convention. The empty label map leaves the service name to be worked out
// without labels.
const services::LabelMap NO_LABELS;

TEST(PatternNaming, SegmentRoles) {
  // The last word decides: ServiceRepo is a repository and RepoService a service. A lower-case
  // word must be the whole segment or follow an underscore, so user_dao matches and xdao does not.
  // A capitalised word may end a camel-case name, but capitalised plurals and all capitals do not
  // match.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"repo", "repository"},        {"my_repo", "repository"},   {"UserRepo", "repository"},
      {"repositories", "repository"}, {"user_dao", "repository"},  {"DataStore", "repository"},
      {"myrepo", std::nullopt},       {"Repositories", std::nullopt}, {"REPO", std::nullopt},
      {"xdao", std::nullopt},         {"datastore", std::nullopt}, {"UserServices", std::nullopt},
      {"services", "service"},        {"user_service", "service"}, {"ServiceImpl", std::nullopt},
      {"ServiceRepo", "repository"},  {"RepoService", "service"},
  };
  for (const auto& [segment, role] : cases) EXPECT_EQ(segment_role(segment), role) << segment;
  EXPECT_EQ(name_role("app.services.user_service.get_user", "get_user"), "service");
  // find says nothing about a role, so the enclosing UserDao segment supplies it.
  EXPECT_EQ(name_role("pkg::UserDao::find", "find"), "repository");
  // An empty own name does not stop the other segments from being searched.
  EXPECT_EQ(name_role("pkg::UserDao::find", ""), "repository");
  EXPECT_EQ(name_role("pkg::util::helper", "helper"), std::nullopt);
}

TEST(PatternNaming, RouteMethodAndPath) {
  const Cell post_json = json_cell(ct::ROUTE_METHOD, R"({"method":"post"})");
  const Cell post_text{ct::ROUTE_METHOD, CellPayload::text(" POST ")};
  // Lower-case "get" in the name is not taken as a method, which also leaves the path empty. The
  // cells then decide: "post" and " POST " are trimmed and upper-cased into one POST.
  EXPECT_EQ(route_of("get /users", std::vector<Cell>{post_json, post_text}), (RouteDesc{"POST", std::nullopt}));
  // A method in the name wins over the POST in the cell.
  EXPECT_EQ(route_of("GET /users/{id}", std::vector<Cell>{post_json}), (RouteDesc{"GET", "/users/{id}"}));
  const std::vector<Cell> two = {Cell{ct::ROUTE_METHOD, CellPayload::text("get")},
                                 json_cell(ct::ROUTE_METHOD, "{not json"), Cell{ct::ROUTE_METHOD, CellPayload::text("put")},
                                 Cell{ct::ROUTE_METHOD, CellPayload::bytes("DELETE")}};
  // The broken JSON and the bytes payload are skipped without losing the methods around them, and
  // the route: prefix is cut from the path.
  EXPECT_EQ(route_of("route:/x", two), (RouteDesc{"GET,PUT", "/x"}));

  // A payload nesting 100,000 arrays gives no method and costs a bounded read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A reader that recursed once per array would need 100,000 nested frames here.
  EXPECT_TRUE(answers_fixture::on_small_stack([&] {
    EXPECT_EQ(route_of("x", std::vector<Cell>{json_cell(ct::ROUTE_METHOD, deep)}).method, std::nullopt);
  }));
}

TEST(PatternNaming, SiteOfEvidenceWithoutFileTakesTheSourceFile) {
  Repo r;
  r.fn(1, "app::f", nk::FUNCTION, {position("app/f.py", 3, 9)});
  const MergedGraph g = merged({std::move(r)});
  const answers::Locator locator(g);
  // Node 2 is not in the graph; the site needs only the source node.
  Edge e = edge(1, 2, ec::CALLS);
  e.cells.push_back(json_cell(ct::EVIDENCE, R"({"emitter":"x","rule":null,"file":null,"line":0,"basis":"site"})"));
  const auto site = site_of(locator, e);
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(*site, (Site{"app/f.py", 1}));
  // Without an evidence cell there is no site, although the source's file is known.
  EXPECT_EQ(site_of(locator, edge(1, 2, ec::CALLS)), std::nullopt);
}

// A repository of route handlers: route ids from 100, handlers named
// api::h<n> in api/handlers.ts.
struct Api {
  Repo r;
  // Node ids that tests choose must stay below 100, or they would clash with generated route ids.
  std::uint64_t next_route = 100;

  // Adds the function together with a route and the HANDLED_BY edge from route to function; that
  // edge is what makes it a handler. The position is appended after the extra cells, so handlers
  // made here are always placed.
  Api& handler(std::uint64_t id, const std::string& name, std::vector<Cell> extra = {}) {
    extra.push_back(position("api/handlers.ts", id, id + 1));
    r.fn(id, "api::" + name, nk::FUNCTION, std::move(extra));
    const std::uint64_t route = next_route++;
    r.fn(route, "GET /" + name, nk::ROUTE);
    r.edge(route, id, ec::HANDLED_BY);
    return *this;
  }
  // No route is added, so the node can lie on a path but is not a handler itself.
  Api& node(std::uint64_t id, const std::string& qname, vesk_core::NodeKindId kind) {
    r.fn(id, qname, kind, {position("api/lib.ts", id, id + 1)});
    return *this;
  }
  Api& link(std::uint64_t from, std::uint64_t to, vesk_core::EdgeCategoryId c) {
    r.edge(from, to, c);
    return *this;
  }
  // The node must have been added already: an id that matches nothing leaves the graph unchanged.
  Api& cell(std::uint64_t id, Cell c) {
    for (vesk_core::Node& n : r.g.nodes) {
      if (n.id == NodeId{id}) n.cells.push_back(std::move(c));
    }
    return *this;
  }
  // Ignores the category and returns the first edge between the two nodes. The reference points
  // into the edge vector, so finish with it before adding edges, which can move them.
  Edge& edge_of(std::uint64_t from, std::uint64_t to) {
    for (Edge& e : r.g.edges) {
      if (e.from == NodeId{from} && e.to == NodeId{to}) return e;
    }
    // Failing loudly keeps a mistyped id from turning into a test of the wrong graph.
    throw std::logic_error("no such edge");
  }
  // Moves the repository out, so it is the last call on an Api.
  MergedGraph graph() { return merged({std::move(r)}); }
};

// Members are initialised in the order they are declared, and each is built from those above it:
// facts from g, walk from both, adjacency from walk. Reordering the fields would read one before
// it exists.
struct Walked {
  MergedGraph g;
  Facts facts;
  WalkGraph walk;
  vesk_activation::Adjacency adjacency;

  explicit Walked(MergedGraph graph)
      : g(std::move(graph)),
        facts(Facts::build(g)),
        walk(WalkGraph::build(g, facts)),
        adjacency(vesk_activation::Adjacency::build_capped(walk, vesk_activation::CategorySet::all(),
                                                           vesk_activation::ADJACENCY_CAP)) {}
  // Takes a fresh walker for each handler. The last argument limits the path to six hops, which
  // puts a sink at the seventh out of reach.
  Signature of(std::uint64_t handler) {
    vesk_activation::algo::reach::Walker walker(adjacency);
    return signature(NodeId{handler}, walker, walk, facts, 6);
  }
};

TEST(PatternSignature, RoleChains) {
  Api api;
  api.handler(1, "create").handler(2, "direct").handler(3, "far").handler(4, "via_iface").handler(5, "modular");
  api.node(10, "svc::UserService", nk::CLASS).node(11, "svc::UserService::create", nk::METHOD);
  api.node(12, "repo::UserRepository", nk::CLASS).node(13, "repo::UserRepository::insert", nk::METHOD);
  api.node(14, "pg", nk::DATABASE);
  // The parent links let a method take a role from its class: the ROLE cell sits on class 10, not
  // on the method that is called.
  api.r.g.nav.parents[NodeId{11}] = NodeId{10};
  api.r.g.nav.parents[NodeId{13}] = NodeId{12};
  api.cell(10, json_cell(ct::ROLE, R"({"roles":["SERVICE"]})"));
  api.link(1, 11, ec::CALLS).link(11, 13, ec::CALLS).link(13, 14, ec::ACCESSES_DATA);
  api.link(2, 14, ec::ACCESSES_DATA);
  // far: six plain calls before the sink, seven hops in all.
  for (std::uint64_t i = 20; i < 26; ++i) api.node(i, "util::step" + std::to_string(i), nk::FUNCTION);
  api.link(3, 20, ec::CALLS);
  // Five links join the six steps; with the call into 20 and the data access from 25 that makes 1
  // + 5 + 1 = 7 hops.
  for (std::uint64_t i = 20; i < 25; ++i) api.link(i, i + 1, ec::CALLS);
  api.link(25, 14, ec::ACCESSES_DATA);
  // via_iface calls an interface method its implementation overrides.
  api.node(30, "port::Store::save", nk::METHOD).node(31, "adapter::PgStore::save", nk::METHOD);
  api.link(4, 30, ec::CALLS).link(31, 30, ec::IMPLEMENTS).link(31, 14, ec::ACCESSES_DATA);
  // modular: only module-level code reaches the sink.
  api.node(40, "mod", nk::MODULE).link(5, 40, ec::CALLS).link(40, 14, ec::ACCESSES_DATA);
  Walked w(api.graph());

  const Signature create = w.of(1);
  EXPECT_EQ(create.text, "handler>service>repository>db");
  // The handler and the store frame the chain in the text but are not listed among the roles.
  ASSERT_EQ(create.roles.size(), 2u);
  // The class name would also say service, but the ROLE cell is reported as the source, so "kind"
  // comes before "name".
  EXPECT_EQ(std::tie(create.roles[0].role, create.roles[0].source), std::make_tuple("service", "kind"));
  // The method's own data access makes it a repository, ahead of the name of its class.
  EXPECT_EQ(std::tie(create.roles[1].role, create.roles[1].source), std::make_tuple("repository", "edge"));
  EXPECT_EQ(w.of(2).text, "handler>db");
  const Signature far = w.of(3);
  EXPECT_EQ(far.text, "handler>(no effect)");
  // An unreached sink leaves no partial path behind.
  EXPECT_TRUE(far.hops.empty());
  const Signature iface = w.of(4);
  // The path is 4 to 30 by call, 30 to 31 against the IMPLEMENTS edge, and 31 to 14 by data
  // access.
  ASSERT_EQ(iface.hops.size(), 3u);
  EXPECT_EQ(iface.hops[1].category, ec::IMPLEMENTS);
  EXPECT_TRUE(iface.hops[1].backward);
  // The key keeps the stored direction, 31 to 30, although the hop was walked the other way; delta
  // edges are matched by this key.
  EXPECT_EQ(iface.hops[1].key(), (vesk_activation::algo::delta::EdgeKey{NodeId{31}, NodeId{30}, ec::IMPLEMENTS}));
  EXPECT_EQ(iface.hops[2].to, NodeId{14});
  // The sink is only two hops away, but the path does not run through a module node.
  EXPECT_EQ(w.of(5).text, "handler>(no effect)");
}

TEST(PatternAdmission, ProvenanceScopeAndPlace) {
  Api api;
  api.handler(1, "gen_proto", {json_cell(ct::ORIGIN, R"({"provenance":"generated_proto"})")});
  api.handler(2, "gen", {json_cell(ct::ORIGIN, R"({"provenance":"generated"})")});
  // The provenance is a bytes payload, which is not read, so this handler is admitted despite its
  // text.
  api.handler(3, "bytes", {Cell{ct::ORIGIN, CellPayload::bytes(R"({"provenance":"generated_proto"})")}});
  api.handler(4, "fixture", {json_cell(ct::ORIGIN, R"({"provenance":"test_fixture"})")});
  // Added without a position, unlike those from handler().
  api.r.fn(5, "api::nowhere", nk::FUNCTION);
  api.r.fn(99, "GET /nowhere", nk::ROUTE);
  api.r.edge(99, 5, ec::HANDLED_BY).edge(98, 6, ec::HANDLED_BY);  // 98 has no fact: not a route
  const MergedGraph g = api.graph();
  const Facts facts = Facts::build(g);
  const answers::Locator locator(g);
  using R = std::variant<std::string, std::string_view>;
  // The alternative held tells the outcome: a string is the file of an admitted handler, a
  // string_view the reason for leaving it out.
  EXPECT_EQ(admit(NodeId{1}, facts, locator, std::nullopt), R(std::string_view("generated_proto")));
  EXPECT_EQ(admit(NodeId{2}, facts, locator, std::nullopt), R(std::string_view("generated")));
  EXPECT_EQ(admit(NodeId{3}, facts, locator, std::nullopt), R(std::string("api/handlers.ts")));
  EXPECT_EQ(admit(NodeId{4}, facts, locator, std::nullopt), R(std::string_view("test_fixture")));
  EXPECT_EQ(admit(NodeId{5}, facts, locator, std::nullopt), R(std::string_view("unplaced")));
  // An id with no node at all is treated like a node without a position.
  EXPECT_EQ(admit(NodeId{77}, facts, locator, std::nullopt), R(std::string_view("unplaced")));
  EXPECT_EQ(admit(NodeId{3}, facts, locator, std::string("web")), R(std::string_view("out_of_scope")));
  // Handlers 1 to 5 count; 6 does not, since its only edge comes from an id that is not a route.
  EXPECT_EQ(facts.handlers.size(), 5u);

  PatternArgs args;
  args.scope = "web";
  const PatternReport rep = pattern_conformance(g, NO_LABELS, args);
  // Each handler is counted under one reason. Those marked generated or test_fixture are outside
  // web too, but provenance is checked before scope, which leaves only handler 3 as out_of_scope.
  EXPECT_EQ(rep.excluded, (std::map<std::string, std::uint64_t>{
                              {"generated", 1}, {"generated_proto", 1}, {"out_of_scope", 1}, {"test_fixture", 1},
                              {"unplaced", 1}}));
  const std::string json = rep.to_json();
  EXPECT_NE(json.find(R"("excluded":{"generated":1,"generated_proto":1,"out_of_scope":1,"test_fixture":1,"unplaced":1})"),
            std::string::npos)
      << json;
}

// Sets just the two fields these judging tests need.
Member member(std::string text, std::uint64_t handler = 1) {
  Member m;
  m.signature.text = std::move(text);
  m.handler = NodeId{handler};
  return m;
}

// Lays the groups out one after another, so the indices in a result can be worked out: five blind
// and three db members take 0 to 4 and 5 to 7.
std::vector<Member> members(std::initializer_list<std::pair<std::string, int>> groups) {
  std::vector<Member> out;
  for (const auto& [text, n] : groups) {
    for (int i = 0; i < n; ++i) out.push_back(member(text));
  }
  return out;
}

TEST(PatternJudging, StatusTable) {
  const std::string db = "handler>db";
  const std::string blind(BLIND_SIGNATURE);
  struct Case {
    std::vector<Member> members;
    std::uint64_t min_support, min_share;
    std::string_view status;
    std::uint64_t matching;
  };
  // Support counts sighted members, those with a path to a store. Four of them miss a minimum of 5
  // and are too_small; adding two blind ones makes six, enough in all, so the status becomes
  // blind. A group of blind members alone stays blind even with a minimum of 0. The share is
  // inclusive: 3 of 4 is exactly 75 percent and is judged, while 3 of 5 is 60 and gives
  // no_convention.
  const Case cases[] = {
      {members({{db, 4}}), 5, 75, "too_small", 0},
      {members({{db, 4}, {blind, 2}}), 5, 75, "blind", 0},
      {members({{blind, 3}}), 0, 75, "blind", 0},
      {members({{db, 3}, {"handler>service>db", 1}}), 3, 75, "judged", 3},
      {members({{db, 3}, {"handler>service>db", 2}}), 3, 75, "no_convention", 0},
      {members({{db, 4}, {"handler>service>db", 1}}), 3, 75, "judged", 4},
      {members({{"handler>service>db", 3}, {"handler>repository>db", 3}}), 5, 50, "judged", 3},
  };
  for (const Case& c : cases) {
    const Judged j = judge(c.members, c.min_support, c.min_share);
    EXPECT_EQ(j.status, c.status) << c.members.size();
    EXPECT_EQ(j.matching, c.matching);
    if (j.status != "judged") {
      EXPECT_TRUE(j.exception_members.empty());
    }
  }
  // Three against three is a tie, which goes to the text that sorts first.
  EXPECT_EQ(judge(cases[6].members, 5, 50).convention, "handler>repository>db");

  // Blind members do not dilute the share: 3 of 3 sighted members match, although they are only 3
  // of 8 overall. They still appear in the signature counts.
  const Judged mixed = judge(members({{blind, 5}, {db, 3}}), 3, 75);
  EXPECT_EQ(mixed.status, "judged");
  EXPECT_EQ(mixed.convention, db);
  EXPECT_EQ(mixed.sighted, 3u);
  EXPECT_EQ(mixed.signatures, (std::vector<std::pair<std::string, std::uint64_t>>{{blind, 5}, {db, 3}}));
  EXPECT_EQ(mixed.blind_members, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mixed.exception_members.empty());

  EXPECT_EQ(package_of("svc/api/users.py"), "svc/api");
  EXPECT_EQ(package_of("main.go"), ".");
  // A file directly under the root has the same package as one with no directory.
  EXPECT_EQ(package_of("/x.py"), ".");
}

// Four handlers write the store directly; api::odd goes through a method
// named for a service and a function that writes; api::idle reaches nothing.
Api report_api() {
  Api api;
  for (std::uint64_t i = 1; i <= 4; ++i) api.handler(i, "direct" + std::to_string(i));
  api.handler(5, "odd").handler(6, "idle");
  api.node(10, "svc::OrderService::place", nk::METHOD).node(11, "data::save", nk::FUNCTION);
  api.node(14, "db:orders", nk::DATA_ENTITY);
  for (std::uint64_t i = 1; i <= 4; ++i) api.link(i, 14, ec::ACCESSES_DATA);
  // This longer route gives api::odd the chain handler>service>repository>db: node 10 gets its
  // role from its name, node 11 from writing the store.
  api.link(5, 10, ec::CALLS).link(10, 11, ec::CALLS).link(11, 14, ec::ACCESSES_DATA);
  return api;
}

TEST(PatternReportTest, DivergencesBlindAndRoleSources) {
  Api api = report_api();
  api.edge_of(5, 10).cells.push_back(vesk_code_domain::evidence::Evidence::make("t").at("api/handlers.ts", 41).to_cell());
  const MergedGraph g = api.graph();
  PatternArgs args;
  args.min_support = 3;
  testing::internal::CaptureStderr();
  const PatternReport rep = pattern_conformance(g, NO_LABELS, args);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rep.populations.size(), 1u);
  const Population& p = rep.populations[0];
  EXPECT_EQ(p.service, "api");
  EXPECT_EQ(p.package, std::nullopt);
  // Six handlers less the idle one leave five sighted, and four of those share handler>db, hence
  // the verdict 4/5.
  EXPECT_EQ(std::tie(p.status, p.size, p.sighted, p.matching), std::make_tuple("judged", 6u, 5u, 4u));
  EXPECT_EQ(p.verdict, "4/5");
  ASSERT_EQ(rep.divergences.size(), 1u);
  const Divergence& d = rep.divergences[0];
  EXPECT_EQ(d.handler, "api::odd");
  EXPECT_EQ(std::tie(d.route_method, d.route_path), std::make_tuple(std::optional<std::string>("GET"),
                                                                    std::optional<std::string>("/odd")));
  EXPECT_EQ(d.signature, "handler>service>repository>db");
  ASSERT_EQ(d.path.size(), 3u);
  EXPECT_EQ(d.path[0].site_file, "api/handlers.ts");
  EXPECT_EQ(d.path[0].site_line, 42);
  EXPECT_EQ(d.path[1].site_file, std::nullopt);
  EXPECT_EQ(d.path[2].to_qname, "db:orders");
  // The handler has an entry of its own here, but the totals below leave it out: two rows say
  // "edge", while the edge total is 1.
  EXPECT_EQ(d.role_sources, (std::vector<RoleSource>{{"api::odd", "handler", "edge"},
                                                     {"svc::OrderService::place", "service", "name"},
                                                     {"data::save", "repository", "edge"}}));
  // api::idle is listed here and not as a divergence, since it has no chain to compare.
  ASSERT_EQ(p.blind.size(), 1u);
  EXPECT_EQ(p.blind[0].handler, "api::idle");
  EXPECT_EQ(rep.blind, 1u);
  EXPECT_EQ(rep.role_sources, (std::map<std::string, std::uint64_t>{{"edge", 1}, {"kind", 0}, {"name", 1}}));
  EXPECT_EQ(p.role_sources, (std::map<std::string, std::map<std::string, std::uint64_t>>{
                                {"repository", {{"edge", 1}}}, {"service", {{"name", 1}}}}));
  EXPECT_NE(err.find("[patterns] populations=1 judged=1 handlers=6 divergences=1 skipped_small=0 role_sources edge=1 "
                     "kind=0 name=1 blind=1 group_by=service"),
            std::string::npos)
      << err;
}

TEST(PatternReportTest, SharedPathNodeCountsOnce) {
  Api api = report_api();
  // Both odd handlers now run through nodes 10 and 11. Four of six sighted handlers match, about
  // 67 percent, which clears the share of 50 set above.
  api.handler(7, "odd2").link(7, 10, ec::CALLS);
  const MergedGraph g = api.graph();
  PatternArgs args;
  args.min_support = 3;
  args.min_share = 50;
  const PatternReport rep = pattern_conformance(g, NO_LABELS, args);
  ASSERT_EQ(rep.divergences.size(), 2u);
  EXPECT_EQ(rep.divergences[0].handler, "api::odd");  // equal signatures: by handler qname
  // Counted by node and not by path, so two divergent paths through node 10 still add one.
  EXPECT_EQ(rep.populations[0].role_sources.at("service").at("name"), 1u);
  EXPECT_EQ(rep.role_sources.at("name"), 1u);
}

TEST(PatternReportTest, EmptyGraph) {
  const PatternReport rep = pattern_conformance(merged({}), NO_LABELS, PatternArgs{});
  // Even with nothing to count, the three role sources are written out as zeros.
  EXPECT_EQ(rep.to_json(),
            R"({"delta_mode":false,"handlers":0,"judged":0,"skipped_small":0,"excluded":{},)"
            R"("role_sources":{"edge":0,"kind":0,"name":0},"populations":[],"divergences":[],"blind":0})");
}

TEST(PatternDelta, TouchedRowsOnly) {
  const MergedGraph g = report_api().graph();
  PatternArgs args;
  args.min_support = 3;
  // Lets each table row build its delta in place by filling an empty one.
  auto delta_with = [](auto&& fill) {
    GraphDelta d;
    fill(d);
    return d;
  };
  struct Case {
    std::string what;
    GraphDelta delta;
    std::size_t divergences, blind;
  };
  // A row is kept when the delta touches its handler, a node on its path or an edge of it. A move
  // matches through the second id of the pair, as 555 is not in the graph. Touching api::direct1
  // yields no row because that handler follows the convention, and an empty delta yields none at
  // all.
  const Case cases[] = {
      {"own node", delta_with([](GraphDelta& d) { d.nodes_modified = {NodeId{5}}; }), 1, 0},
      {"path node", delta_with([](GraphDelta& d) { d.nodes_added = {NodeId{10}}; }), 1, 0},
      {"added edge", delta_with([](GraphDelta& d) { d.edges_added = {{NodeId{11}, NodeId{14}, ec::ACCESSES_DATA}}; }), 1,
       0},
      {"move", delta_with([](GraphDelta& d) { d.nodes_moved = {{NodeId{555}, NodeId{5}}}; }), 1, 0},
      {"blind handler", delta_with([](GraphDelta& d) { d.nodes_modified = {NodeId{6}}; }), 0, 1},
      {"elsewhere", delta_with([](GraphDelta& d) { d.nodes_modified = {NodeId{1}}; }), 0, 0},
      {"clean", GraphDelta{}, 0, 0},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const PatternReport rep = pattern_conformance_delta(g, NO_LABELS, c.delta, args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rep.delta_mode);
    EXPECT_EQ(rep.divergences.size(), c.divergences) << c.what;
    // Judging still covers the whole graph, so the exception stays in the population even when the
    // delta leaves its divergence row out.
    EXPECT_EQ(rep.populations[0].exceptions.size(), 1u) << c.what;
    // Blind rows, unlike exceptions, are filtered by the delta.
    EXPECT_EQ(rep.populations[0].blind.size(), c.blind) << c.what;
    EXPECT_EQ(rep.blind, c.blind) << c.what;
    EXPECT_NE(err.find("[patterns] delta touched_nodes="), std::string::npos) << c.what;
    EXPECT_NE(err.find(fmt::format("exceptions=1 divergences={}", c.divergences)), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace vesk_engine::patterns
