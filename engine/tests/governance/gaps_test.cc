// The blind-spot report on hand-built graphs: gap ids, the report frame, the
// endpoint, route, queue and dead-symbol rows, graph counts and the verdict.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <functional>
#include <string>
#include <vector>

#include "answers/fixture.h"
#include "change/fixture.h"
#include "fixtures/temp_dir.h"
#include "governance/gaps_rot.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/governance/gaps.h"
#include "vesk/engine/overlay/overlay_delta.h"

namespace gaps_test {

using answers_fixture::json_cell;
using answers_fixture::merged;
using answers_fixture::MergedGraph;
using answers_fixture::position;
using answers_fixture::Repo;
using namespace vesk_engine::gaps;
using vesk_engine::overlay::verdict;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ct = vesk_core::cell_type;

// Rows of the wanted categories, with the run's stderr swallowed.
std::vector<GapRow> rows_of(const MergedGraph& g, std::vector<std::string_view> wanted,
                            const DeclaredWrappers& wrappers = {}, std::string* err = nullptr) {
  // GoogleTest allows one stderr capture at a time, so a caller must not have its own capture open
  // around this call.
  testing::internal::CaptureStderr();
  // No repository roots are passed, so categories that read files from a root have nothing to work
  // on here.
  auto rows = collect_rows(g, {}, wanted, wrappers);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err) *err = text;
  return rows;
}

// Flattens each row to the four texts a case can foresee, leaving out id, name and place.
// Comparing whole lists then checks the number of rows and their order as well.
std::vector<std::string> details(const std::vector<GapRow>& rows) {
  std::vector<std::string> out;
  for (const GapRow& r : rows) out.push_back(std::string(r.category) + " | " + r.detail + " | " + std::string(r.suggest) + " | " + std::string(r.tier));
  return out;
}

// The same category and key give a new id on the second ask, so the counter lives in the Ids
// object and one object must serve a whole run. The literal ids pin the hash: a change to it would
// alter ids that were handed out before. The last check shows that the category is part of the
// key.
TEST(GapIds, RepeatedKeysTakeTheirNumber) {
  Ids ids;
  EXPECT_EQ(ids.id("dead_symbol", "pkg.mod.run"), "gap:d08a8676930dae5b");
  EXPECT_EQ(ids.id("dead_symbol", "pkg.mod.run"), "gap:194f87db26f0cf00");
  EXPECT_NE(ids.id("unpaired_route", "pkg.mod.run"), "gap:d08a8676930dae5b");
}

TEST(GapsReport, WithoutRootsSkipsTheFileCategories) {
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "pkg::a", nk::FUNCTION, {position("a.ts", 4, 4)}).fn(2, "pkg::b", nk::FUNCTION, {position("a.ts", 1, 1)});
  const MergedGraph g = merged({std::move(r)});
  testing::internal::CaptureStderr();
  // With no roots, four categories are listed as skipped instead of being counted as zero, so a
  // reader can tell not looked at from nothing found.
  const auto report = gaps_report(g, {}, GapsArgs{});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report);
  std::vector<std::string_view> keys;
  // The counts come out in alphabetical order, while the skipped list and the log line follow the
  // fixed category order that the unknown-category error also prints.
  for (const auto& [k, _] : report->counts) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"ambiguous_endpoint", "cochange_no_edge", "dead_symbol",
                                                 "suspected_edge", "tag_only_queue", "unpaired_endpoint",
                                                 "unpaired_route", "unresolved_endpoint"}));
  EXPECT_EQ(report->skipped,
            (std::vector<std::string_view>{"wrapped_sink", "orphaned_rule", "redundant_rule", "orphaned_cell"}));
  // The log line names all twelve categories, zeros and skipped ones included. Both functions lack
  // a caller, which makes dead_symbol=2 and rows=2.
  EXPECT_NE(err.find("[gaps] rows=2 (unpaired_endpoint=0 ambiguous_endpoint=0 unresolved_endpoint=0 "
                     "wrapped_sink=skipped unpaired_route=0 tag_only_queue=0 dead_symbol=2 cochange_no_edge=0 "
                     "suspected_edge=0 orphaned_rule=skipped redundant_rule=skipped orphaned_cell=skipped) "
                     "surface=engine\n"),
            std::string::npos)
      << err;
  // Sorted by file then line: b (line 2) before a (line 5).
  ASSERT_EQ(report->rows.size(), 2u);
  EXPECT_EQ(report->rows[0].qname, "pkg::b");
  EXPECT_EQ(report->rows[0].line, 2);
  EXPECT_EQ(report->rows[0].kind, "FUNCTION");
  EXPECT_EQ(report->rows[0].file, "a.ts");

  testing::internal::CaptureStderr();
  // A limit of 0 empties the rows but leaves the counts whole, so dead_symbol still says 2. The
  // third argument is the surface name, which reaches the log line.
  const auto capped = gaps_report(g, {}, GapsArgs{0, std::nullopt, "py"});
  const std::string capped_err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped);
  EXPECT_TRUE(capped->rows.empty());
  EXPECT_EQ(capped->counts.at("dead_symbol"), 2u);
  EXPECT_NE(capped_err.find("surface=py"), std::string::npos);

  testing::internal::CaptureStderr();
  // The category filter leaves two dead symbols and the limit of 1 cuts them to one row.
  const auto one = gaps_report(g, {}, GapsArgs{1, "dead_symbol", ""});
  // The text is not needed, but this call ends the capture, and the next capture cannot start
  // without it.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rows.size(), 1u);
}

