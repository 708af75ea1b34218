/*
 * Checks how CLI command declarations found in source text become graph nodes, handler references
 * and a one-line marker. Source strings go through the extractor's entry point, while hand-built
 * declarations go straight to the assembly step, so its merging rules can be tested without a
 * scanner. Both routes fill a CliNodes value, which the tests read through its nodes, qualified
 * names, framework counts and marker text. The small text readers are checked on their own at the
 * end.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace clic = vesk_code_extractors::cli;
namespace cq = vesk_code_domain::call_qualifier;
const vesk_core::RepoId CLIC_REPO{46};
const vesk_core::NodeId CLIC_MODULE =
    vesk_core::NodeId::from_parts("code", CLIC_REPO, vesk_core::node_kind::MODULE, "cli_mod");

// Joins the names in node order, so the comparisons below pin the order as well as the set. The
// lookup uses at(), which throws if a node has no entry in nav.qnames.
std::string clic_names(const clic::CliNodes& out) {
  std::string s;
  for (const auto& n : out.nodes) s += (s.empty() ? "" : ",") + out.nav.qnames.at(n.id);
  return s;
}

TEST(CliCommands, LineScanners) {
  // In the Go case "serve [flags]" is cut to serve, the second serve merges with it, and the
  // literal whose Use sits on a later line gives nothing, so the marker counts 2 and not 4.
  struct Case {
    const char* language;
    const char* source;
    const char* names;
    const char* marker;
  } cases[] = {
      {"go",
       "var serveCmd = &cobra.Command{Use: \"serve [flags]\", Short: \"Run\"}\n"
       "var m = &cobra.Command{Use: 'migrate'}\nvar again = &cobra.Command{Use: \"serve\"}\n"
       "var split = &cobra.Command{\n  Use: \"nope\",\n}\n",
       "cli:serve,cli:migrate", "[cli-decl] go=cobra:2 handler_refs=0 path=p"},
      {"typescript",
       "program.command('deploy <env>').command('second')\nprogram.command(name)\n.command(\"\")\n",
       "cli:deploy", "[cli-decl] typescript=commander:1 handler_refs=0 path=p"},
      {"rust", "#[command(name = \"tool\", version)]\n#[command(version, name = \"no\")]\n#[command(name)]\n",
       "cli:tool", "[cli-decl] rust=clap:1 handler_refs=0 path=p"},
      {"vue", "program\r\n    .command('deploy')\r\n", "cli:deploy", "[cli-decl] vue=commander:1 handler_refs=0 path=p"},
      {"typescript", "command('deploy')\nprogram. command('x')\n", "", "-"},
      {"python", "program.command('x')\n", "", "-"},
      {"go", "", "", "-"},
  };
  for (const auto& c : cases) {
    auto out = clic::extract_cli_command_nodes(c.source, c.language, CLIC_MODULE, CLIC_REPO);
    EXPECT_EQ(clic_names(out), c.names) << c.source;
    // An absent marker reads as "-", which is what sources without a command must give.
    EXPECT_EQ(clic::decl_marker(c.language, out, "p").value_or("-"), c.marker) << c.source;
  }
  // A name of 65 characters is refused outright, not cut short.
  auto long_name = clic::extract_commander_command_name("x.command('" + std::string(65, 'a') + "')");
  EXPECT_FALSE(long_name);
}

TEST(CliCommands, AssemblyRules) {
  using F = clic::CliFramework;
  // Five declarations shrink to two nodes because names merge. The bare handler equal to its
  // command is dropped, but Deploy.run stays although its last part is also run.
  const std::vector<clic::CliDecl> decls = {
      {cq::Bare{"sync"}, 3, "sync", F::Typer},           // handler named like a command: dropped
      {cq::Bare{"do_run"}, 7, "run", F::Argparse},
      {cq::Bare{"do_run"}, 9, "run", F::Click},          // same handler again: one reference
      {cq::Attribute{"Deploy", "run"}, 11, "run", F::Thor},
      {std::nullopt, 0, "sync", F::Click},               // first declaration fixed the framework
  };
  clic::CliNodes out;
  clic::assemble_cli(out, decls, CLIC_MODULE, CLIC_REPO);
  EXPECT_EQ(clic_names(out), "cli:sync,cli:run");
  ASSERT_EQ(out.handler_refs.size(), 2u);
  EXPECT_EQ(out.handler_refs[0].qualifier, vesk_code_domain::CallQualifier(cq::Bare{"do_run"}));
  EXPECT_EQ(out.handler_refs[0].line, 7u);
  EXPECT_EQ(out.handler_refs[0].category, vesk_core::edge_category::HANDLED_BY);
  EXPECT_EQ(out.handler_refs[1].qualifier, vesk_code_domain::CallQualifier(cq::Attribute{"Deploy", "run"}));
  // Click and Thor are missing because sync was already counted for Typer and run for Argparse.
  const std::vector<std::pair<F, std::size_t>> counts = {{F::Typer, 1}, {F::Argparse, 1}};
  EXPECT_EQ(out.frameworks, counts);
  EXPECT_EQ(clic::decl_marker("python", out, "a.py").value_or("-"),
            "[cli-decl] python=typer:1,argparse:1 handler_refs=2 path=a.py");
  EXPECT_EQ(out.nav.parents.at(out.nodes[0].id), CLIC_MODULE);
  EXPECT_TRUE(out.nodes[0].cells.empty());

  clic::CliNodes setup;
  // Manifest declarations switch the marker to its bins form, with both counted under setup.
  clic::assemble_cli(setup, {{std::nullopt, 0, "tool", F::Manifest}, {std::nullopt, 0, "t2", F::Manifest}}, CLIC_MODULE,
                     CLIC_REPO);
  EXPECT_EQ(clic::decl_marker("python", setup, "setup.py").value_or("-"),
            "[cli-decl] manifest bins=2 (pyproject=0 setup=2 npm=0 cargo=0) path=setup.py");
}

TEST(CliCommands, TextHelpers) {
  // The ideographic space U+3000 must be refused just like an ASCII space.
  const std::pair<const char*, bool> names[] = {{"serve", true}, {"a b", false}, {"", false}, {"x$y", false},
                                                {"a\u3000b", false}, {"app:create-user", true}};
  for (const auto& [n, ok] : names) EXPECT_EQ(clic::valid_cli_name(n), ok) << n;
  // An escaped quote does not end the literal, and its backslash stays in the result.
  EXPECT_EQ(clic::quoted_literal("'a\\'b' rest").value_or("-"), "a\\'b");
  EXPECT_FALSE(clic::quoted_literal("\"" + std::string(5000, 'x') + "\""));
}

}  // namespace
