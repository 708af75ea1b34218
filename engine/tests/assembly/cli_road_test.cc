// Command-line commands and process invocations through the build of a
// JavaScript repository.
#include <gtest/gtest.h>

#include <map>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/route.h"

namespace {

// Finds nodes of a finished build by name, so a test need not know their ids. A key of by_qname is
// the qname, a '#' and the numeric kind, as in cli:deploy#21, which keeps apart two nodes that
// share a qname but differ in kind. The Node pointers point into the GenerateResult that was
// indexed, so that result must outlive this struct and its node lists must not change meanwhile.
struct CliRoadNodes {
  std::map<std::string, const vesk_core::Node*> by_qname;
  std::map<vesk_core::NodeId, vesk_core::NodeKindId> kinds;
};

// Nodes without a recorded qname get no by_qname entry. When two repositories hold the same qname
// and kind, the node visited later replaces the earlier one, so a test with several repositories
// needs distinct names.
CliRoadNodes cli_road_nodes(const vesk_engine::assembly::GenerateResult& r) {
  CliRoadNodes out;
  for (const auto& g : r.graph.repos)
    for (const auto& n : g.nodes) {
      // The kind has to be stored before the key is built, because the key reads it back through
      // out.kinds. For a node with no recorded kind that lookup inserts a default kind instead of
      // failing.
      if (auto k = g.nav.kinds.find(n.id); k != g.nav.kinds.end()) out.kinds[n.id] = k->second;
      if (auto q = g.nav.qnames.find(n.id); q != g.nav.qnames.end())
        out.by_qname[q->second + "#" + std::to_string(out.kinds[n.id].value)] = &n;
    }
  return out;
}

TEST(CliRoad, JavaScriptCommandsAndInvocations) {
  vesk_test::TempDir d;
  // The first two spawn calls are identical on purpose: they show that a repeated argument list is
  // listed once in the invocation's cell.
  vesk_test::write_file(d.path / "tool" / "bin" / "cli.js",
                        "const { program } = require('commander');\n"
                        "const child_process = require('child_process');\n"
                        "program.command('deploy').action(() => {\n"
                        "  child_process.spawn(\"git\", [\"status\"]);\n"
                        "  child_process.spawn(\"git\", [\"status\"]);\n"
                        "  child_process.execFile(\"git\", [\"log\", \"--oneline\"]);\n"
                        "});\n");
  const std::vector<std::string> paths = {(d.path / "tool").string()};
  const auto b = vesk_test::build_captured(paths);
  // The assertion must stop the test here, since the next statement dereferences the result.
  ASSERT_TRUE(b.result) << b.result.error();
  const auto nodes = cli_road_nodes(*b.result);
  const auto cmd = nodes.by_qname.find("cli:deploy#21");
  ASSERT_NE(cmd, nodes.by_qname.end()) << b.err;
  EXPECT_EQ(cmd->second->confidence, vesk_core::Confidence::Strong);
  // The extractor stores no cell on a command; what the build adds (the
  // file the node came from) is no code cell.
  for (const auto& c : cmd->second->cells) EXPECT_NE(c.kind, vesk_core::cell_type::CODE) << c.payload.data;
  // The action is an inline arrow function, and the expected marker counts one commander command
  // with no handler reference.
  EXPECT_NE(b.err.find("[cli-decl] typescript=commander:1 handler_refs=0 path=bin/cli.js"), std::string::npos)
      << b.err;
  const auto inv = nodes.by_qname.find("cli_invoke:git#22");
  ASSERT_NE(inv, nodes.by_qname.end()) << b.err;
  EXPECT_EQ(inv->second->confidence, vesk_core::Confidence::Medium);
  std::vector<std::string> code_cells;
  for (const auto& c : inv->second->cells)
    if (c.kind == vesk_core::cell_type::CODE) code_cells.push_back(c.payload.data);
  // Three calls run git, through both spawn and execFile, and they share one node with one code
  // cell. The two equal ["status"] lists collapse into one, and the distinct lists keep their
  // source order.
  EXPECT_EQ(code_cells, std::vector<std::string>{R"({"bin":"git","argv":[["status"],["log","--oneline"]]})"});
  // Both hang under the file's module.
  for (const auto& g : b.result->graph.repos)
    for (const vesk_core::NodeId id : {cmd->second->id, inv->second->id})
      if (auto p = g.nav.parents.find(id); p != g.nav.parents.end())
        EXPECT_EQ(g.nav.kinds.at(p->second), vesk_core::node_kind::MODULE);
}

}  // namespace