TEST(GapsReport, UnknownCategoryIsTheOneError) {
  testing::internal::CaptureStderr();
  // Category names are case-sensitive. The name is checked before the log line is printed, so a
  // refused request leaves no [gaps] line behind.
  const auto report = gaps_report(MergedGraph{}, {}, GapsArgs{std::nullopt, "Dead_Symbol", ""});
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[gaps]"), std::string::npos);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            "unknown gaps category `Dead_Symbol` (one of: unpaired_endpoint, ambiguous_endpoint, "
            "unresolved_endpoint, wrapped_sink, unpaired_route, tag_only_queue, dead_symbol, cochange_no_edge, "
            "suspected_edge, orphaned_rule, redundant_rule, orphaned_cell)");
}

TEST(GapRow, JsonKeysAndDraft) {
  GapRow row{"gap:0", "dead_symbol", "q", "FUNCTION", std::nullopt, std::nullopt, "d", "entrypoints", "heuristic",
             std::nullopt};
  vesk_core::json::Writer w;
  // A missing file or line is written as null, so these keys are there in both rows. A missing
  // draft drops its key altogether.
  row.write(w);
  EXPECT_EQ(w.str(), R"({"id":"gap:0","category":"dead_symbol","qname":"q","kind":"FUNCTION","file":null,)"
                     R"("line":null,"detail":"d","suggest":"entrypoints","tier":"heuristic"})");
  // Once set, the draft is written as the last key, behind the tier.
  row.draft = "x";
  vesk_core::json::Writer w2;
  row.write(w2);
  EXPECT_TRUE(w2.str().ends_with(R"("tier":"heuristic","draft":"x"})"));
}

TEST(GapRows, RowOrderPutsRowsWithoutFileOrLineFirst) {
  const auto row = [](std::string_view cat, std::optional<std::string> file, std::optional<std::int64_t> line) {
    return GapRow{"", cat, "q", "", std::move(file), line, "", "", "", std::nullopt};
  };
  // Category decides before file and line, and by its place in the fixed list rather than by
  // alphabet: unpaired_endpoint precedes dead_symbol even though its row has a file and the other
  // has none.
  EXPECT_TRUE(row_less(row("unpaired_endpoint", "z", 1), row("dead_symbol", std::nullopt, std::nullopt)));
  EXPECT_TRUE(row_less(row("dead_symbol", std::nullopt, 9), row("dead_symbol", "a", std::nullopt)));
  EXPECT_TRUE(row_less(row("dead_symbol", "a", std::nullopt), row("dead_symbol", "a", 1)));
  EXPECT_TRUE(row_less(row("dead_symbol", "a", 1), row("dead_symbol", "ab", 1)));
  // A category outside the fixed list sorts behind orphaned_cell, the last one in it.
  EXPECT_TRUE(row_less(row("orphaned_cell", "a", 1), row("elsewhere", std::nullopt, std::nullopt)));
}

// An endpoint, its callers and whatever the case adds.
struct EndpointCase {
  std::string name;
  std::function<void(Repo&, Repo&)> build;  // first and second repository
  std::vector<std::string_view> wanted;
  // Wrappers are declared per repository, each as a short name with the qualified name it stands
  // for.
  DeclaredWrappers wrappers;
  std::vector<std::string> expected;  // "category | detail | suggest | tier"
};

