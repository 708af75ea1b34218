// Command declarations (line scanners, assembly, marker) and process
// invocations with their argv cells, on text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/cpu_clock.h"
#include "vesk/code_domain/channel_cells.h"
#include "cli/cli_internal.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace ccase = vesk_code_extractors::cli;
namespace ccase_cq = vesk_code_domain::call_qualifier;
// Checks how command declarations and process launches are read out of source text, from
// single-line scanners through assembly and whole-file extraction to the log marker. Most tests
// are tables of input text and expected result, with two helpers flattening the extracted nodes
// into names or strings that can be compared at once. The module and repo ids here are arbitrary
// but shared, since parents and node ids are checked against them. The last test looks at running
// time alone. No test relies on another having run.
constexpr vesk_core::NodeId CCASE_MODULE{91};
constexpr vesk_core::RepoId CCASE_REPO{3};

// Follows the order of out.nodes, so comparisons check order and duplicates as well as names. A
// node with no qualified name makes at() throw, which fails the test.
std::vector<std::string> ccase_qnames(const ccase::CliNodes& out) {
  std::vector<std::string> q;
  for (const auto& n : out.nodes) q.push_back(out.nav.qnames.at(n.id));
  return q;
}

TEST(CliCaseLines, ScannersReadOneLine) {
  using Scan = std::optional<std::string> (*)(std::string_view);
  struct Case {
    Scan scan;
    std::string line;
    std::optional<std::string> name;
  };
  // An expected nullopt means the line declares no command. A name ends at the first space, so
  // "serve [flags]" gives "serve", and a blank one gives nothing. The first of two chained
  // commander calls wins. Variables, unclosed quotes and a 65-character name are refused. For
  // clap, name has to be the first item inside the parentheses, so the line starting with version
  // yields nothing.
  const Case cases[] = {
      {ccase::extract_cobra_command_name, R"(var serveCmd = &cobra.Command{Use: "serve", Short: "Run"})", "serve"},
      {ccase::extract_cobra_command_name, R"(cmd := &cobra.Command{Use: "serve [flags]"})", "serve"},
      {ccase::extract_cobra_command_name, R"(Use: "serve",)", std::nullopt},
      {ccase::extract_cobra_command_name, R"(x := &cobra.Command{Use: ""})", std::nullopt},
      {ccase::extract_cobra_command_name, R"(x := &cobra.Command{Use: "   "})", std::nullopt},
      {ccase::extract_commander_command_name, "program.command('deploy')", "deploy"},
      {ccase::extract_commander_command_name, "program.command('deploy <env>')", "deploy"},
      {ccase::extract_commander_command_name, ".command( \"a\").command('b')", "a"},
      {ccase::extract_commander_command_name, "program.command(name)", std::nullopt},
      {ccase::extract_commander_command_name, "program.command('deploy)", std::nullopt},
      {ccase::extract_commander_command_name, "program.command('" + std::string(65, 'x') + "')", std::nullopt},
      {ccase::extract_clap_command_name, R"(#[command(name = "tool", version)])", "tool"},
      {ccase::extract_clap_command_name, R"(#[command(version, name = "tool")])", std::nullopt},
      {ccase::extract_clap_command_name, "#[command(name)]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scan(c.line), c.name) << c.line;
}

TEST(CliCaseDecls, GoFileWithTwoCobraCommands) {
  // Mixes a CRLF ending, an LF ending and a last line with no ending, and declares serve twice.
  // Three declarations should give two nodes, in order of first appearance.
  const std::string text =
      "var serveCmd = &cobra.Command{Use: \"serve\", Short: \"s\"}\r\n"
      "var migrateCmd = &cobra.Command{Use: \"migrate\"}\n"
      "var again = &cobra.Command{Use: \"serve\"}";
  const auto out = ccase::extract_cli_command_nodes(text, "go", CCASE_MODULE, CCASE_REPO);
  EXPECT_EQ(ccase_qnames(out), (std::vector<std::string>{"cli:serve", "cli:migrate"}));
  ASSERT_EQ(out.nodes.size(), 2u);
  EXPECT_EQ(out.nodes[0].confidence, vesk_core::Confidence::Strong);
  EXPECT_TRUE(out.nodes[0].cells.empty());
  // The id is built from repo, kind and qualified name without the module, so the same command
  // name declared in two files of a repo gets one id.
  EXPECT_EQ(out.nodes[0].id,
            vesk_core::NodeId::from_parts("code", CCASE_REPO, vesk_core::node_kind::CLI_COMMAND, "cli:serve"));
  EXPECT_EQ(out.nav.parents.at(out.nodes[1].id), CCASE_MODULE);
  // The count after cobra is 2, not 3, because the repeated serve adds no node.
  EXPECT_EQ(ccase::decl_marker("go", out, "cmd/root.go"), "[cli-decl] go=cobra:2 handler_refs=0 path=cmd/root.go");
  // Other languages have no line step for these forms.
  EXPECT_TRUE(ccase::extract_cli_command_nodes(text, "java", CCASE_MODULE, CCASE_REPO).nodes.empty());
  // With no nodes there is no marker at all, rather than one with zero counts.
  const auto none = ccase::extract_cli_command_nodes("", "go", CCASE_MODULE, CCASE_REPO);
  EXPECT_FALSE(ccase::decl_marker("go", none, "x.go"));
}

TEST(CliCaseDecls, AssemblyRules) {
  using ccase::CliDecl;
  using ccase::CliFramework;
  // Six declarations should become four nodes and three handler references. The Thor entry also
  // has a handler ending in its command's name, db, but in attribute form, and its reference is
  // kept; the drop is shown for the bare deploy.
  const std::vector<CliDecl> decls = {
      {ccase_cq::Bare{"run_sync"}, 4, "sync", CliFramework::Typer},
      {ccase_cq::Bare{"run_sync"}, 9, "sync", CliFramework::Click},      // same pair: no second reference
      {ccase_cq::Bare{"other"}, 11, "sync", CliFramework::Click},        // another handler: a reference
      {ccase_cq::Bare{"deploy"}, 2, "deploy", CliFramework::Click},      // named like a command: dropped
      {ccase_cq::Attribute{"Deploy", "db"}, 7, "db", CliFramework::Thor},
      {std::nullopt, 0, "plain", CliFramework::Click},
  };
  ccase::CliNodes out;
  ccase::assemble_cli(out, decls, CCASE_MODULE, CCASE_REPO);
  EXPECT_EQ(ccase_qnames(out), (std::vector<std::string>{"cli:sync", "cli:deploy", "cli:db", "cli:plain"}));
  // The first declaration of a name fixes its framework; sorted by framework.
  EXPECT_EQ(out.frameworks, (std::vector<std::pair<CliFramework, std::size_t>>{
                                {CliFramework::Click, 2}, {CliFramework::Typer, 1}, {CliFramework::Thor, 1}}));
  ASSERT_EQ(out.handler_refs.size(), 3u);
  EXPECT_EQ(out.handler_refs[0].qualifier, vesk_code_domain::CallQualifier(ccase_cq::Bare{"run_sync"}));
  EXPECT_EQ(out.handler_refs[0].line, 4u);
  EXPECT_EQ(out.handler_refs[1].qualifier, vesk_code_domain::CallQualifier(ccase_cq::Bare{"other"}));
  // Index 2 is the db node in both lists: sync contributed two references and deploy none.
  EXPECT_EQ(out.handler_refs[2].from, out.nodes[2].id);
  EXPECT_EQ(out.handler_refs[2].from_module, CCASE_MODULE);
  EXPECT_EQ(out.handler_refs[2].category, vesk_core::edge_category::HANDLED_BY);
  EXPECT_EQ(ccase::decl_marker("python", out, "a.py"),
            "[cli-decl] python=click:2,typer:1,thor:1 handler_refs=3 path=a.py");
  // Manifest declarations get a marker of another shape, which leaves out the language and counts
  // by manifest type. With the path setup.py, the single entry is counted under setup.
  ccase::CliNodes setup;
  ccase::assemble_cli(setup, {{std::nullopt, 0, "tool", CliFramework::Manifest}}, CCASE_MODULE, CCASE_REPO);
  EXPECT_EQ(ccase::decl_marker("python", setup, "setup.py"),
            "[cli-decl] manifest bins=1 (pyproject=0 setup=1 npm=0 cargo=0) path=setup.py");
}

TEST(CliCaseText, NameChecksAndCapitalising) {
  EXPECT_TRUE(ccase::valid_cli_name("app:create-user"));
  // Besides the ASCII space, the no-break space U+00A0 is refused, although it is two bytes in
  // UTF-8 and neither is an ASCII blank. The others cover the empty name, quotes, braces, a dollar
  // sign and a backslash.
  for (const char* bad : {"", "a b", "a\u00a0b", "x$", "{user}", "it's", "a\\b", "q\""})
    EXPECT_FALSE(ccase::valid_cli_name(bad)) << bad;
  EXPECT_FALSE(ccase::valid_cli_name(std::string(65, 'a')));
  // An escaped quote does not end the literal, and the backslash stays in the result as written. A
  // lone opening quote gives no value.
  EXPECT_EQ(ccase::quoted_literal(R"('a\'b' rest)"), R"(a\'b)");
  EXPECT_FALSE(ccase::quoted_literal("'"));
  // Upper-casing can lengthen the text, as the sharp s becomes two letters. Letters after the
  // first keep their case, so apiServer keeps its inner capital.
  EXPECT_EQ(ccase::capitalise("\u00dfx"), "SSx");
  EXPECT_EQ(ccase::capitalise("apiServer"), "ApiServer");
  EXPECT_EQ(ccase::capitalise(""), "");
}

// An empty cells string means that the text must produce no invocation node.
struct CcaseInvokeCase {
  std::string text;
  const char* cells;  // "qname=payload" joined by " | "
};

// Compares the raw payload of the first cell, so key order and spacing of the JSON matter. A node
// without cells makes at() throw.
std::string ccase_invoke_summary(const ccase::CliNodes& out) {
  std::string s;
  for (const auto& n : out.nodes) {
    if (!s.empty()) s += " | ";
    s += out.nav.qnames.at(n.id) + "=" + n.cells.at(0).payload.data;
  }
  return s;
}

TEST(CliCaseInvocations, ProgramsAndArgumentLists) {
  // Calls to one program merge into a single node, and equal argument lists are kept once: three
  // git calls give two lists. Directories and .exe are cut from the program name. Arguments that
  // are not literals, such as url, are left out, while a program that is not a literal gives no
  // node. A list stops at seven arguments, so "8" is lost. Nodes come out sorted by name, hence b
  // before zz. A shell string is split at blanks, but the quoted argument "echo hi" stays whole.
  const CcaseInvokeCase cases[] = {
      {R"(exec.Command("git", "status"); exec.Command("git", "log", "--oneline"); exec.Command("git", "status"))",
       R"(cli_invoke:git={"bin":"git","argv":[["status"],["log","--oneline"]]})"},
      {R"(subprocess.run(["make", "build"], check=True))", R"(cli_invoke:make={"bin":"make","argv":[["build"]]})"},
      {R"(os.system("rm -rf build"))", R"(cli_invoke:rm={"bin":"rm","argv":[["-rf","build"]]})"},
      {"child_process.exec('npm run lint')", R"(cli_invoke:npm={"bin":"npm","argv":[["run","lint"]]})"},
      {R"(Process.Start("C:\\tools\\deploy.exe", "prod"))", R"(cli_invoke:deploy={"bin":"deploy","argv":[["prod"]]})"},
      {R"(exec.Command("/usr/local/bin/terraform", "plan"))",
       R"(cli_invoke:terraform={"bin":"terraform","argv":[["plan"]]})"},
      {R"(new ProcessBuilder(List.of("git", "clone", url)))", R"(cli_invoke:git={"bin":"git","argv":[["clone"]]})"},
      {R"(std::process::Command::new("cargo").arg("build"))", R"(cli_invoke:cargo={"bin":"cargo","argv":[]})"},
      // A context passed first is stepped over.
      {R"(exec.CommandContext(ctx, "go", "vet"); exec.CommandContext(context.Background(), "go", "test"))",
       R"(cli_invoke:go={"bin":"go","argv":[["vet"],["test"]]})"},
      {R"(exec.CommandContext(ctx, name, "x"); exec.CommandContext(ctx); exec.CommandContext(f(x), "go"))", ""},
      {R"(exec.Command("sh", "-c", "echo hi"))", R"(cli_invoke:sh={"bin":"sh","argv":[["-c","echo hi"]]})"},
      {R"(exec.Command("a", "1", "2", "3", "4", "5", "6", "7", "8"))",
       R"(cli_invoke:a={"bin":"a","argv":[["1","2","3","4","5","6","7"]]})"},
      {R"(z := exec.Command("zz"); exec.Command("b"))",
       R"(cli_invoke:b={"bin":"b","argv":[]} | cli_invoke:zz={"bin":"zz","argv":[]})"},
      {R"(exec.Command(name, "x"); subprocess.run(cmd); exec.Command("${BIN}", "x"); exec.Command("{{.X}}"))", ""},
      {"exec.Command(\"" + std::string(65, 'g') + "\", \"x\")", ""},
      // Only a call whose name ends at "system" starts a process.
      {R"(filesystem("x"); my_system("y"); x.system("ls"))", R"(cli_invoke:ls={"bin":"ls","argv":[]})"},
      // clap's builder is not a launch; std's Command is.
      {"use clap::Command;\nfn main() { Command::new(\"app\"); clap::Command::new(\"x\"); }", ""},
      {"use clap::{Arg, Command};\nuse std::process::Command as P;\nfn f() { Command::new(\"ls\"); }",
       R"(cli_invoke:ls={"bin":"ls","argv":[]})"},
      {"use std::process::Command;\nfn f() { Command::new(\"ls\"); }", R"(cli_invoke:ls={"bin":"ls","argv":[]})"},
  };
  for (const auto& c : cases) {
    const auto out = ccase::extract_cli_invocation_nodes(c.text, CCASE_MODULE, CCASE_REPO);
    EXPECT_EQ(ccase_invoke_summary(out), c.cells) << c.text;
    for (const auto& n : out.nodes) {
      // Launches get Medium confidence, where the cobra declarations above get Strong.
      EXPECT_EQ(n.confidence, vesk_core::Confidence::Medium);
      EXPECT_EQ(out.nav.kinds.at(n.id), vesk_core::node_kind::CLI_INVOCATION);
      EXPECT_EQ(out.nav.parents.at(n.id), CCASE_MODULE);
    }
  }
}

TEST(CliCaseInvocations, SecretArgumentsAreMasked) {
  // Masking takes several forms. A flag such as --password hides the argument after it, while -U
  // leaves bob readable. With name=value just the value goes, so mode=fast is untouched. The
  // header loses everything after its name, including the word Bearer. A URL loses its user part
  // when that holds a password, so u:pw is hidden but u alone stays.
  const CcaseInvokeCase cases[] = {
      {R"(exec.Command("psql", "--password", "hunter2", "-U", "bob"))",
       R"(cli_invoke:psql={"bin":"psql","argv":[["--password","***","-U","bob"]]})"},
      {R"(exec.Command("tool", "--api-key=abc", "DB_PASSWORD=x", "mode=fast"))",
       R"(cli_invoke:tool={"bin":"tool","argv":[["--api-key=***","DB_PASSWORD=***","mode=fast"]]})"},
      {R"(exec.Command("curl", "-H", "Authorization: Bearer abcdefgh", "https://u:pw@h/x", "https://u@h/y"))",
       R"(cli_invoke:curl={"bin":"curl","argv":[["-H","Authorization: ***","https://***@h/x","https://u@h/y"]]})"},
      // Lists that are equal once masked merge.
      {R"(exec.Command("db", "--token", "a"); exec.Command("db", "--token", "b"))",
       R"(cli_invoke:db={"bin":"db","argv":[["--token","***"]]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ccase_invoke_summary(ccase::extract_cli_invocation_nodes(c.text, CCASE_MODULE, CCASE_REPO)), c.cells) << c.text;
}

TEST(CliCaseInvocations, ArgvCellReadsBack) {
  const auto cell = ccase::argv_cell("git", {{"status"}, {"log", "--oneline"}});
  EXPECT_EQ(vesk_code_domain::parse_argv_cell(cell),
            (std::vector<std::vector<std::string>>{{"status"}, {"log", "--oneline"}}));
  // The same characters held as a text payload give no lists: the kind of payload decides, not
  // what it looks like.
  const vesk_core::Cell text{vesk_core::cell_type::CODE, vesk_core::CellPayload::text(R"(["git",[["status"]]])")};
  EXPECT_TRUE(vesk_code_domain::parse_argv_cell(text).empty());
  // As JSON, a two-element array of program and argument lists is accepted, and the program name
  // is not part of the result.
  const vesk_core::Cell pair{vesk_core::cell_type::CODE, vesk_core::CellPayload::json(R"(["git",[["status"]]])")};
  EXPECT_EQ(vesk_code_domain::parse_argv_cell(pair), (std::vector<std::vector<std::string>>{{"status"}}));
}

TEST(CliCaseHostile, LargeRepetitiveFileStaysLinear) {
  // The gate words of every framework scan, so that each of them runs.
  std::string text = "import picocli.CommandLine;\nusing System.CommandLine;\nusing Spectre.Console.Cli;\n"
                     "import typer, click, argparse\nclap Thor\n";
  // The unit ends with a string that is not closed on its line and a call with no closing
  // parenthesis. A scan that searched onward for the end from each copy would do quadratic work.
  const std::string unit =
      "@Command(name = \"x\") int run() {}\nvar a = new Command(\"a\");\na.SetHandler(h);\n"
      "class A extends Command {\n  protected $name = 'n';\nclass B < Thor\n  desc \"d\"\n  def d; end\n"
      "@app.command()\ndef f(): pass\np = s.add_parser(\"r\")\np.set_defaults(func=g)\n"
      "#[derive(Subcommand)]\nenum E { A, B }\nc.AddCommand<T>(\"t\");\n"
      "var c = &cobra.Command{Use: \"x\"}\nprogram.command('y')\nexec.Command(\"git\", \"s\nsystem(\n";
  while (text.size() < (4u << 20)) text += unit;
  // One long string of section headers, each followed by entries.
  std::string scripts = "x = \"\"\"\n";
  while (scripts.size() < (2u << 20)) scripts += "a [console_scripts] t = m:f\n";
  // The triple quote is never closed, so this string runs to the end of the text. At 28 bytes a
  // line it holds about 75,000 section headers, and reading from each header to the end would
  // again be quadratic.
  text += scripts;
  const auto start = vesk_testing::thread_cpu_clock::now();
  // Nine command passes and one invocation pass over more than 6 MiB share the one time limit. The
  // results are discarded because just the cost matters here.
  for (const char* lang : {"java", "kotlin", "go", "typescript", "php", "rust", "python", "ruby", "csharp"})
    (void)ccase::extract_cli_command_nodes(text, lang, CCASE_MODULE, CCASE_REPO);
  (void)ccase::extract_cli_invocation_nodes(text, CCASE_MODULE, CCASE_REPO);
  // The limit is loose on purpose of separating growth rates: a quadratic scan of 6 MiB needs
  // around 4e13 byte steps, far beyond 30 seconds. Thread CPU time keeps waiting on a busy machine
  // out of the figure.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
