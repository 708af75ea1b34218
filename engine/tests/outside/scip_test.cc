// Code-index confirmation and edges from a hand-written scip-snapshot over a
// hand-made graph.
#include "outside/scip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/evidence_edges.h"
#include "outside_fixture.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/scip.h"

namespace scip_test {

namespace snap = vesk_code_domain::snapshots;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ext = vesk_engine::outside;
using answers_fixture::position;
using outside_fixture::has;
using outside_fixture::stderr_of;
using vesk_code_domain::evidence::Evidence;
using vesk_test::edge;

// Each line ends with a newline, so lines(3) is "l0\nl1\nl2\n" and the last zero-based line is n -
// 1. With 15 lines, x.rs covers 0 to 14, the range given to the app module below.
std::string lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

// Serialises both record lists first, because the metadata holds their counts and a hash over the
// same bytes that are then written. Writing other bytes to documents.jsonl or symbols.jsonl than
// the ones hashed would leave the metadata describing different data.
void write_snapshot(const std::filesystem::path& root, std::vector<snap::ScipDocumentRecord> docs,
                    std::vector<snap::ScipSymbolRecord> symbols, std::string tool) {
  const std::string d = snap::jsonl<snap::ScipDocumentRecord>(docs);
  const std::string s = snap::jsonl<snap::ScipSymbolRecord>(symbols);
  snap::ScipMeta meta{1, "test", std::move(tool), "1", ".", docs.size(), symbols.size(), 0, snap::data_hash(d, s)};
  const auto dir = root / ".vesk" / "scip-snapshot";
  vesk_test::write_file(dir / "documents.jsonl", d);
  vesk_test::write_file(dir / "symbols.jsonl", s);
  vesk_test::write_file(dir / "meta.json", snap::meta_bytes(meta));
}

TEST(ScipEdges, ConfirmsAddsAndContradicts) {
  vesk_test::TempDir d;
  const std::string x = lines(15);
  vesk_test::write_file(d.path / "src" / "x.rs", x);
  vesk_test::write_file(d.path / "src" / "y.rs", lines(4));
  // The snapshot carries the hash of "as indexed\n" for this path, so the file counts as stale.
  // Its definition of "a" is left out, which is why defs is 5: three in x.rs and two in y.rs.
  vesk_test::write_file(d.path / "src" / "old.rs", "changed since indexing\n");
  // A document that is a link to a FIFO inside the repository reads as stale, without blocking.
  ASSERT_EQ(::mkfifo((d.path / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(d.path / "pipe", d.path / "src" / "fifo.rs");

  const std::vector<snap::ScipDocumentRecord> docs = {
      {"src/fifo.rs", "rust", snap::source_hash(""), {}, {}},
      {"src/old.rs", "rust", snap::source_hash("as indexed\n"), {{0, 0, "a"}}, {}},
      {"src/x.rs", "rust", snap::source_hash(x),
       {{0, 1, "a"}, {1, 10, "b"}, {2, 12, "c"}},
       {{1, 3, true, false, false}, {2, 9, false, false, false}, {2, 11, true, false, false}, {0, 13, true, false, false}}},
      {"src/y.rs", "rust", snap::source_hash(lines(4)), {{3, 0, "K"}, {4, 2, "I"}}, {}},
  };
  // Symbol 3 (K) lists symbol 4 (I) as its relation, which is the source of the one IMPLEMENTS
  // edge.
  write_snapshot(d.path, docs, {{0, "s0", {}}, {1, "s1", {}}, {2, "s2", {}}, {3, "s3", {4}}, {4, "s4", {}}}, "My Indexer 2");

  answers_fixture::Repo r;
  r.g.repo = vesk_core::RepoId{1};
  r.fn(1, "app", nk::MODULE, {position("src/x.rs", 0, 14)})
      .fn(2, "app::a", nk::FUNCTION, {position("src/x.rs", 1, 9)})
      .fn(3, "app::b", nk::FUNCTION, {position("src/x.rs", 10, 11)})
      .fn(4, "app::c", nk::FUNCTION, {position("src/x.rs", 12, 13)})
      .fn(5, "app::K", nk::CLASS, {position("src/y.rs", 0, 1)})
      .fn(6, "app::I", nk::INTERFACE, {position("src/y.rs", 2, 3)});
  r.g.edges.push_back(edge(2, 3, ec::CALLS, Evidence::make("graph:call").with_rule("import_binding").at("src/x.rs", 3),
                           vesk_core::Confidence::Medium));
  r.g.edges.push_back(edge(3, 4, ec::CALLS, Evidence::make("parser:rust").at("src/x.rs", 11),
                           vesk_core::Confidence::Strong));
  r.g.edges.push_back(edge(2, 3, ec::USES,
                           Evidence::make("graph:rust_paths").with_rule("tail_unique").at("src/x.rs", 9),
                           vesk_core::Confidence::Weak));
  auto g = answers_fixture::merged({std::move(r)});
  // Copied before the call, since scip_edges changes the graph in place and the later comparison
  // needs the earlier state.
  const auto fact_edge = g.repos[0].edges[1];

  std::optional<ext::ScipTally> t;
  const std::string err = stderr_of([&] { t = ext::scip_edges(g, outside_fixture::inputs(d.path)); });
  ASSERT_TRUE(t) << err;
  EXPECT_TRUE(has(err, "[scip] ingest repo=r tool=my_indexer_2 documents=4 stale=2 defs=5 bound=5 unbound=0 "
                       "ambiguous=0 refs=4 imports=0 unowned=0 added=2 (calls=1 uses=1) confirmed=2 "
                       "category_differs=0 self_refs=0\n"))
      << err;
  EXPECT_TRUE(has(err, "[scip] confirm repo=r upgraded=1 confirmed_fact=1 confirmed_other=0 relationships=1 "
                       "added_implements=1 added_inherits=0 contradicted=1 other_kinds=0\n"))
      << err;
  EXPECT_TRUE(has(err, "[scip] contradicts app::a -[USES graph:rust_paths/tail_unique]-> app::b at src/x.rs:10; "
                       "index says app::c\n"))
      << err;

  // The Medium call is confirmed by the index at its own site and becomes Strong.
  const vesk_core::Edge& up = g.repos[0].edges[0];
  EXPECT_EQ(up.confidence, vesk_core::Confidence::Strong);
  // The new evidence names the index as emitter and keeps the earlier emitter and rule inside its
  // own rule text, so the origin of the edge is not lost. The line stays zero-based here.
  EXPECT_EQ(Evidence::of(up)->to_json(),
            R"({"emitter":"scip:my_indexer_2","rule":"confirms:graph:call/import_binding","file":"src/x.rs","line":3,"basis":"site"})");
  EXPECT_EQ(g.repos[0].edges[1], fact_edge);

  // New edges: the implementation first, then the sites by key.
  ASSERT_EQ(g.cross_edges.size(), 3u);
  EXPECT_EQ(g.cross_edges[0].category, ec::IMPLEMENTS);
  EXPECT_EQ(g.cross_edges[0].from, vesk_core::NodeId{5});
  bool call_added = false;
  // Found by category instead of by position, so the check does not depend on how the call and the
  // use are ordered.
  for (const auto& e : g.cross_edges)
    if (e.category == ec::CALLS) {
      call_added = true;
      EXPECT_EQ(e.from, vesk_core::NodeId{4});
      EXPECT_EQ(e.to, vesk_core::NodeId{2});
      EXPECT_EQ(e.confidence, vesk_core::Confidence::Strong);
      EXPECT_EQ(Evidence::of(e)->to_json(),
                R"({"emitter":"scip:my_indexer_2","rule":"call_site","file":"src/x.rs","line":13,"basis":"site"})");
    }
  // Without this the checks in the loop would pass unnoticed if no CALLS edge had been added.
  EXPECT_TRUE(call_added);
}

TEST(ScipEdges, ToolTags) {
  // Letters are lowered, a hyphen is kept and other characters become one underscore each: "Äb c"
  // gives "_b_c" although Ä takes two bytes in UTF-8, and two spaces give two underscores. An
  // empty name falls back to "index".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Äb c", "_b_c"}, {"", "index"}, {"Py-Index", "py-index"}, {"  ", "__"}, {"My Indexer 2", "my_indexer_2"}};
  for (const auto& [tool, tag] : cases) EXPECT_EQ(ext::tool_tag(tool), tag) << tool;
}

TEST(ScipEdges, NoSnapshotIsSilent) {
  vesk_test::TempDir d;
  auto g = answers_fixture::merged({});
  std::optional<ext::ScipTally> t;
  // A missing snapshot is a normal state: the result is empty and nothing is printed, unlike a
  // present one, which reports its counts.
  EXPECT_EQ(stderr_of([&] { t = ext::scip_edges(g, outside_fixture::inputs(d.path)); }), "");
  EXPECT_FALSE(t);
}

}  // namespace scip_test