TEST(GapRows, EndpointRouteAndQueueCases) {
  // Asking for all four at once proves that a case yields just the listed row and no second one
  // under another endpoint category.
  const std::vector<std::string_view> endpoint_cats = {"unpaired_endpoint", "ambiguous_endpoint",
                                                       "unresolved_endpoint", "wrapped_sink"};
  const vesk_core::RepoId first{1};
  const std::vector<EndpointCase> cases = {
      {"suffix route",
       [](Repo& r, Repo&) {
         // The endpoint path /api/users ends in /users, so the route GET /users is offered as a
         // hint that a prefix is missing.
         r.fn(10, "endpoint:GET:/api/users", nk::ENDPOINT).fn(11, "web::load", nk::FUNCTION).edge(11, 10, ec::CALLS);
         // Two of the three routes must not be offered: GET / has the bare root as its path, and
         // POST /users has the wrong method.
         r.fn(20, "GET /users", nk::ROUTE).fn(21, "GET /", nk::ROUTE).fn(22, "POST /users", nk::ROUTE);
       },
       endpoint_cats,
       {},
       {"unpaired_endpoint | no HTTP_CALLS target; caller=web::load; suffix_of=GET /users (repo1) | "
        "route_prefix|edge | fact"}},
      {"constants base",
       [](Repo& r, Repo&) {
         // A route for ANY matches the GET of the endpoint. The placeholder in front of the path
         // turns the suggestion from a route prefix to constants.
         r.fn(10, "endpoint:GET:${BASE}/users", nk::ENDPOINT).fn(20, "ANY /users", nk::ROUTE);
       },
       endpoint_cats,
       {},
       {"unpaired_endpoint | no HTTP_CALLS target; suffix_of=ANY /users (repo1) | constants | fact"}},
      {"host from a hit",
       [](Repo& r, Repo&) {
         // The first hit cannot be parsed and must be passed over without losing the second, which
         // supplies the host. This row is heuristic, not fact.
         r.fn(10, "endpoint:GET:/x", nk::ENDPOINT,
              {json_cell(ct::ENDPOINT_HIT, "not json"), json_cell(ct::ENDPOINT_HIT, R"({"host":"api.io"})")});
       },
       endpoint_cats,
       {},
       {"unpaired_endpoint | no HTTP_CALLS target; host=api.io | edge | heuristic"}},
      {"external endpoint",
       [](Repo& r, Repo&) {
         // An endpoint marked external is expected to have no route in the graph, so its lack of a
         // target is no gap.
         r.fn(10, "endpoint:GET:/x", nk::ENDPOINT, {json_cell(ct::ORIGIN, R"({"provenance":"external"})")});
       },
       endpoint_cats,
       {},
       {}},
      {"wrapped sink",
       [](Repo& r, Repo&) {
         // Both callers count as declared wrappers, so the endpoint moves from unresolved to
         // wrapped. The dotted api.client.get matches api::client::get, and Http::post covers
         // api::client::post although the qualifiers differ.
         r.fn(10, "endpoint:GET:<unresolved>", nk::ENDPOINT).fn(11, "api::client::get", nk::FUNCTION);
         r.fn(12, "api::client::post", nk::FUNCTION).edge(11, 10, ec::CALLS).edge(12, 10, ec::CALLS);
       },
       endpoint_cats,
       {{vesk_core::RepoId{1}, {{"get", "api.client.get"}, {"post", "Http::post"}}}},
       {"wrapped_sink | owner=api::client::get, api::client::post; wrapper=Http::post, api.client.get | none | "
        "fact"}},
      {"wrapped sink not wanted",
       [](Repo& r, Repo&) {
         // The endpoint belongs to wrapped_sink, which was not asked for. It must vanish then, and
         // not fall back to unresolved_endpoint.
         r.fn(10, "endpoint:GET:<unresolved>", nk::ENDPOINT).fn(11, "api::get", nk::FUNCTION).edge(11, 10, ec::CALLS);
       },
       {"unresolved_endpoint"},
       {{vesk_core::RepoId{1}, {{"get", "api.get"}}}},
       {}},
      {"one caller not a wrapper",
       [](Repo& r, Repo&) {
         // A single caller outside the declared wrappers keeps the endpoint unresolved, and the
         // row names both callers, the wrapper included.
         r.fn(10, "endpoint:GET:<unresolved>", nk::ENDPOINT).fn(11, "api::get", nk::FUNCTION);
         r.fn(12, "web::page", nk::FUNCTION).edge(11, 10, ec::CALLS).edge(12, 10, ec::CALLS);
       },
       endpoint_cats,
       {{vesk_core::RepoId{1}, {{"get", "api.get"}}}},
       {"unresolved_endpoint | owner=api::get, web::page | wrapper | fact"}},
      {"unresolved without callers",
       [](Repo& r, Repo&) { r.fn(10, "endpoint:GET:<unresolved> @svc", nk::ENDPOINT); },
       endpoint_cats,
       {},
       {"unresolved_endpoint | owner=(none) | wrapper | fact"}},
      {"two projects of one repository",
       [](Repo& r, Repo&) {
         r.project(1, "apps/a", "npm").project(2, "apps/b", "npm");
         r.fn(10, "endpoint:GET:/u", nk::ENDPOINT);
         // The file of a route decides its project: apps/a/s.ts lies under the first root and
         // apps/b/s.ts under the second. That makes two places within one repository, enough for
         // an ambiguous row.
         r.fn(20, "GET /u", nk::ROUTE, {position("apps/a/s.ts", 0, 0)});
         r.fn(21, "GET /u @b", nk::ROUTE, {position("apps/b/s.ts", 0, 0)});
         r.edge(10, 20, ec::HTTP_CALLS).edge(10, 21, ec::HTTP_CALLS);
       },
       endpoint_cats,
       {},
       {"ambiguous_endpoint | targets=2 repos=1 projects=2: GET /u (repo1), GET /u @b (repo1) | "
        "constants|route_prefix | fact"}},
      {"two targets in one place",
       [](Repo& r, Repo&) {
         // Two targets alone are not ambiguous. Both routes sit in the same repository with no
         // project to tell them apart, so they count as one place.
         r.fn(10, "endpoint:GET:/u", nk::ENDPOINT).fn(20, "GET /u", nk::ROUTE).fn(21, "GET /v", nk::ROUTE);
         r.edge(10, 20, ec::HTTP_CALLS).edge(10, 21, ec::HTTP_CALLS);
       },
       endpoint_cats,
       {},
       {}},
      {"targets in two repositories",
       [](Repo& r, Repo& s) {
         r.fn(10, "endpoint:GET:/u", nk::ENDPOINT).fn(20, "GET /u", nk::ROUTE);
         s.fn(30, "GET /u", nk::ROUTE);
         // The second edge is stored in the first repository but ends at node 30 of the other one,
         // so it resolves only after the merge. No project exists, hence projects=0, and the two
         // repositories make the row.
         r.edge(10, 20, ec::HTTP_CALLS).edge(10, 30, ec::HTTP_CALLS);
       },
       endpoint_cats,
       {},
       {"ambiguous_endpoint | targets=2 repos=2 projects=0: GET /u (repo1), GET /u (repo2) | "
        "constants|route_prefix | fact"}},
      {"malformed endpoint names",
       [](Repo& r, Repo&) { r.fn(10, "GET /x", nk::ENDPOINT).fn(11, "endpoint:nocolon", nk::ENDPOINT); },
       endpoint_cats,
       {},
       {}},
      {"unpaired route with seven handlers",
       [](Repo& r, Repo&) {
         // The row names five handlers and counts the rest: 7 - 5 gives the +2 more at the end.
         r.fn(20, "GET /r", nk::ROUTE);
         for (std::uint64_t i = 0; i < 7; ++i)
           r.fn(30 + i, "h::f" + std::to_string(i), nk::FUNCTION).edge(20, 30 + i, ec::HANDLED_BY);
         // An incoming HTTP_CALLS edge pairs this route, so it gives no row.
         r.fn(40, "GET /paired", nk::ROUTE).fn(41, "endpoint:GET:/paired", nk::ENDPOINT).edge(41, 40, ec::HTTP_CALLS);
         // A route with nav_route provenance is left out too, although nothing calls it.
         r.fn(42, "route:/nav", nk::ROUTE, {json_cell(ct::ORIGIN, R"({"provenance":"nav_route"})")});
       },
       {"unpaired_route"},
       {},
       {"unpaired_route | no incoming HTTP_CALLS; handler=h::f0, h::f1, h::f2, h::f3, h::f4 (+2 more) | "
        "route_prefix|edge | heuristic"}},
      {"tag-only producer",
       [](Repo& r, Repo&) {
         // The topic of the producer is unresolved, so there is a tag but no real queue behind it.
         // The consumer in the next line has a plain topic and must not show up.
         r.fn(50, "queue_producer:unresolved:x", nk::QUEUE_PRODUCER).fn(51, "svc::send", nk::FUNCTION);
         r.edge(51, 50, ec::CALLS).fn(52, "queue_consumer:orders", nk::QUEUE_CONSUMER);
       },
       {"tag_only_queue"},
       {},
       {"tag_only_queue | topic=unresolved:x; owner=svc::send | constants|wrapper | fact"}},
  };
  for (const EndpointCase& c : cases) {
    // Both repositories go into each graph, even when a case fills just the first. The ids are set
    // before build runs, since expected texts such as repo1 and repo2 depend on them.
    Repo a, b;
    a.g.repo = first;
    b.g.repo = vesk_core::RepoId{2};
    c.build(a, b);
    const MergedGraph g = merged({std::move(a), std::move(b)});
    EXPECT_EQ(details(rows_of(g, c.wanted, c.wrappers)), c.expected) << c.name;
  }
}

