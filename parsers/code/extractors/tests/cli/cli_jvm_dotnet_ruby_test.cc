/*
 * Runs the Ruby, Java and .NET command scanners directly on source text, without the dispatch, and
 * compares the raw declarations they return. A helper picks the scanner from a label, builds the
 * code map it needs and prints name, handler and line for each declaration. A second test sends a
 * large generated text through the full extractor as Java, C# and PHP and bounds the CPU time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "fixtures/cpu_clock.h"
#include "cli/cli_internal.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace clix = vesk_code_extractors::cli;
const vesk_core::RepoId CLIX_REPO{50};
// Needed by the timing test alone, since the scanners themselves take no module or repo id.
const vesk_core::NodeId CLIX_MODULE = vesk_core::NodeId::from_parts("code", CLIX_REPO, vesk_core::node_kind::MODULE, "x");

// Spells out the kind of qualifier, so a handler read as Bare instead of Attribute fails even when
// its last name is right. A missing handler prints as "-".
std::string clix_q(const std::optional<vesk_code_domain::CallQualifier>& q) {
  namespace cq = vesk_code_domain::call_qualifier;
  if (!q) return "-";
  if (const auto* b = std::get_if<cq::Bare>(&*q)) return "Bare(" + b->name + ")";
  if (const auto* a = std::get_if<cq::Attribute>(&*q)) return "Attribute(" + a->base + "," + a->name + ")";
  return "?";
}

// The labels syscmd and spectre choose a scanner and are not language names. An unknown label
// selects nothing and gives an empty string. Each map is built from the same text that the scanner
// reads, because its positions refer to that text.
std::string clix_decls(std::string_view text, std::string_view language) {
  std::vector<clix::CliDecl> decls;
  if (language == "ruby") decls = clix::scan_thor(text, clix::CodeMap::script(text, clix::ScriptStyle::Ruby));
  if (language == "java") decls = clix::scan_picocli(text, clix::CodeMap::c_family(text));
  if (language == "syscmd") decls = clix::scan_system_commandline(text, clix::CodeMap::c_family(text));
  if (language == "spectre") decls = clix::scan_spectre_cli(text, clix::CodeMap::c_family(text));
  std::string s;
  // Declarations come out unmerged and in scanner order. The line is printed just for those with a
  // handler, as it locates the reference.
  for (const auto& d : decls)
    s += fmt::format("{}{} {}{}", s.empty() ? "" : "; ", d.name, clix_q(d.handler),
                     d.handler ? fmt::format("@{}", d.line) : "");
  return s;
}

TEST(CliJvmDotnetRuby, Declarations) {
  // Called directly, the scanners do not ask for the library's import: the class App case has no
  // mention of picocli and still yields sub. Lines count from zero, so the first Spectre command
  // is at 0. Cli::Db is reduced to its last part, Db, and "my db" is refused for its space.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"ruby",
       "class Deploy < Thor\n  desc \"push TARGET\", \"...\"\n  def push(target)\n    desc \"inner\"\n  end\n"
       "  desc \"db-migrate\", \"x\"\n  def db_migrate; end\n  desc \"up\", \"x\"\n  def start; end\n  def tidy; end\n"
       "  subcommand \"db\", Cli::Db\n  subcommand \"my db\", Db\n  private\n  desc \"hidden\"\n  def hidden; end\nend\n",
       "push Attribute(Deploy,push)@2; db-migrate Attribute(Deploy,db_migrate)@6; start Attribute(Deploy,start)@8; "
       "db Bare(Db)@10"},
      {"ruby", "class Db < Thor::Group\n  desc \"a\"\n  def a; end\nend\nclass Tools::Db < ::Thor\n  desc \"b\"\n  def b; end\nend\n",
       "b Attribute(Db,b)@6"},
      {"java",
       "import picocli.CommandLine.Command;\n@Command(name = \"checksum\", mixinStandardHelpOptions = true)\n"
       "@SuppressWarnings(\"x\") public final class CheckSum implements Callable<Integer> {}\n",
       "checksum Bare(CheckSum)@1"},
      {"java", "class App {\n  @Command(name = \"sub\") public List<String>[] run(int x) {}\n  @Command(description = \"x\") void n() {}\n}\n",
       "sub Attribute(App,run)@1"},
      {"java", "// picocli\n@Command(name = \"sub\") fun run() {}\n", "sub Bare(run)@1"},
      {"syscmd",
       "using System.CommandLine;\nvar deploy = new Command(\"deploy\", \"Deploy it\");\ndeploy.SetHandler(Handlers.Deploy, opt);\n"
       "var other = new Command(name: \"sync\");\nother.SetHandler(ctx => Run(ctx));\nvar r = new RootCommand(\"tool\");\n",
       "deploy Attribute(Handlers,Deploy)@1; sync -"},
      {"spectre",
       "config.AddCommand<Cmds.AddUserCommand>(\"add-user\");\nconfig.AddCommand(\"x\");\n"
       "config.AddBranch(\"user\", b => { });\nconfig.AddBranch<Settings>(\"group\", b => { });\n",
       "add-user Bare(AddUserCommand)@0; user -; group -"},
  };
  for (const auto& [language, text, want] : cases) EXPECT_EQ(clix_decls(text, language), want) << text;
}

TEST(CliJvmDotnetRuby, GeneratedLinesStayLinear) {
  // 4 MiB of annotated methods, command objects and unclosed command classes,
  // read as Java, C# and PHP.
  std::string text = "import picocli.CommandLine;\nusing System.CommandLine;\n<?php\n";
  int i = 0;
  // Each round adds one line per language, and the classes are left open, so nesting grows with
  // the input. Variable names repeat after 1000 rounds.
  while (text.size() < (4u << 20)) {
    text += "@Command(name = \"x\") int run()\n";
    text += fmt::format("var a{} = new Command(\"a\");\n", i % 1000);
    text += "class A extends Command {\n";
    ++i;
  }
  const auto start = vesk_testing::thread_cpu_clock::now();
  for (const char* language : {"java", "csharp", "php"}) {
    // Thousands of declarations share a single name per language, so they must merge into one
    // node.
    auto out = clix::extract_cli_command_nodes(text, language, CLIX_MODULE, CLIX_REPO);
    // The command classes declare no name, so PHP finds none.
    EXPECT_EQ(out.nodes.size(), std::string_view(language) == "php" ? 0u : 1u) << language;
  }
  // The limit covers the three runs together. It is generous on purpose for slow builds, yet work
  // that grows with the square of 4 MiB would exceed it.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
