// Rust clap commands: attribute names, derived enum variants with their
// rename styles, and builder constructors.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_internal.h"

namespace {

namespace rcase = vesk_code_extractors::cli;
constexpr vesk_core::NodeId RCASE_MODULE{23};
constexpr vesk_core::RepoId RCASE_REPO{4};

// Runs the full extraction and joins node names in the order of out.nodes, which the expected
// strings therefore fix too.
std::string rcase_commands(std::string_view text) {
  const auto out = rcase::extract_cli_command_nodes(text, "rust", RCASE_MODULE, RCASE_REPO);
  std::string s;
  for (const auto& n : out.nodes) {
    if (!s.empty()) s += ",";
    s += out.nav.names.at(n.id);
  }
  return s;
}

TEST(CliRustCases, DerivesAndBuilders) {
  // Only three of the six variants become commands. Serve and BuildAll get derived names and List
  // takes its explicit "ls", while the flatten, external_subcommand and skip attributes each
  // suppress their variant.
  const std::string subcommands =
      "#[derive(Subcommand)]\nenum Commands {\n  /// doc\n  Serve,\n  BuildAll { force: bool },\n"
      "  #[command(name = \"ls\")]\n  List,\n  #[command(flatten)]\n  Other(OtherCmds),\n"
      "  #[command(external_subcommand)]\n  External(Vec<String>),\n  #[clap(skip, hide = true)]\n  Hidden,\n}\n";
  struct Case {
    std::string text;
    std::string names;
  };
  // The rename rows differ only in style: BuildAll splits into Build and All, giving build_all,
  // BUILD_ALL or the verbatim name, and an unknown style such as "Title Case" gives the same kebab
  // form as no style. The explicit "ls" is untouched by any of them. A bare Command::new needs a
  // clap import and yields nothing once std::process::Command is imported too, even under an
  // alias, whereas clap::Command::new needs no import.
  const Case cases[] = {
      {"use clap::Parser;\n#[derive(Parser)]\n#[command(name = \"mytool\", version)]\nstruct Cli {}\n", "mytool"},
      {"use clap::Parser;\n#[derive(Parser)]\n#[command(version, about)]\nstruct Cli {}\n", ""},
      // The line step reads the one-line `#[command(name = "ls")]` first.
      {"use clap::Subcommand;\n" + subcommands, "ls,serve,build-all"},
      {"use clap::Subcommand;\n#[command(rename_all = \"snake_case\")]\n" + subcommands, "ls,serve,build_all"},
      {"use clap::Subcommand;\n#[command(rename_all = \"verbatim\")]\n" + subcommands, "ls,Serve,BuildAll"},
      {"use clap::Subcommand;\n#[command(rename_all = \"SCREAMING_SNAKE_CASE\")]\n" + subcommands,
       "ls,SERVE,BUILD_ALL"},
      {"use clap::Subcommand;\n#[command(rename_all = \"Title Case\")]\n" + subcommands, "ls,serve,build-all"},
      {"use clap::ValueEnum;\n#[derive(ValueEnum)]\nenum Mode { Fast, Slow }\n", ""},
      {"#[derive(Debug, clap::Subcommand)]\npub(crate) enum C { Go = 1, Stop }\n", "go,stop"},
      // Builders.
      {"fn main() { clap::Command::new(\"app\"); Command::new(\"no\"); }", "app"},
      {"use clap::Command;\nfn main() { Command::new(\"app\").subcommand(Command::new(\"init\")); }", "app,init"},
      {"use clap::Command;\nuse std::process::Command as P;\nfn f() { Command::new(\"x\"); }", ""},
      {"// clap\nfn f() { SubCommand::with_name(\"init\"); MyApp::new(\"x\"); App::new(\"y\"); }", "init"},
      {"use clap::*;\nfn f() { App::new(\"y\"); s.Command::new(\"z\"); }", "y"},
      // In comments or strings, or unterminated: nothing.
      {"// clap\n/* #[command(version, name = \"c\")] struct X; */ const S: &str = \"#[command(about, name = \\\"d\\\")] struct Y\";\n", ""},
      {"use clap::Parser;\n#[command(version, name = \"open\"\nstruct Z;\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rcase_commands(c.text), c.names) << c.text;
}

TEST(CliRustCases, RenameStylesAndWordSplits) {
  struct Case {
    const char* variant;
    const char* style;
    const char* name;
  };
  // A run of capitals is one word up to the capital that starts the next, so APIServer splits into
  // API and Server. A digit stays with the letter before it, as in v2-beta. Pascal style keeps the
  // acronym's capitals, the empty style means kebab, and lowercase joins the words without a
  // separator. Case mapping also covers letters outside ASCII.
  const Case cases[] = {
      {"APIServer", "pascal", "APIServer"},   {"APIServer", "camelCase", "apiServer"},
      {"APIServer", "kebab-case", "api-server"}, {"V2Beta", "", "v2-beta"},
      {"snake_case", "lowercase", "snakecase"}, {"BuildAll", "UPPERCASE", "BUILDALL"},
      {"BuildAll", "train-case", "build-all"},  {"\u00c9t\u00e9Long", "snake", "\u00e9t\u00e9_long"},
  };
  for (const auto& c : cases) EXPECT_EQ(rcase::clap_rename(c.variant, c.style), c.name) << c.variant << " " << c.style;
  EXPECT_TRUE(rcase::attr_flag("flatten", "flatten"));
  // A flag may share the list with key and value items.
  EXPECT_TRUE(rcase::attr_flag("skip, hide = true", "skip"));
  // With a value or an argument list the word is no longer a bare flag, so the item must not count
  // as one.
  EXPECT_FALSE(rcase::attr_flag("skip = 3", "skip"));
  EXPECT_FALSE(rcase::attr_flag("skip(x)", "skip"));
  EXPECT_EQ(rcase::attr_kv("name = \"serve\"", "name"), "serve");
  // Only a single "=" followed by a double-quoted string counts as a value.
  for (const char* bad : {"name = 'x'", "name == \"x\"", "name = SERVE"}) EXPECT_FALSE(rcase::attr_kv(bad, "name")) << bad;
}

TEST(CliRustCases, BracketMatching) {
  using P = std::optional<std::pair<std::size_t, std::size_t>>;
  // The pair holds the index just after the opening bracket and the index of the closing one. The
  // closing brackets at 4, 8, 19 and 26 sit in a string, a character, a raw string and a comment,
  // so the match is the last one, at 34.
  EXPECT_EQ(rcase::balanced("(a \")\" ')' '\\'' r#\")\"# /* ) */ [x])", 0, 2048), P({1, 34}));
  EXPECT_EQ(rcase::balanced("(a]", 0, 2048), std::nullopt);
  // The closing bracket is at index 4, past the limit of 3, so the search gives up.
  EXPECT_EQ(rcase::balanced("(abc)", 0, 3), std::nullopt);
  // A lifetime opens with the same quote as a character literal; reading 'a as an open literal
  // would swallow the closing bracket at 9.
  EXPECT_EQ(rcase::balanced("('a, <'b>)", 0, 2048), P({1, 9}));
  const std::string text = "f(\"(\", x[1]) // )";
  const auto map = rcase::CodeMap::c_family(text);
  // The search starts at the bracket at index 1. The map marks the quoted one at index 3 as not
  // code, so depth stays right and the match is at 11.
  EXPECT_EQ(rcase::balanced_code(text, map, 1, 2048), P({2, 11}));
}

}  // namespace
