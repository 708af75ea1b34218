// Entries, service sides, the cross-stack trace and entry flows over hand-made graphs.
#include "vesk/engine/flows/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "flows/fixture.h"

namespace flows_fixture::trace_test {

using namespace vesk_engine::trace;
using vesk_engine::answers::LiveSet;
using vesk_engine::answers::Locator;

// Keeps the order that entries returns, so the comparisons below check the order as well as the
// choice.
std::vector<std::string> entry_names(const MergedGraph& g) {
  std::vector<std::string> out;
  for (const Entry& e : entries(g)) out.emplace_back(e.name);
  return out;
}

TEST(TraceEntries, NameKindAndRoleRules) {
  // "main" counts only in that exact case and only for a function, so Main and the class named
  // main are left out. "test" counts in either case but only at the start of the name, which
  // excludes contest. Widget gets in through its role, and the route through its kind.
  Repo r;
  r.node(1, "main", "m::main", nk::FUNCTION)
      .node(2, "testLogin", "m::testLogin", nk::FUNCTION)
      .node(3, "Test_x", "m::Test_x", nk::METHOD)
      .node(4, "Main", "m::Main", nk::FUNCTION)
      .node(5, "contest", "m::contest", nk::FUNCTION)
      .node(6, "main", "m::C", nk::CLASS)
      .node(7, "Widget", "m::Widget", nk::FUNCTION,
            {json_cell(vesk_core::cell_type::ROLE, R"({"roles":["COMPONENT"]})")})
      .node(8, "GET /x", "GET /x", nk::ROUTE);
  // This repository holds the same node id under another qualified name. The node must be listed
  // once, with the data of the repository merged first.
  Repo again = repo(2);
  again.node(1, "main", "other::main", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r), std::move(again)});
  EXPECT_EQ(entry_names(g), (std::vector<std::string>{"main", "testLogin", "Test_x", "Widget", "GET /x"}));
  EXPECT_EQ(entries(g).front().qname, "m::main");  // the first repository's place
}

TEST(TraceSuccessors, ParallelEdgesGiveOneSuccessorOfTheFirstCategory) {
  Repo r;
  r.fn(1, "m::a", nk::FUNCTION).fn(2, "m::b", nk::FUNCTION).fn(3, "m::c", nk::FUNCTION);
  // USES is added before CALLS on purpose: the single successor of the pair takes the category of
  // the first edge.
  r.edge(1, 2, ec::USES).edge(1, 2, ec::CALLS).edge(1, 3, ec::CONTAINS);
  const MergedGraph g = merged({std::move(r)});
  const auto adjacency = carry_adjacency(g);
  const Successors s = Successors::of(adjacency);
  const auto a = s.find(NodeId{1});
  // The lookup must succeed before *a is read below.
  ASSERT_TRUE(a);
  ASSERT_EQ(s.list(*a).size(), 1u);
  EXPECT_EQ(s.list(*a)[0].second, ec::USES);
  EXPECT_TRUE(leaves(s, NodeId{1}));
  EXPECT_FALSE(leaves(s, NodeId{2}));  // only entered
  EXPECT_FALSE(leaves(s, NodeId{3}));  // CONTAINS is not carried
  // Only CALLS is named here, although the successor above carries USES; the two functions read
  // the same edges by different rules.
  EXPECT_EQ(mechanisms_of(g, NodeId{1}), std::vector<std::string>{"CALLS"});
  EXPECT_TRUE(mechanisms_of(g, NodeId{99}).empty());
}