// The function would be a dead symbol if asked for. The missing [dead-dispatch] line shows that
// the search itself did not run, and not just that its rows were filtered out.
TEST(GapRows, NoWantedCategoryGivesNothing) {
  Repo r;
  r.fn(1, "a::f", nk::FUNCTION);
  std::string err;
  EXPECT_TRUE(rows_of(merged({std::move(r)}), {}, {}, &err).empty());
  EXPECT_EQ(err.find("[dead-dispatch]"), std::string::npos);
}

TEST(DeadSymbols, WhatIsAndIsNotARow) {
  Repo r;
  // A call to itself does not keep a function alive.
  r.fn(1, "m::recursive", nk::FUNCTION).edge(1, 1, ec::CALLS);                    // row
  // A DOCUMENTS edge counts as a use, so the documented function gives no row.
  r.fn(2, "m::documented", nk::FUNCTION).fn(3, "doc", nk::DOC_SECTION).edge(3, 2, ec::DOCUMENTS);
  r.fn(4, "m::fixture", nk::FUNCTION, {json_cell(ct::ORIGIN, R"({"provenance":"test_fixture"})")});
  // Containment is not a use: the class does not keep its method alive, and neither end is spared.
  r.fn(5, "m::Box", nk::CLASS).fn(6, "m::Box::open", nk::METHOD).edge(5, 6, ec::CONTAINS);  // both rows
  // The caller is itself a dead symbol, yet one incoming call is enough. Rows name the head of a
  // dead chain, not its whole length.
  r.fn(7, "m::called", nk::FUNCTION).edge(1, 7, ec::CALLS);                       // called: no row
  // Nothing calls Impl::run directly, but a call to the method it implements may land there. It is
  // held back from the rows and counted in the log line instead.
  r.fn(8, "m::Iface::run", nk::METHOD).fn(9, "m::Impl::run", nk::METHOD).edge(9, 8, ec::IMPLEMENTS);
  r.edge(1, 8, ec::CALLS);                                                        // impl withheld
  // Here the interface method has no caller besides its own implementation. That call spares
  // Lone::run but cannot vouch for LoneImpl::run, which stays a row.
  r.fn(10, "m::Lone::run", nk::METHOD).fn(11, "m::LoneImpl::run", nk::METHOD).edge(11, 10, ec::IMPLEMENTS);
  r.edge(11, 10, ec::CALLS);                                                      // only the impl calls it
  // The function named main has no caller and still gives no row.
  r.fn(12, "main", nk::FUNCTION).fn(13, "m::fromMain", nk::FUNCTION).edge(12, 13, ec::CALLS);
  // An enum without any use gives no row either.
  r.fn(14, "m::Kind", nk::ENUM);
  std::string err;
  const auto rows = rows_of(merged({std::move(r)}), {"dead_symbol"}, {}, &err);
  std::vector<std::string> names;
  for (const GapRow& row : rows) names.push_back(row.qname);
  EXPECT_EQ(names, (std::vector<std::string>{"m::recursive", "m::Box", "m::Box::open", "m::LoneImpl::run"}));
  EXPECT_EQ(rows[0].detail, "no entrypoint reaches it; no incoming call or use");
  EXPECT_EQ(rows[0].suggest, "entrypoints");
  // The 1 is Impl::run alone; functions spared for other reasons are not part of this count.
  EXPECT_NE(err.find("[dead-dispatch] dead_symbol rows withheld: 1 (implementations of a called method)\n"),
            std::string::npos)
      << err;
}

