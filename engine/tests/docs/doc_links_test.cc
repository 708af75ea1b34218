/*
 * Checks how backticked names in documentation sections become DOCUMENTS edges to code nodes,
 * which rule and confidence the edges carry, and what the stderr report says. The tests build code
 * and section nodes, run the linker on the merged graph and read its cross_edges. A qualified ask
 * is matched with its owner first; failing that, its last name decides between unique and
 * ambiguous. Edges follow the order of the sections and of the asks within them, and some tests
 * compare that order directly.
 */
#include "docs/doc_links.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace doc_links_test {

using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_graph::types::MergedGraph;
using vesk_graph::types::RepoGraph;
namespace lnk = vesk_core::node_kind;

// Records the node in both the node list and the name index under one id. The id is derived from
// repository, kind and qname, so a test can rebuild it with from_parts to state an expected
// target.
NodeId link_node(RepoGraph& g, vesk_core::NodeKindId kind, const std::string& name, const std::string& qname,
                 std::string code = {}) {
  const NodeId id = NodeId::from_parts("code", g.repo, kind, qname);
  vesk_core::Node n{id, g.repo, Confidence::Strong, {}};
  // A node without text gets no CODE cell at all, rather than an empty one. In these tests the
  // section nodes are the ones given text.
  if (!code.empty()) n.cells.push_back({vesk_core::cell_type::CODE, vesk_core::CellPayload::text(std::move(code))});
  g.nodes.push_back(std::move(n));
  g.nav.record(id, name, qname, kind);
  return id;
}

struct LinkRun {
  std::vector<vesk_core::Edge> edges;
  std::string err;
};

// One repository holding `code` nodes (kind, name, qname) and one section of `text`.
LinkRun run_links(const std::vector<std::tuple<vesk_core::NodeKindId, std::string, std::string>>& code,
                  const std::string& text) {
  RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  for (const auto& [k, n, q] : code) link_node(g, k, n, q);
  link_node(g, lnk::DOC_SECTION, "s", "docs::design::s", text);
  std::vector<RepoGraph> repos;
  repos.push_back(std::move(g));
  MergedGraph m(std::move(repos), {});
  testing::internal::CaptureStderr();
  vesk_engine::docs::link_doc_sections(m);
  return {m.cross_edges, testing::internal::GetCapturedStderr()};
}

// A record without a rule reads as an empty string, which differs from the three rule names the
// tests expect.
std::string rule_of(const vesk_core::Edge& e) {
  return vesk_code_domain::evidence::Evidence::of(e).value().rule.value_or("");
}

TEST(DocLinks, MatchesRulesAndConfidences) {
  // The order of two derived ids cannot be read off their names, so the expected winner of a tie
  // is computed with std::min, as the linker picks the smallest id.
  const auto m1 = NodeId::from_parts("code", {1}, lnk::METHOD, "app::Order::total");
  const auto m2 = NodeId::from_parts("code", {1}, lnk::METHOD, "lib::Order::total");
  struct Case {
    std::vector<std::tuple<vesk_core::NodeKindId, std::string, std::string>> code;
    std::string text;
    std::string rule;  // empty: no edge
    Confidence conf;
    NodeId to;
  };
  // One owner match is Strong, two drop to Medium. `Foo::Bar::total` fits no owner and falls back
  // to the bare name, which one node bears, so it is unique. Names of one or two letters, a name
  // with a dash, a module and a span broken by a newline give no link.
  const std::vector<Case> cases{
      {{{lnk::METHOD, "total", "app::Order::total"}}, "see `Order.total()`", "qualified", Confidence::Strong, m1},
      {{{lnk::METHOD, "total", "app::Order::total"}, {lnk::METHOD, "total", "lib::Order::total"}},
       "`Order.total()`", "qualified", Confidence::Medium, std::min(m1, m2)},
      {{{lnk::METHOD, "total", "app::Order::total"}}, "`total`", "unique", Confidence::Medium, m1},
      {{{lnk::METHOD, "total", "app::Order::total"}}, "`Foo::Bar::total`", "unique", Confidence::Medium, m1},
      {{{lnk::FUNCTION, "total", "a::total"}, {lnk::FUNCTION, "total", "b::total"}, {lnk::FUNCTION, "total", "c::total"}},
       "`total`", "ambiguous", Confidence::Weak,
       std::min({NodeId::from_parts("code", {1}, lnk::FUNCTION, "a::total"),
                 NodeId::from_parts("code", {1}, lnk::FUNCTION, "b::total"),
                 NodeId::from_parts("code", {1}, lnk::FUNCTION, "c::total")})},
      {{{lnk::CLASS, "db", "m::db"}, {lnk::CLASS, "b", "a::b"}}, "`db` `a.b`", "", {}, {}},
      {{{lnk::CLASS, "foo-bar", "m::foo-bar"}}, "`foo-bar`", "", {}, {}},
      {{{lnk::MODULE, "orders", "orders"}}, "`orders`", "", {}, {}},
      {{{lnk::CLASS, "Order", "m::Order"}}, "`Or\nder` `Order` and `Order` again", "unique", Confidence::Medium,
       NodeId::from_parts("code", {1}, lnk::CLASS, "m::Order")},
  };
  for (const auto& c : cases) {
    auto run = run_links(c.code, c.text);
    if (c.rule.empty()) {
      EXPECT_TRUE(run.edges.empty()) << c.text;
      // The checks below read edges[0], which does not exist for a case that expects no link.
      continue;
    }
    // Exactly one edge also covers repeats: the last case asks for `Order` twice in one section
    // and still gets a single link.
    ASSERT_EQ(run.edges.size(), 1u) << c.text;
    EXPECT_EQ(run.edges[0].category, vesk_core::edge_category::DOCUMENTS);
    EXPECT_EQ(rule_of(run.edges[0]), c.rule) << c.text;
    EXPECT_EQ(run.edges[0].confidence, c.conf) << c.text;
    EXPECT_EQ(run.edges[0].to, c.to) << c.text;
  }
}