TEST(TraceSides, CrossingUnderEachKeying) {
  // Two repositories: every hop between them crosses both.
  {
    Repo a = repo(1);
    a.fn(1, "a::f", nk::FUNCTION, {position("src/f.ts", 0, 1)});
    Repo b = repo(2);
    b.fn(2, "b::g", nk::FUNCTION, {position("src/g.ts", 0, 1)});
    const MergedGraph g = merged({std::move(a), std::move(b)});
    const Locator locator(g);
    Sides sides(g, locator);
    // The pair says whether the hop crosses services, then whether it crosses repositories.
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{2}), std::make_pair(true, true));
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{77}), std::make_pair(true, true));  // a node no repository holds
  }
  // One repository with two project roots: the project boundary crosses services only.
  {
    Repo r = repo(1);
    // The two project roots decide the service of a file by its path, so svc-a and svc-b become
    // separate services within one repository.
    r.project(10, "svc-a", "npm").project(11, "svc-b", "npm");
    r.fn(1, "a::f", nk::FUNCTION, {position("svc-a/src/f.ts", 0, 1)})
        .fn(2, "b::g", nk::FUNCTION, {position("svc-b/src/g.ts", 0, 1)})
        .fn(3, "a::h", nk::FUNCTION, {position("svc-a/src/h.ts", 0, 1)})
        .node(4, "x", "x", nk::FUNCTION);
    const MergedGraph g = merged({std::move(r)});
    const Locator locator(g);
    Sides sides(g, locator);
    // Confirms the keying first, since the results below only mean something under project roots.
    ASSERT_TRUE(std::holds_alternative<vesk_engine::services::keying::ProjectRoots>(sides.keying()));
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{2}), std::make_pair(true, false));
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{3}), std::make_pair(false, false));
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{4}), std::make_pair(false, false));  // no file, no owner
  }
  // One repository without projects: top-level directories never cross.
  {
    Repo r = repo(1);
    r.fn(1, "a::f", nk::FUNCTION, {position("a/f.ts", 0, 1)}).fn(2, "b::g", nk::FUNCTION, {position("b/g.ts", 0, 1)});
    const MergedGraph g = merged({std::move(r)});
    const Locator locator(g);
    Sides sides(g, locator);
    // The files lie in different top-level directories, yet without projects that does not make
    // them separate services.
    EXPECT_EQ(sides.cross(NodeId{1}, NodeId{2}), std::make_pair(false, false));
  }
}

TEST(EntryFlows, KeysRowsAndDepthZero) {
  Repo r = repo(1);
  r.node(1, "POST /orders", "POST /orders", nk::ROUTE, {position("src/r.ts", 0, 1)})
      .node(2, "Get-User", "GET /users", nk::ROUTE, {position("src/r.ts", 3, 4)})
      .node(3, "Idle", "GET /idle", nk::ROUTE)
      .fn(4, "m::h", nk::FUNCTION, {position("src/h.ts", 0, 1)})
      .fn(5, "m::k", nk::FUNCTION, {position("src/h.ts", 4, 5)})
      .edge(1, 4, ec::HANDLED_BY)
      .edge(4, 5, ec::CALLS)
      .edge(2, 5, ec::HANDLED_BY);
  const MergedGraph g = merged({std::move(r)});
  // Only the handler is live, so the hop to it is marked and the next one to m::k is not.
  const LiveSet live{NodeId{4}};
  const vesk_engine::services::LabelMap labels{{vesk_core::RepoId{1}, "shop"}};
  const auto rows = entry_flows_with_live(g, live, labels, 6);
  ASSERT_EQ(rows.size(), 2u);  // the idle route reaches nothing
  // Rows are sorted by key. The key comes from the name, not the qualified name: it is put in
  // lower case, and spaces and hyphens become underscores while the slash stays.
  EXPECT_EQ(rows[0].key, "get_user");
  EXPECT_EQ(rows[1].key, "post_/orders");
  // The entry itself is not counted: POST /orders reaches the handler and m::k.
  EXPECT_EQ(rows[1].reach, 2u);
  EXPECT_EQ(rows[1].reach, rows[1].hops.size());
  EXPECT_EQ(rows[1].mechanisms, (std::vector<std::string>{"HANDLED_BY", "CALLS"}));
  EXPECT_EQ(rows[1].services, std::vector<std::string>{"shop"});
  EXPECT_FALSE(rows[1].cross_service);
  EXPECT_TRUE(rows[1].hops[0].to_live);
  EXPECT_FALSE(rows[1].hops[1].to_live);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(entry_flows_with_live(g, live, labels, 0).empty());
  const std::string err = testing::internal::GetCapturedStderr();
  // Depth 0 gives no rows, but the summary is still written and still counts all three entries.
  EXPECT_NE(err.find("[flows] entries=3 flows=0 cross_service=0 depth<=0\n"), std::string::npos) << err;
}

