/*
 * Checks how process launches in several languages turn into one node per program, with the
 * argument lists held as JSON in a cell. Source text goes through the invocation extractor, and a
 * helper flattens the nodes into one string, so names, order and payload are compared together.
 * Further cases cover the masking of secret values and the reading of the cell back into argument
 * lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "vesk/code_domain/channel_cells.h"
#include "vesk/code_extractors/cli/cli.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cliv = vesk_code_extractors::cli;
const vesk_core::RepoId CLIV_REPO{47};
// The module id is derived from the repo id, so the repo constant has to stay defined above it.
const vesk_core::NodeId CLIV_MODULE =
    vesk_core::NodeId::from_parts("code", CLIV_REPO, vesk_core::node_kind::MODULE, "inv_mod");

// "qname=argv payload" per node, joined by " | ".
std::string cliv_run(std::string_view text) {
  // Reads the first cell of each node through at(), so a node without cells would throw instead of
  // passing unnoticed.
  auto out = cliv::extract_cli_invocation_nodes(text, CLIV_MODULE, CLIV_REPO);
  std::string s;
  for (const auto& n : out.nodes)
    s += (s.empty() ? "" : " | ") + out.nav.qnames.at(n.id) + "=" + n.cells.at(0).payload.data;
  return s;
}

TEST(CliInvocations, CommandLinesPerProgram) {
  // Calls to one program share a node and equal argument lists are kept once: three git calls give
  // two lists. The program name loses its directory and .exe, so the deploy.exe path becomes
  // deploy. A program that is not a plain literal gives no node, while a non-literal argument such
  // as url is left out. Command::new counts as a launch when std::process::Command is imported,
  // even beside clap. The sh call has eight arguments after the program, and seven are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"exec.Command(\"git\", \"status\")\nexec.Command(\"git\", \"log\", \"--oneline\")\nexec.Command(\"git\", \"status\")",
       "cli_invoke:git={\"bin\":\"git\",\"argv\":[[\"status\"],[\"log\",\"--oneline\"]]}"},
      {"child_process.spawn(\"git\", [\"status\"]); child_process.spawn(\"git\", [\"status\"]);\n"
       "child_process.execFile(\"git\", [\"log\", \"--oneline\"])",
       "cli_invoke:git={\"bin\":\"git\",\"argv\":[[\"status\"],[\"log\",\"--oneline\"]]}"},
      {"subprocess.run([\"make\", \"build\"], check=True)", "cli_invoke:make={\"bin\":\"make\",\"argv\":[[\"build\"]]}"},
      {"os.system(\"rm -rf build\")", "cli_invoke:rm={\"bin\":\"rm\",\"argv\":[[\"-rf\",\"build\"]]}"},
      {"Process.Start(\"C:\\\\tools\\\\deploy.exe\", \"prod\")",
       "cli_invoke:deploy={\"bin\":\"deploy\",\"argv\":[[\"prod\"]]}"},
      {"std::process::Command::new(\"cargo\").arg(\"build\")", "cli_invoke:cargo={\"bin\":\"cargo\",\"argv\":[]}"},
      {"new ProcessBuilder(List.of(\"git\", \"clone\", url))", "cli_invoke:git={\"bin\":\"git\",\"argv\":[[\"clone\"]]}"},
      {"exec.Command(\"${BIN}\", \"x\")\nexec.Command(name, \"x\")\nos.system(f\"run {x}\")", ""},
      {"std::filesystem(\"x\"); filesystem(\"y\")", ""},
      {"use clap::Command;\nlet app = Command::new(\"mytool\");", ""},
      {"let c = clap::Command::new(\"mytool\");", ""},
      {"use clap::Command;\nuse std::process::Command;\nCommand::new(\"ls\");",
       "cli_invoke:ls={\"bin\":\"ls\",\"argv\":[]}"},
      {"exec.Command(\"sh\", \"-c\", \"echo hi\", \"a\", \"b\", \"c\", \"d\", \"e\", \"f\")",
       "cli_invoke:sh={\"bin\":\"sh\",\"argv\":[[\"-c\",\"echo hi\",\"a\",\"b\",\"c\",\"d\",\"e\"]]}"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(cliv_run(text), want) << text;
}

TEST(CliInvocations, SecretLikeValuesAreMasked) {
  // A secret can be the next argument after a flag, the part after an equals sign, a header value
  // or the user part of a URL. The key stays readable in each form, and ordinary pairs such as
  // --user bob are left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"exec.Command(\"tool\", \"--password\", \"hunter2\", \"--api-key=abc\", \"DB_PASSWORD=x\", \"--user\", \"bob\")",
       "cli_invoke:tool={\"bin\":\"tool\",\"argv\":[[\"--password\",\"***\",\"--api-key=***\",\"DB_PASSWORD=***\","
       "\"--user\",\"bob\"]]}"},
      {"exec.Command(\"curl\", \"-H\", \"Authorization: Bearer abc\", \"https://u:pw@h.io/x\")",
       "cli_invoke:curl={\"bin\":\"curl\",\"argv\":[[\"-H\",\"Authorization: ***\",\"https://***@h.io/x\"]]}"},
      // Two lists that only differ in their secrets merge.
      {"exec.Command(\"t\", \"--token\", \"a\")\nexec.Command(\"t\", \"--token\", \"b\")",
       "cli_invoke:t={\"bin\":\"t\",\"argv\":[[\"--token\",\"***\"]]}"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(cliv_run(text), want) << text;
}

TEST(CliInvocations, ArgvCellReadsBack) {
  auto out = cliv::extract_cli_invocation_nodes("exec.Command(\"git\", \"status\")", CLIV_MODULE, CLIV_REPO);
  ASSERT_EQ(out.nodes.size(), 1u);
  // Invocation nodes carry Medium confidence, and this pins it.
  EXPECT_EQ(out.nodes[0].confidence, vesk_core::Confidence::Medium);
  EXPECT_EQ(vesk_code_domain::parse_argv_cell(out.nodes[0].cells[0]),
            (std::vector<std::vector<std::string>>{{"status"}}));
  const vesk_core::Cell text{vesk_core::cell_type::CODE, vesk_core::CellPayload::text("{\"bin\":\"g\",\"argv\":[]}")};
  EXPECT_TRUE(vesk_code_domain::parse_argv_cell(text).empty());
  // The reader also accepts a two-element array of program and argument lists, not just the object
  // form that the extractor writes.
  const vesk_core::Cell pair{vesk_core::cell_type::CODE, vesk_core::CellPayload::json("[\"git\",[[\"status\"]]]")};
  EXPECT_EQ(vesk_code_domain::parse_argv_cell(pair), (std::vector<std::vector<std::string>>{{"status"}}));
}

}  // namespace
