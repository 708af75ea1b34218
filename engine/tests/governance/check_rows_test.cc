// Rule scopes, category names and evidence rows of the architecture check.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "governance/fixture.h"

namespace check_fixture {
namespace rows_test {

using vesk_engine::check::categories_of;
using vesk_engine::check::Ctx;
using vesk_engine::check::default_forbid_categories;
using vesk_engine::check::sort_rows;
using vesk_engine::check::ViolationEdge;

// Nodes 3 and 4 spell the path of node 2 with a leading ./ and a leading slash, so they must count
// as the same place. Nodes 5 and 6 are near misses: one shares only the letters src, the other
// differs in case. Node 7 gets no position and must stay out of path scopes, while node 8 is
// placed by its project root alone.
MergedGraph scoped_graph() {
  Repo r;
  at(r, 1, "src", nk::MODULE, "src");
  at(r, 2, "src::a", nk::MODULE, "src/a.ts");
  at(r, 3, "dot::a", nk::MODULE, "./src/a.ts");
  at(r, 4, "slash::a", nk::MODULE, "/src/a.ts");
  at(r, 5, "srcx::a", nk::MODULE, "srcx/a.ts");
  at(r, 6, "Src::a", nk::MODULE, "Src/a.ts");
  r.fn(7, "floating", nk::FUNCTION);
  r.project(8, "services/api", "npm");
  return merged({std::move(r)});
}

// Probes ids 1 to 9, one past the last node of scoped_graph. The size check catches a member
// outside that range, so raise the bound when adding nodes with higher ids.
std::set<std::uint64_t> ids(const vesk_engine::check::NodeSet& set) {
  std::set<std::uint64_t> out;
  for (std::uint64_t id = 1; id <= 9; ++id) {
    if (set.contains(NodeId{id})) out.insert(id);
  }
  EXPECT_EQ(set.size(), out.size());
  return out;
}

// Five spellings of the root take in all nodes but 7. For src the match goes by whole path
// segments, so src/a.ts is inside and srcx/a.ts is not.
TEST(CheckScope, PathsHoldTheirFilesAndProjectRoots) {
  const MergedGraph g = scoped_graph();
  Ctx ctx(g);
  const struct {
    const char* scope;
    std::set<std::uint64_t> members;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 8}},     {".", {1, 2, 3, 4, 5, 6, 8}}, {"./", {1, 2, 3, 4, 5, 6, 8}},
      {"/", {1, 2, 3, 4, 5, 6, 8}},    {"./.", {1, 2, 3, 4, 5, 6, 8}}, {"src", {1, 2, 3, 4}},
      {"src/", {1, 2, 3, 4}},          {"./src", {1, 2, 3, 4}},      {"/src/", {1, 2, 3, 4}},
      {"services", {8}},               {"services/api", {8}},
  };
  for (const auto& c : cases) {
    const auto set = ctx.scope(c.scope, "from");
    ASSERT_TRUE(set.has_value()) << c.scope;
    EXPECT_EQ(ids(**set), c.members) << c.scope;
  }
}

// The text services/ap is a prefix of services/api but not a folder above it, so it holds nothing.
// Failures are remembered too: three asks cost one pass.
TEST(CheckScope, AnEmptySetIsAnErrorAskedOncePerText) {
  const MergedGraph g = scoped_graph();
  Ctx ctx(g);
  for (int i = 0; i < 3; ++i) {
    const auto set = ctx.scope("services/ap", "to");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(),
              "to scope `services/ap` matches no located node (no file sits under it and no PROJECT is at it)");
  }
  EXPECT_EQ(ctx.scope_passes(), 1u);
}

// The asks alternate between from and to, so a single pass shows that the remembered result is
// keyed by the scope text and not by the side.
TEST(CheckScope, AThousandRulesSharingAScopeCostOneNodePass) {
  const MergedGraph g = scoped_graph();
  Ctx ctx(g);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ctx.scope("src", i % 2 ? "from" : "to").has_value());
  EXPECT_EQ(ctx.scope_passes(), 1u);
}

TEST(CheckCategories, NamesParseOrFailWhole) {
  const auto one = [](std::vector<std::string> names) { return categories_of(names); };
  // A repeat is dropped and first-seen order is kept.
  EXPECT_EQ(one({"IMPORTS", "CALLS", "IMPORTS"}).value(), (std::vector<EdgeCategoryId>{ec::IMPORTS, ec::CALLS}));
  EXPECT_EQ(one({}).value(), std::vector<EdgeCategoryId>{});
  EXPECT_EQ(one({"imports"}).error(),
            "unknown edge category `imports` (the rule is skipped; name registered edge categories)");
  // One bad name fails the whole list although CALLS is valid. Repeats are kept here, so X is
  // reported twice.
  EXPECT_EQ(one({"X", "CALLS", "X"}).error(),
            "unknown edge categories `X`, `X` (the rule is skipped; name registered edge categories)");
}