TEST(EntryFlows, ACrossRepositoryHopListsBothLabels) {
  Repo web = repo(1);
  web.fn(1, "web::main", nk::FUNCTION, {position("src/main.ts", 0, 1)});
  Repo api = repo(2);
  api.fn(2, "api::h", nk::FUNCTION, {position("src/h.ts", 0, 1)});
  // The call between the repositories belongs to neither of them, so it is passed to merged as a
  // separate link.
  const MergedGraph g = merged({std::move(web), std::move(api)}, {edge(1, 2, ec::HTTP_CALLS)});
  const vesk_engine::services::LabelMap labels{{vesk_core::RepoId{1}, "web"}, {vesk_core::RepoId{2}, "api"}};
  const auto rows = entry_flows_with_live(g, {}, labels, 6);
  ASSERT_EQ(rows.size(), 1u);
  // The labels appear in the order the flow meets them, starting with the entry's own repository.
  EXPECT_EQ(rows[0].services, (std::vector<std::string>{"web", "api"}));
  EXPECT_TRUE(rows[0].cross_service);
  EXPECT_TRUE(rows[0].hops[0].cross_repo);
}

// A small service graph: web::createOrder -> route -> handler -> store, plus a
// dead-end function named like a route's key.
MergedGraph shop() {
  Repo web = repo(1);
  web.fn(1, "web::createOrder", nk::FUNCTION, {position("src/orders.ts", 9, 12)})
      .fn(6, "web::alpha", nk::FUNCTION, {position("src/a.ts", 0, 1)});
  Repo api = repo(2);
  api.node(2, "POST /orders", "POST /orders", nk::ROUTE, {position("src/routes.ts", 3, 4)})
      .fn(3, "api::createOrderHandler", nk::FUNCTION, {position("src/routes.ts", 5, 9)})
      .fn(4, "api::saveOrder", nk::FUNCTION, {position("src/store.ts", 0, 3)})
      .node(5, "alpha", "api::zeta::alpha", nk::FUNCTION)
      .node(7, "post_/orders", "api::post_/orders", nk::FUNCTION)
      .edge(2, 3, ec::HANDLED_BY)
      .edge(3, 4, ec::CALLS);
  return merged({std::move(web), std::move(api)}, {edge(1, 2, ec::HTTP_CALLS)});
}

// Traces with an empty live set, and hands over the log only when err is given.
TraceAnswer run(const MergedGraph& g, std::string_view word, TraceArgs args, std::string* err = nullptr) {
  testing::internal::CaptureStderr();
  TraceAnswer a = cross_stack_trace_with_live(g, {}, word, args);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return a;
}

TEST(CrossStackTrace, FollowsTheFeatureAcrossServices) {
  const MergedGraph g = shop();
  const TraceAnswer a = run(g, "createOrder", {});
  // The word is also part of createOrderHandler, but only the function with exactly this name is
  // taken as the seed.
  EXPECT_EQ(a.resolved_by, "name");
  ASSERT_TRUE(a.seed);
  EXPECT_EQ(a.seed->qname, "web::createOrder");
  ASSERT_EQ(a.paths.size(), 1u);
  const TracePath& p = a.paths[0];
  EXPECT_EQ(p.length, 3u);
  EXPECT_EQ(p.mechanisms, (std::vector<std::string>{"HTTP_CALLS", "HANDLED_BY", "CALLS"}));
  EXPECT_TRUE(p.hops[0].cross_service);
  EXPECT_TRUE(p.hops[0].cross_repo);
  // Only the HTTP call leaves the web repository; the other two hops stay inside the second one.
  EXPECT_EQ(p.cross_service_hops, 1u);
  EXPECT_EQ(a.hops.size(), 3u);
  EXPECT_FALSE(a.absence);
}