TEST(DocLinks, CapAndReportLines) {
  std::vector<std::tuple<vesk_core::NodeKindId, std::string, std::string>> code;
  std::string text;
  // Thirty distinct names, each borne by one class, would all link as unique, so the cap alone
  // explains the 25 edges.
  for (int i = 0; i < 30; ++i) {
    const std::string name = "Type" + std::to_string(i);
    code.emplace_back(lnk::CLASS, name, "m::" + name);
    text += "`" + name + "` ";
  }
  auto run = run_links(code, text);
  EXPECT_EQ(run.edges.size(), 25u);
  // The totals count the edges kept, 25, and not the 30 names asked; the cap line comes in
  // addition to them.
  EXPECT_EQ(run.err,
            "[doclink] 25 DOCUMENTS edges (strong=0 qualified, medium=25 unique, weak=0 ambiguous) over 1 doc sections\n"
            "[doclink] 1 sections reached the 25-link cap\n");
  EXPECT_EQ(run_links({}, "`Order`").err, "");  // no linkable names: silent
  // One linkable name in the graph is enough for a report, even when the section asks for nothing
  // and the total is zero.
  EXPECT_EQ(run_links({{lnk::CLASS, "Order", "m::Order"}}, "nothing").err,
            "[doclink] 0 DOCUMENTS edges (strong=0 qualified, medium=0 unique, weak=0 ambiguous) over 1 doc sections\n");
}

// Two sections asking for different names: each name's count and smallest id
// come from every node that bears it, whichever section asks for it.
TEST(DocLinks, EachAskedNameCountsEveryNodeThatBearsIt) {
  RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  // Both nodes bear the bare name load but have different owners, so a bare ask is ambiguous while
  // `Store.load()` and `Cache.load` each settle on one node.
  const NodeId a = link_node(g, lnk::FUNCTION, "load", "a::Store::load");
  const NodeId b = link_node(g, lnk::METHOD, "load", "b::Cache::load");
  const NodeId c = link_node(g, lnk::CLASS, "Store", "a::Store");
  link_node(g, lnk::CLASS, "Unasked", "a::Unasked");
  const NodeId s1 = link_node(g, lnk::DOC_SECTION, "s1", "docs::s1", "`load`");
  const NodeId s2 = link_node(g, lnk::DOC_SECTION, "s2", "docs::s2", "`Store.load()` `Store` `Cache.load` `s1`");
  MergedGraph m({g}, {});
  testing::internal::CaptureStderr();
  vesk_engine::docs::link_doc_sections(m);
  const std::string err = testing::internal::GetCapturedStderr();
  using Link = std::tuple<NodeId, NodeId, std::string, Confidence>;
  std::vector<Link> got;
  for (const auto& e : m.cross_edges) got.emplace_back(e.from, e.to, rule_of(e), e.confidence);
  // The smaller id of the two load nodes wins for s1 at Weak. s2 gives three edges in the order of
  // its text; its ask for `s1`, the other section, adds none, nor does the class Unasked.
  EXPECT_EQ(got, (std::vector<Link>{{s1, std::min(a, b), "ambiguous", Confidence::Weak},
                                    {s2, a, "qualified", Confidence::Strong},
                                    {s2, c, "unique", Confidence::Medium},
                                    {s2, b, "qualified", Confidence::Strong}}));
  EXPECT_EQ(err,
            "[doclink] 4 DOCUMENTS edges (strong=2 qualified, medium=1 unique, weak=1 ambiguous) over 2 doc sections\n");
}

