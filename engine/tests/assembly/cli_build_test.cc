// Commands declared in code reach the graph through the extractor run.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/route.h"

namespace {

// A command declared through a library call must become a CLI_COMMAND node named "cli:" plus the
// command's name. The test reads both halves of build_captured's answer, the graph for the node
// and the log for the marker.
TEST(CliBuild, CommanderCommandInJavaScript) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "bin" / "tool.js",
                        "const { program } = require('commander');\nprogram.command('deploy').action(() => {});\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  bool found = false;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (g.nav.qnames.at(n.id) == "cli:deploy") {
        found = true;
        EXPECT_EQ(g.nav.kinds.at(n.id), vesk_core::node_kind::CLI_COMMAND);
        // A command declared in code gets strong confidence, while a program that is merely
        // invoked gets medium in the child process test below.
        EXPECT_EQ(n.confidence, vesk_core::Confidence::Strong);
      }
  EXPECT_TRUE(found);
  // The action is an arrow function without a name, so there is no handler to refer to and
  // handler_refs is 0. The path is given relative to the repository directory r.
  EXPECT_NE(err.find("[cli-decl] typescript=commander:1 handler_refs=0 path=bin/tool.js\n"), std::string::npos) << err;
}

}  // namespace

namespace {

// Nodes for invoked programs are merged by program, not by call site: three calls to git give one
// node, and their argument lists are gathered in it.
TEST(CliBuild, ChildProcessInvocationsGiveOneNode) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "run.ts",
                        "import * as child_process from 'child_process';\n"
                        "child_process.spawn(\"git\", [\"status\"]);\nchild_process.spawn(\"git\", [\"status\"]);\n"
                        "child_process.execFile(\"git\", [\"log\", \"--oneline\"]);\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // A counter is used instead of a flag so that a second node for git fails the test.
  int found = 0;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (g.nav.qnames.at(n.id) == "cli_invoke:git") {
        ++found;
        EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
        ASSERT_TRUE(n.cell(vesk_core::cell_type::CODE));
        // The repeated ["status"] appears once, and the distinct argument lists keep the order of
        // the source.
        EXPECT_EQ(n.cell(vesk_core::cell_type::CODE)->payload.data,
                  "{\"bin\":\"git\",\"argv\":[[\"status\"],[\"log\",\"--oneline\"]]}");
      }
  EXPECT_EQ(found, 1);
}

}  // namespace

namespace {

const char* CLI_ORDER_SERVICE =
    "import { Injectable } from '@angular/core';\n\n@Injectable({ providedIn: 'root' })\n"
    "export class OrderService { load() {} }\n";

// The same class is followed through two stages. The parse of one file still has a separate
// SERVICE node, while the finished graph expresses the service as a role on the class.
TEST(CliBuild, InjectableClassBecomesAService) {
  namespace nk = vesk_core::node_kind;
  // The file's parse holds the SERVICE node beside the class, with CONTAINS to its method.
  const vesk_parser_go::GoModules no_go;
  auto parsed = vesk_engine::route::parse_for_cache(CLI_ORDER_SERVICE, "order.service.ts", "typescript",
                                                    vesk_core::RepoId{9}, no_go, vesk_engine::route::ModuleQnames{});
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& fp = parsed->first;
  // These start out empty, so a single assertion can tell whether all three nodes were found
  // before they are dereferenced.
  std::optional<vesk_core::NodeId> service, load, cls;
  for (const auto& n : fp.nodes) {
    const auto kind = fp.nav.kinds.at(n.id);
    if (kind == nk::SERVICE) service = n.id;
    if (kind == nk::METHOD && fp.nav.names.at(n.id) == "load") load = n.id;
    if (kind == nk::CLASS && fp.nav.names.at(n.id) == "OrderService") cls = n.id;
  }
  ASSERT_TRUE(service && load && cls);
  // Service and class share a qualified name and are told apart by their kind.
  EXPECT_EQ(fp.nav.qnames.at(*service), fp.nav.qnames.at(*cls));
  bool contains = false;
  for (const auto& e : fp.edges)
    contains = contains || (e.from == *service && e.to == *load && e.category == vesk_core::edge_category::CONTAINS);
  EXPECT_TRUE(contains);

  // The build folds the service into the class's role.
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "order.service.ts", CLI_ORDER_SERVICE);
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // The pointer refers to a node inside r's graph and stays valid because r lives until the end of
  // the test.
  const vesk_core::Node* built = nullptr;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (g.nav.kinds.at(n.id) == nk::CLASS && g.nav.names.at(n.id) == "OrderService") built = &n;
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->cell(vesk_core::cell_type::ROLE));
  // The role cell on the class is what remains of the service, and its payload is compared as
  // exact JSON text.
  EXPECT_EQ(built->cell(vesk_core::cell_type::ROLE)->payload.data, "{\"roles\":[\"SERVICE\"]}");
  EXPECT_EQ(err.find("[services]"), std::string::npos) << err;
}

}  // namespace