TEST(GraphCounts, NodesOnceEdgesAllGapsAlways) {
  Repo a, b;
  a.g.repo = vesk_core::RepoId{1};
  b.g.repo = vesk_core::RepoId{2};
  a.fn(1, "a::f", nk::FUNCTION).fn(2, "a::g", nk::FUNCTION).edge(1, 2, ec::CALLS);
  // Node 1 exists in both repositories under different kinds. It is counted once with the kind
  // from the first, which gives FUNCTION 2 and no CLASS, while the equal edge from each side is
  // counted twice.
  b.fn(1, "a::f", nk::CLASS).edge(1, 2, ec::CALLS);
  testing::internal::CaptureStderr();
  const GraphCounts counts = graph_counts(merged({std::move(a), std::move(b)}));
  const GraphCounts empty = graph_counts(MergedGraph{});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(counts.nodes_by_kind, (Tally{{"FUNCTION", 2}}));
  EXPECT_EQ(counts.edges_by_category, (Tally{{"CALLS", 2}}));
  // Eight is the number of categories that need no repository root. They are present even at zero,
  // so two counts can be compared key by key.
  EXPECT_EQ(counts.gaps_by_category.size(), 8u);
  EXPECT_EQ(counts.total_gaps(), 1u);  // a::f: nothing calls it
  EXPECT_EQ(empty.gaps_by_category.size(), 8u);
  EXPECT_EQ(empty.total_gaps(), 0u);
}

