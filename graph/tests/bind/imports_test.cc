// The same-stem table and import helpers.
#include <gtest/gtest.h>

#include "build_fixture.h"
#include "vesk/graph/bind/imports.h"
#include "vesk/graph/assembly/build.h"

namespace vesk_graph::testing_build {
namespace {

using namespace vesk_graph::imports;
using types::RepoGraph;
using Kind = SameStem::Decision::Kind;

// Builds small graphs by merging the parses of hand-made files and then building the symbol table,
// and checks which module is picked when several files differ only by extension. The table tests
// derive the table from the finished graph and pass that graph along with each pick. The last test
// reads extensions straight from written specifiers and needs no graph.
RepoGraph imports_graph(std::vector<File> files) {
  auto m = build::merge_parses(REPO, parses(std::move(files)));
  build::build_symbol_table(m.graph);
  return std::move(m.graph);
}

TEST(SameStemTable, PicksByExtensionThenImporter) {
  File cs("src/core.clj", "src::core.clj", "core"), cc("src/core.cljc", "src::core.cljc", "core");
  File script("src/ui.cljs", "src::ui");
  File single("src/one.ts", "src::one.ts", "one");
  // Read before script is moved into the graph.
  NodeId ui = script.mod;
  RepoGraph g = imports_graph({std::move(cs), std::move(cc), std::move(script), std::move(single)});
  SameStem t = same_stem_table(g);
  // Only src::core has two files. src::one has one, so it makes no entry.
  EXPECT_EQ(t.stems.size(), 1u);
  EXPECT_EQ(t.pick(g, "src::one", std::nullopt, ui).kind, Kind::NoEntry);
  // With no extension written, the .cljs importer decides, and gets .cljc rather than .clj.
  auto d = t.pick(g, "src::core", std::nullopt, ui);
  EXPECT_EQ(d.kind, Kind::Node);
  EXPECT_EQ(d.node, id_of(nk::MODULE, "src::core.cljc"));
  d = t.pick(g, "src::core", std::string_view("clj"), ui);
  EXPECT_EQ(d.node, id_of(nk::MODULE, "src::core.clj"));
  // No node has this id, so no importer can decide. The marker still says unresolved=0.
  EXPECT_EQ(t.pick(g, "src::core", std::nullopt, NodeId{12345}).kind, Kind::Undecided);
  EXPECT_EQ(t.explicit_picks, 1u);
  EXPECT_EQ(t.importer_picks, 1u);
  EXPECT_EQ(t.marker(), "[imports] same-stem picks: explicit=1 importer=1 unresolved=0 (stems=1 exts=clj,cljc)");
  // The counts belong to one table, and a fresh one has nothing to report.
  EXPECT_FALSE(same_stem_table(g).marker());
}

TEST(SameStemTable, PickPath) {
  File a1("a/pkg/mod.ts", "a::pkg::mod.ts", "mod"), a2("a/pkg/mod.js", "a::pkg::mod.js", "mod");
  File b1("b/pkg/mod.ts", "b::pkg::mod.ts", "mod"), b2("b/pkg/mod.js", "b::pkg::mod.js", "mod");
  File imp("x.ts", "x");
  NodeId importer = imp.mod;
  RepoGraph g = imports_graph({std::move(a1), std::move(a2), std::move(b1), std::move(b2), std::move(imp)});
  SameStem t = same_stem_table(g);
  // Both a::pkg::mod and b::pkg::mod end in this path. The longer path below fits one stem, where
  // the .ts importer gets the .ts file.
  EXPECT_EQ(t.pick_path(g, "pkg::mod", importer).kind, Kind::Undecided);
  EXPECT_EQ(t.pick_path(g, "a::pkg::mod", importer).node, id_of(nk::MODULE, "a::pkg::mod.ts"));
  EXPECT_EQ(t.pick_path(g, "zzz", importer).kind, Kind::NoEntry);
}

TEST(SpecExt, Cases) {
  EXPECT_EQ(spec_ext("./util.js"), "js");
  EXPECT_EQ(spec_ext("../lib/a.service.ts"), "ts");
  EXPECT_EQ(spec_ext("./util"), std::nullopt);
  EXPECT_EQ(spec_ext("./dir/"), std::nullopt);
  EXPECT_EQ(spec_ext("'react'"), std::nullopt);
  EXPECT_EQ(spec_ext(" \"x\\y.vue\" "), "vue");
}

}  // namespace
}  // namespace vesk_graph::testing_build