namespace {

// The decorator gives no name, so the command takes the function's name with the underscore turned
// into a hyphen: sync_all becomes cli:sync-all.
TEST(CliBuild, TyperCommandIsHandledByItsFunction) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "tool" / "cli.py",
                        "import typer\n\napp = typer.Typer()\n\n\n@app.command()\ndef sync_all():\n    pass\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  const auto& g = r->graph.repos.at(0);
  std::optional<vesk_core::NodeId> command, handler;
  for (const auto& n : g.nodes) {
    if (g.nav.qnames.at(n.id) == "cli:sync-all") command = n.id;
    if (g.nav.kinds.at(n.id) == vesk_core::node_kind::FUNCTION && g.nav.names.at(n.id) == "sync_all") handler = n.id;
  }
  ASSERT_TRUE(command && handler) << err;
  bool handled = false;
  // The edge runs from the command to the function that handles it; the reverse direction wouldn't
  // count.
  for (const auto& e : g.edges)
    handled = handled || (e.from == *command && e.to == *handler && e.category == vesk_core::edge_category::HANDLED_BY);
  EXPECT_TRUE(handled);
  // handler_refs is 1 here because the decorated function has a name to refer to, unlike the arrow
  // function in the JavaScript test.
  EXPECT_NE(err.find("[cli-decl] python=typer:1 handler_refs=1 path=tool/cli.py\n"), std::string::npos) << err;
}

}  // namespace

namespace {

// The manifest text goes straight to the router, with no files on disk and no graph build.
TEST(CliBuild, PyprojectScriptsThroughTheRoute) {
  const vesk_parser_go::GoModules no_go;
  vesk_engine::route::RouteContext ctx{no_go, vesk_engine::route::ModuleQnames{}, vesk_core::RepoId{5}, std::nullopt};
  auto routed = vesk_engine::route::route_one(
      "pyproject.toml", "[project.scripts]\nmytool = \"pkg.cli:main\"\n[tool.poetry.scripts]\nother = \"pkg:run\"\n", ctx,
      nullptr);
  // std::get throws if the router chose another outcome for this file, which fails the test right
  // here.
  auto& syn = std::get<vesk_engine::route::routed::Synthetic>(routed);
  ASSERT_TRUE(syn.parse);
  std::vector<std::string> commands;
  for (const auto& n : syn.parse->nodes)
    if (syn.parse->nav.kinds.at(n.id) == vesk_core::node_kind::CLI_COMMAND) commands.push_back(syn.parse->nav.qnames.at(n.id));
  // Both script tables count, and the order of the commands follows the order of the tables in the
  // file.
  EXPECT_EQ(commands, (std::vector<std::string>{"cli:mytool", "cli:other"}));
  // The whole list is compared, so an additional marker would fail too. The text has no newline
  // here, while the same kind of line in a build's log ends with one.
  EXPECT_EQ(syn.tally.markers,
            (std::vector<std::string>{"[cli-decl] manifest bins=2 (pyproject=2 setup=0 npm=0 cargo=0) path=pyproject.toml"}));
}

TEST(CliBuild, PackageJsonBinInABuild) {
  vesk_test::TempDir d;
  // With bin as a plain string the command takes the package's name without its scope, so
  // @example/deploy-cli gives deploy-cli. The script's file name, x.js, plays no part in it.
  vesk_test::write_file(d.path / "r" / "package.json", "{\"name\":\"@example/deploy-cli\",\"bin\":\"./bin/x.js\"}\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  bool found = false;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes) found = found || g.nav.qnames.at(n.id) == "cli:deploy-cli";
  EXPECT_TRUE(found) << err;
  EXPECT_NE(err.find("[cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=package.json\n"),
            std::string::npos)
      << err;
}

}  // namespace