TEST(CrossStackTrace, ResolutionAndEmptyAnswers) {
  const MergedGraph g = shop();
  // An exact qualified name wins although another node has it as its name.
  {
    Repo r;
    r.node(1, "other", "alpha", nk::FUNCTION).node(2, "alpha", "x::alpha", nk::FUNCTION);
    EXPECT_EQ(resolve(merged({std::move(r)}), "alpha").by, "qname");
  }
  // Nothing at all.
  std::string err;
  const TraceAnswer none = run(g, "zzqq_nothing", {}, &err);
  EXPECT_FALSE(none.seed);
  EXPECT_EQ(none.resolved_by, "none");
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "unknown_symbol");
  // Without a `to` argument the line ends after "truncated=", so the newline in the pattern checks
  // that no target is reported.
  EXPECT_NE(err.find("[trace] seed=zzqq_nothing resolved_by=none paths=0 expanded=0 truncated=false\n"),
            std::string::npos)
      << err;
  // A substring match alone resolves to nothing, with suggestions.
  const TraceAnswer sub = run(g, "reateOrderHandl", {});
  EXPECT_EQ(sub.resolved_by, "none");
  ASSERT_TRUE(sub.absence);
  EXPECT_FALSE(sub.absence->suggestions.empty());
  // The suggestions are capped at three and must not be empty, so that a partial word still leads
  // somewhere.
  EXPECT_LE(sub.absence->suggestions.size(), 3u);
  // A dead end whose word is an entry's key traces from that entry.
  const TraceAnswer fallback = run(g, "post_/orders", {});
  // The word first matches the function without edges. As it is also the key of POST /orders, the
  // trace starts at that route instead and finds one path.
  EXPECT_EQ(fallback.resolved_by, "entry_flow");
  ASSERT_TRUE(fallback.seed);
  EXPECT_EQ(fallback.seed->qname, "POST /orders");
  EXPECT_EQ(fallback.paths.size(), 1u);
  // With `to`, the dead end is the seed itself.
  const TraceAnswer dead = run(g, "post_/orders", TraceArgs{"saveOrder", 6, 10}, &err);
  // A target turns the switch to the entry off. The dead end stays the seed, the answer says
  // "no_edges", and the log writes "-" because there is no path to call directed.
  EXPECT_EQ(dead.resolved_by, "name");
  ASSERT_EQ(dead.paths.size(), 0u);
  ASSERT_TRUE(dead.absence);
  EXPECT_EQ(dead.absence->reason, "no_edges");
  EXPECT_NE(err.find(" to=saveOrder directed=-\n"), std::string::npos) << err;
  // Depth 0 follows no edge.
  const TraceAnswer flat = run(g, "createOrder", TraceArgs{std::nullopt, 0, 10});
  EXPECT_TRUE(flat.hops.empty());
  ASSERT_TRUE(flat.absence);
  // The seed was found, so the note names it and gives the depth as the reason.
  EXPECT_EQ(flat.absence->note, "depth 0 follows no edge from `web::createOrder`");
}