TEST(Verdict, KeepReviewDrop) {
  const auto counts = [](Tally nodes, Tally edges, Tally gaps) { return GraphCounts{nodes, edges, gaps}; };
  // The starting point has five gaps in total, 2 dead symbols and 3 unpaired endpoints. In the
  // last case the sum falls to 4, but one category rose while the other fell, so the answer is
  // review and not keep.
  const GraphCounts base = counts({{"FUNCTION", 3}}, {{"CALLS", 2}, {"CONTAINS", 4}},
                                  {{"dead_symbol", 2}, {"unpaired_endpoint", 3}});
  struct Case {
    std::string name;
    GraphCounts with;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", base, "drop"},
      {"containment alone", counts({{"FUNCTION", 3}}, {{"CALLS", 2}, {"CONTAINS", 9}, {"DEFINES", 1}},
                                   base.gaps_by_category),
       "drop"},
      {"a new node", counts({{"FUNCTION", 3}, {"ROUTE", 1}}, base.edges_by_category, base.gaps_by_category), "keep"},
      {"a new call", counts(base.nodes_by_kind, {{"CALLS", 3}, {"CONTAINS", 4}}, base.gaps_by_category), "keep"},
      {"fewer endpoints, more dead", counts(base.nodes_by_kind, base.edges_by_category,
                                             {{"dead_symbol", 3}, {"unpaired_endpoint", 1}}),
       "review"},
  };
  // More CONTAINS and DEFINES edges do not count as a gain, so containment alone is dropped. One
  // new node or one new CALLS edge is enough to keep.
  for (const Case& c : cases) EXPECT_EQ(verdict(base, c.with), c.expected) << c.name;
  // The delta itself does not leave containment out; the verdict does that. CONTAINS goes from 4
  // to 9 and gives 5, DEFINES is new and gives 1, and the unchanged CALLS has no entry.
  EXPECT_EQ(tally_delta(base.edges_by_category, cases[1].with.edges_by_category),
            (DeltaMap{{"CONTAINS", 5}, {"DEFINES", 1}}));
}

TEST(CochangeAudit, ParallelEdgesCollapseToTheirBestPair) {
  // server/main.go holds 1 and 2, web/src/api.ts 3 and 4, 5 is in main.go too.
  Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "server::main::run", nk::FUNCTION, {position("server/main.go", 4, 9)})
      .fn(2, "server::main::stop", nk::FUNCTION, {position("server/main.go", 11, 14)})
      .fn(3, "web::src::api::load", nk::FUNCTION, {position("web/src/api.ts", 0, 3)})
      .fn(4, "web::src::api::save", nk::FUNCTION, {position("web/src/api.ts", 5, 8)})
      .fn(5, "server::main::init", nk::FUNCTION, {position("server/main.go", 0, 2)});
  using change_fixture::cochange;
  // The arguments are two node ids and the number of co-changes. Three edges join the same two
  // files in either direction and fold into one pair. The 9 is the highest number, but nodes 1 and
  // 5 share main.go, so that edge forms no pair. Of the two edges with 5 the earlier one wins.
  r.g.edges = {cochange(3, 1, 3), cochange(4, 2, 5), cochange(1, 3, 5), cochange(1, 5, 9)};
  const MergedGraph g = merged({std::move(r)});
  std::string err;
  const auto rows = rows_of(g, {"cochange_no_edge"}, {}, &err);
  EXPECT_NE(err.find("[cochange] pairs=1 linked=0 gaps=1 (direct=0 bridged=0) surface=gaps\n"), std::string::npos)
      << err;
  // The size must be asserted before the checks below index into the rows.
  ASSERT_EQ(rows.size(), 1u);
  // The first edge with 5 co-changes decides the nodes: 2 in main.go, 4 in api.ts.
  EXPECT_EQ(rows[0].qname, "server::main::stop");
  EXPECT_EQ(rows[0].file, "server/main.go");
  EXPECT_EQ(rows[0].line, 12);
  EXPECT_EQ(rows[0].detail,
            "with=web/src/api.ts (web::src::api::save); cochanges=5; ratio_permille=100; languages=go,typescript; "
            "cross_language");
  EXPECT_EQ(details(rows), (std::vector<std::string>{"cochange_no_edge | " + rows[0].detail + " | edge | heuristic"}));
  Ids ids;
  // The key is the node id and the partner file with a separator byte between them. A fresh Ids is
  // needed, as a used one could count this as a repeat. The hex escape ends before the w of web; a
  // path starting with a hex digit would be read as part of it.
  EXPECT_EQ(rows[0].id, ids.id("cochange_no_edge", "2\x1fweb/src/api.ts"));

  // A call between the files links them: no gap.
  Repo linked;
  linked.fn(1, "a::f", nk::FUNCTION, {position("a.py", 0, 1)}).fn(2, "b::g", nk::FUNCTION, {position("b.py", 0, 1)});
  linked.edge(1, 2, ec::CALLS);
  // The co-change edge is added after the call, so the pair is still examined. It then counts as
  // linked and direct instead of being a gap.
  linked.g.edges.push_back(change_fixture::cochange(1, 2, 4));
  EXPECT_TRUE(rows_of(merged({std::move(linked)}), {"cochange_no_edge"}, {}, &err).empty());
  EXPECT_NE(err.find("[cochange] pairs=1 linked=1 gaps=0 (direct=1 bridged=0) surface=gaps\n"), std::string::npos)
      << err;
}