// Names of every length around the sieve's buckets (short, long, past its
// last slot), asked bare and qualified, among names sharing their first byte
// or their length: each asked one links, and no other.
TEST(DocLinks, AskedNamesOfEveryLengthLink) {
  RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  std::string text;
  std::vector<std::pair<NodeId, std::string>> want;  // target, rule
  // Seven lengths with two asks each make 14 links from one section, below the 25-link cap. Five
  // more lengths would still fit (24 links); a sixth would lose one to the cap.
  for (const std::size_t len : {3u, 4u, 17u, 63u, 64u, 65u, 100u}) {
    // For length 3 the names are `Qaa` asked, `Qbb` as its twin in length and first byte, and
    // `Qaax` one longer, so a match on length and first byte alone would add false links.
    const std::string asked = "Q" + std::string(len - 1, 'a');
    const std::string other = "Q" + std::string(len - 1, 'b');  // same length and first byte, not asked
    const std::string longer = asked + "x";                      // same first byte, one longer
    const NodeId hit = link_node(g, lnk::FUNCTION, asked, "m::" + asked);
    link_node(g, lnk::FUNCTION, other, "m::" + other);
    link_node(g, lnk::FUNCTION, longer, "m::" + longer);
    text += "`" + asked + "` ";
    want.emplace_back(hit, "unique");
    // Qualified: Owner<len>.method<len>, the owner's member and a same-named
    // method of another owner (so only the qualified ask tells them apart).
    const std::string owner = "Owner" + std::to_string(len);
    const std::string method = "m" + std::string(len - 1, 'c');
    const NodeId member = link_node(g, lnk::METHOD, method, "m::" + owner + "::" + method);
    // With two bearers of the name, a fallback to the bare name would give ambiguous and fail the
    // expected rule.
    link_node(g, lnk::METHOD, method, "n::Other" + std::to_string(len) + "::" + method);
    text += "`" + owner + "." + method + "()` ";
    want.emplace_back(member, "qualified");
  }
  const NodeId s = link_node(g, lnk::DOC_SECTION, "s", "docs::s", text);
  MergedGraph m({g}, {});
  testing::internal::CaptureStderr();
  vesk_engine::docs::link_doc_sections(m);
  testing::internal::GetCapturedStderr();
  std::vector<std::pair<NodeId, std::string>> got;
  for (const auto& e : m.cross_edges) {
    EXPECT_EQ(e.from, s);
    got.emplace_back(e.to, rule_of(e));
  }
  // Targets are compared in ask order, so a missing, extra or reordered link fails, whatever its
  // length.
  EXPECT_EQ(got, want);
}

// A link's record names no file: each is made with the room to be completed
// where it is (the evidence pass then writes no second text).
TEST(DocLinks, RecordsKeepRoomToBeCompleted) {
  RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  // One owner match, two bearers of `ship` and one bearer of `Cart` give a qualified, an ambiguous
  // and a unique record, so the spare room is measured under all three rules.
  link_node(g, lnk::METHOD, "total", "app::Order::total");
  link_node(g, lnk::FUNCTION, "ship", "a::ship");
  link_node(g, lnk::FUNCTION, "ship", "b::ship");
  link_node(g, lnk::CLASS, "Cart", "m::Cart");
  link_node(g, lnk::DOC_SECTION, "s", "docs::design::s", "`Order.total()` `ship` `Cart`");
  std::vector<RepoGraph> repos;
  repos.push_back(std::move(g));
  MergedGraph m(std::move(repos), {});
  testing::internal::CaptureStderr();
  vesk_engine::docs::link_doc_sections(m);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(m.cross_edges.size(), 3u);  // one edge of each rule
  for (const auto& e : m.cross_edges) {
    ASSERT_EQ(e.cells.size(), 1u);
    // Held by reference, because a copied std::string need not keep the spare capacity measured
    // here.
    const std::string& text = e.cells[0].payload.data;
    EXPECT_GE(text.capacity(), text.size() + vesk_code_domain::evidence::COMPLETION_ROOM) << text;
  }
}

TEST(DocLinks, SpanHelpers) {
  // Backticks pair up from the left: an empty pair gives an empty span, and an unclosed one runs
  // to the end of the text. The views point into the literal, which outlives them.
  EXPECT_EQ(vesk_engine::docs::backtick_spans("a `b` c `` d `e"), (std::vector<std::string_view>{"b", "", "e"}));
  // The cut falls after the last dot or colon, whichever comes later, so `a.b:c` and `a:b.c` both
  // give `c`. A trailing separator leaves an empty name.
  EXPECT_EQ(vesk_engine::docs::identifier_from_span("a.b:c"), "c");
  EXPECT_EQ(vesk_engine::docs::identifier_from_span("a::"), "");
  EXPECT_EQ(vesk_engine::docs::identifier_from_span("plain"), "plain");
  EXPECT_EQ(vesk_engine::docs::identifier_from_span(".x"), "x");
  EXPECT_EQ(vesk_engine::docs::identifier_from_span("a:b.c"), "c");
  EXPECT_EQ(vesk_engine::docs::identifier_from_span(""), "");
}

}  // namespace doc_links_test
