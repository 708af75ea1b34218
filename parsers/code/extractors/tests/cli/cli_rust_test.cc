/*
 * Checks the Rust clap scanner and two of its helpers without going through node extraction.
 * clirs_names turns the result of scan_clap into a comma-separated string, which the declaration
 * table compares with the expected names. The rename and bracket tests call clap_rename and
 * balanced directly, so a failure there points at the helper and not at the scan. A last test runs
 * the scanner over a large input of unclosed attributes within a limit on CPU time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fixtures/cpu_clock.h"
#include "cli/cli_internal.h"

namespace {

namespace clirs = vesk_code_extractors::cli;

// Keeps the scanner's own order, which is source order in these cases: "serve,build-all,ls" for
// the shared enum, where the full extraction puts "ls" first.
std::string clirs_names(std::string_view text) {
  std::string s;
  for (const auto& d : clirs::scan_clap(text)) s += (s.empty() ? "" : ",") + d.name;
  return s;
}

TEST(CliRust, DeriveAndBuilderDeclarations) {
  const std::string subcommands =
      "#[derive(Subcommand)]\nenum Commands {\n  Serve,\n  BuildAll { force: bool },\n"
      "  #[command(name = \"ls\")]\n  List,\n  #[command(flatten)]\n  Other(OtherCmds),\n"
      "  #[command(external_subcommand)]\n  External(Vec<String>),\n}\n";
  // A struct whose attribute has no name key yields nothing, as the type name is not used in its
  // place. An enum that derives ValueEnum lists argument values and not commands, so it gives
  // none. In the clap::Command row only the qualified call counts, because nothing imports the
  // bare name. Attributes in comments or string literals are ignored even though the text mentions
  // clap.
  const std::pair<std::string, const char*> cases[] = {
      {"use clap::Parser;\n#[derive(Parser)]\n#[command(name = \"mytool\", version)]\nstruct Cli {}\n", "mytool"},
      {"use clap::Parser;\n#[derive(Parser)]\n#[command(version, about)]\npub(crate) struct Cli {}\n", ""},
      {"use clap::Subcommand;\n" + subcommands, "serve,build-all,ls"},
      {"use clap::*;\n#[derive(Subcommand)]\n#[command(rename_all = \"snake_case\")]\nenum C { BuildAll }\n", "build_all"},
      {"use clap::*;\n#[derive(Subcommand)]\n#[command(rename_all = \"verbatim\")]\nenum C { BuildAll }\n", "BuildAll"},
      {"use clap::*;\n#[derive(Subcommand)]\n#[command(rename_all = \"SCREAMING_SNAKE_CASE\")]\nenum C { BuildAll }\n",
       "BUILD_ALL"},
      {"use clap::*;\n#[derive(Subcommand)]\n#[command(rename_all = \"Title Case\")]\nenum C { BuildAll }\n", "build-all"},
      {"use clap::ValueEnum;\n#[derive(ValueEnum)]\nenum Mode { Fast, Slow }\n", ""},
      {"#[derive(Debug, clap::Subcommand)]\npub enum C { Init = 1, Run }\n", "init,run"},
      {"fn main() { clap::Command::new(\"app\"); Command::new(\"no\"); }\n", "app"},
      {"use clap::Command;\nfn main() { Command::new(\"app\").subcommand(Command::new(\"sub\")); }\n", "app,sub"},
      {"use clap::Command;\nuse std::process::Command;\nfn main() { Command::new(\"no\"); }\n", ""},
      {"use clap::{App, SubCommand};\nfn m() { App::new(\"a\"); SubCommand::with_name(\"init\"); MyApp::new(\"x\"); }\n",
       "a,init"},
      {"// #[derive(Subcommand)] enum X { Y }\nconst S: &str = \"#[command(name = \\\"no\\\")] struct Z;\"; // clap\n", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clirs_names(text), want) << text;
}

TEST(CliRust, RenameStyles) {
  // Short and long style names both work, such as "upper" and "UPPERCASE". Uppercasing can
  // lengthen a name, as the sharp s becomes two letters, so the mapping cannot go character for
  // character.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"APIServer", "pascal", "APIServer"}, {"APIServer", "camelCase", "apiServer"}, {"V2Beta", "kebab", "v2-beta"},
      {"snake_case", "lower", "snakecase"}, {"BuildAll", "UPPERCASE", "BUILDALL"}, {"Straße", "upper", "STRASSE"},
  };
  for (const auto& [name, style, want] : cases) EXPECT_EQ(clirs::clap_rename(name, style), want) << name << " " << style;
}

TEST(CliRust, BracketMatchingSkipsRustLiterals) {
  const std::pair<const char*, bool> cases[] = {
      {"(a, \")\", ')', '\\'', r#\")\"#, /* ) */ b)", true}, {"(a, 'lifetime)", true}, {"(a, \"open)", false},
      {"(a ]", false}, {"(a", false},
  };
  for (const auto& [text, ok] : cases) {
    const std::string_view t = text;
    // The limit of 2048 is far beyond these texts, so a failed match comes from the brackets or an
    // open string.
    auto m = clirs::balanced(t, 0, 2048);
    EXPECT_EQ(m.has_value(), ok) << text;
    // Each text that should match ends with its closing bracket, so the match must land on the
    // last index; stopping earlier would mean a quoted bracket was counted.
    if (m && ok) EXPECT_EQ(m->second, t.size() - 1) << text;
  }
}

}  // namespace

namespace {

// Repeats a 21-byte line up to 4 MiB, about 200,000 attributes that never close. If each search
// for the closing bracket ran to the end of the text, the total work would be quadratic.
TEST(CliRust, UnclosedAttributesStayBounded) {
  std::string text = "use clap::Parser;\n";
  while (text.size() < (4u << 20)) text += "#[command(name = \"x\"\n";
  const auto start = vesk_testing::thread_cpu_clock::now();
  EXPECT_TRUE(clirs::scan_clap(text).empty());
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