TEST(CrossStackTrace, TwoNodeMode) {
  const MergedGraph g = shop();
  std::string err;
  // Both words name the same node. That is a path of length 0 and counts as an answer, not as an
  // absence.
  const TraceAnswer self = run(g, "createOrder", TraceArgs{"web::createOrder", 6, 10}, &err);
  ASSERT_EQ(self.paths.size(), 1u);
  EXPECT_EQ(self.paths[0].length, 0u);
  EXPECT_TRUE(self.paths[0].directed);
  EXPECT_FALSE(self.absence);
  EXPECT_NE(err.find(" to=web::createOrder directed=true\n"), std::string::npos) << err;

  // The target is given by its short name, so it is resolved in the same way as the seed.
  const TraceAnswer forward = run(g, "createOrder", TraceArgs{"saveOrder", 6, 10});
  ASSERT_EQ(forward.paths.size(), 1u);
  EXPECT_TRUE(forward.paths[0].directed);
  EXPECT_EQ(forward.paths[0].length, 3u);
  ASSERT_TRUE(forward.target);

  const TraceAnswer back = run(g, "saveOrder", TraceArgs{"createOrder", 6, 10}, &err);
  ASSERT_EQ(back.paths.size(), 1u);
  // No edges lead from saveOrder to createOrder, so the path is found against their direction. It
  // has the same three hops as the forward one but must be marked as not directed.
  EXPECT_FALSE(back.paths[0].directed);
  EXPECT_EQ(back.paths[0].length, 3u);
  EXPECT_NE(err.find("[traverse]"), std::string::npos);
  EXPECT_NE(err.find(" directed=false\n"), std::string::npos) << err;
}

TEST(CrossStackTrace, RankingAndTheStepBudget) {
  // Two equal paths from s: ordered by their qualified names.
  {
    Repo r;
    r.fn(1, "m::s", nk::FUNCTION).fn(2, "m::b", nk::FUNCTION).fn(3, "m::a", nk::FUNCTION);
    // The edge to m::b is added first, yet the path to m::a has to come first, so insertion order
    // does not decide. Ranks count from 1.
    r.edge(1, 2, ec::CALLS).edge(1, 3, ec::CALLS);
    const TraceAnswer a = run(merged({std::move(r)}), "m::s", {});
    ASSERT_EQ(a.paths.size(), 2u);
    EXPECT_EQ(a.paths[0].hops[0].to_qname, "m::a");
    EXPECT_EQ(a.paths[1].rank, 2u);
  }
  // Layers of eight fully joined: far more simple paths than the budget.
  Repo r;
  // Nine layers of eight use ids 1 to 72, well clear of the seed's 1000. Each node calls the whole
  // next layer, which makes 8^9, about 134 million, full paths.
  const std::uint64_t width = 8, layers = 9;
  r.fn(1000, "m::seed", nk::FUNCTION);
  for (std::uint64_t l = 0; l < layers; ++l)
    for (std::uint64_t i = 0; i < width; ++i) r.fn(l * width + i + 1, "m::n" + std::to_string(l * width + i), nk::FUNCTION);
  for (std::uint64_t i = 0; i < width; ++i) r.edge(1000, i + 1, ec::CALLS);
  // The bound is written as l + 1 so that the last layer gets no outgoing edges, as no layer
  // follows it.
  for (std::uint64_t l = 0; l + 1 < layers; ++l)
    for (std::uint64_t i = 0; i < width; ++i)
      for (std::uint64_t j = 0; j < width; ++j) r.edge(l * width + i + 1, (l + 1) * width + j + 1, ec::CALLS);
  std::string err;
  // Depth 9 is exactly enough to reach the last layer: one hop to the first and eight more between
  // layers. The last argument asks for a single path.
  const TraceAnswer a = run(merged({std::move(r)}), "m::seed", TraceArgs{std::nullopt, 9, 1}, &err);
  EXPECT_TRUE(a.truncated);
  // Running out of budget still leaves a usable answer: the search stops after 50,000 steps, sets
  // truncated and returns the path asked for.
  EXPECT_EQ(a.paths.size(), 1u);
  EXPECT_NE(err.find("expanded=50000 truncated=true"), std::string::npos) << err;
}

TEST(CrossStackTrace, AHugeWordIsHandled) {
  const MergedGraph g = shop();
  // 1,048,576 characters that match no name. The word has to pass through name matching and end as
  // a plain unknown one.
  const std::string word(1u << 20, 'q');
  const TraceAnswer a = run(g, word, {});
  EXPECT_EQ(a.resolved_by, "none");
  EXPECT_FALSE(a.seed);
}

}  // namespace flows_fixture::trace_test