namespace {

TEST(ServiceRoad, InjectableClassGetsAServiceNodeAndRole) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "web" / "src" / "orders.ts",
                        "import { Injectable } from '@angular/core';\n"
                        "@Injectable({ providedIn: 'root' })\n"
                        "export class OrderService { load() {} }\n");
  const std::vector<std::string> paths = {(d.path / "web").string()};
  const auto b = vesk_test::build_captured(paths);
  ASSERT_TRUE(b.result) << b.result.error();
  EXPECT_EQ(b.err.find("[services]"), std::string::npos) << b.err;
  const auto nodes = cli_road_nodes(*b.result);
  // The SERVICE node the extractor made beside the class folds into it.
  const vesk_core::Node* cls = nullptr;
  // The '#' is part of the suffixes on purpose: OrderService#2 cannot match kind 21, and #30
  // cannot match kind 130. The second check runs over the whole map, so a leftover service node
  // fails the test whatever its name is.
  for (const auto& [key, node] : nodes.by_qname) {
    if (key.ends_with("OrderService#2")) cls = node;
    EXPECT_FALSE(key.ends_with("#30")) << key;
  }
  ASSERT_TRUE(cls) << b.err;
  const vesk_core::Cell* role = cls->cell(vesk_core::cell_type::ROLE);
  ASSERT_TRUE(role);
  EXPECT_EQ(role->payload.data, R"({"roles":["SERVICE"]})");
  // One matching edge is enough: the flag is or-ed over the edges that leave the class, and the
  // target's short name must be load.
  bool contains_load = false;
  for (const auto& g : b.result->graph.repos)
    for (const auto& e : g.edges)
      // The service's CONTAINS edge lands on the class, beside its DEFINES edge.
      if (e.from == cls->id &&
          (e.category == vesk_core::edge_category::CONTAINS || e.category == vesk_core::edge_category::DEFINES))
        contains_load = contains_load || g.nav.names.at(e.to) == "load";
  EXPECT_TRUE(contains_load);
}

}  // namespace

namespace {

// Kept at namespace scope so that it outlives the contexts built from it, whether they copy it or
// refer to it.
const vesk_parser_go::GoModules CLIR_NO_GO;

// Calls route_one on manifest text directly, with no files and no build, so the paths in the table
// serve as names and nothing has to exist on disk.
TEST(CliRoadRoute, ManifestsGiveCommandsAndTheirMarker) {
  using namespace vesk_engine::route;
  RouteContext ctx{CLIR_NO_GO, ModuleQnames{}, vesk_core::RepoId{4}, std::nullopt};
  struct Case {
    const char* path;
    const char* text;
    std::vector<std::string> qnames;
    const char* marker;
  };
  // In the first case mytool stands in both script tables with the same target and counts once, so
  // with other it gives bins=2. In the second, bin is a plain string, so the command takes its
  // name from the package with the scope cut off: @example/deploy-cli becomes deploy-cli.
  const Case cases[] = {
      {"pyproject.toml",
       "[project.scripts]\nmytool = \"pkg.cli:main\"\n[tool.poetry.scripts]\nmytool = \"pkg.cli:main\"\nother = \"pkg:run\"\n",
       {"cli:mytool", "cli:other"},
       "[cli-decl] manifest bins=2 (pyproject=2 setup=0 npm=0 cargo=0) path=pyproject.toml"},
      {"tools/package.json", R"({"name": "@example/deploy-cli", "bin": "cli.js"})", {"cli:deploy-cli"},
       "[cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=tools/package.json"},
  };
  for (const auto& c : cases) {
    // The captured text is thrown away, because the markers under test are read from the tally of
    // the routed value.
    testing::internal::CaptureStderr();
    Routed r = route_one(c.path, c.text, ctx, nullptr);
    testing::internal::GetCapturedStderr();
    auto* syn = std::get_if<routed::Synthetic>(&r);
    // get_if gives null when the route produced another alternative, so the pointer is tested
    // before its parse is used.
    ASSERT_TRUE(syn && syn->parse) << c.path;
    std::vector<std::string> qnames;
    // The parse may hold nodes of other kinds, so the commands are picked by kind. Their order is
    // part of the expectation: mytool before other, as declared.
    for (const auto& n : syn->parse->nodes)
      if (syn->parse->nav.kinds.at(n.id) == vesk_core::node_kind::CLI_COMMAND)
        qnames.push_back(syn->parse->nav.qnames.at(n.id));
    EXPECT_EQ(qnames, c.qnames) << c.path;
    EXPECT_EQ(syn->tally.markers, std::vector<std::string>{c.marker}) << c.path;
  }
  // A file name in another case has no form: nothing and no marker.
  testing::internal::CaptureStderr();
  Routed r = route_one("cargo.toml", "[[bin]]\nname = \"x\"\n", ctx, nullptr);
  testing::internal::GetCapturedStderr();
  // Two outcomes are accepted: a route that is not synthetic at all, or a synthetic one with
  // neither a parse nor a marker.
  if (auto* syn = std::get_if<routed::Synthetic>(&r)) {
    EXPECT_FALSE(syn->parse);
    EXPECT_TRUE(syn->tally.markers.empty());
  }
}

}  // namespace

