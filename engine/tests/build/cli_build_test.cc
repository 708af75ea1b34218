// Commands declared in code reach the graph through the extractor run.
#include <gtest/gtest.h>

#include <string>

#include "build/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"

namespace {

// Checks a command declared through commander in a plain .js file. The repository root is the r
// folder, so the log gives the path as bin/tool.js, and the JavaScript file is counted under
// typescript.
TEST(CliBuild, CommanderCommandInJavaScript) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "bin" / "tool.js",
                        "const { program } = require('commander');\nprogram.command('deploy').action(() => {});\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // The checks in the loop run only for a matching node, so this flag is what fails the test when
  // the command is missing.
  bool found = false;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (g.nav.qnames.at(n.id) == "cli:deploy") {
        found = true;
        EXPECT_EQ(g.nav.kinds.at(n.id), vesk_core::node_kind::CLI_COMMAND);
        EXPECT_EQ(n.confidence, vesk_core::Confidence::Strong);
      }
  EXPECT_TRUE(found);
  EXPECT_NE(err.find("[cli-decl] typescript=commander:1 handler_refs=0 path=bin/tool.js\n"), std::string::npos) << err;
}

}  // namespace

namespace {

// Three process launches of one program must fold into one node. The repeated spawn with "status"
// adds nothing, so argv holds two distinct argument lists, in the order they first appear in the
// source.
TEST(CliBuild, ChildProcessInvocationsGiveOneNode) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "run.ts",
                        "import * as child_process from 'child_process';\n"
                        "child_process.spawn(\"git\", [\"status\"]);\nchild_process.spawn(\"git\", [\"status\"]);\n"
                        "child_process.execFile(\"git\", [\"log\", \"--oneline\"]);\n");
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // A count and not a flag, because a second node for git would be as wrong as none.
  int found = 0;
  for (const auto& g : r->graph.repos)
    for (const auto& n : g.nodes)
      if (g.nav.qnames.at(n.id) == "cli_invoke:git") {
        ++found;
        EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
        // Has to come before the next check, which dereferences the cell.
        ASSERT_TRUE(n.cell(vesk_core::cell_type::CODE));
        EXPECT_EQ(n.cell(vesk_core::cell_type::CODE)->payload.data,
                  "{\"bin\":\"git\",\"argv\":[[\"status\"],[\"log\",\"--oneline\"]]}");
      }
  EXPECT_EQ(found, 1);
}

}  // namespace