// An empty graph still reports its zeros, so a log reader can tell an audit without history from
// one that never ran. Comparing the whole text also proves that nothing else is printed.
TEST(CochangeAudit, NoHistoryStillPrintsItsLine) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cochange_audit(merged({}), "gaps").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cochange] pairs=0 linked=0 gaps=0 (direct=0 bridged=0) surface=gaps\n");
}

// Known languages are compared first, and unknown extensions by their text: .foo equals .foo but
// not .bar. The dot in the folder name dir.d must not pass for an extension of LICENSE. A known
// language against a file without an extension counts as crossing.
TEST(CochangeAudit, CrossLanguageByWordThenExtension) {
  const struct {
    const char* a;
    const char* b;
    bool cross;
  } cases[] = {
      {"server/main.go", "web/api.ts", true}, {"a.ts", "b.ts", false}, {"a.foo", "b.foo", false},
      {"a.foo", "b.bar", true},               {"README", "dir.d/LICENSE", false}, {"a.go", "README", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cross_language(c.a, c.b), c.cross) << c.a << " " << c.b;
}

}  // namespace gaps_test

namespace gaps_test {

// A repository root with its .vesk folder, removed at the end.
struct TempRoot : vesk_test::TempDir {
  // The base class is constructed first, so path is already set here. The folder has to exist
  // before a test makes a directory, pipe or link inside it.
  TempRoot() { std::filesystem::create_directories(path / ".vesk"); }
};

// A missing file prints as - and a missing line as 0, which cannot be mistaken for a real line
// because those start at 1.
std::vector<std::string> rot_lines(const std::vector<GapRow>& rows) {
  std::vector<std::string> out;
  for (const GapRow& r : rows)
    out.push_back(fmt::format("{} {} {} {}:{} {}", r.category, r.kind, r.qname, r.file.value_or("-"), r.line.value_or(0),
                              r.detail));
  return out;
}

TEST(OverlayRot, RulesAndSidecarRows) {
  TempRoot root;
  vesk_test::write_file(root.path / ".vesk/overlay.toml",
                        "version = 1\n"
                        "[[edge]]\n"            // line 2: dropped, no such category
                        "from = \"pkg::a\"\nto = \"pkg::b\"\n"
                        "category = \"CALLZ\"\n"
                        "[[edge]]\n"            // line 6: neither end exists
                        "from = \"gone::f\"\nto = \"gone::g\"\ncategory = \"CALLS\"\n"
                        "[[edge]]\n"            // line 10: the extraction makes it too
                        "from = \"pkg::a\"\nto = \"pkg::b\"\ncategory = \"CALLS\"\n"
                        "[[edge]]\n"            // line 14: only the overlay made it
                        "from = \"pkg::b\"\nto = \"pkg::a\"\ncategory = \"USES\"\n"
                        "[[edge]]\n"            // line 18: the far end lives in another repository
                        "from = \"pkg::a\"\nto = \"other::x\"\ncategory = \"CALLS\"\n"
                        "[[note]]\n"            // line 22: anchored in another repository only
                        "anchor = \"other::x\"\ntext = \"why\"\n"
                        "[entrypoints]\nqnames = [\"pkg::*\", \"pk::*\"]\n");
  vesk_test::write_file(root.path / ".vesk/cells.jsonl",
                        "\xEF\xBB\xBF{\"qname\":\"pkg::a\",\"cell\":\"CONV\",\"entry\":{}}\n"
                        "  \n"
                        "{\"qname\":\"gone::z\",\"cell\":\"POSITION\",\"entry\":{}}\n"
                        "{\"qname\":\"gone::y\",\"kind\":\"FUNCTION\",\"cell\":\"WEIRD\",\"entry\":{}}\n"
                        "not json\n");
  vesk_test::write_file(root.path / ".vesk/vectors.jsonl", "{\"qname\":\"gone::v\",\"b64\":\"AAAA\"}\n");
  Repo a, b;
  a.g.repo = vesk_core::RepoId{1};
  b.g.repo = vesk_core::RepoId{2};
  a.fn(1, "pkg::a", nk::FUNCTION).fn(2, "pkg::b", nk::FUNCTION).edge(1, 2, ec::CALLS).edge(2, 1, ec::USES);
  a.g.edges.back().cells.push_back(json_cell(ct::ORIGIN, R"({"provenance":"overlay:edge"})"));
  b.fn(3, "other::x", nk::FUNCTION);
  const MergedGraph g = merged({std::move(a), std::move(b)});
  // Only the first repository has a root, so no overlay or sidecar is looked for in the second.
  const RepoRoots roots = {{vesk_core::RepoId{1}, root.path.string()}};
  testing::internal::CaptureStderr();
  const auto rows = collect_rows(g, roots, std::vector<std::string_view>{"orphaned_rule", "redundant_rule", "orphaned_cell"}, {});
  testing::internal::GetCapturedStderr();
  // Cuts the repository label out of the first detail, between the five characters of repo= and
  // the next space, because the temporary folder differs from run to run. With no rows it stays
  // empty, so the comparison below fails cleanly instead of reading past the end.
  const std::string label = rows.empty() ? "" : rows[0].detail.substr(5, rows[0].detail.find(' ') - 5);
  EXPECT_EQ(rot_lines(rows),
            (std::vector<std::string>{
                "orphaned_rule edge gone::f .vesk/overlay.toml:6 repo=" + label +
                    " edge#2 from=gone::f to=gone::g category=CALLS (no node: from,to)",
                "redundant_rule edge pkg::a .vesk/overlay.toml:10 repo=" + label +
                    " edge#3 pkg::a -> pkg::b category=CALLS (already extracted)",
                "orphaned_rule note other::x .vesk/overlay.toml:22 repo=" + label +
                    " note note#1 anchor=other::x (no node)",
                "orphaned_rule entrypoint pk::* .vesk/overlay.toml:26 repo=" + label +
                    " entrypoints qname=pk::* (no node)",
                "orphaned_cell POSITION gone::z .vesk/cells.jsonl:3 repo=" + label + " cell=POSITION",
                "orphaned_cell CELL gone::y .vesk/cells.jsonl:4 repo=" + label + " cell=CELL kind=FUNCTION",
                "orphaned_cell VECTOR gone::v .vesk/vectors.jsonl:1 repo=" + label + " cell=VECTOR",
            }));
  for (const GapRow& r : rows) EXPECT_EQ(r.tier, "fact");
  EXPECT_EQ(rows[0].suggest, "remove");
  // Index 4 is the first sidecar row, behind the four overlay rows. A cell can be moved to a new
  // name, so its advice differs from the plain remove for rules.
  EXPECT_EQ(rows[4].suggest,
            "vesk_py.write_cell(repo_path, <new qname>, ...) then vesk_py.remove_cell(repo_path, qname, ...)");
}

TEST(OverlayRot, HostileSidecars) {
  const std::string orphan = "{\"qname\":\"gone::z\",\"cell\":\"CONV\",\"entry\":{}}\n";
  // A directory and a FIFO: nothing read, nothing blocks.
  TempRoot odd;
  std::filesystem::create_directory(odd.path / ".vesk" / "cells.jsonl");
  // Opening a pipe for reading waits until a writer appears, and none ever does. A reader that
  // opens it without checking the file type would hang the test.
  ASSERT_EQ(::mkfifo((odd.path / ".vesk" / "vectors.jsonl").c_str(), 0600), 0);
  // A link out of the root: not followed.
  TempRoot linked, outside;
  vesk_test::write_file(outside.path / "cells.jsonl", orphan);
  // The target holds a valid orphan line, so following the link would show up as an extra row.
  std::filesystem::create_symlink(outside.path / "cells.jsonl", linked.path / ".vesk" / "cells.jsonl");
  // A line nested 100,000 levels deep is skipped; the next line still counts.
  TempRoot deep;
  // A parser that recurses once per bracket would run out of stack on the first line.
  vesk_test::write_file(deep.path / ".vesk/cells.jsonl", std::string(100'000, '[') + "\n" + orphan);
  const RepoRoots roots = {{vesk_core::RepoId{1}, odd.path.string()},
                           {vesk_core::RepoId{2}, linked.path.string()},
                           {vesk_core::RepoId{3}, deep.path.string()}};
  std::vector<GapRow> rows;
  // The small stack makes deep recursion fail here even if a normal stack would survive it. The
  // rows are declared outside so that they outlive the call.
  ASSERT_TRUE(answers_fixture::on_small_stack([&] {
    testing::internal::CaptureStderr();
    // The graph is empty, so any sidecar line that is read and parsed would become a row.
    rows = collect_rows(MergedGraph{}, roots, std::vector<std::string_view>{"orphaned_cell"}, {});
    testing::internal::GetCapturedStderr();
  }));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file, ".vesk/cells.jsonl");
  EXPECT_EQ(rows[0].line, 2);
}

}  // namespace gaps_test
