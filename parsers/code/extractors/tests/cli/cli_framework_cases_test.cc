// Ruby Thor, picocli, System.CommandLine and Spectre.Console.Cli commands,
// through the command extractor's dispatch.
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_extractors/cli/cli.h"

namespace {

namespace fwcase = vesk_code_extractors::cli;
// Arbitrary fixed ids are enough here, since the output below is built from names, handlers and
// lines and does not print an id.
constexpr vesk_core::NodeId FWCASE_MODULE{29};
constexpr vesk_core::RepoId FWCASE_REPO{6};

// "name <- handler@line" per reference-carrying command, "name" otherwise.
std::string fwcase_run(std::string_view text, std::string_view lang) {
  namespace cq = vesk_code_domain::call_qualifier;
  // Going through the dispatch also tests the checks made before a scanner runs, such as the
  // picocli import.
  const auto out = fwcase::extract_cli_command_nodes(text, lang, FWCASE_MODULE, FWCASE_REPO);
  std::string s;
  for (const auto& n : out.nodes) {
    if (!s.empty()) s += "; ";
    s += out.nav.names.at(n.id);
    // References sit in one list for the whole result, so each command picks out its own by
    // comparing the source node id.
    for (const auto& r : out.handler_refs) {
      if (r.from != n.id) continue;
      // A qualifier of another kind would print just its line, which makes the comparison fail
      // visibly.
      if (const auto* b = std::get_if<cq::Bare>(&r.qualifier)) s += " <- " + b->name;
      if (const auto* a = std::get_if<cq::Attribute>(&r.qualifier)) s += " <- " + a->base + "." + a->name;
      s += "@" + std::to_string(r.line);
    }
  }
  return s;
}

TEST(CliFrameworkCases, RubyThor) {
  struct Case {
    std::string text;
    std::string commands;
  };
  const Case cases[] = {
      {"class Deploy < Thor\n  desc \"push TARGET\", \"Push\"\n  def push(target)\n    desc \"inner\", \"x\"\n"
       "  end\n\n  desc \"db-migrate\", \"m\"\n  def db_migrate; end\n  desc \"up\", \"u\"\n  def start; end\n"
       "  def tidy; end\n  private\n  desc \"hidden\", \"h\"\n  def hidden; end\n  public\n  desc \"list\", \"l\"\n"
       "  def list?; end\n  def list; end\nend\n",
       "push <- Deploy.push@2; db-migrate <- Deploy.db_migrate@7; start <- Deploy.start@9; list <- Deploy.list@17"},
      {"class Cli < ::Thor\n  subcommand \"db\", Cli::Db\n  subcommand \"my db\", Db\n  subcommand(\"x\")\nend\n",
       "db <- Db@1; x"},
      {"class Db < Thor::Group\n  desc \"a\", \"\"\n  def a; end\nend\nclass db < Thor\n  desc \"b\", \"\"\n  def b; end\nend\n"
       "# class C < Thor\nclass Tools::D < Thor\ndesc \"c\", \"\"\ndef c; end\n",
       ""},
      {"module M\n  class Tools::Db < ::Thor\n    no_commands do\n    end\n    desc \"seed\", \"s\"\n    def seed; end\n"
       "  end\nend\n",
       "seed <- Db.seed@5"},
  };
  for (const auto& c : cases) EXPECT_EQ(fwcase_run(c.text, "ruby"), c.commands) << c.text;
}

TEST(CliFrameworkCases, Picocli) {
  struct Case {
    std::string text;
    std::string lang;
    std::string commands;
  };
  const Case cases[] = {
      {"import picocli.CommandLine.Command;\n@Command(name = \"checksum\", mixinStandardHelpOptions = true)\n"
       "@SuppressWarnings(\"x\") public final class CheckSum implements Callable<Integer> {}\n",
       "java", "checksum <- CheckSum@1"},
      {"import picocli.*;\nclass App {\n  @CommandLine.Command(name = \"sub\") public Map<String, int[]> run(int x) {}\n}\n",
       "java", "sub <- App.run@2"},
      {"import picocli.CommandLine\n@Command(name = \"sub\") fun run() {}\n", "java", "sub <- run@1"},
      {"import picocli.CommandLine\n@Command(description = \"x\")\nclass A\n// @Command(name = \"c\")\n", "java", ""},
      {"@Command(name = \"x\")\nclass A {}\n", "java", ""},
      {"import picocli.CommandLine\n@Command(name = \"k\")\nobject Tool\n", "kotlin", "k <- Tool@1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fwcase_run(c.text, c.lang), c.commands) << c.text;
}

TEST(CliFrameworkCases, DotNet) {
  struct Case {
    std::string text;
    std::string commands;
  };
  // SetHandler is matched to its command by variable, so other.SetHandler does not affect deploy.
  // The line is still that of the declaration, 1, not of the SetHandler call on 3. A lambda leaves
  // the command without a reference, and a RootCommand adds none. In the Spectre case del comes
  // before user although its branch opens first, because branches are listed after typed commands.
  const Case cases[] = {
      {"using System.CommandLine;\nvar deploy = new Command(\"deploy\", \"Deploy it\");\n"
       "other.SetHandler(X.Y);\ndeploy.SetHandler(Handlers.Deploy, opt);\n",
       "deploy <- Handlers.Deploy@1"},
      {"using System.CommandLine;\nvar deploy = new Command(\"deploy\");\ndeploy.SetHandler(ctx => Run(ctx));\n"
       "var sync = new Command(name: \"sync\"); sync.SetAction(RunSync);\nvar root = new RootCommand(\"tool\");\n",
       "deploy; sync <- RunSync@3"},
      {"using Spectre.Console.Cli;\nconfig.AddCommand<Cmds.AddUserCommand>(\"add-user\");\nconfig.AddCommand(\"x\");\n"
       "config.AddBranch(\"user\", b => { b.AddCommand<Del>(\"del\"); });\nconfig.AddBranch<Settings>(\"group\", b => {});\n",
       "add-user <- AddUserCommand@1; del <- Del@3; user; group"},
  };
  for (const auto& c : cases) EXPECT_EQ(fwcase_run(c.text, "csharp"), c.commands) << c.text;
}

}  // namespace