namespace {

// The tool repository declares deploy-cli in its manifest and release in its script, while the app
// repository spawns the one with the other as first argument. Both directories go into a single
// build, since the edges under test run between repositories.
TEST(CliRoad, InvocationPairsWithTheCommandsOfAnotherRepository) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "tool" / "package.json", R"({"name": "@acme/deploy-cli", "bin": "bin/cli.js"})");
  vesk_test::write_file(d.path / "tool" / "bin" / "cli.js",
                        "const { program } = require('commander');\nprogram.command('release').action(() => {});\n");
  vesk_test::write_file(d.path / "app" / "src" / "run.js",
                        "const child_process = require('child_process');\n"
                        "export function ship() { child_process.spawn(\"deploy-cli\", [\"release\", \"--token\", \"t0\"]); }\n");
  const std::vector<std::string> paths = {(d.path / "tool").string(), (d.path / "app").string()};
  const auto b = vesk_test::build_captured(paths);
  ASSERT_TRUE(b.result) << b.result.error();
  const auto nodes = cli_road_nodes(*b.result);
  // Reverses the index so that edge ends print as readable keys. An id without a key yields an
  // empty string, which then shows up in the comparison below.
  std::map<vesk_core::NodeId, std::string> names;
  for (const auto& [key, node] : nodes.by_qname) names[node->id] = key;
  std::vector<std::string> pairs;
  for (const auto& e : b.result->graph.cross_edges)
    if (e.category == vesk_core::edge_category::CLI_INVOKES) pairs.push_back(names[e.from] + " -> " + names[e.to]);
  // Sorted so that the order in which the build adds cross edges does not matter.
  std::sort(pairs.begin(), pairs.end());
  // One call gives two edges, one to the binary's own command and one to the subcommand named by
  // the first argument. The --token flag and its value pair with nothing.
  EXPECT_EQ(pairs, (std::vector<std::string>{"cli_invoke:deploy-cli#22 -> cli:deploy-cli#21",
                                             "cli_invoke:deploy-cli#22 -> cli:release#21"}))
      << b.err;
  const auto inv = nodes.by_qname.find("cli_invoke:deploy-cli#22");
  ASSERT_NE(inv, nodes.by_qname.end());
  // The argument after --token is replaced by *** while the flag itself stays, so the value t0
  // does not reach this cell.
  bool masked = false;
  for (const auto& c : inv->second->cells)
    masked = masked || c.payload.data == R"({"bin":"deploy-cli","argv":[["release","--token","***"]]})";
  EXPECT_TRUE(masked);
}

}  // namespace

namespace {

TEST(CliRoad, KotlinCommandsReadAsJava) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "kt" / "src" / "Tool.kt",
                        "import picocli.CommandLine.Command\n\n@Command(name = \"sync\")\nclass SyncCommand {\n"
                        "  fun call(): Int = 0\n}\n");
  const std::vector<std::string> paths = {(d.path / "kt").string()};
  const auto b = vesk_test::build_captured(paths);
  ASSERT_TRUE(b.result) << b.result.error();
  // The marker files a Kotlin source under java=picocli, and handler_refs=1 stands for the
  // annotated class, which the edge check below finds as the handler.
  EXPECT_NE(b.err.find("[cli-decl] java=picocli:1 handler_refs=1 path=src/Tool.kt"), std::string::npos) << b.err;
  const auto nodes = cli_road_nodes(*b.result);
  const auto cmd = nodes.by_qname.find("cli:sync#21");
  ASSERT_NE(cmd, nodes.by_qname.end()) << b.err;
  bool handled = false;
  for (const auto& g : b.result->graph.repos)
    for (const auto& e : g.edges)
      if (e.from == cmd->second->id && e.category == vesk_core::edge_category::HANDLED_BY)
        handled = handled || g.nav.names.at(e.to) == "SyncCommand";
  EXPECT_TRUE(handled);
}

}  // namespace