TEST(CheckCategories, TenThousandNamesParseInOnePass) {
  std::vector<std::string> names(10000, "CALLS");
  // The bad name comes last, behind 10,000 valid repeats, and must be the one name the error
  // reports.
  names.push_back("nope");
  const auto parsed = categories_of(names);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(parsed.error().starts_with("unknown edge category `nope`"));
}

TEST(CheckCategories, DefaultForbidList) {
  const auto list = default_forbid_categories();
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list.front(), ec::IMPORTS);
  EXPECT_EQ(list[1], ec::CALLS);
  EXPECT_EQ(list.back(), ec::DEFINES_CONFIG);
  for (const EdgeCategoryId c : {ec::DOCUMENTS, ec::TESTS, ec::CONTAINS, ec::DEFINES}) {
    EXPECT_EQ(std::find(list.begin(), list.end(), c), list.end());
  }
}

TEST(CheckRow, PlacesComeFromEvidenceOrTheSource) {
  Repo r;
  at(r, 1, "a::f", nk::FUNCTION, "a.ts", 4);
  r.fn(2, "b::g", nk::FUNCTION);
  const MergedGraph g = merged({std::move(r)});
  Ctx ctx(g);
  const vesk_engine::answers::EvidenceTier fact{"fact", std::nullopt};
  Evidence no_line = Evidence::make("graph:calls");
  // A file without a line must not borrow the line of node 1, since that line belongs to a.ts.
  no_line.file = "c.ts";
  const struct {
    std::optional<Evidence> evidence;
    std::optional<std::string> file;
    std::optional<std::int64_t> line;
    std::optional<std::string> emitter;
  } cases[] = {
      {site("graph:calls", "b.ts", 0), "b.ts", 1, "graph:calls"},
      {no_line, "c.ts", std::nullopt, "graph:calls"},
      {Evidence::make("pass:x"), "a.ts", 5, "pass:x"},
      {std::nullopt, "a.ts", 5, std::nullopt},
  };
  for (const auto& c : cases) {
    const ViolationEdge row = ctx.row(NodeId{1}, ec::CALLS, NodeId{2}, c.evidence, fact);
    EXPECT_EQ(row.from_qname, "a::f");
    EXPECT_EQ(row.to_qname, "b::g");
    EXPECT_EQ(row.category, "CALLS");
    EXPECT_EQ(row.file, c.file);
    EXPECT_EQ(row.line, c.line);
    EXPECT_EQ(row.emitter, c.emitter);
  }
  // No node has id 9, so the name is a placeholder built from the id and there is no file to fall
  // back on.
  const ViolationEdge unknown = ctx.row(NodeId{9}, ec::CALLS, NodeId{2}, std::nullopt, fact);
  EXPECT_EQ(unknown.from_qname, "(unknown:9)");
  EXPECT_EQ(unknown.file, std::nullopt);
}

TEST(CheckRow, OneOrderOfRows) {
  auto row = [](std::string tier, std::optional<std::string> file, std::optional<std::int64_t> line,
                std::string from = "f") {
    ViolationEdge r;
    r.from_qname = std::move(from);
    r.to_qname = "t";
    r.category = "CALLS";
    r.file = std::move(file);
    r.line = line;
    r.tier = std::move(tier);
    return r;
  };
  std::vector<ViolationEdge> rows = {
      row("heuristic", "a.ts", 1),    row("derived", std::nullopt, std::nullopt), row("fact", "a.ts", std::nullopt),
      row("fact", "b.ts", 1),         row("fact", "a.ts.bak", 1),                 row("fact", "a.ts", 10),
      row("fact", "a.ts", 9, "g"),    row("fact", "a.ts", 9, "f"),                row("other", "a.ts", 1),
  };
  // Tier decides first: fact, derived, heuristic, then an unknown tier. File, line and source name
  // follow. Lines compare as numbers, so 9 precedes 10, and a missing line goes after the numbered
  // ones of its file.
  sort_rows(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) {
    order.push_back(r.tier + ":" + r.file.value_or("-") + ":" + (r.line ? std::to_string(*r.line) : "-") + ":" +
                    r.from_qname);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fact:a.ts:9:f", "fact:a.ts:9:g", "fact:a.ts:10:f", "fact:a.ts:-:f",
                                             "fact:a.ts.bak:1:f", "fact:b.ts:1:f", "derived:-:-:f",
                                             "heuristic:a.ts:1:f", "other:a.ts:1:f"}));
}

}  // namespace rows_test
}  // namespace check_fixture
